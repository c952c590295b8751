#!/usr/bin/env bash
# The SDL window under Xvfb, driven by real key events, shows the same pixels as the headless
# surface after the same keys: main menu, EXIT highlighted, the exit confirmation open.
set -euo pipefail
BIN=${KVB_BUILD:?}/kvbstation
for tool in Xvfb xdotool import compare; do
    command -v $tool >/dev/null || { echo "missing $tool (scripts/setup installs it)"; exit 1; }
done
work=$(mktemp -d)
pids=()
# Stops the processes in the reverse order of their start (the window's station before its X
# server) and waits for each, so none is left behind holding the test's output.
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
# Waits (at most 30 s) until a screen log holds a text.
wait_text() { for i in $(seq 1 300); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
              echo "never drawn: $2"; return 1; }

# Headless run: keys through a FIFO, snapshot on SIGUSR1 at the moment of comparison.
mkdir "$work/h" "$work/s"
mkfifo "$work/h/keys"
"$BIN" --dir "$work/h" --handset sim --bus sim --display headless --keys "$work/h/keys" \
    --snapshot "$work/headless.png" --screen-log "$work/h/log" >"$work/h/out" 2>"$work/h/err" &
hpid=$!; pids+=($hpid)
exec 3<>"$work/h/keys"   # read-write: never blocks, whether or not the station has it open
printf 'Esc\nUp\nEnter\n' >&3
wait_text "$work/h/log" "Are you sure Test Program exit"
sleep 0.5
kill -0 $hpid 2>/dev/null || { echo "headless station ended early:"; cat "$work/h/err"; exit 1; }
kill -USR1 $hpid
for i in $(seq 1 50); do [ -s "$work/headless.png" ] && break; sleep 0.1; done
sleep 0.5

# SDL run on a private X server.
for n in $(seq 90 120); do [ -e /tmp/.X$n-lock ] || { disp=:$n; break; }; done
Xvfb "$disp" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
pids+=($!)
sleep 1
# LeakSanitizer's check at exit can hang on the threads of the software OpenGL driver; leaks
# are checked by every other test, so not in the windowed run.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 DISPLAY=$disp "$BIN" --dir "$work/s" --handset sim --bus sim --display sdl --sound none \
    --screen-log "$work/s/log" >"$work/s/out" 2>"$work/s/err" </dev/null &
spid=$!; pids+=($spid)
wid=""
for i in $(seq 1 50); do
    wid=$(DISPLAY=$disp xdotool search --name "KVB-Z730" 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    sleep 0.2
done
[ -n "$wid" ] || { echo "no station window"; cat "$work/s/err"; exit 1; }
wait_text "$work/s/log" "Want to modify configuration"
sleep 0.5
for k in Escape Up Return; do
    DISPLAY=$disp xdotool windowfocus --sync "$wid" key $k
    sleep 0.7
done
wait_text "$work/s/log" "Are you sure Test Program exit"
sleep 1
DISPLAY=$disp import -window root "$work/sdl.png"

diff=$(compare -metric AE "$work/headless.png" "$work/sdl.png" null: 2>&1 || true)
echo "pixels that differ: $diff"
[ "$diff" = "0" ] || { cp "$work/headless.png" "$work/sdl.png" /tmp/ 2>/dev/null; exit 1; }
printf 'Enter\n' >&3
