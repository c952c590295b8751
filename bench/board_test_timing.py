#!/usr/bin/env python3
"""How much longer a passing board test takes than the pauses and tunes it is made of, and the
CPU the station uses meanwhile.

The station runs headless against the simulated handset program on a pty (the real termios
path, kvb-handset-sim --adc-sequence 160,200,60) and the simulated supply, with a key script
that answers the start-up dialog (supply in use) and starts B'D & BATT. The test's time is taken
from its first box (" Wait Reset Power...  ") to the title of its result window, as the screen
log shows them (polled every millisecond). The same run on the virtual clock
(build/board_test_pauses) gives the sum of the specified pauses and tunes; the bytes' time on
the wire is the serial bytes of the trace at 10 bits a byte and 19200 baud. CPU is the station
process's time on a CPU (all threads, from /proc/PID/task/*/schedstat) over the same interval. Median of RUNS runs.

  bench/board_test_timing.py [--build DIR] [--runs N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
# the fresh configuration of --demo has the supply in use: Enter keeps it
KEYS = "Enter\nDown\nDown\nEnter\n"
START_TEXT = " Wait Reset Power...  "
END_TEXT = "B'd Test Result"
BAUD = 19200


def cpu_ns(pid):
    """Time on a CPU of every thread of the process, in nanoseconds (schedstat)."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass
    return total


def wire_ms(trace):
    n = 0
    with open(trace) as f:
        for line in f:
            parts = line.split(None, 3)
            if len(parts) == 4 and parts[1] == "serial" and parts[2] in ("tx", "rx"):
                n += len(parts[3].split())
    return n * 10 * 1000.0 / BAUD, n


def fresh_dir():
    d = tempfile.mkdtemp(prefix="kvbboard")
    shutil.copy(os.path.join(ROOT, "data", "def.cal"), d)
    with open(os.path.join(d, "keys"), "w") as f:
        f.write(KEYS)
    return d


def pauses_ms(build):
    d = fresh_dir()
    try:
        r = subprocess.run([os.path.join(build, "board_test_pauses"), "--dir", d, "--demo",
                            "--display", "headless", "--keys", os.path.join(d, "keys")],
                           capture_output=True, text=True, timeout=120)
        return int(r.stdout.split()[0])
    finally:
        shutil.rmtree(d, ignore_errors=True)


def real_run(build):
    d = fresh_dir()
    sim = subprocess.Popen([os.path.join(build, "kvb-handset-sim"), "--adc-sequence",
                            "160,200,60"], stdout=subprocess.PIPE, text=True)
    try:
        pty = sim.stdout.readline().strip()
        log = os.path.join(d, "screen.log")
        trace = os.path.join(d, "trace")
        # --demo for its fresh configuration (the supply in use), as the pauses' run has it
        proc = subprocess.Popen([os.path.join(build, "kvbstation"), "--dir", d, "--demo",
                                 "--display", "headless", "--keys", os.path.join(d, "keys"), "--handset", pty,
                                 "--bus", "sim", "--screen-log", log, "--trace", trace],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        t_start = t_end = None
        c_start = c_end = None
        seen = 0
        deadline = time.monotonic() + 120
        while t_end is None and time.monotonic() < deadline:
            try:
                with open(log) as f:
                    f.seek(seen)
                    chunk = f.read()
            except FileNotFoundError:
                chunk = ""
            now = time.monotonic()
            if chunk:
                seen += len(chunk)
                if t_start is None and START_TEXT in chunk:
                    t_start, c_start = now, cpu_ns(proc.pid)
                if t_start is not None and END_TEXT in chunk:
                    t_end, c_end = now, cpu_ns(proc.pid)
            time.sleep(0.001)
        proc.wait(timeout=30)
        if t_end is None:
            raise RuntimeError("the board test did not reach its result window")
        wire, nbytes = wire_ms(trace)
        real = (t_end - t_start) * 1000.0
        return real, wire, nbytes, (c_end - c_start) / 1e6
    finally:
        sim.terminate()
        sim.wait()
        shutil.rmtree(d, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    pauses = pauses_ms(a.build)
    runs = [real_run(a.build) for _ in range(a.runs)]
    real = statistics.median(r[0] for r in runs)
    wire = statistics.median(r[1] for r in runs)
    nbytes = int(statistics.median(r[2] for r in runs))
    cpu = statistics.median(r[3] for r in runs)
    allowed = pauses + wire
    print("board test, pty handset, simulated supply, median of %d runs" % a.runs)
    print("  pauses and tunes (virtual clock)   %8.0f ms" % pauses)
    print("  bytes on the wire (%4d at 19200)  %8.1f ms" % (nbytes, wire))
    print("  measured                           %8.0f ms" % real)
    print("  over the pauses alone              %8.2f %%" % (100.0 * (real - pauses) / pauses))
    print("  over pauses + wire                 %8.2f %%  (limit 2 %%)" %
          (100.0 * (real - allowed) / allowed))
    print("  CPU of the station                 %8.1f ms = %.3f %% of one core (limit 1 %%)" %
          (cpu, 100.0 * cpu / real))
    return 0


if __name__ == "__main__":
    sys.exit(main())
