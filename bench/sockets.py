#!/usr/bin/env python3
"""Several sockets on one PC sharing one GPIB bus: boards per hour, each socket's board test
against one socket alone, the broker's time per query, CPU.

One `kvb-bus` owns the simulated bus with a supply at each socket's address (and one more for
the probe). Each socket is a `kvbstation --demo` (headless, robot mode: the simulated jig loads
a board and presses start each time the station is ready) with `--bus shared:SOCKET`, its own
`--supply-address` and start directory, and its own handset: `kvb-handset-sim --adc-sequence
160,200,60` on a pty (the in-process handset would see the terminals of a supply in its own
process, not those of the broker's). First one socket alone, then SOCKETS sockets at
once, each until it has finished BOARDS board tests. The socket alone is today's station: it
owns its simulated bus (`--bus sim`), no broker. A board test's time is taken from its first
box (" Wait Reset Power...  ") to the title of its result window, as the screen log shows them
(polled every 2 ms), and set against the socket alone's (what the shared bus adds to the
pauses). Verdicts are read from each socket's records.db first: a figure is only quoted when
every run passed. The broker's time per query:
a client of its own (this script) sends a query ("VOUT?") and reads its answer from the probe's
supply, PROBES times while the sockets run, the round trip measured around both calls. CPU is
utime + stime of each process (/proc/PID/stat) over the run.

  bench/sockets.py [--build DIR] [--sockets N] [--boards N] [--probes N]
"""
import argparse
import os
import shutil
import socket
import sqlite3
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
# The start-up dialog of a fresh configuration with the robot (the jig) in use, then B'D & BATT.
KEYS = "Left\nEnter\nEnter\nLeft\nEnter\nLeft\nEnter\nEnter\nEnter\nEnter\nDown\nDown\nEnter\n"
START_TEXT = " Wait Reset Power...  "
END_TEXT = "B'd Test Result"
TICK = os.sysconf("SC_CLK_TCK")


def cpu_s(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


class Probe:
    """A client of the broker speaking its frames: one query is a write and its read."""

    def __init__(self, path, addr):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.connect(path)
        self.addr = addr

    def call(self, op, message=b"", maxlen=0):
        self.s.sendall(struct.pack(">cBBBIII", b"B", op, self.addr, 0, 5000, maxlen,
                                   len(message)) + message)
        head = b""
        while len(head) < 20:
            head += self.s.recv(20 - len(head))
        mark, error, flags, _, count, _, _, length = struct.unpack(">cBBBIIII", head)
        body = b""
        while len(body) < length:
            body += self.s.recv(length - len(body))
        return error, body

    def query(self):
        t = time.perf_counter_ns()
        e1, _ = self.call(3, b"VOUT?")
        e2, reply = self.call(4, maxlen=20)
        ns = time.perf_counter_ns() - t
        if e1 or e2 or reply != b"3.800":
            raise RuntimeError("probe query failed: %d %d %r" % (e1, e2, reply))
        return ns / 1e6


def run(build, work, sock, count, boards, probes, own_bus=None):
    """count sockets until each has done `boards` board tests: their figures."""
    procs, logs, fifos, handsets = [], [], [], []
    for i in range(count):
        hs = subprocess.Popen([os.path.join(build, "kvb-handset-sim"), "--adc-sequence",
                               "160,200,60"], stdout=subprocess.PIPE, text=True)
        handsets.append(hs)
        pty = hs.stdout.readline().strip()
        d = os.path.join(work, "n%d-S%d" % (count, i + 1))
        os.mkdir(d)
        shutil.copy(os.path.join(ROOT, "data", "def.cal"), d)
        fifo = os.path.join(d, "keys")
        os.mkfifo(fifo)
        log = os.path.join(d, "screen.log")
        procs.append(subprocess.Popen(
            [os.path.join(build, "kvbstation"), "--dir", d, "--demo", "--display", "headless",
             "--keys", fifo, "--handset", pty, "--bus", own_bus or "shared:" + sock, "--supply-address", str(5 + i),
             "--screen-log", log],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(d, "err"), "w")))
        fifos.append(open(fifo, "w"))
        logs.append({"path": log, "dir": d, "seen": 0, "start": None, "tests": []})
    cpu0 = [cpu_s(p.pid) for p in procs]
    for k in fifos:
        k.write(KEYS)
        k.flush()
    latencies = []
    stop = threading.Event()

    def prober():
        p = Probe(sock, 9)
        while not stop.is_set() and len(latencies) < probes:
            latencies.append(p.query())
            time.sleep(0.1)

    th = threading.Thread(target=prober)
    if not own_bus:
        th.start()
    deadline = time.monotonic() + boards * 120 + 60
    left_loop = set()
    while len(left_loop) < count and time.monotonic() < deadline:
        now = time.monotonic()
        for n, l in enumerate(logs):
            try:
                with open(l["path"]) as f:
                    f.seek(l["seen"])
                    chunk = f.read()
            except FileNotFoundError:
                chunk = ""
            if not chunk:
                continue
            l["seen"] += len(chunk)
            for line in chunk.split("\n"):
                if START_TEXT in line and l["start"] is None:
                    l["start"] = now
                elif END_TEXT in line and l["start"] is not None:
                    l["tests"].append((l["start"], now))
                    l["start"] = None
            if len(l["tests"]) >= boards and n not in left_loop:
                fifos[n].write("F10\n")  # out of the jig loop at its next wait for a start
                fifos[n].flush()
                left_loop.add(n)
        time.sleep(0.002)
    stop.set()
    if not own_bus:
        th.join()
    cpu = [cpu_s(p.pid) - c for p, c in zip(procs, cpu0)]
    for k in fifos:
        k.write("Esc\nEnter\n")
        k.close()
    for p in procs:
        try:
            p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
    for hs in handsets:
        hs.terminate()
        hs.wait()
    return logs, cpu, latencies


