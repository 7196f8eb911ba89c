#!/usr/bin/env bash
# Starts ondrix natively on Wayland under a headless mutter, many times in a
# row, and sends a pattern each time with the pointer over the window, so
# that the busy cursor shows there for the 5.5 s wait and the first tone;
# WAYLAND_DEBUG=client logs the protocol, which shifts Qt's timing as a
# user's debugging would. Counts the runs in which the tool did not live
# through it.
#
#   tools/wayland-busy-cursor.sh BUILD [RUNS]
#
# BUILD is a build folder with ondrix and remote_input built. Needs
# mutter, qt6-wayland and PulseAudio (tests/with-pulse.sh). Prints one line
# per run and the counts at the end; exit 1 when any run crashed. A run in
# which the clicks missed (no busy pointer shown) does not count towards
# RUNS; at most twice RUNS are tried.
set -uo pipefail
export LC_ALL=C
build=$(cd "$1" && pwd)
runs=${2:-50}
here=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${ONDRIX_INSIDE_MUTTER:-}" ]; then
  runtime=$(mktemp -d)
  chmod 700 "$runtime"
  trap 'rm -rf "$runtime"' EXIT
  # The compositor's socket by its full path: the sound server's frame gives
  # the tool a runtime folder of its own.
  XDG_RUNTIME_DIR=$runtime ONDRIX_INSIDE_MUTTER=1 ONDRIX_WAYLAND=$runtime/ondrix-busy \
    dbus-run-session -- mutter --headless --wayland --virtual-monitor 1280x800 --wayland-display ondrix-busy \
    -- "$here/tests/with-pulse.sh" "$0" "$build" "$runs"
  exit $?
fi

ondrix=$("$here/tools/built-program.sh" "$build" ondrix) || exit 1
remote_input=$("$here/tools/built-program.sh" "$build" remote_input) || exit 1

tmp=$(mktemp -d)
input=$tmp/input
mkfifo "$input"
# The virtual pointer exists from its first motion on; the tool's seat
# then has a pointer from the start.
"$remote_input" <"$input" >"$tmp/remote.log" 2>&1 &
remote=$!
exec 7>"$input"
echo "move 1 1" >&7

log=$tmp/wayland.log
said() { grep -qE "$1" "$log"; }
until_said() { # pattern, tenths of a second
  for _ in $(seq 1 "$2"); do said "$1" && return 0; sleep 0.1; done
  return 1
}

# Waits up to five seconds for a pointer other than the first one set.
busy_shown() {
  local pointers='set_cursor\([0-9]+, wl_surface@[0-9]+, [0-9]+, [0-9]+\)' arrow
  arrow=$(grep -oE "$pointers" "$log" | head -n 1 | sed -E 's/.*, ([0-9]+, [0-9]+)\)$/\1/')
  for _ in $(seq 1 50); do
    grep -oE "$pointers" "$log" | grep -vqF ", $arrow)" && return 0
    sleep 0.1
  done
  return 1
}

crashed=0
shown=0
missed=0
for run in $(seq 1 $((2 * runs))); do
  [ "$shown" -ge "$runs" ] && break
  env -u DISPLAY WAYLAND_DISPLAY="$ONDRIX_WAYLAND" WAYLAND_DEBUG=client "$ondrix" 2>"$log" &
  tool=$!
  # Shown: the compositor has put its surface on the output.
  if ! until_said 'wl_surface@[0-9]+\.enter\(wl_output' 150; then
    echo "run $run: the window did not appear"
    kill "$tool"; wait "$tool"
    crashed=$((crashed + 1))
    continue
  fi
  # To the top left corner, then into the window until the pointer enters
  # it; its place in the surface comes with the enter.
  echo "move -3000 -3000" >&7
  for _ in $(seq 1 40); do
    echo "move 10 10" >&7
    sleep 0.05
    said 'wl_pointer@[0-9]+\.enter\(' && break
  done
  read -r px py < <(grep -oE 'wl_pointer@[0-9]+\.enter\([0-9]+, wl_surface@[0-9]+, [0-9.]+, [0-9.]+' "$log" |
    tail -n 1 | sed -E 's/.*, ([0-9.]+), ([0-9.]+)$/\1 \2/' | awk '{printf "%d %d\n", $1, $2}')
  # Qt draws the title bar itself on mutter: the client area starts 3
  # pixels in and 30 down in the surface. "Dämpfung programmieren", then
  # "senden", where the pointer stays.
  echo "move $((3 + 144 - px)) $((30 + 128 - py))" >&7
  sleep 0.2
  echo "click" >&7
  sleep 0.2
  echo "move $((38 - 144)) $((172 - 128))" >&7
  sleep 0.2
  echo "click" >&7
  # The busy pointer is set when "senden" is taken: another picture than
  # the arrow, with its own hot spot.
  if busy_shown; then
    shown=$((shown + 1))
  else
    echo "run $run: no busy pointer (the clicks missed); not counted"
    missed=$((missed + 1))
  fi
  # The 5.5 s wait and two seconds of the lead tone, busy cursor shown.
  sleep 7.5
  if kill -0 "$tool" 2>/dev/null; then
    kill "$tool"
    wait "$tool"
    status=$?
    echo "run $run: alive, exit $status on SIGTERM"
    [ "$status" -eq 0 ] || crashed=$((crashed + 1))
  else
    wait "$tool"
    status=$?
    echo "run $run: ended by itself with $status"
    cp "$log" "$tmp/crash-$run.log"
    crashed=$((crashed + 1))
  fi
done
exec 7>&-
wait "$remote"
echo "busy pointer shown over the window in $shown runs, clicks missed in $missed; crashed: $crashed"
[ "$crashed" -eq 0 ]
