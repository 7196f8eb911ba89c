#!/usr/bin/env bash
# Runs every benchmark and prints its figures. Needs a build with benchmarks
# (the default) in build/, and the test packages (tools/setup.sh test).
#
#   bench/run.sh [BUILD-DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
program() { "$here/tools/built-program.sh" "$build" "$1"; }

echo "== Tone images"
"$(program tone_image_bench)"

echo
echo "== Sound timing at the monitor, as the device hears it: the \"60dB\" pattern on one stream"
echo "   (gap excess over 400 ms, tone length error, the loudest sample after each tone's end,"
echo "    holes; at 11025 Hz, the tones' own rate, neither the sink nor the recorder resamples)"
timing=$(program sound_timing_bench)
for server in with-pulse with-pipewire; do
  "$here/tests/$server.sh" "$timing" pattern --runs 3
  "$here/tests/$server.sh" --rate 11025 "$timing" pattern
  "$here/tests/$server.sh" "$timing" pattern --runs 3 --load
  "$here/tests/$server.sh" "$timing" pattern --runs 10 --load --extra
done
echo
echo "== How far the status line leads the sound (the stream's buffer)"
for server in with-pulse with-pipewire; do
  "$here/tests/$server.sh" "$timing" status
  "$here/tests/$server.sh" "$timing" status --load
done

echo
echo "== Every send checked at the monitor: verdict delay, CPU of the check, false alarms"
for server in with-pulse with-pipewire; do
  "$here/tests/$server.sh" "$timing" check --runs 20 || true
  "$here/tests/$server.sh" "$timing" check --runs 20 --load || true
  # The default a remapped output: the check hears the device behind it.
  "$here/tests/$server.sh" "$timing" check --runs 20 --remap || true
  # Beside independent recordings, and with the server's pulse process
  # stopped 300 ms mid-tone: where each recording found a hole.
  "$here/tests/$server.sh" "$timing" check --runs 20 --load --witness || true
  "$here/tests/$server.sh" "$timing" check --runs 5 --witness --stall 300 || true
done

echo
echo "== Level guard on the real mixer: reaction to an outside change, and the idle window's cost"
for server in pulse pipewire; do
  "$here/tests/with-$server.sh" "$(program guard_bench)" "$(program ondrix)" 60
done

echo
echo "== Listener: decoding recordings from a file"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for minutes in 1 60; do
  "$(program make_recording)" "$tmp/rec.wav" "$minutes"
  /usr/bin/time -f "%e %M" -o "$tmp/time" "$(program ondrix-listen)" "$tmp/rec.wav" >"$tmp/out"
  read -r seconds kib <"$tmp/time"
  patterns=$(grep -c '^Pattern' "$tmp/out" || true)
  awk -v m="$minutes" -v s="$seconds" -v k="$kib" -v p="$patterns" \
    'BEGIN { printf "%3d min recording: %6.2f s, %6.0fx real time, peak memory %d KiB, %d patterns\n", m, s, m * 60 / (s > 0 ? s : 0.01), k, p }'
done

echo
echo "== Listener: a 2000 Hz tone chopped so that the line never falls quiet for 300 ms (8000 Hz, piped)"
for hours in 1 24; do
  "$(program make_recording)" - $((hours * 60)) --rate 8000 --chopped |
    /usr/bin/time -f "%M" -o "$tmp/time" "$(program ondrix-listen)" - >"$tmp/out"
  printf '%3d h of input: peak memory %d KiB, %d bytes printed\n' "$hours" "$(cat "$tmp/time")" "$(wc -c <"$tmp/out")"
done

echo
echo "== Start to window, and ending the tool, on a healthy server and one that does not answer (Xvfb)"
for server in pulse pipewire; do
  "$here/tests/with-$server.sh" "$(program lifecycle_bench)" "$(program ondrix)" "$(program x_probe)" 5
done

echo
echo "== The keeper: SIGKILL of the tool to the user's level back at the server; its memory and idle CPU"
for server in pulse pipewire; do
  "$here/tests/with-$server.sh" "$(program keeper_bench)" "$(program ondrix)" 20
done

echo
echo "== ondrix send --attenuation none from a script: exec to the first sample written, and the send's CPU"
for server in pulse pipewire; do
  "$here/tests/with-$server.sh" "$(program cli_send_bench)" "$(program ondrix)" 3
done
