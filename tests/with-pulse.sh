#!/usr/bin/env bash
# Runs a command against a private PulseAudio server with a null sink,
# started here and stopped when the command ends. Everything the server
# keeps lives in a temporary folder, so it never meets a user's own server.
#
#   tests/with-pulse.sh [--rate HZ] [--late] COMMAND [ARG ...]
#
# The output is a null sink "ondrix_test" (HZ, default 44100, 2 channels),
# made the default; its monitor source is "ondrix_test.monitor". As on a
# desktop, the server remembers stream and output levels (stream-restore,
# device-restore) in the temporary folder, starting empty. The command sees:
#   PULSE_SERVER, PULSE_CLIENTCONFIG, PULSE_COOKIE   the server's socket
#   XDG_RUNTIME_DIR, HOME, XDG_CONFIG_HOME
#   ONDRIX_TEST_SERVER=pulseaudio
#   ONDRIX_TEST_SERVER_CTL   a program that changes the server under the test:
#     $ONDRIX_TEST_SERVER_CTL stop           the server goes, as in a restart
#     $ONDRIX_TEST_SERVER_CTL start          it comes back on the same socket
#                                            with "ondrix_test" as the default
#     $ONDRIX_TEST_SERVER_CTL add-sink NAME  a second null sink
# With --late the command starts while the server is not yet running; it
# brings it up with "$ONDRIX_TEST_SERVER_CTL start". ALSA's "default" PCM and
# control reach the server through the pulse plugin.
#
# Rewinds are off on the null sinks: with them on, a tone takes up to three
# times its length to play and a recording of the monitor loses the first
# 40 to 48 ms of each tone, so no timing measured there would be true.
set -euo pipefail

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
# Tools' words are read here, so they speak C whatever the user's locale.
pactl() { LC_ALL=C command pactl "$@"; }

alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

show_logs() {
  if [ -s "$dir/pulse.log" ]; then
    echo "--- pulse.log" >&2
    tail -n 30 "$dir/pulse.log" >&2
  fi
}

fail_start() {
  echo "with-pulse: $1" >&2
  show_logs
  return 1
}

# Waits up to 20 s, so a loaded machine does not make a start fail.
wait_until() {
  local what=$1 i
  shift
  for i in $(seq 400); do
    "$@" >/dev/null 2>&1 && return 0
    if [ -f "$dir/pulse.pid" ] && ! alive "$(cat "$dir/pulse.pid")"; then
      fail_start "the server ended while waiting for $what" || return 1
    fi
    sleep 0.05
  done
  fail_start "timed out waiting for $what"
}

default_sink_is() {
  [ "$(pactl get-default-sink)" = "$1" ]
}

start_server() {
  if [ -f "$dir/pulse.pid" ]; then
    echo "with-pulse: the server runs already" >&2
    return 1
  fi
  cat >"$dir/server.pa" <<PA
load-module module-device-restore
load-module module-stream-restore
load-module module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse/native auth-anonymous=1
load-module module-null-sink sink_name=ondrix_test norewinds=1 rate=$(cat "$dir/rate") channels=2
set-default-sink ondrix_test
PA
  pulseaudio -n -F "$dir/server.pa" --exit-idle-time=-1 --daemonize=no --use-pid-file=no \
    --disable-shm=no --log-target=file:"$dir/pulse.log" --system=no </dev/null >>"$dir/pulse.out" 2>&1 &
  echo $! >"$dir/pulse.pid"
  wait_until "the server" pactl info
  wait_until "the default sink" default_sink_is ondrix_test
}

stop_server() {
  local pid i
  [ -f "$dir/pulse.pid" ] || return 0
  pid=$(cat "$dir/pulse.pid")
  rm -f "$dir/pulse.pid"
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 100); do
    alive "$pid" || break
    sleep 0.05
  done
  if alive "$pid"; then
    echo "with-pulse: the server did not stop on SIGTERM, killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  # Reaps it when it is a child of this shell; otherwise returns at once.
  wait "$pid" 2>/dev/null || true
}

add_sink() {
  pactl load-module module-null-sink sink_name="$1" norewinds=1 rate="$(cat "$dir/rate")" channels=2 >/dev/null
}

use_dir() {
  export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config"
  export PULSE_CLIENTCONFIG="$dir/config/pulse/client.conf" PULSE_COOKIE="$dir/cookie"
  export PULSE_SERVER="unix:$dir/runtime/pulse/native"
  export ONDRIX_TEST_SERVER=pulseaudio ONDRIX_TEST_SERVER_CTL="$dir/server-ctl"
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

rate=44100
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

dir=$(mktemp -d "${TMPDIR:-/tmp}/ondrix-pulse.XXXXXX")
child=""
cleanup() {
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  stop_server
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

mkdir -p "$dir/home" "$dir/runtime/pulse" "$dir/config/pulse"
chmod 700 "$dir/runtime"
use_dir
echo "$rate" >"$dir/rate"
head -c 256 /dev/urandom >"$dir/cookie"
cat >"$PULSE_CLIENTCONFIG" <<CONF
autospawn = no
cookie-file = $dir/cookie
CONF
printf '#!/bin/sh\nexec "%s" --ctl "%s" "$@"\n' "$self" "$dir" >"$dir/server-ctl"
chmod +x "$dir/server-ctl"
# Started from a subshell that ends at once, so it is outside this tree.
(setsid "$self" --watch "$dir" $$ </dev/null >/dev/null 2>&1 &)

if [ "$late" = 0 ]; then
  start_server
fi

# The command runs in the background so that a signal to this script is
# handled at once and the server is still stopped.
status=0
# A shell without job control starts a background command with SIGINT and
# SIGQUIT ignored; the command gets them back as this script received them.
(trap - INT QUIT; exec "$@") <&0 &
child=$!
wait "$child" || status=$?
child=""
# A failed test shows what the server said, e.g. a stream that ran dry.
[ "$status" -eq 0 ] || show_logs
exit "$status"
