#!/usr/bin/env bash
# Sets up a Debian 12 machine for Ondrix and builds it.
#
#   tools/setup.sh run    install what is missing, build, start the tool
#   tools/setup.sh test   install what is missing, build, run every test
#
# Packages come from Debian with apt-get (through sudo when not root). The
# tests bring their own sound server and need no display or sound card.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
case "$mode" in
  run|test) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

build_packages=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libasound2-dev libpulse-dev)
# Liberation Sans is the font the window is laid out for. The tool speaks
# to a sound server through its own client library and needs no ALSA plugin.
run_packages=(fonts-liberation qt6-qpa-plugins)
# The sound tests run on a private PulseAudio and on a private PipeWire as a
# desktop has it (session bus, WirePlumber, pipewire-pulse). Not
# pipewire-alsa: it would take ALSA's "default" of the whole machine. The
# package test checks the .deb with lintian, appstreamcli and man. The
# lifecycle test runs the window on a private X server and drives it there.
# The ALSA plugin for the server is here only so that the tests can drive
# the ALSA backends against a real sink as well. The desktop test runs the
# window under GNOME's compositor (mutter, headless, with XWayland, and Qt's
# Wayland platform for the native case) and Xfce's window manager (xfwm4).
test_packages=(googletest libgtest-dev pulseaudio pulseaudio-utils alsa-utils libasound2-plugins dpkg-dev file desktop-file-utils
  pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon
  lintian appstream man-db
  xvfb xdotool x11-utils libxcb1-dev libsm-dev
  mutter xwayland qt6-wayland xfwm4 wmctrl)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

jobs=$(nproc 2>/dev/null || echo 2)

if [ "$mode" = run ]; then
  install_missing "${build_packages[@]}" "${run_packages[@]}"
  cmake -S "$here" -B "$here/build" -DONDRIX_TESTS=OFF -DONDRIX_BENCHMARKS=OFF >/dev/null
  cmake --build "$here/build" --target ondrix ondrix-listen -j "$jobs"
  exec "$here/build/ondrix"
fi

install_missing "${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}"
cmake -S "$here" -B "$here/build" -DONDRIX_TESTS=ON -DONDRIX_WERROR=ON >/dev/null
cmake --build "$here/build" -j "$jobs"
(cd "$here/build" && ctest --output-on-failure -j "$jobs")

# The tests again, built by the other compiler, clang, with AddressSanitizer
# (LeakSanitizer included) and UndefinedBehaviorSanitizer: a memory or
# undefined-behaviour fault or a leak fails the run, and so does a warning,
# from either compiler.
echo "== The same tests built by clang with AddressSanitizer and UndefinedBehaviorSanitizer"
install_missing clang-14 libclang-rt-14-dev
cmake -S "$here" -B "$here/build-sanitize" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug \
  -DONDRIX_SANITIZE=ON -DONDRIX_WERROR=ON -DONDRIX_BENCHMARKS=OFF >/dev/null
cmake --build "$here/build-sanitize" -j "$jobs"
# The sound tests play in real time; here they run on one
# server only, without the long end-to-end and lifecycle cases, which take
# the same code paths for minutes. The first run above has them all. The
# desktop test starts the tool on real X displays, where a 1 KiB buffer
# that libdbus allocates inside Qt is still held at exit and LeakSanitizer
# reports it; the window code it runs is under the sanitizers in the window
# tests.
(cd "$here/build-sanitize" &&
  ctest --output-on-failure -j "$jobs" -LE 'pipewire|e2e' -E 'lifecycle|sound_output_native|^desktop$')
