#!/usr/bin/env bash
# Runs a command against a private PipeWire, set up as a Debian 12 desktop
# runs it: a session bus, pipewire, wireplumber and pipewire-pulse, with no
# systemd. Everything they keep lives in a temporary folder, so it never
# meets a user's own session, and WirePlumber starts with no remembered
# stream volumes.
#
#   tests/with-pipewire.sh [--rate HZ] [--late] COMMAND [ARG ...]
#
# The output is a null sink "ondrix_test" (HZ, default 48000, 2 channels),
# made the default; its monitor source is "ondrix_test.monitor". The graph
# runs at HZ too, so nothing is resampled between a sink and its monitor.
# The command
# sees:
#   PULSE_SERVER, PULSE_CLIENTCONFIG, PULSE_COOKIE   the server's socket
#   XDG_RUNTIME_DIR, HOME, XDG_CONFIG_HOME, XDG_STATE_HOME, DBUS_SESSION_BUS_ADDRESS
#   ONDRIX_TEST_SERVER=pipewire
#   ONDRIX_TEST_SERVER_CTL   a program that changes the server under the test:
#     $ONDRIX_TEST_SERVER_CTL stop           pipewire-pulse, wireplumber and
#                                            pipewire go, as in a restart
#     $ONDRIX_TEST_SERVER_CTL start          they come back on the same socket
#                                            with "ondrix_test" as the default
#     $ONDRIX_TEST_SERVER_CTL add-sink NAME  a second null sink
# With --late the command starts while the server is not yet running; it
# brings it up with "$ONDRIX_TEST_SERVER_CTL start". The session bus runs
# throughout, as a desktop's does. Whatever still runs when the command ends
# is stopped, in reverse order of start.
set -euo pipefail

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
# Tools' words are read here, so they speak C whatever the user's locale.
pactl() { LC_ALL=C command pactl "$@"; }
pw-cli() { LC_ALL=C command pw-cli "$@"; }

# Daemons are started with their pid kept in $dir/NAME.pid and their output
# in $dir/NAME.log.
start_daemon() {
  local name=$1
  shift
  "$@" </dev/null >>"$dir/$name.log" 2>&1 &
  echo $! >"$dir/$name.pid"
}

alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

stop_daemon() {
  local name=$1 pid i
  [ -f "$dir/$name.pid" ] || return 0
  pid=$(cat "$dir/$name.pid")
  rm -f "$dir/$name.pid"
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 100); do
    alive "$pid" || break
    sleep 0.05
  done
  if alive "$pid"; then
    echo "with-pipewire: $name did not stop on SIGTERM, killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  # Reaps it when it is a child of this shell; otherwise returns at once.
  wait "$pid" 2>/dev/null || true
}

