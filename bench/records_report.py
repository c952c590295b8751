#!/usr/bin/env python3
"""The yield report over a made-up line of 1,000,000 runs of 20 stations over 60 days.

  bench/records_report.py [RUNS]

- records.db: `kvb-records report` over the whole journal: wall time and the program's
  largest resident memory (also for a journal of 10,000 runs, to show it does not grow);
- PostgreSQL 15 (started here, as the tests start theirs, tests/helpers/pg): the report page
  of the last 30 whole days as a line's server makes it (`bench_records_report --pg-report`),
  and the same queries run straight in psql, the floor; the page's own "30 days" (from now less
  30 days); the line's tiles and a 7-day station page
  (`--pg-pages`) and their floors; `kvb-records report` of the 30 days, its memory.

KVB_BUILD names the build directory (default build/); KVB_BENCH_DIR keeps the data there
between runs (default: a fresh temporary directory, removed at the end).
"""
import os, re, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("KVB_BUILD", os.path.join(ROOT, "build"))
BENCH = os.path.join(BUILD, "bench_records_report")
TOOL = os.path.join(BUILD, "kvb-records")
PG = os.path.join(ROOT, "tests", "helpers", "pg", "pg_server.sh")
RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
STATIONS, DAYS = 20, 60
SINCE, UNTIL_DAY = "2026-01-31", "2026-03-01"  # the last 30 of the 60 days
UNTIL = "2026-03-02"
NOW_MS = 1772395200000  # 2026-03-01T20:00Z, near the end of the 60 days: the pages' now
PAGE_SINCE = "2026-01-30T20:00:00.000Z"  # the report page's "30 days" at that now
BEFORE_DAYS = 8  # the schema version before the days' figures (run_days and the others)
COLUMNS = {
    "runs": "uuid, station, program_version, procedure, started_utc, started_local, ended_utc, "
            "ended_local, duration_s, jig_mode, attempts, hw_version, verdict, result_file",
    "steps": "run_uuid, seq, name, verdict, at_utc, attempt, started_utc, duration_s, failure",
    "measurements": "run_uuid, seq, name, value, unit, low, high, verdict, attempt, "
                    "single_precision, reply",
}


def timed(cmd):
    """Wall seconds and largest resident memory (MB) of one run of cmd."""
    t0 = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, capture_output=True, text=True)
    wall = time.monotonic() - t0
    if r.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), r.stderr))
    return wall, int(r.stderr.strip().splitlines()[-1]) / 1024


