#!/usr/bin/env bash
# `ondrix export` as a user runs it (and `ondrix send`'s answers that need
# no sound): the file decoded by the listener as the
# steps given, an existing file never replaced unless --force, a file that
# cannot be put in place leaving nothing behind, and wrong command lines.
#
#   tests/cli_export_test.sh ONDRIX ONDRIX-LISTEN
set -uo pipefail
export LC_ALL=C
ondrix=$1
listen=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A runtime and state folder of its own: no Ondrix of the developer's answers.
mkdir -m 700 "$tmp/run" "$tmp/state"
export XDG_RUNTIME_DIR=$tmp/run XDG_STATE_HOME=$tmp/state
failed=0
fail() { failed=$((failed + 1)); printf 'FAILED %s: %s\n' "$1" "$2"; }

# name, expected status, text that stdout and stderr together hold, command...
check() {
  local name=$1 want=$2 text=$3
  shift 3
  local out status
  out=$("$@" 2>&1)
  status=$?
  if [ "$status" -ne "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
    fail "$name" "$(printf 'status %s (wanted %s), output:\n%s' "$status" "$want" "$out")"
  fi
}

# Decoded by the device's stand-in, both groups, and one alone.
check "export 60dB 700ms" 0 "" "$ondrix" export --attenuation 60dB --dropout 700ms "$tmp/both.wav"
check "listener hears 60dB and 700ms" 0 "Device holds: Dämpfung 60dB, PTT Abfallzeit 700ms" "$listen" "$tmp/both.wav"
check "export 0dB" 0 "" "$ondrix" export --attenuation 0dB "$tmp/zero.wav"
check "listener hears 0dB" 0 "Device holds: Dämpfung 0dB," "$listen" "$tmp/zero.wav"
check "the first pattern after the 5.5 s wait" 0 "Pattern at 5.500 s" "$listen" "$tmp/zero.wav"

# Never over an existing file unless asked; with --force, replaced whole.
cp "$tmp/zero.wav" "$tmp/kept.wav"
check "no overwrite" 7 "File exists" "$ondrix" export --dropout 300ms "$tmp/both.wav"
check "the existing file untouched" 0 "Device holds: Dämpfung 60dB, PTT Abfallzeit 700ms" "$listen" "$tmp/both.wav"
check "--force replaces" 0 "" "$ondrix" export --force --dropout 300ms "$tmp/kept.wav"
check "the replaced file decodes" 0 "Device holds: Dämpfung (not set), PTT Abfallzeit 300ms" "$listen" "$tmp/kept.wav"

# Not put in place: no file, and nothing half written left behind.
mkdir "$tmp/dir"
check "a folder in the way" 7 "was not written" "$ondrix" export --force --attenuation 9dB "$tmp/dir"
check "a folder that is not there" 7 "was not written" "$ondrix" export --attenuation 9dB "$tmp/none/x.wav"
if ls -A "$tmp" | grep -q '^\.ondrix-export'; then
  fail "nothing left behind" "$(ls -A "$tmp")"
fi

# Wrong command lines: status 2, and no file.
check "a wrong step" 2 'no step of --attenuation' "$ondrix" export --attenuation 61dB "$tmp/w.wav"
check "a step of the other group" 2 'no step of --dropout' "$ondrix" export --dropout 22dB "$tmp/w.wav"
check "no group" 2 "Nothing to send" "$ondrix" export "$tmp/w.wav"
check "no file" 2 "missing" "$ondrix" export --attenuation 9dB
check "two files" 2 "Unexpected argument" "$ondrix" export --attenuation 9dB "$tmp/w.wav" "$tmp/v.wav"
check "an unknown option" 2 "Unknown option" "$ondrix" export --loud --attenuation 9dB "$tmp/w.wav"
# The same for a send, before it touches anything: no display, no server needed.
check "send: a wrong step" 2 '"22 dB" is no step of --attenuation' "$ondrix" send --attenuation "22 dB"
check "send: no group" 2 "Nothing to send" "$ondrix" send --device x
check "send: a file" 2 "Unexpected argument" "$ondrix" send --attenuation 9dB out.wav
check "send: a step twice" 2 "more than once" "$ondrix" send --attenuation 9dB --attenuation 0dB
check "send --help" 0 "--attenuation <STEP>" "$ondrix" send --help
# German under a German locale, English otherwise (LC_ALL=C above).
check "German" 2 "ist keine Stufe von --attenuation" env -u LC_ALL LC_MESSAGES=de_DE.UTF-8 "$ondrix" send --attenuation 61dB
check "German help" 0 "Zeigt diese Hilfe" env -u LC_ALL LANG=de_AT.UTF-8 "$ondrix" export --help
check "English otherwise" 0 "Shows this help" env -u LC_ALL LANG=fr_FR.UTF-8 "$ondrix" export --help
# No sound server and no card: nothing held, nothing sent.
check "send: no output" 5 "no sound output" env PULSE_SERVER=unix:/nonexistent \
  ALSA_CONFIG_PATH="$(dirname "$0")/alsa-no-device.conf" "$ondrix" send --attenuation none
[ -e "$tmp/w.wav" ] && fail "no file after a wrong command line" "$tmp/w.wav exists"

[ "$failed" -eq 0 ] && echo "all export cases passed"
exit $((failed > 0))
