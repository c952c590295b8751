#!/usr/bin/env bash
# The three programs' own command-line answers: --version shows the build's version (one place:
# project(VERSION) in CMakeLists.txt), a bad option is one line naming it and pointing at
# --help (exit 2), and a snapshot that could never be written is refused at start.
set -euo pipefail
B=${KVB_BUILD:?}
SRC=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")
[ -n "$version" ] || { echo "no project(VERSION) in CMakeLists.txt"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
# expect EXIT_CODE STDOUT STDERR PROGRAM ARGS...
expect() {
    local code=$1 out=$2 err=$3 rc=0
    shift 3
    (cd "$work" && timeout 30 "$B/$1" "${@:2}") >"$work/out" 2>"$work/err" </dev/null || rc=$?
    if [ "$rc" != "$code" ] || [ "$(cat "$work/out")" != "$out" ] || [ "$(cat "$work/err")" != "$err" ]; then
        echo "FAIL: $*: exit $rc (want $code)"
        echo "  stdout: $(cat "$work/out" | head -3)"; echo "  want:   $out"
        echo "  stderr: $(cat "$work/err" | head -3)"; echo "  want:   $err"
        fails=$((fails + 1))
    fi
}
expect 0 "kvbstation $version (KVB-Z730 B'd Test PGM Ver $version)" "" kvbstation --version
expect 0 "kvb-records $version" "" kvb-records --version
expect 0 "kvb-handset-sim $version" "" kvb-handset-sim --version
expect 2 "" "kvbstation: unknown option '--colour' (see --help)" kvbstation --colour
# -h is --help, as the other two programs take it
expect 0 "$("$B/kvbstation" --help)" "" kvbstation -h
expect 2 "" "kvbstation: option '--dir' needs a value (see --help)" kvbstation --dir
expect 2 "" "kvb-records: unknown option '--colour' (see --help)" kvb-records --colour list
expect 2 "" "kvb-records: unknown command 'lsit' (see --help)" kvb-records lsit
expect 2 "" "kvb-handset-sim: unknown option '--colour' (see --help)" kvb-handset-sim --colour
# The line server's own rules are checked before any database is opened.
expect 2 "" "kvb-records: option '--yield-target' wants a percentage from 0 to 100, not '101' (see --help)" \
    kvb-records --db "$work/none.db" serve --http 127.0.0.1:1 --yield-target 101
expect 2 "" "kvb-records: option '--shift': '6:00' is not a time of day of the form HH:MM (see --help)" \
    kvb-records --db "$work/none.db" serve --http 127.0.0.1:1 --shift 6:00,14:00
expect 2 "" "kvb-records: option '--shift': the shifts' starts must rise through the day ('06:00' comes too late) (see --help)" \
    kvb-records --db "$work/none.db" serve --http 127.0.0.1:1 --shift 22:00,06:00
expect 2 "" "kvb-records: options '--http', '--http-host', '--yield-target' and '--shift' are for serve (see --help)" \
    kvb-records --db "$work/none.db" list --shift 06:00
# The snapshot's directory is checked before anything opens (as the screen log and the trace
# are), not found out at exit.
expect 2 "" "kvbstation: cannot write snapshot '$work/none/shot.png': No such file or directory" \
    kvbstation --demo --display headless --snapshot "$work/none/shot.png"
touch "$work/file"
expect 2 "" "kvbstation: cannot write snapshot '$work/file/shot.png': Not a directory" \
    kvbstation --demo --display headless --snapshot "$work/file/shot.png"
[ ! -e "$work/KVBZ730.CFG" ] || { echo "FAIL: a refused start wrote a configuration"; fails=$((fails + 1)); }
[ "$fails" -eq 0 ] && echo "all passed"
exit "$fails"
