#!/usr/bin/env bash
# The package installed with apt into a fresh Debian 12 root (debootstrap, kept between runs in
# a cache), and the README's line-PC steps followed in it by script as far as a machine without
# a running systemd goes: the units verified; a station's ID.conf and token file made as the
# README says; the unit's ExecStart run as its user, with its groups, environment file and
# capabilities (the jig unit's CAP_SYS_RAWIO, and the plain unit without it); the kiosk start
# with a quoted value; an upgrade that says nothing; remove and purge, which leave no link to a
# unit that is gone and keep the line's data.
# Exit code 77 (skipped) only where the machine cannot: not root, or no debootstrap and no root
# cached.
set -euo pipefail
B=${KVB_BUILD:?}
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing into a Debian root needs root (chroot, dpkg)"
CACHE=${KVB_DEBIAN_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kvb-station/bookworm-root}
MIRROR=${KVB_DEBIAN_MIRROR:-http://deb.debian.org/debian}
if [ ! -d "$CACHE/usr" ]; then
    command -v debootstrap >/dev/null || skip "no debootstrap (apt-get install debootstrap) and no root in $CACHE"
    rm -rf "$CACHE.new" && mkdir -p "$(dirname "$CACHE")"
    debootstrap --variant=minbase bookworm "$CACHE.new" "$MIRROR" >"$CACHE.log" 2>&1 ||
        { tail -5 "$CACHE.log"; skip "debootstrap could not make a root from $MIRROR"; }
    # a line PC's Debian: systemd (its units are verified against it) and man-db (the units'
    # Documentation= pages are looked up)
    cp /etc/resolv.conf "$CACHE.new/etc/resolv.conf" 2>/dev/null || true
    { chroot "$CACHE.new" apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive chroot "$CACHE.new" apt-get install -y -qq --no-install-recommends \
            systemd man-db; } >>"$CACHE.log" 2>&1 || { tail -5 "$CACHE.log"; skip "cannot install systemd into the root"; }
    mv "$CACHE.new" "$CACHE"
fi

work=$(mktemp -d)
root=$work/root
cleanup() {
    umount "$root/proc" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
in_root() { chroot "$root" "$@"; }
# as the unit's user with its groups (User=, Group=, SupplementaryGroups=), nothing else
as_kvb() { in_root setpriv --reuid=kvb --regid=kvb --groups=kvb,dialout --reset-env "$@"; }

cp -a "$CACHE" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mount -t proc proc "$root/proc"

(cd "$B" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/pkg/kvb-station_*.deb)
cp "$deb" "$root/tmp/"
pkg=/tmp/$(basename "$deb")

# --- install, as the README says: apt install ./kvb-station_*.deb -------------------------------
in_root apt-get update -qq >"$work/update.log" 2>&1 || { cat "$work/update.log"; skip "apt-get cannot reach $MIRROR"; }
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq --no-install-recommends "$pkg" \
    >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt install of the package"; }
[ "$(in_root dpkg-query -W -f='${Status} ${Version}' kvb-station)" = \
    "install ok installed $(dpkg-deb -f "$deb" Version)" ] || fail "the package is not installed"
# nothing said by the maintainer scripts: no adduser warning, no group already held
grep -iE "warning|already a member|cannot be accessed" "$work/install.log" &&
    fail "the install said more than it should"
in_root id -nG kvb | tr ' ' '\n' | grep -qx dialout || fail "the kvb user is not in dialout"
[ "$(in_root stat -c %U "/var/lib/kvb-station")" = kvb ] || fail "kvb's home is not its own"
for f in line-server.conf station.conf.example; do
    [ -f "$root/etc/kvb-station/$f" ] || fail "no /etc/kvb-station/$f"
done
in_root dpkg-query -W -f='${Conffiles}\n' kvb-station | grep -q /etc/kvb-station/station.conf.example ||
    fail "station.conf.example is no conffile"
[ -z "$(find "$root/etc/systemd/system" -name 'kvb*' 2>/dev/null)" ] || fail "a unit was enabled at install"

# the same version again (an upgrade's scripts): nothing said either
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq --reinstall "$pkg" >"$work/again.log" 2>&1 ||
    fail "reinstall"
grep -iE "warning|already a member" "$work/again.log" && fail "the reinstall said more than it should"

# --- the units, as systemd reads them ------------------------------------------------------------
# (the root's own systemd-analyze, which looks their Documentation= pages up in the root)
# (a four-socket PC's too: the broker, and a socket's instance of the station's unit)
for u in kvbstation@line3-st1.service kvbstation-jig@line3-st1.service kvb-line-server.service \
    kvb-bus.service kvbstation@LINE3-PC2-S1.service; do
    rc=0
    out=$(in_root systemd-analyze verify "$u" 2>&1) || rc=$?
    [ "$rc" -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify $u ($rc): $out"
done
unit=$root/usr/lib/systemd/system/kvbstation@.service
jig_unit=$root/usr/lib/systemd/system/kvbstation-jig@.service
key() { sed -n "s/^$2=//p" "$1"; }
[ "$(key "$unit" User)" = kvb ] && [ "$(key "$unit" SupplementaryGroups)" = dialout ] ||
    fail "the unit's user and groups changed: the test runs them as kvb, kvb,dialout"
[ "$(key "$jig_unit" AmbientCapabilities)" = CAP_SYS_RAWIO ] || fail "the jig unit grants no CAP_SYS_RAWIO"

# the four-socket PC's panel: its program, kiosk start and example options are installed
in_root kvb-panel --version | grep -q '^kvb-panel ' || fail "kvb-panel does not run in the root"
[ -x "$root/usr/share/kvb-station/kiosk/kvb-panel-kiosk" ] || fail "no kiosk start for the panel"
grep -q '^KVBPANEL_OPTIONS=--station ' "$root/usr/share/doc/kvb-station/examples/panel.conf" ||
    fail "the panel's example options have no stations"

# --- the README's steps for a station line3-st1 --------------------------------------------------
ID=line3-st1
cp "$root/etc/kvb-station/station.conf.example" "$root/etc/kvb-station/$ID.conf"
grep -q '^KVBSTATION_OPTIONS=' "$root/etc/kvb-station/$ID.conf" || fail "the example has no options line"
in_root install -m 0640 -g kvb /dev/null /etc/kvb-station/$ID.token
head -c 24 /dev/urandom | base64 >"$root/etc/kvb-station/$ID.token"
as_kvb cat /etc/kvb-station/$ID.token >/dev/null || fail "the kvb user cannot read the token file"
# this station on simulated equipment, with the token file: keys from a script, one board test
cp "$root/usr/share/kvb-station/def.cal" "$work/def.cal"
printf 'Enter\nDown\nDown\nEnter\n' >"$root/tmp/keys"
: >"$root/tmp/nokeys"
chmod 644 "$root/tmp/keys" "$root/tmp/nokeys"
echo "KVBSTATION_OPTIONS=--demo --display headless --keys /tmp/keys" >"$root/etc/kvb-station/$ID.conf"
# StateDirectory= and WorkingDirectory=: the start directory, the kvb user's
in_root install -d -o kvb -g kvb /var/lib/kvb-station/$ID
install -m 0644 "$work/def.cal" "$root/var/lib/kvb-station/$ID/def.cal"
# ExecStart= with the instance and the environment file's line put in, as systemd does
exec_start() {
    local u=$1 opts
    opts=$(sed -n 's/^KVBSTATION_OPTIONS=//p' "$root/etc/kvb-station/$ID.conf")
    key "$u" ExecStart | sed "s/%i/$ID/g; s|\$KVBSTATION_OPTIONS|$opts|"
}
cmd=$(exec_start "$unit")
rc=0
# shellcheck disable=SC2086 # words, as systemd splits them
(cd "$root" && timeout 120 chroot "$root" setpriv --reuid=kvb --regid=kvb --groups=kvb,dialout \
    --reset-env sh -c "cd /var/lib/kvb-station/$ID && exec $cmd") >"$work/station.out" 2>&1 || rc=$?
[ "$rc" -eq 1 ] || { fail "the unit's station ended with $rc"; cat "$work/station.out"; }
[ -s "$work/station.out" ] && fail "the unit's station said: $(head -3 "$work/station.out")"
runs=$(as_kvb sh -c "cd /var/lib/kvb-station/$ID && kvb-records list" | tail -n +2)
echo "$runs" | grep -q ' board test .* pass ' || fail "no passing board test recorded: $runs"

# the jig on an I/O card: without the capability the station says which unit grants it (it
# ends before any port is touched); the jig unit's user gets CAP_SYS_RAWIO and no other. The
# ports themselves are not opened here: this machine's I/O ports are no jig's.
echo "KVBSTATION_OPTIONS=--demo --jig ioport --display headless --keys /tmp/nokeys" >"$root/etc/kvb-station/$ID.conf"
rc=0
out=$(chroot "$root" setpriv --reuid=kvb --regid=kvb --groups=kvb,dialout --reset-env \
    sh -c "cd /var/lib/kvb-station/$ID && exec $(exec_start "$unit")" 2>&1) || rc=$?
[ "$rc" -eq 2 ] || fail "without CAP_SYS_RAWIO the jig station ended with $rc: $out"
echo "$out" | grep -q "kvbstation-jig@ID.service" || fail "the jig's refusal does not name the unit: $out"
echo "$out" | grep -q "running as root" && fail "the jig's refusal says to run as root: $out"
caps=$(chroot "$root" setpriv --reuid=kvb --regid=kvb --groups=kvb,dialout --reset-env \
    --inh-caps=+sys_rawio --ambient-caps=+sys_rawio --bounding-set=-all,+sys_rawio \
    sed -n 's/^CapEff:[[:space:]]*//p' /proc/self/status 2>&1) ||
    fail "the jig unit's capabilities cannot be given here: $caps"
[ "$caps" = "0000000000020000" ] || fail "the jig unit's user has the capabilities $caps, not CAP_SYS_RAWIO alone"

# --- the kiosk start: an operator account in dialout and kvb, a quoted value -------------------
in_root useradd -m -G dialout,kvb kiosk
echo "KVBSTATION_OPTIONS=\"--demo --display headless --keys /tmp/keys\"" >"$root/etc/kvb-station/$ID.conf"
in_root setpriv --reuid=kiosk --regid=kiosk --init-groups cat /etc/kvb-station/$ID.token >/dev/null ||
    fail "the kiosk's operator cannot read the token file"
rc=0
out=$(chroot "$root" setpriv --reuid=kiosk --regid=kiosk --init-groups --reset-env \
    env HOME=/home/kiosk /usr/share/kvb-station/kiosk/kvbstation-kiosk --once $ID 2>&1) || rc=$?
[ "$rc" -eq 1 ] || fail "the kiosk's station ended with $rc: $out"
[ -d "$root/home/kiosk/kvb-station/$ID" ] || fail "the kiosk made no start directory"

# --- remove and purge: an enabled station's link goes with its unit; the line's data stays ------
mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
ln -s /lib/systemd/system/kvbstation@.service "$root/etc/systemd/system/multi-user.target.wants/kvbstation@$ID.service"
in_root apt-get remove -y -qq kvb-station >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "remove"; }
[ -L "$root/etc/systemd/system/multi-user.target.wants/kvbstation@$ID.service" ] &&
    fail "after remove, the enabled station's link is left"
[ -f "$root/etc/kvb-station/station.conf.example" ] || fail "remove took the conffiles (purge does)"
[ -f "$root/var/lib/kvb-station/$ID/records.db" ] || fail "remove took the station's records"
in_root dpkg --purge kvb-station >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge"; }
[ -e "$root/etc/kvb-station/station.conf.example" ] && fail "purge left the conffiles"
[ -f "$root/etc/kvb-station/$ID.conf" ] || fail "purge took the station's own ID.conf"
[ -f "$root/var/lib/kvb-station/$ID/records.db" ] || fail "purge took the station's records"

echo "not tested here (no running systemd): the units started by systemd at boot, Restart=, the journal"
[ "$fails" -eq 0 ] && echo "all passed"
exit "$fails"
