#!/usr/bin/env bash
# The Debian package: made by CPack from this build, unpacked into a scratch root, and run from
# there as a line PC runs it: the installed station's --version, a demo board test headless in
# a fresh start directory (which gets the shipped KVB.HLP), kvb-records on its records; its
# control fields; its man pages those of the build; lintian, every tag it still gives
# explained in packaging/README.md.
set -euo pipefail
B=${KVB_BUILD:?}
SRC=$(cd "$(dirname "$0")/../.." && pwd)
for tool in cpack dpkg-deb lintian; do
    command -v $tool >/dev/null || { echo "missing $tool (scripts/setup installs it)"; exit 1; }
done
version=$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")
# the package's version is the program's with the packaging's own revision
revision=$(sed -n 's/^set(KVB_DEBIAN_REVISION \([0-9]*\).*/\1/p' "$SRC/packaging/CMakeLists.txt")
[ -n "$revision" ] || { echo "no packaging revision in packaging/CMakeLists.txt"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

(cd "$B" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/pkg/kvb-station_*.deb)
[ "$(basename "$deb")" = "kvb-station_${version}-${revision}_$(dpkg --print-architecture).deb" ] ||
    fail "package file $(basename "$deb")"

# Control fields: the linked libraries found, the ones loaded at run time recommended.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Version)" = "$version-$revision" ] || fail "Version $(field Version)"
# the maintainer scripts and the conffiles, and each conffile in the package
ctl=$work/control
dpkg-deb -e "$deb" "$ctl"
for f in postinst prerm postrm conffiles; do [ -f "$ctl/$f" ] || fail "the package has no $f"; done
dpkg-deb -c "$deb" >"$work/contents"
for f in /etc/kvb-station/line-server.conf /etc/kvb-station/station.conf.example; do
    grep -qx "$f" "$ctl/conffiles" || fail "$f is no conffile"
    grep -q " \.$f\$" "$work/contents" || fail "the package has no $f"
done
for lib in libsqlite3-0 libwebsockets libpng16-16 libstdc++6 adduser; do
    field Depends | grep -q "$lib" || fail "Depends lacks $lib: $(field Depends)"
done
for lib in libsdl2-2.0-0 libpq5; do
    field Recommends | grep -q "$lib" || fail "Recommends lacks $lib: $(field Recommends)"
    field Depends | grep -q "$lib" && fail "Depends names $lib, which is loaded only when used"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/kvbstation usr/bin/kvb-records usr/bin/kvb-handset-sim usr/bin/kvb-bus \
    usr/bin/kvb-panel usr/lib/systemd/system/kvb-bus.service usr/share/man/man1/kvb-panel.1.gz \
    usr/share/kvb-station/kiosk/kvb-panel-kiosk usr/share/doc/kvb-station/examples/panel.conf \
    usr/share/doc/kvb-station/examples/shared-bus.conf \
    usr/share/kvb-station/KVB.HLP usr/share/kvb-station/def.cal usr/share/kvb-station/limits.toml \
    usr/lib/systemd/system/kvbstation@.service usr/lib/systemd/system/kvb-line-server.service \
    usr/lib/systemd/system/kvbstation-jig@.service usr/share/man/man5/kvbstation@.service.5.gz \
    usr/share/man/man1/kvbstation-kiosk.1.gz \
    usr/share/doc/kvb-station/examples/line-server.conf usr/share/kvb-station/kiosk/kvbstation-kiosk \
    usr/share/doc/kvb-station/copyright usr/share/doc/kvb-station/changelog.Debian.gz; do
    [ -e "$root/$f" ] || fail "the package has no /$f"
done
for prog in kvbstation kvb-records kvb-handset-sim kvb-bus kvb-panel; do
    cmp -s <(zcat "$root/usr/share/man/man1/$prog.1.gz") "$B/man/$prog.1" ||
        fail "the package's $prog(1) is not the build's"
done

out=$("$root/usr/bin/kvbstation" --version)
[ "$out" = "kvbstation $version (KVB-Z730 B'd Test PGM Ver $version)" ] || fail "--version: $out"

# A fresh start directory with only the line's def.cal (here the sample): the installed station
# copies its KVB.HLP in, and --demo's fresh configuration lets the board test pass with Enter
# at the start-up question and the menu keys.
st=$work/station
mkdir "$st"
cp "$root/usr/share/kvb-station/def.cal" "$st/"
printf 'Enter\nDown\nDown\nEnter\n' >"$work/keys"
rc=0
(cd "$st" && timeout 120 "$root/usr/bin/kvbstation" --demo --display headless --keys "$work/keys" \
    --screen-log "$work/screen.log") >"$work/out" 2>&1 || rc=$?
[ "$rc" -eq 1 ] || { fail "the installed station ended with $rc"; cat "$work/out"; }
[ -s "$work/out" ] && fail "the installed station said: $(head -3 "$work/out")"
cmp -s "$st/KVB.HLP" "$root/usr/share/kvb-station/KVB.HLP" ||
    fail "the start directory did not get the shipped KVB.HLP"
cmp -s "$st/def.cal" "$root/usr/share/kvb-station/def.cal" || fail "def.cal was changed"
grep -q "B'd Test Result" "$work/screen.log" || fail "no board test result window"
list=$(cd "$st" && "$root/usr/bin/kvb-records" list)
runs=$(echo "$list" | tail -n +2)
[ "$(echo "$runs" | wc -l)" -eq 1 ] && echo "$runs" | grep -q ' board test .* pass ' ||
    fail "kvb-records list: $list"
# A start directory that has its own help file keeps it.
mkdir "$work/own" && echo "our own help" >"$work/own/kvb.hlp" && : >"$work/empty"
(cd "$work/own" && timeout 60 "$root/usr/bin/kvbstation" --demo --display headless --keys "$work/empty" \
    >/dev/null 2>&1) || true
[ "$(ls "$work/own" | grep -ci '^kvb.hlp$')" -eq 1 ] && [ "$(cat "$work/own/kvb.hlp")" = "our own help" ] ||
    fail "a start directory's own kvb.hlp was replaced or doubled"

# lintian: every tag it gives is one explained in packaging/README.md.
explained=$(sed -n '/^## lintian/,/^## /p' "$SRC/packaging/README.md" | grep -oE '^- `[a-z0-9-]+`' |
    sed 's/^- `//; s/`$//' | sort -u)
lintian "$deb" >"$work/lintian" 2>/dev/null || true
tags=$( (grep -E '^[EW]: ' "$work/lintian" || true) | awk '{print $3}' | sort -u)
for t in $tags; do
    echo "$explained" | grep -qx "$t" || fail "lintian: $(grep -F " $t" "$work/lintian" | head -1) (not explained in packaging/README.md)"
done
echo "lintian: $(grep -cE '^[EW]: ' "$work/lintian" || true) errors and warnings"
[ "$fails" -eq 0 ] && echo "all passed"
exit "$fails"
