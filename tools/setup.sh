#!/usr/bin/env bash
# Sets up a Debian 12 machine for Ondrix and builds it.
#
#   tools/setup.sh run    install what is missing, build, start the tool
#   tools/setup.sh test   install what is missing, build, run every test
#
# Packages come from Debian with apt-get (through sudo when not root). The
# tests bring their own sound server and need no display or sound card.
#
# Both build in build/ (ONDRIX_BUILD_DIR names another folder). The test
# command sets the options it needs; the run command configures only a
# folder that has no configuration yet and otherwise builds its two
# programs with the options it finds, so neither undoes the other's.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${ONDRIX_BUILD_DIR:-$here/build}
mode=${1:-}
case "$mode" in
  run|test) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

build_packages=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-l10n-tools libasound2-dev libpulse-dev)
# Liberation Sans is the font the window is laid out for; Qt's German
# translation gives the boxes' own buttons German texts. The tool speaks
# to a sound server through its own client library and needs no ALSA plugin.
run_packages=(fonts-liberation qt6-qpa-plugins qt6-translations-l10n)
# The sound tests run on a private PulseAudio and on a private PipeWire as a
# desktop has it (session bus, WirePlumber, pipewire-pulse). Not
# pipewire-alsa: it would take ALSA's "default" of the whole machine. The
# package test checks the .deb with lintian, appstreamcli and man. The
# lifecycle test runs the window on a private X server and drives it there.
# The frozen-server test plays a socket that never answers with python3.
# The ALSA plugin for the server is here only so that the tests can drive
# the ALSA backends against a real sink as well. The desktop test runs the
# window under GNOME's compositor (mutter, headless, with XWayland, and Qt's
# Wayland platform for the native case) and Xfce's window manager (xfwm4).
# The accessibility test drives the window by keys under openbox, with a
# private accessibility bus and Orca (pyatspi for Debian's own python3).
# Nimbus Sans (fonts-urw-base35) is what the window falls back to where
# Liberation Sans is missing, as a test makes it. Adwaita's cursors give
# the native Wayland test an animated busy pointer to tell from a still
# one; xrandr (x11-xserver-utils) lays out the screen-layout test's
# monitors.
test_packages=(googletest libgtest-dev pulseaudio pulseaudio-utils alsa-utils libasound2-plugins dpkg-dev file desktop-file-utils
  pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon
  lintian appstream man-db
  xvfb xdotool x11-utils libxcb1-dev libsm-dev python3
  mutter xwayland qt6-wayland xfwm4 wmctrl adwaita-icon-theme x11-xserver-utils
  openbox at-spi2-core python3-pyatspi orca speech-dispatcher fonts-urw-base35)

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
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DONDRIX_TESTS=OFF -DONDRIX_BENCHMARKS=OFF >/dev/null
  fi
  cmake --build "$build" --target ondrix ondrix-listen -j "$jobs"
  tool=$("$here/tools/built-program.sh" "$build" ondrix)
  exec "$tool"
fi

# The sanitizer half is built by clang.
install_missing "${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}" clang-14 libclang-rt-14-dev
sanitize=$build-sanitize

# The same tests built by the other compiler, clang, with AddressSanitizer
# (LeakSanitizer included) and UndefinedBehaviorSanitizer: a memory or
# undefined-behaviour fault or a leak fails the run, and so does a warning,
# from either compiler. It builds only what its tests run (no benchmarks, no
# desktop probes).
cmake -S "$here" -B "$sanitize" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug \
  -DONDRIX_SANITIZE=ON -DONDRIX_WERROR=ON -DONDRIX_BENCHMARKS=OFF >/dev/null &
sanitize_configure=$!

echo "== Build (GCC)"
cmake -S "$here" -B "$build" -DONDRIX_TESTS=ON -DONDRIX_BENCHMARKS=ON -DONDRIX_WERROR=ON >/dev/null
wait "$sanitize_configure"
cmake --build "$build" -j "$jobs"

# The sound tests play in real time and leave the processors mostly idle,
# so the sanitizer build starts beside them at the lowest priority, where it
# takes only the time they leave over, and its tests follow at once, still
# beside them. Its own process group, so that it can be raised or stopped
# as one; its output goes to a log that is shown at the end.
sanitize_log=$sanitize/tests.log
setsid bash -c '
  nice -n 19 cmake --build "$1" -j "$2" >"$1/background-build.log" 2>&1 || exit 90
  cd "$1" && exec ctest --output-on-failure -j "$2"
' sanitize-half "$sanitize" "$jobs" >"$sanitize_log" 2>&1 &
sanitize_half=$!
stop_sanitize_half() {
  if [ -n "$sanitize_half" ]; then
    kill -TERM -- "-$sanitize_half" 2>/dev/null || true
    wait "$sanitize_half" 2>/dev/null || true
    sanitize_half=
  fi
}
trap stop_sanitize_half EXIT

# One more than the cores: three tests at once, at most two of them on
# servers of one kind (tests/CMakeLists.txt), and the tests that need no
# server run beside them.
echo "== Tests (GCC build; the sanitizer build compiles beside them, and its tests follow)"
gcc_status=0
(cd "$build" && ctest --output-on-failure -j "$((jobs + 1))") || gcc_status=$?

echo "== Tests (clang build with AddressSanitizer and UndefinedBehaviorSanitizer)"
# Whatever of that build is not done by now would starve at the lowest
# priority under other work on the machine: it goes on at the normal one.
# Raising a priority back needs root; elsewhere the build starts again at
# the normal priority where it stopped, and the tests run after it.
sanitize_status=0
if ! renice -n 0 -g "$sanitize_half" >/dev/null 2>&1; then
  if pgrep -g "$sanitize_half" -x 'g?make|ninja' >/dev/null 2>&1; then
    stop_sanitize_half
    cmake --build "$sanitize" -j "$jobs" >>"$sanitize/background-build.log" 2>&1 || sanitize_status=90
    if [ "$sanitize_status" -eq 0 ]; then
      (cd "$sanitize" && ctest --output-on-failure -j "$jobs") >"$sanitize_log" 2>&1 || sanitize_status=$?
    fi
  fi
fi
if [ -n "$sanitize_half" ]; then
  wait "$sanitize_half" || sanitize_status=$?
  sanitize_half=
fi
if [ "$sanitize_status" -eq 90 ]; then
  cat "$sanitize/background-build.log"
  echo "The sanitizer build failed." >&2
else
  cat "$sanitize_log"
fi
# That build leaves out the tests that would only repeat the plain run's
# real-time minutes on the same code (end-to-end, lifecycle, the native
# rate, the run command, the frozen server, the desktop) and what does not
# depend on the compiler (layering, package), and runs its sound tests on
# PulseAudio.
[ "$gcc_status" -eq 0 ] && [ "$sanitize_status" -eq 0 ]
