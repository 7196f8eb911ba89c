# The frame both test server scripts share: sourced, last, by with-pulse.sh
# and with-pipewire.sh. It answers the watchdog and control calls, reads the
# options, makes the private folder, runs the command and cleans up.
#
# The script that sources it sets `kind` (for messages and the folder's
# name), `server` (what tests read in ONDRIX_TEST_SERVER) and `rate` (the
# default rate), and defines:
#   prepare_dir    writes the servers' configuration into "$dir"
#   start_server   brings the server up with "ondrix_test" as the default
#   stop_server    stops it, if it runs
#   add_sink NAME  a second null sink
#   show_logs      prints what the servers said, to stderr
# and `frozen` (the daemons whose pid files "$dir/NAME.pid" a freeze stops:
# those a client's requests wait on), and may define start_session /
# stop_session for what runs for the whole
# test beside the server (PipeWire's session bus), own_environment for what
# the server kind adds to use_dir's environment, and missed_cycles, which
# prints the server's own reports of a graph cycle that ran without a
# client's block (see "Runs" below).

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

# Exports the environment that points into "$dir": everything a test or
# the tool reads, the tool's notes of saved levels under XDG_STATE_HOME
# included (one the caller set would be shared by every test that runs
# beside this one).
use_dir() {
  export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config" \
    XDG_STATE_HOME="$dir/state"
  export PULSE_CLIENTCONFIG="$dir/config/pulse/client.conf" PULSE_COOKIE="$dir/cookie"
  export PULSE_SERVER="unix:$dir/runtime/pulse/native"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/runtime/bus"
  export ONDRIX_TEST_SERVER=$server ONDRIX_TEST_SERVER_CTL="$dir/server-ctl"
  if declare -F own_environment >/dev/null; then own_environment; fi
}

# The process's state letter from /proc (R, S, T, Z, ...); nothing when it
# is gone. The daemons' names hold no spaces, so it is the third field.
proc_state() {
  awk '{print $3}' "/proc/$1/stat" 2>/dev/null
}

alive() {
  local state
  state=$(proc_state "$1") || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Stops the process whose pid "$dir/NAME.pid" holds, and forgets it.
stop_pid_file() {
  local name=$1 pid i
  [ -f "$dir/$name.pid" ] || return 0
  pid=$(cat "$dir/$name.pid")
  rm -f "$dir/$name.pid"
  kill -TERM "$pid" 2>/dev/null || true
  # A frozen server takes the signal only once it runs again.
  kill -CONT "$pid" 2>/dev/null || true
  for i in $(seq 100); do
    alive "$pid" || break
    sleep 0.05
  done
  if alive "$pid"; then
    echo "with-$kind: $name did not stop on SIGTERM, killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  # Reaps it when it is a child of this shell; otherwise returns at once.
  wait "$pid" 2>/dev/null || true
}

fail_start() {
  echo "with-$kind: $1" >&2
  show_logs
  return 1
}

# Waits up to 20 s for a command to succeed, so a loaded machine does not
# make a start fail; gives up at once when a daemon named after it ended.
#   wait_until WHAT [DAEMON ...] -- COMMAND [ARG ...]
wait_until() {
  local what=$1 daemons=() i d
  shift
  while [ "$1" != -- ]; do
    daemons+=("$1")
    shift
  done
  shift
  for i in $(seq 400); do
    "$@" >/dev/null 2>&1 && return 0
    for d in "${daemons[@]}"; do
      if [ -f "$dir/$d.pid" ] && ! alive "$(cat "$dir/$d.pid")"; then
        fail_start "$d ended while waiting for $what" || return 1
      fi
    done
    sleep 0.05
  done
  fail_start "timed out waiting for $what"
}

# Whether the session bus at DBUS_SESSION_BUS_ADDRESS answers: its socket
# file is there from its bind on, a moment before it listens, and a daemon
# that connects in that moment (WirePlumber, the tool) finds no bus.
bus_answers() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId
}

