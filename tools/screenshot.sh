#!/usr/bin/env bash
# Takes the README's screenshot: the window under a private X server, with
# "22dB" and "300ms" picked and "Dämpfung programmieren" ticked.
#
#   tools/screenshot.sh [BUILD-DIR] [OUTPUT.png]
#
# Needs xvfb, xdotool and imagemagick. With no window manager the window
# sits exactly where it asks to, at (414, 207), which the clicks rely on.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
out=${2:-$here/docs/ondrix-window.png}

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x600x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
tool=""
cleanup() {
  [ -n "$tool" ] && kill "$tool" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# No sound system is needed for a picture: ALSA's default leads nowhere.
ondrix=$("$here/tools/built-program.sh" "$build" ondrix)
ALSA_CONFIG_PATH="$here/tests/alsa-no-device.conf" "$ondrix" >/dev/null 2>&1 &
tool=$!
for _ in $(seq 50); do xdotool search --name '^Ondrix$' >/dev/null 2>&1 && break; sleep 0.1; done
sleep 0.5

click() { xdotool mousemove "$((414 + $1))" "$((207 + $2))" click 1; sleep 0.2; }
click 108 24   # "22dB"
click 130 88   # "300ms"
click 142 128  # "Dämpfung programmieren"
xdotool mousemove 1000 590
sleep 0.3
import -window root -crop 418x183+414+207 +repage "$out"
echo "wrote $out"