def verdicts(d):
    db = os.path.join(d, "records.db")
    if not os.path.exists(db):
        return {}
    con = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
    out = dict(con.execute("SELECT verdict, count(*) FROM runs GROUP BY verdict").fetchall())
    con.close()
    return out


def per_hour(logs, boards):
    tests = [t for l in logs for t in l["tests"][:boards]]
    first = min(t[0] for t in tests)
    last = max(t[1] for t in tests)
    return 3600.0 * len(tests) / (last - first), len(tests), last - first


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--sockets", type=int, default=4)
    ap.add_argument("--boards", type=int, default=30)
    ap.add_argument("--probes", type=int, default=300)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="kvbsockets")
    sock = os.path.join(work, "bus.sock")
    addresses = "+".join(str(5 + i) for i in range(a.sockets)) + "+9"
    broker = subprocess.Popen([os.path.join(a.build, "kvb-bus"), "--bus",
                               "sim:baseline=0.0015,address=" + addresses, "--socket", sock],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        broker.stdout.readline()
        figures = {}
        for count in (1, a.sockets):
            b0 = cpu_s(broker.pid)
            t0 = time.monotonic()
            logs, cpu, lat = run(a.build, work, sock, count, a.boards, a.probes,
                                 "sim:baseline=0.0015" if count == 1 else None)
            wall = time.monotonic() - t0
            figures[count] = (logs, cpu, lat, cpu_s(broker.pid) - b0, wall)
        print("board tests in jig mode: one socket on its own simulated bus, then %d sockets on "
              "one shared simulated bus behind kvb-bus" % a.sockets)
        ok = True
        alone_ms = None
        for count, (logs, cpu, lat, bcpu, wall) in figures.items():
            for i, l in enumerate(logs):
                v = verdicts(l["dir"])
                if set(v) != {"pass"} or v["pass"] < a.boards:
                    print("  socket %d of %d: verdicts %s: no figures" % (i + 1, count, v))
                    ok = False
            bph, n, span = per_hour(logs, a.boards)
            print("%d socket(s): %d board tests in %.0f s: %.1f boards an hour" %
                  (count, n, span, bph))
            for i, l in enumerate(logs):
                times = [(e - s) * 1000 for s, e in l["tests"][:a.boards]]
                if len(times) < a.boards:
                    ok = False
                med = statistics.median(times)
                alone_ms = alone_ms or med
                print("  socket %d: %d tests, median %.0f ms = %.4f x the socket alone's "
                      "(largest %.0f ms), CPU %.2f s" % (i + 1, len(times), med, med / alone_ms,
                                                         max(times), cpu[i]))
            if count > 1:
                print("  broker CPU %.2f s over %.0f s" % (bcpu, wall))
            if lat:
                lat.sort()
                print("  broker query (write + read, this script's client), %d probes: median "
                      "%.3f ms, 90 %% %.3f ms, largest %.3f ms" %
                      (len(lat), statistics.median(lat), lat[int(len(lat) * 0.9)], lat[-1]))
        alone = per_hour(figures[1][0], a.boards)[0]
        shared = per_hour(figures[a.sockets][0], a.boards)[0]
        print("%d sockets against one alone: %.2f x (goal at least 3.8 x)" %
              (a.sockets, shared / alone))
        return 0 if ok else 1
    finally:
        broker.terminate()
        broker.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