show_logs() {
  local log
  for log in "$dir"/*.log; do
    [ -s "$log" ] || continue
    echo "--- $(basename "$log")" >&2
    tail -n 30 "$log" >&2
  done
}

fail_start() {
  echo "with-pipewire: $1" >&2
  show_logs
  return 1
}

# Waits up to 20 s, so a loaded machine does not make a start fail.
wait_until() {
  local what=$1 i
  shift
  for i in $(seq 400); do
    "$@" >/dev/null 2>&1 && return 0
    for d in pipewire wireplumber pipewire-pulse dbus; do
      if [ -f "$dir/$d.pid" ] && ! alive "$(cat "$dir/$d.pid")"; then
        fail_start "$d ended while waiting for $what" || return 1
      fi
    done
    sleep 0.05
  done
  fail_start "timed out waiting for $what"
}

wireplumber_connected() {
  pw-cli ls Client | grep -q 'application.name = "WirePlumber"'
}

default_sink_is() {
  [ "$(pactl get-default-sink)" = "$1" ]
}

sink_exists() {
  pactl list short sinks | awk -v n="$1" '$2 == n { found = 1 } END { exit !found }'
}

add_sink() {
  local name=$1
  pactl load-module module-null-sink sink_name="$name" rate="$(cat "$dir/rate")" channels=2 >/dev/null
  wait_until "sink $name" sink_exists "$name"
}

start_bus() {
  start_daemon dbus dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile
  wait_until "the session bus" test -S "$XDG_RUNTIME_DIR/bus"
}

start_server() {
  if [ -f "$dir/pipewire.pid" ]; then
    echo "with-pipewire: the server runs already" >&2
    return 1
  fi
  start_daemon pipewire pipewire
  wait_until "pipewire" test -S "$XDG_RUNTIME_DIR/pipewire-0"
  start_daemon wireplumber wireplumber
  start_daemon pipewire-pulse pipewire-pulse
  wait_until "pipewire-pulse" pactl info
  wait_until "wireplumber" wireplumber_connected
  add_sink ondrix_test
  pactl set-default-sink ondrix_test
  wait_until "the default sink" default_sink_is ondrix_test
}

stop_server() {
  stop_daemon pipewire-pulse
  stop_daemon wireplumber
  stop_daemon pipewire
}

use_dir() {
  export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config" \
    XDG_STATE_HOME="$dir/state"
  export PULSE_CLIENTCONFIG="$dir/config/pulse/client.conf" PULSE_COOKIE="$dir/cookie"
  export PULSE_SERVER="unix:$dir/runtime/pulse/native"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/runtime/bus"
  export ONDRIX_TEST_SERVER=pipewire ONDRIX_TEST_SERVER_CTL="$dir/server-ctl"
  # A session of the user's own must not be reached.
  unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PIPEWIRE_CONFIG_DIR DISPLAY WAYLAND_DISPLAY
}

# The watchdog: "$self" --watch DIR PID. A test runner that gives up on a
# test kills its whole process tree at once, so this script's own clean-up
# never runs, and servers started by the control program are not in that
# tree. The watchdog lives outside it, waits for this script to end, and
# then stops what is left and removes the folder.
if [ "${1:-}" = "--watch" ]; then
  dir=$2
  tail --pid="$3" -f /dev/null
  [ -d "$dir" ] || exit 0
  use_dir
  stop_server
  stop_daemon dbus
  rm -rf "$dir"
  exit 0
fi

# The control program: "$self" --ctl DIR stop|start|add-sink NAME
if [ "${1:-}" = "--ctl" ]; then
  dir=$2
  shift 2
  use_dir
  case "${1:-}" in
    stop) stop_server ;;
    start) start_server ;;
    add-sink)
      [ -n "${2:-}" ] || { echo "usage: \$ONDRIX_TEST_SERVER_CTL add-sink NAME" >&2; exit 2; }
      add_sink "$2" ;;
    *) echo "usage: \$ONDRIX_TEST_SERVER_CTL stop|start|add-sink NAME" >&2; exit 2 ;;
  esac
  exit 0
fi

rate=48000
late=0
while [ $# -gt 0 ]; do
  case "$1" in
    --rate) rate=$2; shift 2 ;;
    --late) late=1; shift ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: $0 [--rate HZ] [--late] COMMAND [ARG ...]" >&2
  exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/ondrix-pipewire.XXXXXX")
child=""
cleanup() {
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  stop_server
  stop_daemon dbus
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

mkdir -p "$dir/home" "$dir/runtime/pulse" "$dir/config/pulse" "$dir/state"
chmod 700 "$dir/runtime"
use_dir
echo "$rate" >"$dir/rate"
# The graph runs at the sink's rate, so that the sink's samples reach its
# monitor as they were played, without a resampler between them.
#
# It may also run in blocks of up to 8192 samples rather than Debian's 2048
# (42.7 ms at 48 kHz). A desktop's PipeWire runs its graph in real time on
# a machine of its own; a shared virtual machine loses its CPUs for tens of
# milliseconds at a time, and a stall longer than one block makes the graph
# miss a cycle: the sink plays a block of silence inside a tone, and no
# client is told. That is a hole the tool did not make. With streams that
# ask for 100 ms or more, as the tool's and the tests' recorders do, the
# blocks grow to 4096 samples or more, twice the stall the graph absorbs.
# What the tool writes reaches the monitor sample for sample either way.
mkdir -p "$dir/config/pipewire/pipewire.conf.d"
cat >"$dir/config/pipewire/pipewire.conf.d/graph.conf" <<CONF
context.properties = {
    default.clock.rate = $rate
    default.clock.allowed-rates = [ $rate ]
    default.clock.max-quantum = 8192
}
CONF
head -c 256 /dev/urandom >"$dir/cookie"
cat >"$PULSE_CLIENTCONFIG" <<CONF
autospawn = no
cookie-file = $dir/cookie
CONF
printf '#!/bin/sh\nexec "%s" --ctl "%s" "$@"\n' "$self" "$dir" >"$dir/server-ctl"
chmod +x "$dir/server-ctl"
# Started from a subshell that ends at once, so it is outside this tree.
(setsid "$self" --watch "$dir" $$ </dev/null >/dev/null 2>&1 &)

start_bus
if [ "$late" = 0 ]; then
  start_server
fi

# The command runs in the background so that a signal to this script is
# handled at once and the servers are still stopped.
status=0
# A shell without job control starts a background command with SIGINT and
# SIGQUIT ignored; the command gets them back as this script received them.
(trap - INT QUIT; exec "$@") <&0 &
child=$!
wait "$child" || status=$?
child=""
# A failed test shows what the servers said, e.g. a stream that ran dry.
[ "$status" -eq 0 ] || show_logs
exit "$status"
