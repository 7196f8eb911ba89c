#!/usr/bin/env bash
# ondrix-listen as a user runs it: a recording decoded to text and to JSON,
# the same samples as raw input, and each kind of bad input with its message
# and exit status.
#
#   tests/listen_cli_test.sh ONDRIX-LISTEN MAKE-RECORDING
set -uo pipefail
listen=$1
make_recording=$2
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0

check() { # name, expected status, expected text, command...
  local name=$1 want=$2 text=$3
  shift 3
  local out status
  out=$("$@" 2>&1)
  status=$?
  if [ "$status" -eq "$want" ] && grep -qF -- "$text" <<<"$out"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED %s: status %s (wanted %s), output:\n%s\n' "$name" "$status" "$want" "$out"
  fi
}

# 72 s: "0dB" (attenuation, 2 pulses), then "200ms" (PTT drop-out, 3 pulses).
"$make_recording" "$tmp/rec.wav" 1.2
check "text" 0 "Device holds: Dämpfung 0dB, PTT Abfallzeit 200ms" "$listen" "$tmp/rec.wav"
check "pattern line" 0 "PTT Abfallzeit, 3 pulses -> 200ms (set)" "$listen" "$tmp/rec.wav"
check "json" 0 '"settings": {"Dämpfung": "0dB", "PTT Abfallzeit": "200ms"}' "$listen" --json "$tmp/rec.wav"
tail -c +45 "$tmp/rec.wav" >"$tmp/rec.raw"
check "raw" 0 "Device holds: Dämpfung 0dB, PTT Abfallzeit 200ms" "$listen" --raw s16 --rate 44100 "$tmp/rec.raw"
check "raw on stdin" 0 "Dämpfung, 2 pulses -> 0dB (set)" sh -c "'$listen' --raw s16 --rate 44100 - <'$tmp/rec.raw'"

check "missing file" 2 "cannot open $tmp/none.wav" "$listen" "$tmp/none.wav"
check "not audio" 2 "not a RIFF/WAVE file" "$listen" "$0"
head -c 3000 "$tmp/rec.wav" >"$tmp/cut.wav"
check "cut short" 0 "Device holds: Dämpfung (not set)" "$listen" "$tmp/cut.wav"
check "unknown format" 1 "--raw takes u8, s16, s24, s32 or f32" "$listen" --raw s12 --rate 8000 "$tmp/rec.raw"
check "raw without rate" 1 "--raw needs --rate" "$listen" --raw s16 "$tmp/rec.raw"
check "no input" 1 "give one input" "$listen"
check "no capture device" 2 'capture device "default": cannot open' \
  env ALSA_CONFIG_PATH="$here/alsa-no-device.conf" "$listen" --capture --seconds 1

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
