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
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

# Headless run: keys through a FIFO, snapshot on SIGUSR1 at the moment of comparison.
mkdir "$work/h" "$work/s"
mkfifo "$work/h/keys"
"$BIN" --dir "$work/h" --handset sim --bus sim --display headless --keys "$work/h/keys" \
    --snapshot "$work/headless.png" 2>"$work/h/err" &
hpid=$!; pids+=($hpid)
exec 3>"$work/h/keys"
printf 'Esc\nUp\nEnter\n' >&3
sleep 5
kill -USR1 $hpid
sleep 1

# SDL run on a private X server.
for n in $(seq 90 120); do [ -e /tmp/.X$n-lock ] || { disp=:$n; break; }; done
Xvfb "$disp" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
DISPLAY=$disp "$BIN" --dir "$work/s" --handset sim --bus sim --display sdl --sound none \
    2>"$work/s/err" &
spid=$!; pids+=($spid)
wid=""
for i in $(seq 1 50); do
    wid=$(DISPLAY=$disp xdotool search --name "KVB-Z730" 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    sleep 0.2
done
[ -n "$wid" ] || { echo "no station window"; cat "$work/s/err"; exit 1; }
sleep 1.5
for k in Escape Up Return; do
    DISPLAY=$disp xdotool windowfocus --sync "$wid" key $k
    sleep 0.7
done
sleep 2
DISPLAY=$disp import -window root "$work/sdl.png"

diff=$(compare -metric AE "$work/headless.png" "$work/sdl.png" null: 2>&1 || true)
echo "pixels that differ: $diff"
[ "$diff" = "0" ] || { cp "$work/headless.png" "$work/sdl.png" /tmp/ 2>/dev/null; exit 1; }
printf 'Enter\n' >&3
