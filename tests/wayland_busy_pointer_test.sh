#!/usr/bin/env bash
# The busy pointer natively on Wayland is a still picture. Qt animates a
# themed pointer there from the compositor's frame callbacks, and Qt 6.4
# frees such a callback's handler while it runs: the tool crashed a few
# seconds into a send (tools/wayland-busy-cursor.sh counts it over many
# runs). The crash itself comes and goes; the animation that leads to it
# does not: every picture of an animated pointer is a new buffer attached
# to the pointer's surface, each asked for with a frame callback.
#
#   tests/wayland_busy_pointer_test.sh ONDRIX REMOTE_INPUT
#
# Run inside tests/with-pulse.sh: a headless mutter of its own, the tool
# natively on it with WAYLAND_DEBUG=client, "Dämpfung programmieren" and
# "senden" clicked through mutter's remote desktop (remote_input), the
# pointer left on "senden"; two seconds of the send's wait are read from
# the tool's protocol log, then the tool is closed.
set -uo pipefail
export LC_ALL=C
ondrix=$1
remote_input=$2

if [ -z "${ONDRIX_INSIDE_MUTTER:-}" ]; then
  ONDRIX_INSIDE_MUTTER=ondrix-busy-$$ exec dbus-run-session -- mutter --headless --wayland --virtual-monitor 1280x800 \
    --wayland-display "ondrix-busy-$$" -- "$0" "$@"
fi

# The pointer's theme must animate its busy picture, or this test sees
# nothing: Adwaita's "watch" has many frames.
theme=/usr/share/icons/Adwaita/cursors/watch
if [ ! -f "$theme" ] || [ "$(od -An -tu4 -j8 -N4 "$theme" | tr -d ' ')" -lt 2 ]; then
  echo "no animated busy pointer in the cursor theme ($theme)" >&2
  exit 1
fi

tmp=$(mktemp -d)
input=$tmp/input
mkfifo "$input"
"$remote_input" <"$input" >"$tmp/remote.log" 2>&1 &
remote=$!
exec 7>"$input"
# The virtual pointer exists from its first motion on.
echo "move 1 1" >&7

log=$tmp/wayland.log
env -u DISPLAY WAYLAND_DISPLAY="$ONDRIX_INSIDE_MUTTER" WAYLAND_DEBUG=client "$ondrix" 2>"$log" &
tool=$!
# Closes the tool (SIGTERM, which it ends on with 0) and ends the test,
# failed with its protocol's pointer part when told 1.
finish() {
  local failed=$1 status
  exec 7>&-
  kill "$tool" 2>/dev/null
  wait "$tool"
  status=$?
  wait "$remote"
  if [ "$status" -ne 0 ]; then
    echo "the tool ended with $status on SIGTERM" >&2
    failed=1
  fi
  if [ "$failed" -ne 0 ]; then
    echo "--- the tool's protocol log, the pointer's part" >&2
    grep -E 'set_cursor|wl_pointer@[0-9]+\.enter' "$log" | tail -n 20 >&2
  fi
  rm -rf "$tmp"
  exit "$failed"
}
until_said() { # pattern, tenths of a second
  for _ in $(seq 1 "$2"); do grep -qE "$1" "$log" && return 0; sleep 0.1; done
  return 1
}

# Shown: the compositor has put the surface on its output.
if ! until_said 'wl_surface@[0-9]+\.enter\(wl_output' 300; then
  echo "the window did not appear" >&2
  finish 1
fi
# To the top left corner, then into the window until the pointer enters
# it; its place in the surface comes with the enter.
echo "move -3000 -3000" >&7
for _ in $(seq 1 60); do
  echo "move 10 10" >&7
  sleep 0.05
  grep -qE 'wl_pointer@[0-9]+\.enter\(' "$log" && break
done
# The pointer's place in the surface, whole pixels: its last enter or
# motion the tool was told of.
pointer() {
  grep -oE 'wl_pointer@[0-9]+\.(enter\([0-9]+, wl_surface@[0-9]+|motion\([0-9]+), [0-9.]+, [0-9.]+' "$log" |
    tail -n 1 | sed -E 's/.*, ([0-9.]+), ([0-9.]+)$/\1 \2/' | awk '{printf "%d %d\n", $1, $2}'
}
# Waits until the tool has been told the pointer is at X Y (10 s at most:
# the compositor passes a move on at once, but the machine may be busy).
pointer_at() {
  local x y
  for _ in $(seq 1 100); do
    read -r x y <<<"$(pointer)"
    [ -n "${x:-}" ] && [ $((x - $1)) -ge -1 ] && [ $((x - $1)) -le 1 ] && [ $((y - $2)) -ge -1 ] &&
      [ $((y - $2)) -le 1 ] && return 0
    sleep 0.1
  done
  return 1
}
# Where the pointer is now, once the tool is told of no more motion.
last=
for _ in $(seq 1 50); do
  sleep 0.3
  now=$(pointer)
  [ -n "$now" ] && [ "$now" = "$last" ] && break
  last=$now
done
read -r px py <<<"$last"
if [ -z "${px:-}" ]; then
  echo "the pointer never entered the window" >&2
  finish 1
fi
# Qt draws the title bar itself on mutter: the client area starts 3 pixels
# in and 30 down in the surface. "Dämpfung programmieren", then "senden",
# where the pointer stays; each click once the tool has the pointer there.
echo "move $((3 + 144 - px)) $((30 + 128 - py))" >&7
if ! pointer_at $((3 + 144)) $((30 + 128)); then
  echo "the pointer did not reach the check box: at $(pointer)" >&2
  finish 1
fi
echo "click" >&7
sleep 0.3
echo "move $((38 - 144)) $((172 - 128))" >&7
if ! pointer_at $((3 + 38)) $((30 + 172)); then
  echo "the pointer did not reach \"senden\": at $(pointer)" >&2
  finish 1
fi
before=$(wc -l <"$log")
echo "click" >&7

# The busy pointer: the first pointer set once "senden" is taken.
sent() { tail -n +"$((before + 1))" "$log"; }
busy=
for _ in $(seq 1 100); do
  busy=$(sent | grep -m 1 -E -- '-> wl_pointer@[0-9]+\.set_cursor\(')
  [ -n "$busy" ] && break
  sleep 0.1
done
if [ -z "$busy" ]; then
  echo "no pointer was set after \"senden\" (the clicks missed the window?)" >&2
  finish 1
fi
surface=$(grep -oE 'wl_surface@[0-9]+' <<<"$busy")
# Two seconds of the 5.5 s wait with the busy pointer over the window.
sleep 2
if ! kill -0 "$tool" 2>/dev/null; then
  echo "the tool did not live through two seconds of the busy pointer" >&2
  finish 1
fi
# What went to the pointer's surface while the busy pointer was set: up
# to the next pointer set, if any.
shown=$(sent | awk -v busy="$busy" 'found && /-> wl_pointer@[0-9]+\.set_cursor\(/ { exit }
  found { print } index($0, busy) { found = 1 }')
attached=$(grep -cF -- "-> $surface.attach(" <<<"$shown")
frames=$(grep -cF -- "-> $surface.frame(" <<<"$shown")
echo "busy pointer on $surface: $attached pictures attached, $frames frame callbacks asked for in two seconds"
if [ "$frames" -gt 0 ] || [ "$attached" -gt 1 ]; then
  echo "the busy pointer is animated on native Wayland" >&2
  finish 1
fi
finish 0
