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
#     $ONDRIX_TEST_SERVER_CTL freeze         pipewire-pulse and pipewire stop
#                                            answering (SIGSTOP), the socket
#                                            still there
#     $ONDRIX_TEST_SERVER_CTL thaw           they answer again (SIGCONT)
#     $ONDRIX_TEST_SERVER_CTL add-sink NAME  a second null sink
# With --late the command starts while the server is not yet running; it
# brings it up with "$ONDRIX_TEST_SERVER_CTL start". The session bus runs
# throughout, as a desktop's does. Whatever still runs when the command ends
# is stopped, in reverse order of start.
set -euo pipefail

kind=pipewire
server=pipewire
rate=48000
# A client talks to pipewire-pulse, which waits on pipewire for much of
# what it answers: either one stopped leaves the client waiting.
frozen=(pipewire-pulse pipewire)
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

daemons=(pipewire wireplumber pipewire-pulse dbus)

show_logs() {
  local log
  for log in "$dir"/*.log; do
    [ -s "$log" ] || continue
    echo "--- $(basename "$log")" >&2
    tail -n 30 "$log" >&2
  done
}

# The server's reports of a graph cycle that ran without the block of a
# client that had been playing or recording for half a second or more: the
# client's process woke too late, and that block is lost. A client's first
# cycles after it starts are often reported too; those lose nothing.
missed_cycles() {
  [ -f "$dir/pipewire.log" ] || return 0
  awk '
    # [I][22841.800733] pw.node | [ impl-node.c: 409 node_update_state()] (parec-44) suspended -> running
    # [I][22924.840702] pw.node | [ impl-node.c: 1058 dump_states()] (pacat-52) client too slow! rate:...
    /^\[[A-Z]\]\[[0-9]+\.[0-9]+\]/ {
      t = substr($0, 5, index(substr($0, 4), "]") - 2) + 0
      at = index($0, "()] (")
      if (at == 0) next
      rest = substr($0, at + 4)
      if (rest ~ / -> running$/) {
        running[substr(rest, 1, index(rest, ") "))] = t
      } else if ((slow = index(rest, ") client too slow!")) > 0) {
        node = substr(rest, 1, slow)
        if ((node in running) && t - running[node] >= 0.5)
          print
      }
    }' "$dir/pipewire.log"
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
  wait_until "sink $name" "${daemons[@]}" -- sink_exists "$name"
}

start_session() {
  start_daemon dbus dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile
  wait_until "the session bus" "${daemons[@]}" -- bus_answers
}

stop_session() {
  stop_pid_file dbus
}

start_server() {
  if [ -f "$dir/pipewire.pid" ]; then
    echo "with-pipewire: the server runs already" >&2
    return 1
  fi
  # Its nodes' messages at "info" include the report of a cycle that ran
  # without a client's block, which missed_cycles looks for.
  start_daemon pipewire env PIPEWIRE_DEBUG="2,pw.node:3" pipewire
  wait_until "pipewire" "${daemons[@]}" -- test -S "$XDG_RUNTIME_DIR/pipewire-0"
  start_daemon wireplumber wireplumber
  start_daemon pipewire-pulse pipewire-pulse
  wait_until "pipewire-pulse" "${daemons[@]}" -- pactl info
  wait_until "wireplumber" "${daemons[@]}" -- wireplumber_connected
  add_sink ondrix_test
  pactl set-default-sink ondrix_test
  wait_until "the default sink" "${daemons[@]}" -- default_sink_is ondrix_test
}

stop_server() {
  stop_pid_file pipewire-pulse
  stop_pid_file wireplumber
  stop_pid_file pipewire
}

own_environment() {
  # A session of the user's own must not be reached.
  unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PIPEWIRE_CONFIG_DIR DISPLAY WAYLAND_DISPLAY
}

prepare_dir() {
  mkdir -p "$dir/state"
  # The graph runs at the sink's rate, so that the sink's samples reach its
  # monitor as they were played, without a resampler between them.
  #
  # It may also run in blocks of up to 8192 samples rather than Debian's 2048
  # (42.7 ms at 48 kHz); with the tool's stream and the tests' 100 ms
  # recorders it runs in blocks of 4096 (85.3 ms). On a shared machine under
  # load the graph now and then misses a cycle, and the sink plays one block
  # of silence inside a tone with no client told: a hole the tool did not
  # make (the frame runs such a test again; see missed_cycles). Larger blocks
  # leave a late wake-up more room. What the tool writes reaches the monitor
  # sample for sample either way.
  mkdir -p "$dir/config/pipewire/pipewire.conf.d"
  cat >"$dir/config/pipewire/pipewire.conf.d/graph.conf" <<CONF
context.properties = {
    default.clock.rate = $rate
    default.clock.allowed-rates = [ $rate ]
    default.clock.max-quantum = 8192
}
CONF
}

source "$(dirname "$0")/server-frame.sh"
