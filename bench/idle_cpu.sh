#!/usr/bin/env bash
# Measures the CPU the station uses while its main menu waits for a key with nothing happening:
# starts it headless on simulated equipment with a key script that is a FIFO nobody writes to,
# samples its CPU time over 10 s, prints the share of one core.
#   bench/idle_cpu.sh          headless
#   bench/idle_cpu.sh --sdl    in an SDL window on a private Xvfb server
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${BIN:-build/kvbstation}
SECS=${SECS:-10}
work=$(mktemp -d)
xpid=""
trap 'kill $pid 2>/dev/null || true; sleep 0.5; [ -n "$xpid" ] && kill $xpid 2>/dev/null; rm -rf "$work"' EXIT
mkfifo "$work/keys"
display=(--display headless)
if [ "${1:-}" = --sdl ]; then
    for n in $(seq 130 160); do [ -e /tmp/.X$n-lock ] || { disp=:$n; break; }; done
    Xvfb "$disp" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
    xpid=$!
    sleep 1
    export DISPLAY=$disp
    display=(--display sdl --sound none)
fi
"$BIN" --dir "$work" --demo "${display[@]}" --keys "$work/keys" >/dev/null 2>&1 &
pid=$!
exec 3>"$work/keys"          # the writer stays open: the station waits for keys for ever
echo Esc >&3                 # no to the start-up configuration question
sleep 4                      # let start-up (config save, supply set-up) finish
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
t0=$(ticks); sleep "$SECS"; t1=$(ticks)
hz=$(getconf CLK_TCK)
awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$SECS" \
    'BEGIN { printf "idle CPU: %.2f %% of one core over %d s\n", (b - a) / hz / s * 100, s }'
