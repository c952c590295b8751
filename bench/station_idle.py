#!/usr/bin/env python3
"""What a station sending to a line server costs while it waits at its main menu.

One `kvbstation --demo` (headless, `--records` on the tests' throw-away PostgreSQL server,
tests/helpers/pg/pg_server.sh, and `--http` on a free port) is taken to its main menu; once
its row is on the server, SECS seconds are counted: each thread's voluntary context switches
(its wake-ups, /proc/PID/task/TID/status) and its time on a CPU (schedstat), and the CPU
time of the whole process in clock ticks (/proc/PID/stat utime + stime).

  bench/station_idle.py [--build DIR] [--secs S]
"""
import argparse, os, shutil, socket, subprocess, sys, tempfile, time
from bench_net import free_port

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
PG = os.path.join(ROOT, "tests", "helpers", "pg", "pg_server.sh")
MENU_STATUS = "See the communicating PC with Mobile."


def wait(cond, what, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if cond():
            return
        time.sleep(0.1)
    sys.exit("never: " + what)


def threads(pid):
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        name, switches = "", 0
        with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
            cpu_ns = int(f.read().split()[0])
        with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
            for line in f:
                if line.startswith("Name:"):
                    name = line.split(":", 1)[1].strip()
                elif line.startswith("voluntary_ctxt_switches"):
                    switches = int(line.split()[1])
        out[tid] = (name, switches, cpu_ns)
    return out


def ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--secs", type=int, default=60)
    a = ap.parse_args()
    work, pgdir = tempfile.mkdtemp(prefix="kvbidle"), tempfile.mkdtemp(prefix="kvbidlepg")
    proc = None
    try:
        subprocess.run([PG, "init", pgdir], check=True)
        conninfo = subprocess.run([PG, "start", pgdir], check=True, capture_output=True,
                                  text=True).stdout.strip()
        keys, log = os.path.join(work, "keys"), os.path.join(work, "screen.log")
        os.mkfifo(keys)
        kfd = os.open(keys, os.O_RDWR | os.O_NONBLOCK)  # never the end of the script
        os.write(kfd, b"Esc\n")
        proc = subprocess.Popen(
            [os.path.join(a.build, "kvbstation"), "--dir", work, "--demo", "--display",
             "headless", "--keys", keys, "--screen-log", log, "--records", conninfo,
             "--station-id", "idle-st", "--http", "127.0.0.1:%d" % free_port()],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def at_menu():
            try:
                with open(log, errors="replace") as f:
                    return MENU_STATUS in f.read()
            except FileNotFoundError:
                return False
        wait(at_menu, "the main menu", 60)

        def row_sent():
            r = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-d", conninfo, "-c",
                                "SELECT count(*) FROM stations WHERE id = 'idle-st'"],
                               capture_output=True, text=True)
            return r.stdout.strip() == "1"
        wait(row_sent, "the station's row on the server", 60)
        time.sleep(1)
        hz = os.sysconf("SC_CLK_TCK")
        t0, c0, w0 = time.monotonic(), ticks(proc.pid), threads(proc.pid)
        time.sleep(a.secs)
        t1, c1, w1 = time.monotonic(), ticks(proc.pid), threads(proc.pid)
        secs = t1 - t0
        print("idle at the main menu with --records and --http, %.0f s:" % secs)
        print("  CPU: %d ticks = %.3f %% of one core" % (c1 - c0, 100.0 * (c1 - c0) / hz / secs))
        total = total_ns = 0
        for tid, (name, n, ns) in sorted(w1.items()):
            _, n0, ns0 = w0.get(tid, (name, 0, 0))
            total, total_ns = total + n - n0, total_ns + ns - ns0
            print("  thread %s: %d wake-ups, %.3f a second; on a CPU %.2f ms" %
                  (tid, n - n0, (n - n0) / secs, (ns - ns0) / 1e6))
        print("  all threads: %d wake-ups, %.3f a second; on a CPU %.2f ms = %.4f %% of one core"
              % (total, total / secs, total_ns / 1e6, 100.0 * total_ns / 1e9 / secs))
        os.close(kfd)
    finally:
        if proc:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
        subprocess.run([PG, "stop", pgdir])
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(pgdir, ignore_errors=True)


main()
