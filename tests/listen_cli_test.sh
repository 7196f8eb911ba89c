#!/usr/bin/env bash
# ondrix-listen as a user runs it: a recording decoded to text and to JSON,
# the same samples as raw input, each kind of bad or hostile input with its
# message and exit status, and the help and version it prints.
#
#   tests/listen_cli_test.sh ONDRIX-LISTEN MAKE-RECORDING VERSION
set -uo pipefail
export LC_ALL=C
listen=$1
make_recording=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0

pass() { passed=$((passed + 1)); }
fail() { # name, what went wrong
  failed=$((failed + 1))
  printf 'FAILED %s: %s\n' "$1" "$2"
}

# A row: the exit status and a text that stdout and stderr together hold.
check() { # name, expected status, expected text, command...
  local name=$1 want=$2 text=$3
  shift 3
  local out status
  out=$("$@" 2>&1)
  status=$?
  if [ "$status" -eq "$want" ] && grep -qF -- "$text" <<<"$out"; then
    pass
  else
    fail "$name" "$(printf 'status %s (wanted %s), output:\n%s' "$status" "$want" "$out")"
  fi
}

# A row for what reaches stdout alone: the exit status, a text on stderr
# (none if empty), and stdout's size in bytes at most MAX (0: nothing at all).
check_stdout() { # name, expected status, expected stderr text, max stdout bytes, command...
  local name=$1 want=$2 text=$3 max=$4
  shift 4
  local status bytes
  "$@" >"$tmp/stdout" 2>"$tmp/stderr"
  status=$?
  bytes=$(wc -c <"$tmp/stdout")
  if [ "$status" -eq "$want" ] && { [ -z "$text" ] || grep -qF -- "$text" "$tmp/stderr"; } && [ "$bytes" -le "$max" ]; then
    pass
  else
    fail "$name" "$(printf 'status %s (wanted %s), %s bytes on stdout (at most %s), stderr:\n%s' \
      "$status" "$want" "$bytes" "$max" "$(cat "$tmp/stderr")")"
  fi
}

# Small WAV files written byte by byte.
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
# Extensible format, 16-bit mono at 8000 Hz, whose sub-format GUID has the
# PCM tag and then the tail given (hex bytes).
extensible_wav() { # path, GUID tail as 14 \x.. escapes
  {
    printf 'RIFF'; le32 64; printf 'WAVEfmt '; le32 40
    printf '\xfe\xff\x01\x00'; le32 8000; le32 16000; printf '\x02\x00\x10\x00\x16\x00\x10\x00'; le32 4
    printf '\x01\x00'; printf "$2"
    printf 'data'; le32 4; printf '\x00\x40\x00\x40'
  } >"$1"
}
pcm_tail='\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71'
bogus_tail='\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x72'

# 72 s: "0dB" (attenuation, 2 pulses), then "200ms" (PTT drop-out, 3 pulses).
"$make_recording" "$tmp/rec.wav" 1.2
check "text" 0 "Device holds: Dämpfung 0dB, PTT Abfallzeit 200ms" "$listen" "$tmp/rec.wav"
check "pattern line" 0 "PTT Abfallzeit, 3 pulses -> 200ms (set)" "$listen" "$tmp/rec.wav"
check "json" 0 '"settings": {"Dämpfung": "0dB", "PTT Abfallzeit": "200ms"}' "$listen" --json "$tmp/rec.wav"
tail -c +45 "$tmp/rec.wav" >"$tmp/rec.raw"
check "raw" 0 "Device holds: Dämpfung 0dB, PTT Abfallzeit 200ms" "$listen" --raw s16 --rate 44100 "$tmp/rec.raw"
check "raw on stdin" 0 "Dämpfung, 2 pulses -> 0dB (set)" sh -c "'$listen' --raw s16 --rate 44100 - <'$tmp/rec.raw'"
check "wav on stdin" 0 "Device holds: Dämpfung 0dB" sh -c "'$listen' - <'$tmp/rec.wav'"

check "missing file" 2 "cannot open $tmp/none.wav" "$listen" "$tmp/none.wav"
check "not audio" 2 "not a RIFF/WAVE file" "$listen" "$0"
head -c 3000 "$tmp/rec.wav" >"$tmp/cut.wav"
check "cut short" 2 "the data chunk is cut short: 2956 of its" "$listen" "$tmp/cut.wav"
# Cut inside its second pattern: the first is still told.
head -c 4000000 "$tmp/rec.wav" >"$tmp/cut-late.wav"
check "cut short after a pattern" 2 "Dämpfung, 2 pulses -> 0dB (set)" "$listen" "$tmp/cut-late.wav"
check "unknown format" 1 "--raw takes u8, s16, s24, s32 or f32" "$listen" --raw s12 --rate 8000 "$tmp/rec.raw"
check "raw without rate" 1 "--raw needs --rate" "$listen" --raw s16 "$tmp/rec.raw"
check "no input" 1 "give one input" "$listen"
check "no capture device" 2 'capture device "default": cannot open' \
  env PULSE_SERVER=unix:/nonexistent ALSA_CONFIG_PATH="$here/alsa-no-device.conf" "$listen" --capture --seconds 1
check "monitor without a server" 2 "--monitor needs a PulseAudio or PipeWire server" \
  env PULSE_SERVER=unix:/nonexistent "$listen" --monitor ondrix_test --seconds 1

