#!/usr/bin/env python3
"""The control charts' cost on a line server: STATIONS stations, each with MEASUREMENTS
measurements in each of RUNS runs of this shift, on one PostgreSQL server started here (the
tests' throw-away server, tests/helpers/pg/pg_server.sh); one station in ten drifts over its last
50 runs. `kvb-records serve` reads it.

Measured:
  - the first tiles with every station's alarms (each station's charts made once): the time from
    the server's start until /api/line holds all stations, each with its alarms, and how many
    stations have alarms (the drifting ones: STATIONS / 10);
  - a tile update's delay: the time from a run's commit (with its readings and its notice)
    until /api/line shows it, the station's charts made again; PROBES probes.

  bench/line_spc.py [--build DIR] [--stations N] [--measurements N] [--runs N] [--probes N]
"""
import argparse, datetime, json, os, shutil, statistics, subprocess, tempfile, time
import urllib.request, uuid
from bench_net import free_port

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
PG = os.path.join(ROOT, "tests", "helpers", "pg", "pg_server.sh")


def psql(conninfo, sql):
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", conninfo, "-c", sql],
                   check=True, stdout=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--stations", type=int, default=100)
    ap.add_argument("--measurements", type=int, default=10)
    ap.add_argument("--runs", type=int, default=300)
    ap.add_argument("--probes", type=int, default=20)
    a = ap.parse_args()
    work = tempfile.mkdtemp()
    srv = None
    try:
        subprocess.run([PG, "init", work], check=True)
        conninfo = subprocess.run([PG, "start", work], check=True, capture_output=True,
                                  text=True).stdout.strip()
        empty = os.path.join(work, "none.jsonl")
        open(empty, "w").close()
        subprocess.run([os.path.join(a.build, "kvb-records"), "--db", conninfo, "import", empty],
                       check=True, capture_output=True)
        # the runs a second apart, ending now (the shift holds them: at most 8 hours back)
        now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
        first = max(now - datetime.timedelta(seconds=a.runs + 5),
                    now.replace(minute=0, second=0, microsecond=0))
        at = "to_char(timestamp '%s' + n * interval '1 ms' * %d, " \
             "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')" % (
                 first.strftime("%Y-%m-%dT%H:%M:%S"),
                 max(1, int((now - first).total_seconds() * 1000 / (a.runs + 1))))
        psql(conninfo,
             "INSERT INTO runs (uuid, station, program_version, procedure, started_utc, "
             "started_local, ended_utc, ended_local, duration_s, jig_mode, attempts, hw_version, "
             "verdict) SELECT md5(s || '-' || n)::uuid::text, 'st-' || lpad(s::text, 3, '0'), "
             "'1.06', 'board test', %s, 'x', %s, 'x', 30, 0, 1, 'MVT1.100', 'pass' "
             "FROM generate_series(1, %d) s, generate_series(1, %d) n" % (at, at, a.stations,
                                                                         a.runs))
        psql(conninfo,
             "INSERT INTO measurements (run_uuid, seq, name, value, unit, low, high, verdict, "
             "attempt) SELECT md5(s || '-' || n)::uuid::text, k, 'reading ' || k, "
             "180 + (n * 7 %% 5) - 2 + CASE WHEN s %% 10 = 0 AND n > %d THEN (n - %d) * 0.5 "
             "ELSE 0 END, 'ADC', 152, 210, 'pass', 1 FROM generate_series(1, %d) s, "
             "generate_series(1, %d) n, generate_series(1, %d) k" %
             (a.runs - 50, a.runs - 50, a.stations, a.runs, a.measurements))
        port = free_port()
        t0 = time.time()
        srv = subprocess.Popen([os.path.join(a.build, "kvb-records"), "--db", conninfo, "serve",
                                "--http", "127.0.0.1:%d" % port], stdout=subprocess.PIPE,
                               text=True)
        srv.stdout.readline()

        def line():
            return json.loads(urllib.request.urlopen("http://127.0.0.1:%d/api/line" % port).read())
        while True:
            j = line()
            if len(j.get("stations", [])) == a.stations and all(
                    s.get("alarms") is not None for s in j["stations"]):
                break
            time.sleep(0.01)
        first_s = time.time() - t0
        alarmed = sum(1 for s in j["stations"] if s["alarms"])
        if alarmed != a.stations // 10:
            raise SystemExit("%d stations alarmed, not the %d drifting" % (alarmed, a.stations // 10))
        delays = []
        for p in range(a.probes):
            sid = "st-%03d" % (1 + p % a.stations)
            runs = [s for s in j["stations"] if s["id"] == sid][0]["shift"]["runs"]
            u = str(uuid.uuid4())
            st = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")
            sql = ("BEGIN; INSERT INTO runs (uuid, station, program_version, procedure, "
                   "started_utc, started_local, ended_utc, ended_local, duration_s, jig_mode, "
                   "attempts, hw_version, verdict) VALUES ('%s', '%s', '1.06', 'board test', "
                   "'%s', 'x', '%s', 'x', 30, 0, 1, 'MVT1.100', 'pass'); INSERT INTO measurements "
                   "(run_uuid, seq, name, value, unit, low, high, verdict, attempt) SELECT '%s', "
                   "k, 'reading ' || k, 180, 'ADC', 152, 210, 'pass', 1 FROM generate_series(1, "
                   "%d) k; SELECT pg_notify('kvb_line', '%s'); COMMIT" %
                   (u, sid, st, st, u, a.measurements, sid))
            psql(conninfo, sql)
            t = time.time()
            while True:
                j = line()
                if [s for s in j["stations"] if s["id"] == sid][0]["shift"]["runs"] > runs:
                    break
                time.sleep(0.002)
            delays.append((time.time() - t) * 1000)
        print("%d stations x %d measurements x %d runs: first tiles with every station's alarms "
              "%.2f s, %d stations alarmed (the drifting ones); a run committed to its tile: "
              "median %.0f ms, greatest %.0f ms (%d probes)" %
              (a.stations, a.measurements, a.runs, first_s, alarmed, statistics.median(delays),
               max(delays), len(delays)))
    finally:
        if srv:
            srv.terminate()
            srv.wait(10)
        subprocess.run([PG, "stop", work], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


main()
