#!/usr/bin/env python3
"""A line of stations on one PostgreSQL server, and the line server reading it.

STATIONS stations (`kvbstation --demo`, headless, robot mode: the simulated jig loads a board
and presses start each time the station is ready, so each station runs board tests back to back
with their real pauses) send their records to one PostgreSQL 15 server started here (the tests'
throw-away server, tests/helpers/pg/pg_server.sh: a Unix socket, fsync off). Before they start,
the server is given RUNS made-up runs of the same stations over the last 30 days (three steps
and three readings each, brought in by `kvb-records import`), so the 30-day report has a line's
worth to read. `kvb-records serve`
reads the server.

Measured:
  - every run each station's records.db holds is on the server exactly once (same uuids, same
    verdicts), once the stations have left their jig loop (F10) and emptied their queues;
  - the line's tiles (/api/line, what the page draws) hold all STATIONS stations, none gone;
  - a tile update's delay: the time from a commit (a station row changed through a psql session
    kept open, the clock read just before the statement is written to it) until the line's
    live socket brings tiles that show it; PROBES probes one a second, first with no other
    request, then while four clients ask for /report?period=30d in a loop;
  - the report's answer time meanwhile, the line server's resident memory.

  - a run's send: the time from its end (ended_utc) until a poller of the server (every 50 ms)
    first sees it, p50 and p99 (the station's own commit and its sender's wait included);
  - the server's connections (client backends, most seen) and its CPU (every process of the
    server, user and system time over the wall time of the run).

With --pgbouncer POOL the stations send through a PgBouncer in transaction pooling mode with
POOL server connections (tests/helpers/pg/pgbouncer.sh); the line server keeps its direct one.

  bench/line_server.py [--build DIR] [--stations N] [--seconds S] [--runs N] [--probes N]
                       [--pgbouncer POOL]
"""
import argparse, base64, json, os, shutil, socket, statistics, subprocess, sys, tempfile
import threading, time, urllib.request
from bench_net import free_port

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
PG = os.path.join(ROOT, "tests", "helpers", "pg", "pg_server.sh")
BOUNCER = os.path.join(ROOT, "tests", "helpers", "pg", "pgbouncer.sh")
# The start-up dialog of --demo's fresh configuration: modify it, keep the hardware version,
# the robot (the jig) in use, the power supply kept in use (--demo proposes YES: a Left there
# would answer NO, and every board test would then read the battery ADC at the supply's 3.8 V
# and fail), the rest as they are; then B'D & BATT.
KEYS = "Left\nEnter\nEnter\nLeft\nEnter\nEnter\nEnter\nEnter\nEnter\nDown\nDown\nEnter\n"


def psql(conninfo, sql):
    r = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", conninfo,
                        "-c", sql], capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        sys.exit("psql: " + r.stderr)
    return r.stdout.strip()


def sqlite(db, sql):
    r = subprocess.run(["sqlite3", "-readonly", db, sql], capture_output=True, text=True,
                       timeout=60)
    return r.stdout.strip()


def wait(cond, what, timeout):
    end = time.time() + timeout
    while time.time() < end:
        v = cond()
        if v:
            return v
        time.sleep(0.2)
    sys.exit("never: " + what)


