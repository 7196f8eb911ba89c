#!/usr/bin/env bash
# The README's first command as a user meets it: `tools/setup.sh run` builds
# and starts the tool, its window shows on the display, the tool holds the
# output at 65000 while the window is open, and "beenden" ends it with exit
# status 0 and the output's own level back. Runs inside with-pulse.sh or
# with-pipewire.sh, on a private X server with no window manager; the
# command builds in the build under test, where its two programs are up to
# date, so it costs no compile.
#
#   run_command_test.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
src=$1
build=$2
sink=ondrix_test

tmp=$(mktemp -d)
xvfb=
tool=
cleanup() {
  if [ -n "$tool" ]; then kill -KILL "$tool" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- what the run command printed:"
  cat "$tmp/run.log" 2>/dev/null || true
  exit 1
}

# Polls until a command succeeds: $1 tenths of a second at most.
until_true() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

levels() { LC_ALL=C pactl get-sink-volume "$sink" | grep -oE 'front-(left|right): [0-9]+' | awk '{ printf "%s ", $2 }'; }
levels_are() { [ "$(levels)" = "$1" ]; }

pactl set-sink-volume "$sink" 30000 20000
pactl set-sink-mute "$sink" 0
# The server settles after the change.
until_true 100 levels_are "30000 20000 " || fail "the test sink did not take its starting level: $(levels)"

# Xvfb writes its display number to the descriptor once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x600x24 -nolisten tcp -noreset 3>"$tmp/display" >/dev/null 2>&1 &
xvfb=$!
# 15 s: Xvfb starts in well under a second, but this machine may be busy.
until_true 150 grep -q . "$tmp/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$tmp/display")"

LC_ALL=C ONDRIX_BUILD_DIR="$build" bash "$src/tools/setup.sh" run >"$tmp/run.log" 2>&1 </dev/null &
tool=$!

window() { xdotool search --onlyvisible --name '^Ondrix$' 2>/dev/null | head -n 1; }
shown() { [ -n "$(window)" ] || { kill -0 "$tool" 2>/dev/null || fail "the run command ended before a window showed"; false; }; }
# 120 s: make checks the build before it starts the tool, on a machine that
# other tests keep busy.
until_true 1200 shown || fail "no window named Ondrix showed"
win=$(window)

until_true 150 levels_are "65000 65000 " || fail "the tool does not hold the output at 65000: $(levels)"

# "beenden" sits at (341, 160) in the form, 75 by 25; with no window
# manager the window's client area starts at its reported position.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove --sync $((X + 341 + 37)) $((Y + 160 + 12)) click 1

ended() { ! kill -0 "$tool" 2>/dev/null; }
# 15 s: closing puts two levels back on a local server.
until_true 150 ended || fail "the tool did not end after \"beenden\""
status=0
wait "$tool" || status=$?
tool=
[ "$status" -eq 0 ] || fail "the tool ended with status $status"
until_true 100 levels_are "30000 20000 " || fail "the output's own level did not come back: $(levels)"
echo "the run command started the tool; \"beenden\" ended it with status 0"
