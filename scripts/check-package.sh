#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree and checks it as a user of the
# package would meet it: lintian, the AppStream data, the desktop file, the systemd unit
# (verify, and an exposure of at most 2.0), the manual page, and the program unpacked from the
# package: --version and the headless server end to end.
#
# check-package.sh [BUILD_DIR]   (default: build, as scripts/test.sh leaves it)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

echo "-- package"
(cd "$build" && cpack -B "$work/out" > "$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(find "$work/out" -maxdepth 1 -name 'talvane_*.deb')
[ -n "$deb" ] || fail "no package: $(cat "$work/cpack.log")"
dpkg-deb -f "$deb" Package Version Depends
root="$work/root"
dpkg-deb -x "$deb" "$root"

echo "-- lintian"
# The two warnings left are expected; see README.md ("The Debian package"): the launcher runs
# "env" to set TALVANE_IN_DATA_HOME, and no Debian bug is closed by a package never uploaded.
lintian --fail-on error,warning \
    --suppress-tags desktop-command-not-in-package,initial-upload-closes-no-bugs "$deb"

echo "-- AppStream and desktop file"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml
desktop-file-validate "$root/usr/share/applications/talvane.desktop"

echo "-- systemd unit"
unit="$root/usr/lib/systemd/system/talvane-server.service"
# verify looks for the program and the manual page on this machine: point both at the package.
mkdir "$work/unit"
sed "s|/usr/bin/talvane|$root/usr/bin/talvane|" "$unit" > "$work/unit/talvane-server.service"
MANPATH="$root/usr/share/man" systemd-analyze verify "$work/unit/talvane-server.service"
exposure=$(systemd-analyze security --offline=true "$unit" 2>&1 |
    sed -n 's/.*Overall exposure level for talvane-server.service: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || fail "no exposure level"
echo "exposure $exposure"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || fail "exposure $exposure is above 2.0"

echo "-- manual page"
page="$root/usr/share/man/man1/talvane.1.gz"
warnings=$( (zcat "$page" | LC_ALL=C.UTF-8 groff -ww -man -z -Tutf8) 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null)
[ -z "$warnings" ] || fail "man: $warnings"

echo "-- the unpacked program"
"$root/usr/bin/talvane" --version | grep -Eq '^talvane [0-9]+\.[0-9]+$' || fail "--version"
bash tests/app/HeadlessServerTest.sh "$root/usr/bin/talvane"
echo "package checks: ok"