def median(v):
    v = sorted(v)
    return v[len(v) // 2]


def journal(work, runs):
    db = os.path.join(work, "records-%d.db" % runs)
    if not os.path.exists(db):
        subprocess.run([BENCH, "--journal", db, str(runs), str(STATIONS), str(DAYS)], check=True)
    return db


def sqlite_figures(work):
    for runs in (10000, RUNS):
        db = journal(work, runs)
        out = os.path.join(work, "report-%d" % runs)
        res = [timed([TOOL, "--db", db, "report", "--out", out]) for _ in range(3)]
        print("records.db, %d runs: kvb-records report %.2f s (runs: %s), max RSS %.1f MB" %
              (runs, median([w for w, _ in res]), ", ".join("%.2f" % w for w, _ in res),
               max(m for _, m in res)))


def psql_ms(conn, sqlfile):
    """The queries of sqlfile run straight in psql: their summed server times (ms)."""
    t = subprocess.run(["psql", conn, "-X", "-q", "-o", "/dev/null"],
                       input="\\timing on\n" + open(sqlfile).read(), capture_output=True,
                       text=True, check=True)
    return sum(float(x) for x in re.findall(r"Time: ([0-9.]+) ms", t.stdout))


def pages(conn, work):
    """The line server's tiles and a 7-day station page at the end of the made-up line."""
    sql = os.path.join(work, "pages")
    r = subprocess.run([BENCH, "--pg-pages", conn, str(NOW_MS), "station-7", sql, "5"],
                       check=True, capture_output=True, text=True)
    for page, goal in (("line", 1000), ("station", 300)):
        made = [float(x) for x in re.findall(page + r" ([0-9.]+) ms", r.stdout)]
        floors = [psql_ms(conn, sql + "." + page + ".sql") for _ in range(5)]
        m, f = median(made), median(floors)
        print("PostgreSQL, %d runs: the %s page %.0f ms (runs: %s; goal under %d ms); the same "
              "queries in psql %.0f ms: %.2f x the floor" %
              (RUNS, "line's tiles" if page == "line" else "7-day station", m,
               ", ".join("%.0f" % x for x in made), goal, f, m / f))


def pg_figures(work):
    pgdir = os.path.join(work, "pg")
    fresh = not os.path.exists(os.path.join(pgdir, "data"))
    os.makedirs(pgdir, exist_ok=True)
    if fresh:
        subprocess.run([PG, "init", pgdir], check=True)
    conn = subprocess.run([PG, "start", pgdir], check=True, capture_output=True,
                          text=True).stdout.strip()
    try:
        psql = ["psql", conn, "-X", "-q", "-v", "ON_ERROR_STOP=1"]
        have = subprocess.run(psql + ["-At", "-c", "SELECT count(*) FROM runs"],
                              capture_output=True, text=True)
        if have.returncode != 0 or int(have.stdout.strip() or 0) != RUNS:
            subprocess.run(psql + ["-c", "DROP TABLE IF EXISTS result_lines, measurements, steps, "
                                   "setting_changes, exchanges, stations, run_days, step_days, "
                                   "measurement_days, runs, kvb_schema CASCADE"], check=True)
            # the rows go in under the schema before the days' figures, which the migration to
            # this version then makes from them, as on a line whose stations are upgraded
            old = subprocess.run([BENCH, "--pg-schema", conn, str(BEFORE_DAYS)], check=True,
                                 capture_output=True, text=True).stdout
            subprocess.run(psql, input=old, text=True, check=True)
            for table, cols in COLUMNS.items():
                gen = subprocess.Popen([BENCH, "--copy", table, str(RUNS), str(STATIONS), str(DAYS)],
                                       stdout=subprocess.PIPE)
                subprocess.run(psql + ["-c", "COPY %s (%s) FROM STDIN" % (table, cols)],
                               stdin=gen.stdout, check=True)
                gen.wait()
            t0 = time.monotonic()
            subprocess.run([BENCH, "--pg-schema", conn], check=True)
            print("PostgreSQL, %d runs: the migration that makes the days' figures %.0f s" %
                  (RUNS, time.monotonic() - t0))
            subprocess.run(psql + ["-c", "VACUUM ANALYZE"], check=True)
        sql = os.path.join(work, "report.sql")
        r = subprocess.run([BENCH, "--pg-report", conn, SINCE, UNTIL, sql, "5"], check=True,
                           capture_output=True, text=True)
        made = [float(x) for x in re.findall(r"report ([0-9.]+) ms", r.stdout)]
        floors = []
        for _ in range(5):
            t = subprocess.run(["psql", conn, "-X", "-q", "-o", "/dev/null"],
                               input="\\timing on\n" + open(sql).read(), capture_output=True,
                               text=True, check=True)
            floors.append(sum(float(x) for x in re.findall(r"Time: ([0-9.]+) ms", t.stdout)))
        m, f = median(made), median(floors)
        print("PostgreSQL, %d runs, 30 days: report page %.0f ms (runs: %s); the same queries "
              "in psql %.0f ms (runs: %s): %.2f x the floor" %
              (RUNS, m, ", ".join("%.0f" % x for x in made), f,
               ", ".join("%.0f" % x for x in floors), m / f))
        # the page's own "30 days": from now less 30 days, its first day in part, to the last run
        r = subprocess.run([BENCH, "--pg-report", conn, PAGE_SINCE, "", sql, "5"], check=True,
                           capture_output=True, text=True)
        made = [float(x) for x in re.findall(r"report ([0-9.]+) ms", r.stdout)]
        print("PostgreSQL, %d runs, the page's 30 days (since %s): report page %.0f ms (runs: %s)"
              % (RUNS, PAGE_SINCE, median(made), ", ".join("%.0f" % x for x in made)))
        pages(conn, work)
        res = [timed([TOOL, "--db", conn, "report", "--out", os.path.join(work, "pgreport"),
                      "--since", SINCE, "--until", UNTIL_DAY]) for _ in range(3)]
        print("PostgreSQL, 30 days: kvb-records report %.2f s with its pages of the failed runs "
              "listed, max RSS %.1f MB" % (median([w for w, _ in res]), max(x for _, x in res)))
    finally:
        subprocess.run([PG, "stop", pgdir])


def main():
    keep = os.environ.get("KVB_BENCH_DIR")
    work = keep or tempfile.mkdtemp(prefix="kvb-report-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        print("load average %.1f" % os.getloadavg()[0])
        sqlite_figures(work)
        pg_figures(work)
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
