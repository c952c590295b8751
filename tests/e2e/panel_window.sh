#!/usr/bin/env bash
# The panel's SDL window under Xvfb with two real headless stations: a click on socket 2's
# screen selects it, a key typed in the window reaches station 2 only, F12 selects the next
# socket, and the window shows the same pixels as the panel's own snapshot.
set -euo pipefail
B=${KVB_BUILD:?}
for tool in Xvfb xdotool import compare; do
    command -v $tool >/dev/null || { echo "missing $tool (scripts/setup installs it)"; exit 1; }
done
work=$(mktemp -d)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        p=${pids[i]}
        kill "$p" 2>/dev/null || continue
        for _ in $(seq 1 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$p" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
wait_text() { for _ in $(seq 1 300); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
              fail "never drawn in $1: $2"; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

ports=()
for n in 1 2; do
    mkdir "$work/s$n"
    echo "token-$n" >"$work/s$n/token"
    p=$(free_port); ports+=("$p")
    "$B/kvbstation" --dir "$work/s$n" --handset sim --bus sim --display headless \
        --http 127.0.0.1:$p --http-control @"$work/s$n/token" --screen-log "$work/s$n/log" \
        >/dev/null 2>"$work/s$n/err" </dev/null &
    pids+=($!)
done
for n in 1 2; do wait_text "$work/s$n/log" "Want to modify configuration"; done

for n in $(seq 90 120); do [ -e /tmp/.X$n-lock ] || { disp=:$n; break; }; done
Xvfb "$disp" -screen 0 1296x1016x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
pids+=($!)
sleep 1
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 DISPLAY=$disp "$B/kvb-panel" --display sdl \
    --station "${ports[0]}" --control @"$work/s1/token" --station "${ports[1]}" --control @"$work/s2/token" \
    --snapshot "$work/panel.png" >/dev/null 2>"$work/panel.err" </dev/null &
ppid=$!; pids+=($ppid)
wid=""
for _ in $(seq 1 50); do
    wid=$(DISPLAY=$disp xdotool search --name "KVB-Z730 sockets" 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    sleep 0.2
done
[ -n "$wid" ] || { cat "$work/panel.err"; fail "no panel window"; }
sleep 1

# A click on socket 2's screen, then Esc: station 2 answers its start-up question, station 1 not.
before1=$(cat "$work/s1/log")
DISPLAY=$disp xdotool mousemove --sync 970 240 click 1
sleep 0.5
DISPLAY=$disp xdotool windowfocus --sync "$wid" key Escape
wait_text "$work/s2/log" " TEST  MODE "
sleep 0.5
[ "$(cat "$work/s1/log")" = "$before1" ] || fail "a key for socket 2 reached station 1"
echo "ok: a click selected socket 2 and its key reached station 2 only"

# F12: socket 1 is selected again (round from the last); its Esc reaches station 1.
DISPLAY=$disp xdotool windowfocus --sync "$wid" key F12
sleep 0.5
DISPLAY=$disp xdotool windowfocus --sync "$wid" key Escape
wait_text "$work/s1/log" " TEST  MODE "
echo "ok: F12 selected socket 1 and its key reached station 1"
sleep 1

# The window is the panel: the same pixels as its snapshot.
kill -USR1 $ppid
for _ in $(seq 1 100); do [ -s "$work/panel.png" ] && break; sleep 0.1; done
[ -s "$work/panel.png" ] || fail "no panel snapshot"
DISPLAY=$disp import -window root "$work/window.png"
diff=$(compare -metric AE "$work/panel.png" "$work/window.png" null: 2>&1 || true)
[ "$diff" = "0" ] || { cp "$work/panel.png" "$work/window.png" /tmp/ 2>/dev/null || true
                       fail "the window differs from the panel's snapshot in $diff pixels"; }
echo "ok: the window shows the panel's snapshot pixel for pixel"
echo "1 passed, 0 failed"
