#!/usr/bin/env bash
# Runs a command against a private PulseAudio server with one null sink,
# started here and stopped when the command ends. Everything the server
# keeps lives in a temporary folder, so it never meets a user's own server.
#
#   tests/with-pulse.sh [--rate HZ] COMMAND [ARG ...]
#
# The sink is "ondrix_test" and is the default; its monitor source is
# "ondrix_test.monitor". The command sees PULSE_SERVER, and ALSA's "default"
# PCM and control go through the server.
#
# Rewinds are off on the null sink: with them on, a tone takes up to three
# times its length to play and a recording of the monitor loses the first
# 40 to 48 ms of each tone, so no timing measured there would be true.
set -euo pipefail

rate=44100
if [ "${1:-}" = "--rate" ]; then
  rate=$2
  shift 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/ondrix-pulse.XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/home" "$dir/runtime/pulse" "$dir/config/pulse"
chmod 700 "$dir/runtime"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config"
head -c 256 /dev/urandom >"$dir/cookie"
cat >"$dir/config/pulse/client.conf" <<CONF
autospawn = no
cookie-file = $dir/cookie
CONF
export PULSE_CLIENTCONFIG="$dir/config/pulse/client.conf"
export PULSE_COOKIE="$dir/cookie"
cat >"$dir/server.pa" <<PA
load-module module-native-protocol-unix socket=$dir/runtime/pulse/native auth-anonymous=1
load-module module-null-sink sink_name=ondrix_test norewinds=1 rate=$rate channels=2
set-default-sink ondrix_test
PA

pulseaudio -n -F "$dir/server.pa" --exit-idle-time=-1 --daemonize=no --use-pid-file=no \
  --disable-shm=no --log-target=file:"$dir/pulse.log" --system=no &
pid=$!
export PULSE_SERVER="unix:$dir/runtime/pulse/native"

for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "with-pulse: the server did not start:" >&2
    cat "$dir/pulse.log" >&2
    exit 1
  fi
  sleep 0.05
done
pactl info >/dev/null

status=0
"$@" || status=$?
exit "$status"
