#!/usr/bin/env bash
# The whole job by keys alone, under a screen reader: on a private X server
# with a window manager (openbox, so that keys reach the window), a private
# accessibility bus on the frame's session bus and Orca, a fresh window is
# walked with Tab, "22dB" is chosen with the arrows and Space, the group
# ticked, and "senden" pressed with Return. What the reader learns is read
# from the bus (tests/support/atspi_probe.py: focus, notifications, keys)
# and from Orca's own account of what it spoke (--debug-file). Runs inside
# with-pulse.sh: the send is checked at the output's monitor, and only a
# send heard whole ends in "fertig – am Ausgang geprüft"; one made with the
# monitor muted ends in "fertig – nicht geprüft" and says why.
#
#   accessibility_test.sh ONDRIX
set -euo pipefail
ondrix=$1
here=$(cd "$(dirname "$0")" && pwd)
probe=(/usr/bin/python3 "$here/support/atspi_probe.py")
export LC_ALL=C.UTF-8

tmp=$(mktemp -d)
pids=()
# Orca may take seconds to end on SIGTERM; whatever is left after five
# seconds is killed.
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" -eq 0 ] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- accessibility events:"
  tail -n 40 "$tmp/events.log" 2>/dev/null || true
  echo "--- Orca spoke:"
  grep -a "SPEECH OUTPUT" "$tmp/orca.log" 2>/dev/null | tail -n 30 || true
  echo "--- Orca printed:"; tail -n 10 "$tmp/orca.out" "$tmp/orca.log" 2>/dev/null || true
  echo "--- the tool said:"
  tail -n 20 "$tmp/tool.log" 2>/dev/null || true
  exit 1
}

# Polls until a command succeeds: $1 tenths of a second at most.
until_true() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  "$@" >/dev/null 2>&1
}

focused_is() { [ "$("${probe[@]}" focused | cut -d'|' -f1-2)" = "$1" ]; }
said() { grep -aqF -- "$1" "$tmp/events.log"; }
orca_said() { grep -a "SPEECH OUTPUT" "$tmp/orca.log" | grep -aqF -- "$1"; }

# A key, then the control that the focus must reach (within 10 s: the bus
# and the window answer in milliseconds, but the machine may be busy).
key_to() {
  xdotool key "$1"
  until_true 100 focused_is "$2" || fail "after $1 the focus is on \"$("${probe[@]}" focused)\", not \"$2\""
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$tmp/display" >/dev/null 2>&1 &
pids+=($!)
until_true 150 grep -q . "$tmp/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$tmp/display")"
openbox --config-file /dev/null >/dev/null 2>&1 &
pids+=($!)
until_true 150 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"

# The accessibility bus, on the session bus the frame gave this test.
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
until_true 150 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress ||
  fail "the accessibility bus did not start"

# Orca with its preferences in the test's folder, no braille display to look
# for; its first start waits for the speech server to come up. Orca will not
# start beside another Orca of the same user, which it looks for with
# `pgrep -x orca` on the whole machine, though each speaks on its own
# session's bus: this one is given a pgrep that finds none, so that a
# user's own Orca or another test run's neither stops it nor is stopped.
mkdir "$tmp/orca-bin"
printf '#!/bin/sh\nexit 1\n' >"$tmp/orca-bin/pgrep"
chmod +x "$tmp/orca-bin/pgrep"
PATH="$tmp/orca-bin:$PATH" /usr/bin/python3 "$here/support/orca_line_buffered.py" -d braille -u "$tmp/orca-prefs" --debug-file="$tmp/orca.log" \
  >"$tmp/orca.out" 2>&1 &
pids+=($!)
until_true 200 orca_said "Screen reader on" || fail "Orca did not start"

"${probe[@]}" listen "$tmp/events.log" 2>"$tmp/listen.err" &
pids+=($!)
until_true 150 grep -q listening "$tmp/events.log" || fail "the listener did not start"

QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$ondrix" >"$tmp/tool.log" 2>&1 &
tool=$!
pids+=($tool)
until_true 150 focused_is "push button|senden" || fail "a fresh window has the focus on \"senden\""
"${probe[@]}" object fertig | grep -q "^status bar|fertig|" || fail "the status line is no status bar: $("${probe[@]}" object fertig)"

