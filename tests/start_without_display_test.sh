#!/usr/bin/env bash
# ondrix started where no display answers, and with a wrong command line,
# as a user meets it in an SSH session or a console: a message that says
# what is missing, exit 1, no abort and no core. A wrong command line gets
# the same answer with a display (a private Xvfb) as without one.
#
#   tests/start_without_display_test.sh ONDRIX
set -uo pipefail
export LC_ALL=C
ondrix=$1
tmp=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failed=0
fail() { failed=$((failed + 1)); printf 'FAILED %s: %s\n' "$1" "$2"; }

# Nothing of the tester's desktop leaks in; a runtime folder of its own.
mkdir -m 700 "$tmp/run"
base=(env -i PATH="$PATH" HOME="$tmp" XDG_RUNTIME_DIR="$tmp/run" PULSE_SERVER=unix:/nonexistent)

run() { # out-file, env assignments and command...
  local out=$1
  shift
  "$@" >"$out" 2>&1
}

# No display: what is missing is named, and what to do.
no_display=(
  "nothing set||DISPLAY"
  "X display that is not there|DISPLAY=:4711|\":4711\" (DISPLAY) antwortet nicht"
  "Wayland display that is not there|WAYLAND_DISPLAY=nowhere-0|\"nowhere-0\" (WAYLAND_DISPLAY) antwortet nicht"
)
for row in "${no_display[@]}"; do
  IFS='|' read -r name assignment text <<<"$row"
  run "$tmp/out" "${base[@]}" $assignment "$ondrix"
  status=$?
  if [ "$status" -ne 1 ] || ! grep -qF -- "$text" "$tmp/out" || ! grep -qF "Starten Sie Ondrix vom Desktop" "$tmp/out" ||
    grep -qiE "abort|core dumped|Reinstalling" "$tmp/out"; then
    fail "$name" "$(printf 'status %s, output:\n%s' "$status" "$(cat "$tmp/out")")"
  fi
done

# A wrong command line: the same answer and status with a display and
# without, and never the no-display message.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 640x480x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
read -r -t 15 number <&"$fd" || { echo "FAILED: Xvfb did not start"; exit 1; }
wrong=(
  "bare argument|hw:1|Unexpected argument 'hw:1'"
  "unknown option|--bogus|Unknown option 'bogus'"
  "option without its value|--device|Missing value after '--device'"
)
for row in "${wrong[@]}"; do
  IFS='|' read -r name argument text <<<"$row"
  run "$tmp/without" "${base[@]}" "$ondrix" $argument
  without=$?
  run "$tmp/with" "${base[@]}" DISPLAY=":$number" "$ondrix" $argument
  with=$?
  if [ "$without" -ne 1 ] || [ "$with" -ne 1 ] || ! grep -qF -- "$text" "$tmp/without" ||
    ! diff -q <(grep -F "ondrix:" "$tmp/without") <(grep -F "ondrix:" "$tmp/with") >/dev/null; then
    fail "$name" "$(printf 'status %s without a display, %s with; without:\n%s\nwith:\n%s' \
      "$without" "$with" "$(cat "$tmp/without")" "$(cat "$tmp/with")")"
  fi
done

[ "$failed" -eq 0 ] && echo "all cases passed"
exit $((failed > 0))
