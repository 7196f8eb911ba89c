#!/usr/bin/env bash
# The window's frame lies wholly on one monitor, on small screens and on
# several, under the window managers that leave a window where it asks to
# be (openbox) and that move it themselves (xfwm4). Each layout is a
# private Xvfb whose monitors xrandr sets (the first monitor takes the
# screen's output, so that no automatic monitor covers the whole screen);
# each window manager starts once on it, then the tool, with no sound
# system. The frame is the window's place less _NET_FRAME_EXTENTS.
#
#   tests/screen_layout_test.sh ONDRIX NO_SOUND_ALSA_CONF [SHOTS]
#
# With SHOTS, a folder, a picture of each screen goes there (xwd of
# x11-apps and ImageMagick; the test itself needs neither).
set -uo pipefail
export LC_ALL=C
ondrix=$1
alsa_conf=$2
shots=${3:-}

# name | screen | monitors: name=WxH+X+Y, the primary first | kept at
# 414/207 (by openbox: xfwm4 keeps a new window on the primary monitor but
# for a strip, and the window then moves onto the primary)
layouts=(
  "alone-800x600|800x600||no"
  "left-of-primary|2080x800|main=1280x800+800+0 side=800x600+0+0|no"
  "below-left-of-primary|2080x1400|main=1280x800+800+0 side=800x600+0+800|no"
  "primary-right|2560x800|main=1280x800+1280+0 side=1280x800+0+0|yes"
)
managers=(openbox xfwm4)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_RUNTIME_DIR=$tmp/runtime XDG_STATE_HOME=$tmp/state HOME=$tmp/home
mkdir -m 700 "$XDG_RUNTIME_DIR" && mkdir "$XDG_STATE_HOME" "$HOME"
failed=0

until_true() { # tenths of a second, command...
  local tenths=$1
  shift
  for _ in $(seq 1 "$tenths"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The frame of window $1 as "X Y W H".
frame_of() {
  local x y w h left right top bottom
  read -r x y w h < <(xwininfo -id "$1" |
    awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF}
         END {print x, y, w, h}')
  read -r left right top bottom < <(xprop -id "$1" _NET_FRAME_EXTENTS | grep -oE '[0-9]+(, [0-9]+){3}' | tr -d ,)
  [ -n "${bottom:-}" ] || return 1
  echo "$((x - left)) $((y - top)) $((w + left + right)) $((h + top + bottom))"
}

# The monitors as lines "X Y W H", from the X server's own list.
monitors() {
  xrandr --listmonitors | sed -nE 's|.* ([0-9]+)/[0-9]+x([0-9]+)/[0-9]+\+([0-9]+)\+([0-9]+) .*|\3 \4 \1 \2|p'
}

# Whether the frame lies wholly inside one of the monitors.
on_one_monitor() {
  local fx fy fw fh
  read -r fx fy fw fh <<<"$1"
  while read -r mx my mw mh; do
    [ "$fx" -ge "$mx" ] && [ "$fy" -ge "$my" ] && [ $((fx + fw)) -le $((mx + mw)) ] &&
      [ $((fy + fh)) -le $((my + mh)) ] && return 0
  done < <(monitors)
  return 1
}

settled_on_screen() {
  frame=$(frame_of "$window") && on_one_monitor "$frame"
}

for layout in "${layouts[@]}"; do
  IFS='|' read -r name screen set kept <<<"$layout"
  for manager in "${managers[@]}"; do
    what="$name under $manager"
    exec 8< <(exec Xvfb -displayfd 1 -screen 0 "${screen}x24" -nolisten tcp -noreset 2>/dev/null)
    xvfb=$!
    read -r number <&8
    export DISPLAY=:$number
    primary='*'
    output=screen
    for monitor in $set; do
      IFS='x+' read -r w h x y <<<"${monitor#*=}"
      xrandr --setmonitor "$primary${monitor%%=*}" "$w/300x$h/200+$x+$y" "$output" >/dev/null
      primary=
      output=none
    done
    case $manager in
      openbox) openbox --sm-disable >/dev/null 2>&1 & ;;
      # xfwm4 reads its settings over a session bus of its own.
      xfwm4) setsid dbus-run-session -- xfwm4 --compositor=off >/dev/null 2>&1 & ;;
    esac
    wm=$!
    until_true 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
      { echo "$what: $manager did not start" >&2; failed=1; }
    QT_QPA_PLATFORM=xcb PULSE_SERVER=unix:/nonexistent ALSA_CONFIG_PATH=$alsa_conf "$ondrix" >/dev/null 2>&1 &
    tool=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Ondrix$' | head -n 1)
    frame=
    if [ -z "$window" ]; then
      echo "$what: the window did not appear" >&2
      failed=1
    elif ! until_true 100 settled_on_screen; then
      echo "$what: FAILED: the frame $frame (x y w h) lies on no one monitor of: $(monitors | tr '\n' ';')" >&2
      failed=1
    elif [ "$kept" = yes ] && [ "$manager" = openbox ] && [ "${frame%% *}" != 414 ]; then
      echo "$what: FAILED: the frame $frame moved from 414/207, though it fits there" >&2
      failed=1
    else
      echo "$what: frame $frame (x y w h) on one monitor"
    fi
    if [ -n "$shots" ] && [ -n "$window" ]; then
      xwd -root -silent | convert xwd:- "$shots/$name-$manager.png"
    fi
    kill "$tool"
    wait "$tool"
    kill -- "$wm" 2>/dev/null
    [ "$manager" = xfwm4 ] && kill -- -"$wm" 2>/dev/null
    wait "$wm" 2>/dev/null
    kill "$xvfb"
    exec 8<&-
  done
done
exit "$failed"
