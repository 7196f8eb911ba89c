#!/usr/bin/env bash
# Runs a command against a private PulseAudio server with a null sink,
# started here and stopped when the command ends, beside a session bus of
# its own, as a desktop has one. Everything the server keeps lives in a
# temporary folder, so it never meets a user's own server or session.
#
#   tests/with-pulse.sh [--rate HZ] [--late] COMMAND [ARG ...]
#
# The output is a null sink "ondrix_test" (HZ, default 44100, 2 channels),
# made the default; its monitor source is "ondrix_test.monitor". As on a
# desktop, the server remembers stream and output levels (stream-restore,
# device-restore) in the temporary folder, starting empty. The command sees:
#   PULSE_SERVER, PULSE_CLIENTCONFIG, PULSE_COOKIE   the server's socket
#   XDG_RUNTIME_DIR, HOME, XDG_CONFIG_HOME, XDG_STATE_HOME, DBUS_SESSION_BUS_ADDRESS
#   ONDRIX_TEST_SERVER=pulseaudio
#   ONDRIX_TEST_SERVER_CTL   a program that changes the server under the test:
#     $ONDRIX_TEST_SERVER_CTL stop           the server goes, as in a restart
#     $ONDRIX_TEST_SERVER_CTL start          it comes back on the same socket
#                                            with "ondrix_test" as the default
#     $ONDRIX_TEST_SERVER_CTL freeze         the server stops answering
#                                            (SIGSTOP), its socket still there
#     $ONDRIX_TEST_SERVER_CTL thaw           it answers again (SIGCONT)
#     $ONDRIX_TEST_SERVER_CTL add-sink NAME  a second null sink
# With --late the command starts while the server is not yet running; it
# brings it up with "$ONDRIX_TEST_SERVER_CTL start". ALSA's "default" PCM and
# control reach the server through the pulse plugin.
#
# Rewinds are off on the null sinks: with them on, a tone takes up to three
# times its length to play and a recording of the monitor loses the first
# 40 to 48 ms of each tone, so no timing measured there would be true.
set -euo pipefail

kind=pulse
server=pulseaudio
rate=44100
frozen=(pulse)
# Tools' words are read here, so they speak C whatever the user's locale.
pactl() { LC_ALL=C command pactl "$@"; }

show_logs() {
  if [ -s "$dir/pulse.log" ]; then
    echo "--- pulse.log" >&2
    tail -n 30 "$dir/pulse.log" >&2
  fi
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
  wait_until "the server" pulse -- pactl info
  wait_until "the default sink" pulse -- default_sink_is ondrix_test
}

stop_server() {
  stop_pid_file pulse
}

# Without a session bus, a program on an X display has libdbus start one
# for that display by a fork and an exec of dbus-launch. Forked from a
# thread of a program built with AddressSanitizer, that child can hang
# before its exec, holding every descriptor of the tool's: the keeper then
# never sees the tool end, and the tool's lock stays taken for every later
# start. A desktop's programs always find the session's bus.
start_session() {
  dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile \
    </dev/null >>"$dir/dbus.log" 2>&1 &
  echo $! >"$dir/dbus.pid"
  wait_until "the session bus" dbus -- bus_answers
}

stop_session() {
  stop_pid_file dbus
}

add_sink() {
  pactl load-module module-null-sink sink_name="$1" norewinds=1 rate="$(cat "$dir/rate")" channels=2 >/dev/null
}

prepare_dir() {
  mkdir -p "$dir/state"
}

source "$(dirname "$0")/server-frame.sh"