# Hostile input.
check "directory, raw" 2 "$tmp: cannot read: Is a directory" "$listen" --raw s16 --rate 8000 "$tmp"
check "directory, WAV" 2 "$tmp: not a RIFF/WAVE file" "$listen" "$tmp"
check "closed stdin, raw" 2 "standard input: cannot read: Bad file descriptor" \
  sh -c "exec '$listen' --raw s16 --rate 8000 - <&-"
check "closed stdin, WAV" 2 "standard input: not a RIFF/WAVE file" sh -c "exec '$listen' - <&-"
check "output to a full disk" 2 "cannot write the output: No space left on device" \
  sh -c "exec '$listen' '$tmp/rec.wav' >/dev/full"
check "output to a full disk, JSON" 2 "cannot write the output: No space left on device" \
  sh -c "exec '$listen' --json '$tmp/rec.wav' >/dev/full"
check "closed stdout" 2 "cannot write the output" sh -c "exec '$listen' '$tmp/rec.wav' >&-"

# With --json every input gives one JSON document on stdout, a failure
# with its "error" (and exit 2), whatever else goes to stderr.
json_row() { # name, expected status, text the document's "error" holds ("" for none), command...
  local name=$1 want=$2 text=$3
  shift 3
  local status
  "$@" >"$tmp/json" 2>/dev/null
  status=$?
  if [ "$status" -eq "$want" ] && python3 - "$tmp/json" "$text" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
want = sys.argv[2]
assert isinstance(doc["patterns"], list)
assert (want in doc["error"]) if want else ("settings" in doc and "error" not in doc)
PY
  then
    pass
  else
    fail "$name" "$(printf 'status %s (wanted %s), stdout:\n%s' "$status" "$want" "$(head -c 2000 "$tmp/json")")"
  fi
}
{ printf 'RIFF'; le32 60; printf 'WAVE'
  printf 'fmt '; le32 16; printf '\x01\x00\x01\x00'; le32 8000; le32 16000; printf '\x02\x00\x10\x00'
  printf 'fmt '; le32 16; printf '\x01\x00\x02\x00'; le32 44100; le32 88200; printf '\x04\x00\x08\x00'
  printf 'data'; le32 4; printf '\x00\x40\x00\x40'; } >"$tmp/two-fmt.wav"
check "a second format chunk" 2 "a second format chunk" "$listen" "$tmp/two-fmt.wav"
json_row "JSON: a recording" 0 "" "$listen" --json "$tmp/rec.wav"
json_row "JSON: missing file" 2 "cannot open" "$listen" --json "$tmp/none.wav"
json_row "JSON: not audio" 2 "not a RIFF/WAVE file" "$listen" --json "$0"
json_row "JSON: a directory" 2 "not a RIFF/WAVE file" "$listen" --json "$tmp"
json_row "JSON: closed stdin" 2 "standard input" sh -c "exec '$listen' --json - <&-"
json_row "JSON: a second format chunk" 2 "a second format chunk" "$listen" --json "$tmp/two-fmt.wav"
json_row "JSON: cut short" 2 "cut short" "$listen" --json "$tmp/cut.wav"
json_row "JSON: raw from a directory" 2 "cannot read" "$listen" --json --raw s16 --rate 8000 "$tmp"
json_row "JSON: failed capture" 2 'capture device "default": cannot open' \
  env PULSE_SERVER=unix:/nonexistent ALSA_CONFIG_PATH="$here/alsa-no-device.conf" "$listen" --json --capture --seconds 1
json_row "JSON: monitor without a server" 2 "needs a PulseAudio or PipeWire server" \
  env PULSE_SERVER=unix:/nonexistent "$listen" --json --monitor ondrix_test --seconds 1
extensible_wav "$tmp/ext-pcm.wav" "$pcm_tail"
check "extensible PCM" 0 "Device holds: Dämpfung (not set)" "$listen" "$tmp/ext-pcm.wav"
extensible_wav "$tmp/ext-bogus.wav" "$bogus_tail"
check "extensible, bogus sub-format GUID" 2 "unknown sub-format GUID" "$listen" "$tmp/ext-bogus.wav"
{ printf 'RIFF'; le32 60; printf 'WAVELIST'; le32 3; printf 'abc'
  printf 'fmt '; le32 16; printf '\x01\x00\x01\x00'; le32 8000; le32 16000; printf '\x02\x00\x10\x00'
  printf 'data'; le32 0; } >"$tmp/odd.wav"
check "odd chunk without pad byte" 2 'chunk "LIST" has the odd size 3 but no pad byte after it' "$listen" "$tmp/odd.wav"
check "rate 4e9" 1 "--rate 4e9 is out of range: give 8000 to 192000" "$listen" --raw s16 --rate 4e9 "$tmp/rec.raw"
check "rate not a number" 1 "--rate takes a number" "$listen" --raw s16 --rate fast "$tmp/rec.raw"
# Half an hour of a 2000 Hz tone chopped so that the line is never quiet
# for 300 ms: one pattern, whose listing stops at its cap.
check_stdout "chopped tone for half an hour" 0 "" 16384 \
  sh -c "'$make_recording' - 30 --rate 8000 --chopped | '$listen' -"
grep -qF "more anomalies not listed" "$tmp/stdout" && pass || fail "chopped tone's last line" "$(head -c 2000 "$tmp/stdout")"

# Help and version.
check "version" 0 "ondrix-listen $version" "$listen" --version
"$listen" --help >"$tmp/help" 2>&1 || fail "help" "exit status $?"
for option in --json --raw --rate --channels --capture --monitor --seconds --help --version; do
  grep -qE -- "^  $option( |$)" "$tmp/help" && pass || fail "help describes $option" "$(cat "$tmp/help")"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
