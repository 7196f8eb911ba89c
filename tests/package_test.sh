#!/usr/bin/env bash
# Builds the Debian package and checks it as Debian and a fresh machine would
# meet it:
# - lintian (Debian 12) finds no error and no warning;
# - its dependencies resolve (a simulated apt-get install);
# - it holds the programs, the desktop entry and the icon under the
#   application id, the AppStream metadata, the manual pages, the changelog
#   and the copyright file;
# - appstreamcli and desktop-file-validate accept what it installs;
# - the package, the changelog, the metadata's newest release and both
#   programs' --version name the same version;
# - each manual page describes every option its program's --help lists;
# - the programs it installs start: ondrix from its desktop entry's command,
#   offscreen, ending cleanly when told to.
#
#   tests/package_test.sh BUILD-DIR
#
# Nothing is installed on this machine: the package is unpacked into a
# temporary folder and run from there. Every check runs; each failure is
# printed, and any failure fails the test.
set -euo pipefail
export LC_ALL=C
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
tool=""
cleanup() {
  [ -n "$tool" ] && kill "$tool" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

app_id=org.ondrix.Ondrix

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$tmp"/out/ondrix_*.deb)
echo "package: $(basename "$deb")"

# lintian: any E: or W: tag fails; the I: tags are notes.
lintian --fail-on none "$deb" >"$tmp/lintian.log" 2>"$tmp/lintian.err" || {
  cat "$tmp/lintian.err"; fail "lintian did not run"; }
if grep -E '^[EW]: ' "$tmp/lintian.log"; then
  fail "lintian reports the errors and warnings above"
else
  echo "lintian: no error, no warning"
fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for needed in libqt6widgets6 libasound2 libpulse0 qt6-qpa-plugins fonts-liberation qt6-translations-l10n; do
  grep -q "$needed" <<<"$depends" || fail "missing dependency: $needed"
done
# The tool speaks to the sound server itself: ALSA's server plugin is not wanted.
if dpkg-deb -f "$deb" Recommends Suggests | grep -q libasound2-plugins; then
  fail "the package still asks for libasound2-plugins"
fi

apt-get install --simulate -q "$deb" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "apt-get install --simulate"; }
grep -q '^Inst ondrix ' "$tmp/apt.log" || { cat "$tmp/apt.log"; fail "apt would not install it"; }

root=$tmp/root
dpkg-deb -x "$deb" "$root"
desktop=usr/share/applications/$app_id.desktop
metainfo=usr/share/metainfo/$app_id.metainfo.xml
for f in usr/bin/ondrix usr/bin/ondrix-listen "$desktop" "$metainfo" \
         "usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
         "usr/share/icons/hicolor/48x48/apps/$app_id.png" \
         "usr/share/icons/hicolor/256x256/apps/$app_id.png" \
         usr/share/man/man1/ondrix.1.gz usr/share/man/man1/ondrix-listen.1.gz \
         usr/share/doc/ondrix/changelog.gz usr/share/doc/ondrix/copyright; do
  [ -s "$root/$f" ] || fail "missing from the package: $f"
done

desktop-file-validate "$root/$desktop" || fail "desktop-file-validate"
grep -qx 'Categories=AudioVideo;Audio;' "$root/$desktop" || fail "desktop entry: categories"
grep -qx "Icon=$app_id" "$root/$desktop" || fail "desktop entry: the icon is not the application id"
# Launchers pass a startup id or activation token only to an entry that
# says it ends the startup sequence, as the window does.
grep -qx "StartupNotify=true" "$root/$desktop" || fail "desktop entry: no StartupNotify=true"
appstreamcli validate --no-net "$root/$metainfo" || fail "appstreamcli validate"
# The metadata together with the desktop entry it launches.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
# What a software centre shows, which the validator lets pass when missing.
while read -r what pattern; do
  grep -qE "$pattern" "$root/$metainfo" || fail "metainfo: no $what"
done <<EOF
id                   <id>$app_id</id>
licence              <project_license>GPL-3.0-or-later</project_license>
summary              <summary>[^<]+</summary>
German-summary       <summary xml:lang="de">[^<]+</summary>
German-description   <p xml:lang="de">
screenshot           <image>https://[^<]+\.png</image>
content-rating       <content_rating type="oars-1\.[01]"
EOF
grep -q '^License: GPL-3.0-or-later$' "$root/usr/share/doc/ondrix/copyright" ||
  fail "copyright: licence"

# One version everywhere.
version=$(dpkg-deb -f "$deb" Version)
zcat "$root/usr/share/doc/ondrix/changelog.gz" >"$tmp/changelog" || true
changelog_version=$(dpkg-parsechangelog -l "$tmp/changelog" -S Version) || true
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's newest entry is $changelog_version, the package $version"
release_version=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$root/$metainfo" | head -n 1) || true
[ "$release_version" = "$version" ] ||
  fail "the metainfo's newest release is $release_version, the package $version"
export QT_QPA_PLATFORM=offscreen
for program in ondrix ondrix-listen; do
  said=$("$root/usr/bin/$program" --version 2>/dev/null) || fail "$program --version failed"
  [ "$said" = "$program $version" ] || fail "$program --version says '$said', the package $version"
done

# Every long option that --help lists has an entry of its own in the manual
# page: a line that starts with it, as a .TP tag renders.
for program in ondrix ondrix-listen; do
  page=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/$program.1.gz") || fail "$program(1) does not format"
  options=$("$root/usr/bin/$program" --help 2>/dev/null | grep -oE -- '--[a-z][a-z-]*' | sort -u) || true
  [ -n "$options" ] || fail "$program --help lists no option"
  for option in $options; do
    grep -qE -- "^ +(-[a-zA-Z], )?$option( |,|$)" <<<"$page" || fail "$program(1) does not describe $option"
  done
done

# PULSE_SINK picks the output as --device does: ondrix(1) says so.
MANWIDTH=200 man -l "$root/usr/share/man/man1/ondrix.1.gz" |
  sed -n '/^ENVIRONMENT/,/^[A-Z]/p' | grep -qE '^ +PULSE_SINK$' ||
  fail "ondrix(1) does not describe PULSE_SINK under ENVIRONMENT"

"$root/usr/bin/ondrix-listen" --help >/dev/null || fail "ondrix-listen --help"

# Start the tool by its desktop entry's command, as the launcher would, with
# no sound system to reach and a runtime folder of its own.
mkdir -m 700 "$tmp/runtime"
command=$(sed -n 's/^Exec=//p' "$root/$desktop")
PATH="$root/usr/bin:$PATH" XDG_RUNTIME_DIR="$tmp/runtime" PULSE_SERVER="unix:$tmp/no-server" \
  ALSA_CONFIG_PATH="$here/tests/alsa-no-device.conf" $command >"$tmp/ondrix.log" 2>&1 &
tool=$!
sleep 1.5
if kill -0 "$tool"; then
  kill -TERM "$tool"
  status=0
  wait "$tool" || status=$?
  [ "$status" -eq 0 ] || { cat "$tmp/ondrix.log"; fail "the installed ondrix ended with $status"; }
else
  cat "$tmp/ondrix.log"; fail "the installed ondrix did not stay up"
fi
tool=""

if [ "$failures" -gt 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all package checks passed"
