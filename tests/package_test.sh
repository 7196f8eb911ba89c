#!/usr/bin/env bash
# Builds the Debian package and checks it as a fresh machine would meet it:
# its dependencies resolve (a simulated apt-get install), it holds the
# programs, the desktop entry and the icons, and the programs it installs
# start: ondrix from its desktop entry's command, offscreen, ending cleanly
# when told to; ondrix-listen --help.
#
#   tests/package_test.sh BUILD-DIR
#
# Nothing is installed on this machine: the package is unpacked into a
# temporary folder and run from there.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log"; exit 1; }
deb=$(ls "$tmp"/out/ondrix_*.deb)
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for needed in libqt6widgets6 libasound2 qt6-qpa-plugins fonts-liberation; do
  grep -q "$needed" <<<"$depends" || { echo "missing dependency: $needed"; exit 1; }
done

apt-get install --simulate -q "$deb" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; exit 1; }
grep -q '^Inst ondrix ' "$tmp/apt.log" || { cat "$tmp/apt.log"; echo "apt would not install it"; exit 1; }

dpkg-deb -x "$deb" "$tmp/root"
for f in usr/bin/ondrix usr/bin/ondrix-listen usr/share/applications/ondrix.desktop \
         usr/share/icons/hicolor/scalable/apps/ondrix.svg usr/share/icons/hicolor/48x48/apps/ondrix.png \
         usr/share/icons/hicolor/256x256/apps/ondrix.png; do
  [ -s "$tmp/root/$f" ] || { echo "missing from the package: $f"; exit 1; }
done
desktop="$tmp/root/usr/share/applications/ondrix.desktop"
desktop-file-validate "$desktop"
grep -qx 'Categories=AudioVideo;Audio;' "$desktop"

"$tmp/root/usr/bin/ondrix-listen" --help >/dev/null

# Start the tool by its desktop entry's command, as the launcher would.
command=$(sed -n 's/^Exec=//p' "$desktop")
PATH="$tmp/root/usr/bin:$PATH" QT_QPA_PLATFORM=offscreen \
  ALSA_CONFIG_PATH="$here/tests/alsa-no-device.conf" $command &
pid=$!
sleep 1.5
kill -0 "$pid" || { echo "the installed ondrix did not stay up"; exit 1; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "the installed ondrix ended with $status"; exit 1; }
echo "1 passed, 0 failed"
