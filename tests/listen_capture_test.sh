#!/usr/bin/env bash
# ondrix-listen --capture on a real sound server: run under with-pulse.sh or
# with-pipewire.sh. One pattern ("Dämpfung" 22dB) is played into the null
# sink "ondrix_test", the default output, while four listeners record:
#   --monitor ondrix_test          decodes the step, with every tone and gap
#                                  as played
#   --capture (the default output) decodes the step, as JSON
#   --monitor ondrix_other         a second, silent output: hears nothing
#   --monitor ondrix_test --json   still recording when the server stops:
#                                  exits 2, and its JSON keeps the pattern
#                                  decoded before, with the error
#
#   tests/listen_capture_test.sh ONDRIX-LISTEN MAKE-RECORDING
set -uo pipefail
export LC_ALL=C
listen=$1
make_recording=$2
tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
passed=0
failed=0
expect() { # name, command that must succeed, what to show when it does not
  if eval "$2"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED %s\n%s\n' "$1" "$3"
  fi
}

# Pattern 2 of the recording: the attenuation with 4 pulses ("22dB"),
# 26.5 s after half a second of silence, then silence.
"$make_recording" "$tmp/pattern.wav" 0.46 --lead-in 500 --first 2
"$ONDRIX_TEST_SERVER_CTL" add-sink ondrix_other
if [ "$(pactl get-default-sink)" != ondrix_test ]; then
  echo "the default output is not ondrix_test: $(pactl get-default-sink)" >&2
  exit 1
fi

# Each listener records for 35 s of input, time enough for the pattern;
# `timeout` only guards against a hang.
start() { # name, arguments...
  local name=$1
  shift
  timeout 120 "$listen" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  pids+=($!)
  eval "pid_$name=$!"
}
start named --monitor ondrix_test --seconds 35
start default --json --capture --seconds 35
start other --monitor ondrix_other --seconds 35
start cut --json --monitor ondrix_test
for _ in $(seq 200); do
  [ "$(pactl list short source-outputs | wc -l)" -ge 4 ] && break
  sleep 0.05
done

# Half a second of buffer, as the tool's own stream has: the test runs
# beside builds and compiles, and a player that runs dry here would put a
# hole in the pattern that is none of the listener's doing.
pacat --playback --file-format=wav -d ondrix_test --latency-msec=500 "$tmp/pattern.wav"
wait "$pid_named"; named_status=$?
wait "$pid_default"; default_status=$?
wait "$pid_other"; other_status=$?
"$ONDRIX_TEST_SERVER_CTL" stop
wait "$pid_cut"; cut_status=$?

show() { printf 'status %s\nstdout:\n%s\nstderr:\n%s\n' "$1" "$(cat "$tmp/$2.out")" "$(cat "$tmp/$2.err")"; }
expect "--monitor ondrix_test decodes the step" \
  "[ $named_status -eq 0 ] && grep -qF 'Dämpfung, 4 pulses -> 22dB (set)' '$tmp/named.out' &&
   grep -qF 'Device holds: Dämpfung 22dB, PTT Abfallzeit (not set)' '$tmp/named.out'" "$(show "$named_status" named)"
# The monitor is faithful: every tone and gap as played, nothing noted.
expect "--monitor ondrix_test hears the pattern whole" \
  "! grep -q '^  !' '$tmp/named.out' && grep -qF 'tones (ms): ' '$tmp/named.out'" "$(show "$named_status" named)"
expect "the default output's monitor decodes the step" \
  "[ $default_status -eq 0 ] && grep -qF '\"caption\": \"22dB\"' '$tmp/default.out' &&
   grep -qF '\"settings\": {\"Dämpfung\": \"22dB\", \"PTT Abfallzeit\": null}' '$tmp/default.out'" \
  "$(show "$default_status" default)"
expect "--monitor ondrix_other hears nothing" \
  "[ $other_status -eq 0 ] && ! grep -q '^Pattern' '$tmp/other.out' &&
   grep -qF 'Device holds: Dämpfung (not set), PTT Abfallzeit (not set)' '$tmp/other.out'" \
  "$(show "$other_status" other)"
expect "a capture cut off by the server keeps what it decoded" \
  "[ $cut_status -eq 2 ] && grep -qF '\"caption\": \"22dB\"' '$tmp/cut.out' && grep -qF '\"error\": ' '$tmp/cut.out' &&
   ! grep -qF '\"settings\"' '$tmp/cut.out' && grep -qF 'monitor of output \"ondrix_test\"' '$tmp/cut.err'" \
  "$(show "$cut_status" cut)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
