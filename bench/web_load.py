#!/usr/bin/env python3
"""The line server under held pages and a slowloris, while another client asks for the tiles.

`kvb-records serve` reads a records.db of made-up runs (`bench_records_report --journal`, 2,000
runs of 20 stations). Then:
  - PAGES WebSocket clients attach to the live socket (`kvb-live`), 16 from each of the
    loopback addresses 127.0.0.2 on (a line's screens: each its own address), and stay;
  - SLOW slowloris clients from 127.0.1.x each send a request's first line and then one header
    byte a second, never the end; one that the server closes opens again at once;
  - meanwhile a client of its own address (127.0.0.1) asks for `GET /api/line` every 50 ms for
    SECONDS seconds, a new connection each time, and times each answer.
Printed: the pages attached, the probes' answer times (median, 90 %, largest, how many within
100 ms, how many failed) with no load first and then under it, the slowloris connections the
server closed, and the line server's resident memory (now and its largest).

  bench/web_load.py [--build DIR] [--pages N] [--slow N] [--seconds S]
"""
import argparse, os, socket, statistics, subprocess, sys, tempfile, threading, time
from bench_net import free_port

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def connect(port, source):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    return s


def attach(port, host, source):
    """A page on the live socket: True when it switched protocols and brought the tiles."""
    try:
        s = connect(port, source)
        s.sendall(b"GET /live HTTP/1.1\r\nHost: " + host + b"\r\nUpgrade: websocket\r\n"
                  b"Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                  b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  b"Sec-WebSocket-Protocol: kvb-live\r\n\r\n")
        got = b""
        while b"\r\n\r\n" not in got:
            b = s.recv(4096)
            if not b:
                return None
            got += b
        if not got.startswith(b"HTTP/1.1 101"):
            s.close()
            return None
        return s
    except OSError:
        return None


def probe(port, host):
    """One GET /api/line on a new connection: its time in ms, None when it failed."""
    t0 = time.perf_counter()
    try:
        s = connect(port, "127.0.0.1")
        s.sendall(b"GET /api/line HTTP/1.1\r\nHost: " + host + b"\r\nConnection: close\r\n\r\n")
        got = b""
        while True:
            b = s.recv(65536)
            if not b:
                break
            got += b
        s.close()
    except OSError:
        return None
    if not got.startswith(b"HTTP/1.1 200") or b"stations" not in got:
        return None
    return (time.perf_counter() - t0) * 1000


def probes(port, host, seconds):
    times, failed = [], 0
    end = time.time() + seconds
    while time.time() < end:
        t = probe(port, host)
        if t is None:
            failed += 1
        else:
            times.append(t)
        time.sleep(0.05)
    return times, failed


def summary(times, failed):
    if not times:
        return "no answer, %d failed" % failed
    times = sorted(times)
    return ("%d answers: median %.2f ms, 90 %% %.2f ms, largest %.2f ms, %d within 100 ms; "
            "%d failed" % (len(times), statistics.median(times),
                           times[int(len(times) * 0.9)], times[-1],
                           sum(t < 100 for t in times), failed))


def memory(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            k, _, v = line.partition(":")
            fields[k] = v.strip()
    return fields.get("VmRSS", "?"), fields.get("VmHWM", "?")


class Slowloris(threading.Thread):
    def __init__(self, port, host, n):
        super().__init__(daemon=True)
        self.port, self.host, self.n = port, host, n
        self.stop = False
        self.closed = 0
        self.open = []

    def opened(self, i):
        try:
            s = connect(self.port, "127.0.1.%d" % (1 + i % 200))
            s.setblocking(False)
            s.send(b"GET /api/line HTTP/1.1\r\nHost: " + self.host + b"\r\nX-Slow: ")
            return s
        except OSError:
            return None

    def run(self):
        self.open = [self.opened(i) for i in range(self.n)]
        while not self.stop:
            for i, s in enumerate(self.open):
                if self.stop:
                    break
                alive = s is not None
                if alive:
                    try:
                        if s.recv(4096) == b"":
                            alive = False
                    except BlockingIOError:
                        pass
                    except OSError:
                        alive = False
                if alive:
                    try:
                        s.send(b"a")
                    except BlockingIOError:
                        pass
                    except OSError:
                        alive = False
                if not alive:
                    if s is not None:
                        s.close()
                        self.closed += 1
                    self.open[i] = self.opened(i)
            time.sleep(1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--pages", type=int, default=1000)
    ap.add_argument("--slow", type=int, default=200)
    ap.add_argument("--seconds", type=float, default=15)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="kvb-webload-")
    db = os.path.join(work, "records.db")
    subprocess.run([os.path.join(a.build, "bench_records_report"), "--journal", db, "2000", "20",
                    "7"], check=True, stdout=subprocess.DEVNULL)
    port = free_port()
    host = b"127.0.0.1:%d" % port
    server = subprocess.Popen([os.path.join(a.build, "kvb-records"), "serve", "--db", db,
                               "--http", "127.0.0.1:%d" % port], stdout=subprocess.PIPE,
                              stderr=open(os.path.join(work, "err"), "w"))
    server.stdout.readline()  # serving
    try:
        print("no load:", summary(*probes(port, host, min(a.seconds, 5))))
        print("memory with no page: %s (largest %s)" % memory(server.pid))
        pages = []
        t0 = time.time()
        for i in range(a.pages):
            s = attach(port, host, "127.0.0.%d" % (2 + i // 16))
            if s is not None:
                pages.append(s)
        print("pages attached: %d of %d in %.1f s" % (len(pages), a.pages, time.time() - t0))
        loris = Slowloris(port, host, a.slow)
        loris.start()
        time.sleep(2)  # every slowloris connection open
        print("under %d pages and %d slowloris connections: %s"
              % (len(pages), a.slow, summary(*probes(port, host, a.seconds))))
        print("memory: %s (largest %s)" % memory(server.pid))
        loris.stop = True
        loris.join()
        alive = 0
        for s in pages:
            s.setblocking(False)
            try:
                alive += s.recv(65536) != b""
            except BlockingIOError:
                alive += 1
            except OSError:
                pass
        print("pages still attached: %d; slowloris connections the server closed: %d"
              % (alive, loris.closed))
    finally:
        server.terminate()
        server.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