class Live:
    """The line's live socket: every text message, with the time it came."""

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall(("GET /live HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                        "%s\r\nSec-WebSocket-Protocol: kvb-live\r\n\r\n" % (port, key)).encode())
        buf = b""
        while b"\r\n\r\n" not in buf:
            buf += self.s.recv(4096)
        head, self.buf = buf.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            sys.exit("the live socket was refused: %r" % head)
        self.messages, self.lock, self.stop = [], threading.Lock(), False
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while not self.stop:
            while True:
                b = self.buf
                if len(b) < 2:
                    break
                n, at = b[1] & 0x7F, 2
                if n == 126:
                    n, at = int.from_bytes(b[2:4], "big"), 4
                elif n == 127:
                    n, at = int.from_bytes(b[2:10], "big"), 10
                if len(b) < at + n:
                    break
                op, payload, self.buf = b[0] & 0x0F, b[at:at + n], b[at + n:]
                if op == 1:
                    with self.lock:
                        self.messages.append((time.monotonic(), payload.decode()))
                elif op == 9:  # a ping: the pong, masked as a client's frames are
                    mask = os.urandom(4)
                    body = bytes(c ^ mask[i % 4] for i, c in enumerate(payload))
                    self.s.sendall(bytes([0x8A, 0x80 | len(payload)]) + mask + body)
            try:
                data = self.s.recv(65536)
            except OSError:
                return
            if not data:
                return
            self.buf += data

    def first_with(self, text, since, timeout=5):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                for t, m in self.messages:
                    if t >= since and text in m:
                        return t
            time.sleep(0.001)
        return None


def seed(conninfo, stations, runs, build, work):
    """RUNS made-up runs of the stations over the 30 days before now, brought in by
    `kvb-records import` (into a server without runs: one transaction, the figures counted at
    its end)."""
    from datetime import datetime, timedelta, timezone
    import hashlib, uuid
    names = ["Battery ADC OFF (3.3 V)", "Battery ADC TALK (3.5 V)", "Battery ADC FULL (4.2 V)"]
    typical, lows, highs = [160, 200, 60], [152, 184, 40], [210, 242, 98]
    steps = ["presence", "OFF reading", "TALK reading"]
    first = datetime.now(timezone.utc) - timedelta(days=30)
    path = os.path.join(work, "seed.jsonl")
    with open(path, "w") as f:
        for i in range(1, runs + 1):
            t = first + timedelta(days=30) * i / runs
            utc = lambda x: x.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (x.microsecond // 1000)
            local = t.strftime("%a %b %d %H:%M:%S %Y")
            fail = i % 13 == 0
            key = hashlib.md5(str(i).encode()).hexdigest()
            f.write(json.dumps({
                "uuid": str(uuid.UUID(key)), "station": "line-st%02d" % (1 + i % stations),
                "program_version": "1.06", "procedure": "board test", "started_utc": utc(t),
                "started_local": local, "ended_utc": utc(t + timedelta(seconds=24)),
                "ended_local": local, "duration_s": 24, "jig_mode": True,
                "attempts": 2 if i % 11 == 0 else 1, "hw_version": "MVT1.100", "board_id": None,
                "verdict": "fail" if fail else "pass", "result_file": None,
                "steps": [{"name": steps[k], "verdict": "fail" if fail and k == 2 else "pass",
                           "started_utc": None, "duration_s": None, "at_utc": utc(t),
                           "attempt": 1, "failure": None} for k in range(3)],
                "measurements": [{"name": names[k], "value": typical[k] + int(key[:4], 16) % 7,
                                  "unit": "ADC", "low": lows[k], "high": highs[k],
                                  "verdict": "pass", "attempt": 1} for k in range(3)],
                "result_lines": []}) + "\n")
    subprocess.run([os.path.join(build, "kvb-records"), "--db", conninfo, "import", path],
                   check=True, stdout=subprocess.DEVNULL)
    os.remove(path)
    psql(conninfo, "ANALYZE")


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def probe_delays(conninfo, live, count, label):
    """Commits a station row through one psql session and times the tiles that show it."""
    sess = subprocess.Popen(["psql", "-X", "-q", "-A", "-t", "-d", conninfo],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    delays = []
    for i in range(count):
        value = "%s-%d-%d" % (label, i, os.getpid())
        t0 = time.monotonic()
        sess.stdin.write("BEGIN; UPDATE stations SET doing = '%s' WHERE id = 'line-st01'; "
                         "SELECT pg_notify('kvb_line', 'line-st01'); COMMIT;\n" % value)
        sess.stdin.flush()
        t = live.first_with(value, t0)
        delays.append(None if t is None else (t - t0) * 1000)
        time.sleep(1)
    sess.stdin.close()
    sess.wait()
    return delays


def summary(delays):
    got = [d for d in delays if d is not None]
    if not got:
        return "none arrived"
    return "median %.1f ms, largest %.1f ms, %d of %d within 100 ms%s" % (
        statistics.median(got), max(got), sum(1 for d in got if d <= 100), len(delays),
        "" if len(got) == len(delays) else ", %d never" % (len(delays) - len(got)))


def server_cpu(pgdir):
    """User and system seconds of the server's processes (the postmaster and its children)."""
    try:
        root = int(open(os.path.join(pgdir, "data", "postmaster.pid")).readline())
    except (OSError, ValueError):
        return 0.0
    total, tick = 0, os.sysconf("SC_CLK_TCK")
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            f = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(pid) == root or int(f[1]) == root:
            total += int(f[11]) + int(f[12])
    return total / tick


class ServerWatch:
    """Polls the server every 50 ms: each run ended since the start first seen (its delay from
    its end), and the most client connections seen."""

    def __init__(self, conninfo):
        self.conninfo, self.delays, self.most = conninfo, [], 0
        self.stopping = threading.Event()
        self.thread = None

    def start(self, since):
        self.thread = threading.Thread(target=self.run, args=(since,))
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.thread.join()

    def run(self, since):
        from datetime import datetime, timezone
        seen = set()
        start = datetime.fromtimestamp(since, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
        session = subprocess.Popen(["psql", "-X", "-q", "-A", "-t", "-d", self.conninfo],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        while not self.stopping.is_set():
            session.stdin.write(
                "SELECT 'c ' || count(*) FROM pg_stat_activity WHERE backend_type = "
                "'client backend';\nSELECT uuid || ' ' || ended_utc FROM runs WHERE "
                "started_utc > '%s' AND ended_utc IS NOT NULL;\nSELECT 'end';\n" % start)
            session.stdin.flush()
            now = time.time()
            for line in iter(session.stdout.readline, ""):
                line = line.strip()
                if line == "end":
                    break
                if line.startswith("c "):
                    self.most = max(self.most, int(line[2:]) - 1)  # this session left out
                elif line and line.split()[0] not in seen:
                    uuid, ended = line.split()
                    seen.add(uuid)
                    at = datetime.strptime(ended[:23], "%Y-%m-%dT%H:%M:%S.%f").replace(
                        tzinfo=timezone.utc).timestamp()
                    self.delays.append((now - at) * 1000)
            self.stopping.wait(0.05)
        session.stdin.close()
        session.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    ap.add_argument("--stations", type=int, default=20)
    ap.add_argument("--seconds", type=int, default=150)
    ap.add_argument("--runs", type=int, default=100000)
    ap.add_argument("--probes", type=int, default=30)
    ap.add_argument("--pgbouncer", type=int, default=0)
    a = ap.parse_args()
    work, pgdir = tempfile.mkdtemp(prefix="kvbline"), tempfile.mkdtemp(prefix="kvblinepg")
    procs, fifos = [], []
    try:
        subprocess.run([PG, "init", pgdir], check=True)
        conninfo = subprocess.run([PG, "start", pgdir], check=True, capture_output=True,
                                  text=True).stdout.strip()
        sends = conninfo
        if a.pgbouncer:
            sends = subprocess.run([BOUNCER, "start", pgdir, conninfo, str(a.pgbouncer)],
                                   check=True, capture_output=True, text=True).stdout.strip()
        cpu0, wall0 = server_cpu(pgdir), time.time()
        watch = ServerWatch(conninfo)
        ids = ["line-st%02d" % (i + 1) for i in range(a.stations)]
        dirs = {}
        for n, sid in enumerate(ids):
            d = os.path.join(work, sid)
            os.mkdir(d)
            shutil.copy(os.path.join(ROOT, "data", "def.cal"), d)
            fifo = os.path.join(d, "keys")
            os.mkfifo(fifo)
            dirs[sid] = d
            procs.append(subprocess.Popen(
                [os.path.join(a.build, "kvbstation"), "--dir", d, "--demo", "--display",
                 "headless", "--keys", fifo, "--records", sends, "--station-id", sid],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=open(os.path.join(d, "err"), "w")))
            if n == 0:  # the first station makes the tables
                k = open(fifo, "w")
                fifos.append(k)
                wait(lambda: psql(conninfo, "SELECT to_regclass('stations') IS NOT NULL") == "t",
                     "the tables made", 30)
                t = time.time()
                seed(conninfo, a.stations, a.runs, a.build, work)
                print("seeded %d runs in %.1f s" % (a.runs, time.time() - t))
            else:
                fifos.append(open(fifo, "w"))
        started = time.time()
        watch.start(started)
        for k in fifos:
            k.write(KEYS)
            k.flush()

        port = free_port()
        srv = subprocess.Popen([os.path.join(a.build, "kvb-records"), "--db", conninfo, "serve",
                                "--http", "127.0.0.1:%d" % port], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        procs.append(srv)
        srv.stdout.readline()
        url = "http://127.0.0.1:%d" % port

        def tiles():
            return json.load(urllib.request.urlopen(url + "/api/line", timeout=10))["stations"]

        wait(lambda: sum(1 for t in tiles() if t["id"] in ids and not t["gone"] and
                         t["doing"] == "B'D & BATT") == a.stations,
             "all stations running their board tests on the line's tiles", 60)
        print("all %d stations on the line's tiles, each running B'D & BATT" % a.stations)

        live = Live(port)
        quiet = probe_delays(conninfo, live, a.probes, "quiet")
        stop, answers = threading.Event(), []

        def report_client():
            while not stop.is_set():
                t = time.monotonic()
                body = urllib.request.urlopen(url + "/report?period=30d", timeout=120).read()
                answers.append(((time.monotonic() - t) * 1000, len(body)))

        clients = [threading.Thread(target=report_client) for _ in range(4)]
        for c in clients:
            c.start()
        busy = probe_delays(conninfo, live, a.probes, "busy")
        rss = rss_kb(srv.pid)
        stop.set()
        for c in clients:
            c.join()

        left = a.seconds - (time.time() - started)
        if left > 0:
            time.sleep(left)
        for k in fifos:  # out of the jig loop at its next wait for a start
            k.write("F10\n")
            k.flush()

        def settled():
            return all(sqlite(os.path.join(dirs[s], "records.db"),
                              "SELECT count(*) FROM outbox") == "0" and
                       sqlite(os.path.join(dirs[s], "records.db"),
                              "SELECT count(*) FROM runs WHERE verdict = 'running'") == "0"
                       for s in ids)
        wait(settled, "every station at its menu with nothing queued", 120)
        time.sleep(0.2)
        watch.stop()
        cpu = (server_cpu(pgdir) - cpu0) / (time.time() - wall0)
        local, missing, doubled, passed = 0, [], 0, 0
        for s in ids:
            passed += int(sqlite(os.path.join(dirs[s], "records.db"),
                                 "SELECT count(*) FROM runs WHERE verdict = 'pass'"))
            mine = sorted(sqlite(os.path.join(dirs[s], "records.db"),
                                 "SELECT uuid || ' ' || verdict FROM runs").split("\n"))
            theirs = sorted(psql(conninfo, "SELECT uuid || ' ' || verdict FROM runs WHERE "
                                 "station = '%s' AND duration_s <> 24" % s).split("\n"))
            local += len(mine)
            if mine != theirs:
                missing.append(s)
        doubled = int(psql(conninfo, "SELECT count(*) - count(DISTINCT uuid) FROM runs"))
        final_tiles = tiles()
        print("runs recorded by the stations: %d (%.1f a station in %.0f s); on the server: "
              "%s; stations whose runs differ: %s; doubled: %d" %
              (local, local / a.stations, time.time() - started,
               "every one" if not missing else "not all", missing or "none", doubled))
        # The timings are a working line's only: a line whose boards all fail does less (no
        # result file, shorter runs) and would pass unnoticed.
        print("the line's yield: %d of %d runs passed (%.1f %%)" %
              (passed, local, 100.0 * passed / local if local else 0))
        if passed == 0:
            sys.exit("no run passed: the stations do not test as a line does; no timings")
        print("tiles: %d stations, %d gone" % (len(final_tiles),
                                              sum(1 for t in final_tiles if t["gone"])))
        print("tile update after a commit, no other request: " + summary(quiet))
        print("tile update after a commit, four clients asking for the 30-day report: " +
              summary(busy))
        if answers:
            print("30-day report over %s runs meanwhile: %d answers, median %.0f ms, %d KB" %
                  (psql(conninfo, "SELECT count(*) FROM runs"), len(answers),
                   statistics.median(x[0] for x in answers), answers[0][1] // 1024))
        print("line server resident memory while the reports were made: %.1f MB" % (rss / 1024))
        late = sorted(watch.delays)
        if late:
            print("a run's send, from its end until the server has it: %d runs, p50 %.0f ms, "
                  "p99 %.0f ms" % (len(late), late[len(late) // 2], late[int(len(late) * 0.99)]))
        print("the server's connections: at most %d (%s); its CPU: %.2f of one core" %
              (watch.most, "through PgBouncer, %d server connections" % a.pgbouncer
               if a.pgbouncer else "direct", cpu))
        print("load average at the end: %s" % open("/proc/loadavg").read().strip())
    finally:
        try:  # a line larger than the server's max_connections is told by its log
            refused = open(os.path.join(pgdir, "server.log")).read().count("too many clients")
            if refused:
                print("the server refused %d connections: too many clients already" % refused)
        except OSError:
            pass
        for p in procs:
            p.terminate()
        for p in procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        for k in fifos:
            try:
                k.close()
            except OSError:
                pass
        if a.pgbouncer:
            subprocess.run([BOUNCER, "stop", pgdir])
        subprocess.run([PG, "stop", pgdir])
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(pgdir, ignore_errors=True)


main()