# A fresh start: every group is reached by Tab, at its first step.
key_to Tab "radio button|0dB"
key_to Tab "push button|beenden"
key_to Tab "radio button|100ms"
key_to Tab "check box|Dämpfung programmieren"
key_to Tab "check box|PTT-Abfallzeit programmieren"
key_to Tab "push button|senden"
key_to shift+Tab "check box|PTT-Abfallzeit programmieren"
key_to shift+Tab "check box|Dämpfung programmieren"

# The arrows move within the group; Space selects.
key_to Tab "check box|PTT-Abfallzeit programmieren"
key_to Tab "push button|senden"
key_to Tab "radio button|0dB"
key_to Right "radio button|9dB"
key_to Right "radio button|22dB"
xdotool key space
until_true 100 sh -c '"$@" object 22dB | grep -q "|checked,"' - "${probe[@]}" || fail "Space did not select 22dB"
until_true 100 sh -c '"$@" object "Data In" | grep -q "|markiert$"' - "${probe[@]}" ||
  fail "\"Data In\" is not told marked: $("${probe[@]}" object "Data In")"
until_true 100 sh -c '"$@" object Mic | grep -q "|nicht markiert$"' - "${probe[@]}" ||
  fail "\"Mic\" is not told unmarked: $("${probe[@]}" object Mic)"
# Once a step is selected, it is the group's one tab stop.
key_to Tab "push button|beenden"
key_to shift+Tab "radio button|22dB"
key_to Tab "push button|beenden"
key_to Tab "radio button|100ms"
key_to Tab "check box|Dämpfung programmieren"
xdotool key space
until_true 100 sh -c '"$@" focused | grep -q "|checked,"' - "${probe[@]}" || fail "Space did not tick the box"
key_to Tab "check box|PTT-Abfallzeit programmieren"
key_to Tab "push button|senden"

"${probe[@]}" frame | grep -q "busy" && fail "the window is busy before the send"
xdotool key Return
until_true 100 said "notification|warte..." || fail "no notification \"warte...\" for the reader"
until_true 100 sh -c '"$@" frame | grep -q busy' - "${probe[@]}" ||
  fail "the window does not say it is busy while it sends: $("${probe[@]}" frame)"
# A key typed meanwhile reaches the reader, and the window does not act on it.
keys_before=$(grep -c "^key|Tab" "$tmp/events.log" || true)
xdotool key Tab
until_true 100 sh -c '[ "$(grep -c "^key|Tab" "$1")" -gt "$2" ]' - "$tmp/events.log" "$keys_before" ||
  fail "a key typed during the send did not reach the accessibility bus"
focused_is "push button|senden" || fail "a key typed during the send moved the focus"

# 5.5 s of wait, then the 22dB pattern (26 s); its check follows at once.
until_true 200 said "notification|programmiere Dämpfung..." || fail "no notification \"programmiere Dämpfung...\""
# Long after the key typed during the send was handled: it moved nothing.
focused_is "push button|senden" || fail "a key typed during the send moved the focus"
until_true 600 said "notification|fertig – am Ausgang geprüft" || fail "no notification \"fertig – am Ausgang geprüft\""
until_true 50 sh -c '! "$@" frame | grep -q busy' - "${probe[@]}" || fail "the window stays busy after the send"

for text in "warte..." "programmiere Dämpfung..." "fertig – am Ausgang geprüft"; do
  until_true 100 orca_said "$text" || fail "Orca did not speak \"$text\""
done
orca_said "22dB" || fail "Orca did not speak the step"

# A send that cannot be checked says why: with the output's monitor muted,
# the reader hears the reason with "fertig – nicht geprüft".
monitor="$(LC_ALL=C pactl get-default-sink).monitor"
LC_ALL=C pactl set-source-mute "$monitor" 1
until_true 100 sh -c 'LC_ALL=C pactl get-source-mute "$1" | grep -q yes' - "$monitor" || fail "the monitor did not mute"
focused_is "push button|senden" || fail "the focus left \"senden\" after the send"
xdotool key Return
unchecked="fertig – nicht geprüft. Der Monitor des Ausgangs ist stummgeschaltet."
until_true 600 said "notification|$unchecked" || fail "no notification \"$unchecked\""
until_true 100 orca_said "$unchecked" || fail "Orca did not speak \"$unchecked\""
LC_ALL=C pactl set-source-mute "$monitor" 0
kill "$tool"
wait "$tool" || fail "the tool did not end with 0 on SIGTERM"
echo "PASS"