# Freezes or thaws the server: SIGSTOP or SIGCONT to each of its daemons in
# `frozen`, as a server stuck in a driver call or swapped out looks to a
# client (its socket still takes connections, nothing answers).
# Returns once each is seen stopped (or running again): a signal is taken
# a moment after kill returns, and a test that acts on a frozen server
# right after this must find it frozen.
signal_frozen() {
  local name pid
  for name in "${frozen[@]}"; do
    [ -f "$dir/$name.pid" ] || { echo "with-$kind: $name does not run" >&2; return 1; }
    pid=$(cat "$dir/$name.pid")
    kill "-$1" "$pid"
    if [ "$1" = STOP ]; then
      wait_until "$name to stop" -- stopped "$pid"
    else
      wait_until "$name to run again" -- not_stopped "$pid"
    fi
  done
}

# Whether the process is stopped by a signal ("T" in its stat).
stopped() {
  [ "$(proc_state "$1")" = T ]
}
not_stopped() { ! stopped "$1"; }

stop_all() {
  stop_server
  if declare -F stop_session >/dev/null; then stop_session; fi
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
  stop_all
  rm -rf "$dir"
  exit 0
fi

# The control program: "$self" --ctl DIR stop|start|freeze|thaw|add-sink NAME
if [ "${1:-}" = "--ctl" ]; then
  dir=$2
  shift 2
  use_dir
  case "${1:-}" in
    stop) stop_server ;;
    start) start_server ;;
    freeze) signal_frozen STOP ;;
    thaw) signal_frozen CONT ;;
    add-sink)
      [ -n "${2:-}" ] || { echo "usage: \$ONDRIX_TEST_SERVER_CTL add-sink NAME" >&2; exit 2; }
      add_sink "$2" ;;
    *) echo "usage: \$ONDRIX_TEST_SERVER_CTL stop|start|freeze|thaw|add-sink NAME" >&2; exit 2 ;;
  esac
  exit 0
fi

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

dir=""
child=""
cleanup() {
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  child=""
  [ -n "$dir" ] || return 0
  stop_all
  rm -rf "$dir"
  dir=""
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# One run of the command, on a server of its own in a fresh folder; its exit
# status goes to $status. A server that does not start ends the script.
run_once() {
  dir=$(mktemp -d "${TMPDIR:-/tmp}/ondrix-$kind.XXXXXX")
  mkdir -p "$dir/home" "$dir/runtime/pulse" "$dir/config/pulse"
  chmod 700 "$dir/runtime"
  use_dir
  echo "$rate" >"$dir/rate"
  head -c 256 /dev/urandom >"$dir/cookie"
  cat >"$PULSE_CLIENTCONFIG" <<CONF
autospawn = no
cookie-file = $dir/cookie
CONF
  prepare_dir
  printf '#!/bin/sh\nexec "%s" --ctl "%s" "$@"\n' "$self" "$dir" >"$dir/server-ctl"
  chmod +x "$dir/server-ctl"
  # Started from a subshell that ends at once, so it is outside this tree.
  (setsid "$self" --watch "$dir" $$ </dev/null >/dev/null 2>&1 &)

  if declare -F start_session >/dev/null; then start_session; fi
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
}

# Runs. A sound test asserts what the output heard, and a server can lose a
# block itself: PipeWire's graph, when one of its own processes wakes too
# late on a busy machine, runs a cycle without that client's block, and the
# sink plays silence in its place with no client told. A test that failed
# while its server reported such a cycle has said nothing about the tool; it
# runs again, from the start on a fresh server, at most twice. A failure the
# server did not report fails at once, as does a third failed run.
tries=3
for try in $(seq "$tries"); do
  run_once "$@"
  [ "$status" -ne 0 ] || break
  # A failed test shows what the servers said, e.g. a stream that ran dry.
  show_logs
  missed=""
  if declare -F missed_cycles >/dev/null; then missed=$(missed_cycles); fi
  if [ -z "$missed" ] || [ "$try" -eq "$tries" ]; then
    break
  fi
  {
    echo "with-$kind: the test failed (exit $status) while the server's graph ran a cycle"
    echo "with-$kind: without a client's block, as the server reports:"
    printf '%s\n' "$missed"
    echo "with-$kind: this run says nothing about the tool; running the test again on a fresh server (run $((try + 1)) of at most $tries)"
  } >&2
  cleanup
done
exit "$status"
