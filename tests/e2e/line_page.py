#!/usr/bin/python3
"""The line server's page in headless Chromium, against a real PostgreSQL server started here
and a real station on simulated equipment sending to it: the tiles of three stations are drawn
with the figures the database holds; when the station ends a board test its tile changes on the
page without a reload (pushed on the live socket); the station's own page shows its run. With
--screenshots DIR the pages are saved there (docs/line-*.png)."""
import datetime, os, shutil, socket, subprocess, sys, tempfile, time, uuid
import e2e_util
from e2e_util import free_port, psql, wait, stamp

BUILD = os.environ["KVB_BUILD"]
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PG = os.path.join(ROOT, "tests", "helpers", "pg", "pg_server.sh")
STARTUP = "Enter\n"  # --demo writes a fresh configuration with the supply in use: keep it
BOARD_TEST = "Down\nDown\nEnter\n"
SHOTS = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None


DRIVER = []  # the browser, once it runs: its console is shown with a failure


def fail(msg):
    print("FAIL:", msg)
    for d in DRIVER:
        try:
            for entry in d.get_log("browser"):
                print("browser:", entry.get("message"))
        except Exception:  # a browser that is gone has no log to give
            pass
    sys.exit(1)


e2e_util.failure = fail

def seed(conninfo, station, runs, doing, seen_ago_s):
    """Runs of a station that ended in the last hours, and its row."""
    now = datetime.datetime.now(datetime.timezone.utc)
    rows = []
    for i, (verdict, attempts) in enumerate(runs):
        start = now - datetime.timedelta(minutes=5 + 3 * (len(runs) - i))
        end = start + datetime.timedelta(seconds=31)
        rows.append("('%s','%s','1.06','board test','%s','%s','%s','%s',31,0,%d,'MVT1.100','%s')" %
                    (uuid.uuid4(), station, stamp(start), start.strftime("%c"), stamp(end),
                     end.strftime("%c"), attempts, verdict))
    psql(conninfo, "INSERT INTO runs (uuid, station, program_version, procedure, started_utc, "
         "started_local, ended_utc, ended_local, duration_s, jig_mode, attempts, hw_version, "
         "verdict) VALUES " + ",".join(rows))
    seen = stamp(now - datetime.timedelta(seconds=seen_ago_s))
    psql(conninfo, "INSERT INTO stations (id, program_version, host, http, doing, last_seen_utc) "
         "VALUES ('%s', '1.06', 'pc-%s', NULL, %s, '%s')" %
         (station, station, "NULL" if doing is None else "'%s'" % doing.replace("'", "''"), seen))
    psql(conninfo, "SELECT pg_notify('kvb_line', '%s')" % station)


def seed_boards(conninfo, station, runs):
    """Runs of a station with board ids, each lost attempt failing its step "TALK reading" with a
    box text that holds markup; (board, verdict, attempts) each, a minute apart, ending 2 minutes
    ago. The station's row says it is idle."""
    now = datetime.datetime.now(datetime.timezone.utc)
    rows, steps, uuids = [], [], []
    for i, (board, verdict, attempts) in enumerate(runs):
        u = str(uuid.uuid4())
        uuids.append(u)
        start = now - datetime.timedelta(minutes=2 + (len(runs) - i))
        end = start + datetime.timedelta(seconds=31)
        rows.append("('%s','%s','1.06','board test','%s','%s','%s','%s',31,0,%d,'MVT1.100','%s',%s)" %
                    (u, station.replace("'", "''"), stamp(start), start.strftime("%c"), stamp(end),
                     end.strftime("%c"), attempts, verdict,
                     "NULL" if board is None else "'%s'" % board))
        seq = 0
        for a in range(1, attempts + 1):
            lost = a < attempts or verdict == "fail"
            for name in ("presence", "TALK reading"):
                seq += 1
                fails = lost and name == "TALK reading"
                steps.append("('%s',%d,'%s','%s','%s',%d,'%s',0.5,%s)" %
                             (u, seq, name, "fail" if fails else "pass", stamp(end), a,
                              stamp(start), "'TALK <b>out</b> of window %d'" % a if fails else "NULL"))
    psql(conninfo, "INSERT INTO runs (uuid, station, program_version, procedure, started_utc, "
         "started_local, ended_utc, ended_local, duration_s, jig_mode, attempts, hw_version, "
         "verdict, board_id) VALUES " + ",".join(rows))
    psql(conninfo, "INSERT INTO steps (run_uuid, seq, name, verdict, at_utc, attempt, started_utc, "
         "duration_s, failure) VALUES " + ",".join(steps))
    psql(conninfo, "INSERT INTO stations (id, program_version, host, http, doing, last_seen_utc) "
         "VALUES ('%s', '1.06', 'pc', NULL, NULL, '%s')" % (station.replace("'", "''"), stamp(now)))
    psql(conninfo, "SELECT pg_notify('kvb_line', 'x')")
    return uuids


def own_yields(runs):
    """First-pass and final yield of (board, verdict, attempts) runs in order, counted by boards:
    a board's first run decides its first pass, its last run its final outcome."""
    first, last = {}, {}
    for k, (board, verdict, attempts) in enumerate(runs):
        key = board if board is not None else ("own", k)
        first.setdefault(key, (verdict, attempts))
        last[key] = verdict
    fp = sum(1 for v, a in first.values() if v == "pass" and a == 1)
    fin = sum(1 for v in last.values() if v == "pass")
    pct = lambda part: "%.1f %%" % (round(1000.0 * part / len(first)) / 10)
    return pct(fp), pct(fin)


def browser(work):
    return e2e_util.browser(work, "1100,720")


TILES = """
return Array.from(document.querySelectorAll('.tile')).map(function (t) {
  return [t.dataset.station, t.className, t.querySelector('.state').textContent,
          t.querySelector('.runs').textContent, t.querySelector('.fpy').textContent,
          t.textContent];
});
"""


def main():
    work = tempfile.mkdtemp()
    pgdir = tempfile.mkdtemp()
    procs, drv = [], None
    try:
        subprocess.run([PG, "init", pgdir], check=True)
        conninfo = subprocess.run([PG, "start", pgdir], check=True, capture_output=True,
                                  text=True).stdout.strip()
        # The real station: it makes the tables, announces itself, and runs a board test when
        # the test types it.
        st_dir = os.path.join(work, "st3")
        os.mkdir(st_dir)
        shutil.copy(os.path.join(ROOT, "data", "def.cal"), st_dir)
        fifo = os.path.join(work, "keys")
        os.mkfifo(fifo)
        st_http = free_port()
        st = subprocess.Popen([os.path.join(BUILD, "kvbstation"), "--dir", st_dir, "--demo",
                               "--display", "headless", "--keys", fifo, "--records", conninfo,
                               "--station-id", "line1-st3", "--http", "127.0.0.1:%d" % st_http],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(work, "st.err"), "w"))
        procs.append(st)
        keys = open(fifo, "w")
        keys.write(STARTUP)
        keys.flush()
        wait(lambda: psql(conninfo, "SELECT to_regclass('stations') IS NOT NULL") == "t" and
             psql(conninfo, "SELECT count(*) FROM stations WHERE id = 'line1-st3'") == "1",
             "the station announced itself")
        seed(conninfo, "line1-st1", [("pass", 1)] * 6 + [("fail", 2), ("pass", 2), ("pass", 1)],
             "B'D & BATT", 4)
        seed(conninfo, "line1-st2", [("pass", 1), ("fail", 2), ("pass", 1)], None, 400)

        port = free_port()
        srv = subprocess.Popen([os.path.join(BUILD, "kvb-records"), "--db", conninfo, "serve",
                                "--http", "127.0.0.1:%d" % port], stdout=subprocess.PIPE,
                               stderr=open(os.path.join(work, "serve.err"), "w"), text=True)
        procs.append(srv)
        if "http://127.0.0.1:%d/" % port not in srv.stdout.readline():
            fail("kvb-records serve did not say where it serves")

        drv = browser(work)
        DRIVER.append(drv)
        drv.get("http://127.0.0.1:%d/" % port)
        tiles = wait(lambda: (lambda t: t if len(t) == 3 else None)(drv.execute_script(TILES)),
                     "three tiles drawn")
        by = {t[0]: t for t in tiles}
        # What the database says of each station's shift, computed there by the test.
        shift = drv.execute_script("return window.kvbLine.tiles.shift_start")
        for sid in ("line1-st1", "line1-st2"):
            n, fp, ended = psql(conninfo,
                                "SELECT count(*), count(*) FILTER (WHERE verdict = 'pass' AND "
                                "attempts = 1), count(*) FILTER (WHERE verdict IN ('pass','fail')) "
                                "FROM runs WHERE station = '%s' AND "
                                "started_utc >= '%s'" % (sid, shift)).split("|")
            fpy = "-" if int(ended) == 0 else "%.1f %%" % (round(1000.0 * int(fp) / int(ended)) / 10)
            if by[sid][3] != n or by[sid][4] != fpy:
                fail("%s tile shows %s runs, %s; the database has %s, %s" %
                     (sid, by[sid][3], by[sid][4], n, fpy))
        if "gone" not in by["line1-st2"][1] or by["line1-st2"][2] != "gone":
            fail("a station silent for 400 s is not shown gone: %r" % (by["line1-st2"],))
        if by["line1-st1"][2] != "B'D & BATT" or "gone" in by["line1-st1"][1]:
            fail("line1-st1 not shown running its test: %r" % (by["line1-st1"],))
        if "idle" not in by["line1-st3"][1] or by["line1-st3"][3] != "0":
            fail("the real station not shown idle with no runs: %r" % (by["line1-st3"],))
        print("ok: three tiles drawn with the database's figures; a silent station gone")

        # The station runs a board test: its tile follows without a reload.
        drv.execute_script("window.notReloaded = true;")
        updates = drv.execute_script("return window.kvbLine.updates")
        keys.write(BOARD_TEST)
        keys.flush()
        wait(lambda: drv.execute_script(TILES)[2][2] == "B'D & BATT", "the tile shows the test running")
        wait(lambda: drv.execute_script(TILES)[2][3] == "1", "the tile shows the run ended", 120)
        t = drv.execute_script(TILES)[2]
        verdict = psql(conninfo, "SELECT verdict FROM runs WHERE station = 'line1-st3'")
        if verdict not in t[5]:
            fail("the tile does not show the run's verdict %s: %r" % (verdict, t))
        if not drv.execute_script("return window.notReloaded === true"):
            fail("the page was reloaded")
        if drv.execute_script("return window.kvbLine.updates") <= updates:
            fail("no update came on the live socket")
        print("ok: the tile showed the board test running and its %s end, pushed live" % verdict)
        if SHOTS:
            drv.save_screenshot(os.path.join(SHOTS, "line-page-live.png"))

        # The station's page: its run, its measurements, and a link to its own screen.
        drv.get("http://127.0.0.1:%d/station/line1-st3?period=shift" % port)
        wait(lambda: drv.execute_script("return document.querySelectorAll('main table').length >= 4"),
             "the station's page drawn")
        text = drv.execute_script("return document.getElementById('main').textContent")
        for want in ["Battery ADC OFF (3.3 V)", "board test", verdict]:
            if want not in text:
                fail("the station's page lacks %r" % want)
        link = drv.execute_script("const a = Array.from(document.querySelectorAll('a')).find("
                                  "a => a.textContent.includes('live screen')); return a && a.href")
        if link != "http://127.0.0.1:%d/" % st_http:
            fail("the station's own screen is linked as %r" % link)
        print("ok: the station's page shows its run and links to its own screen")
        if SHOTS:
            drv.set_window_size(1100, 1400)
            drv.save_screenshot(os.path.join(SHOTS, "line-station.png"))
            drv.get("http://127.0.0.1:%d/report?period=shift" % port)
            wait(lambda: drv.execute_script("return document.querySelectorAll('canvas').length > 0"),
                 "the report drawn")
            time.sleep(1)
            drv.save_screenshot(os.path.join(SHOTS, "line-report.png"))

        # A line of more stations: a long id, one that holds a right-to-left override and markup,
        # and one whose boards were retested. Tiles coloured against the target, the line's row,
        # final yield by boards, worst first, and no page wider than the window.
        long_id = "line1-" + "x" * 3000
        evil_id = "st\u202eevil<img src=x onerror=window.pwned=1>"
        board_runs = [("KVB-1", "fail", 1), ("KVB-1", "pass", 1), ("KVB-2", "pass", 1),
                      ("KVB-3", "fail", 2), ("KVB-3", "fail", 1), ("KVB-4", "pass", 2),
                      (None, "pass", 1)]
        uuids = seed_boards(conninfo, "line1-st4", board_runs)
        seed_boards(conninfo, long_id, [("KVB-9", "pass", 1)])
        seed_boards(conninfo, evil_id, [("KVB-8", "pass", 1)])
        drv.set_window_size(1100, 720)
        drv.get("http://127.0.0.1:%d/?sort=worst" % port)
        wait(lambda: len(drv.execute_script(TILES)) == 6, "six tiles drawn")
        tiles = drv.execute_script(TILES)
        fp, fin = own_yields(board_runs)
        st4 = [t for t in tiles if t[0] == "line1-st4"][0]
        if st4[4] != fp:
            fail("line1-st4's first pass is %s; its boards give %s" % (st4[4], fp))
        final = drv.execute_script("return document.querySelector('.tile[data-station=\"line1-st4\"] .final').textContent")
        if final != fin:
            fail("line1-st4's final yield is %s; its boards give %s (not its runs)" % (final, fin))
        yields = [float(t[4].split()[0]) if t[4] != "-" else 999 for t in tiles]
        if yields != sorted(yields):
            fail("the tiles are not worst first: %r" % [(t[0][:20], t[4]) for t in tiles])
        for t in tiles:
            y = float(t[4].split()[0]) if t[4] != "-" else None
            want = "noyield" if y is None else "ok" if y >= 95 else "near" if y >= 85 else "low"
            if want not in t[1].split():
                fail("tile %s at %s is not coloured %s: %s" % (t[0][:20], t[4], want, t[1]))
        # the colour is the yield's, whatever the station does (a gone one keeps its own look)
        colours = drv.execute_script(
            "return Array.from(document.querySelectorAll('.tile:not(.gone)')).map(t => "
            "[t.className, getComputedStyle(t).borderLeftColor])")
        band = {"ok": "rgb(51, 170, 51)", "near": "rgb(238, 153, 0)", "low": "rgb(204, 34, 34)",
                "noyield": "rgb(170, 170, 170)"}
        for cls, colour in colours:
            if band[[c for c in cls.split() if c in band][0]] != colour:
                fail("a tile of class %r is drawn in %s" % (cls, colour))
        summary = drv.execute_script("return document.getElementById('summary').textContent")
        total_runs = sum(int(t[3]) for t in tiles)
        if not summary.startswith("%druns this shift" % total_runs):
            fail("the line's row does not say its %d runs: %r" % (total_runs, summary))
        for label in ("boards tested", "first pass", "final", "running", "idle", "gone", "stopped"):
            if label not in summary:
                fail("the line's row lacks %r: %r" % (label, summary))
        # the line's boards this shift as the test counts them in the database: a board's first
        # ended run tests it, its last decides its final outcome
        shift = drv.execute_script("return window.kvbLine.tiles.shift_start")
        boards, first, final = [int(x) for x in psql(
            conninfo, "WITH e AS (SELECT * FROM runs WHERE verdict IN ('pass', 'fail')), "
            "b AS (SELECT r.* FROM e r WHERE r.started_utc >= '%s' AND (r.board_id IS NULL OR "
            "NOT EXISTS (SELECT 1 FROM e x WHERE x.board_id = r.board_id AND x.procedure = "
            "r.procedure AND (x.started_utc, x.uuid) < (r.started_utc, r.uuid)))) "
            "SELECT count(*), count(*) FILTER (WHERE verdict = 'pass' AND attempts = 1), "
            "count(*) FILTER (WHERE (board_id IS NULL AND verdict = 'pass') OR (SELECT l.verdict "
            "FROM e l WHERE l.board_id = b.board_id AND l.procedure = b.procedure ORDER BY "
            "l.started_utc DESC, l.uuid DESC LIMIT 1) = 'pass') FROM b" % shift).split("|")]
        figs = drv.execute_script("return ['boards', 'fpy', 'final'].map(k => "
                                  "document.querySelector('#summary .sum-' + k + ' .big').textContent)")
        want = [str(boards), "%.1f %%" % (round(1000.0 * first / boards) / 10),
                "%.1f %%" % (round(1000.0 * final / boards) / 10)]
        if figs != want:
            fail("the line's row says boards, first pass, final %r; the database's boards %r" % (figs, want))
        width = drv.execute_script("return [document.documentElement.scrollWidth, window.innerWidth]")
        if width[0] > width[1]:
            fail("the page is %d px wide in a %d px window" % tuple(width))
        cut = drv.execute_script(
            "const t = document.querySelector('.tile[data-station^=\"line1-xxx\"]');"
            "const i = t.querySelector('.id');"
            "return [i.title.length, i.getBoundingClientRect().right <= t.getBoundingClientRect().right + 1]")
        if cut != [len(long_id), True]:
            fail("the long id is not cut within its tile with the whole in its title: %r" % cut)
        bidi = drv.execute_script(
            "const t = Array.from(document.querySelectorAll('.tile')).find(t => t.dataset.station.includes('\u202e'));"
            "const b = t.querySelector('.id bdi');"
            "return [!!b, getComputedStyle(t.querySelector('.id')).unicodeBidi, !!document.querySelector('main img'), window.pwned === 1]")
        if bidi != [True, "isolate", False, False]:
            fail("the id with a right-to-left override is not isolated, or its markup ran: %r" % bidi)
        when = drv.execute_script("return document.querySelector('.tile[data-station=\"line1-st4\"]').textContent")
        import re
        if not re.search(r"\b([01]\d|2[0-3]):[0-5]\d:[0-5]\d [A-Z][A-Za-z+\-0-9:]*", when) or re.search(r"\b[AP]M\b", when):
            fail("a tile's time is not 24-hour with its zone: %r" % when)
        # the line's failing steps this shift: each lost attempt's step (first attempt, final)
        pareto = wait(lambda: drv.execute_script(
            "const h = Array.from(document.querySelectorAll('#overview h2')).map(h => h.textContent);"
            "const r = document.querySelector('#overview table tbody tr');"
            "return h.length === 2 && r ? [h, Array.from(r.cells).map(c => c.textContent)] : null"),
            "the line's failing steps and hours drawn")
        if pareto[1] != ["TALK reading", "4", "3"]:
            fail("the line's Pareto this shift is %r, not TALK reading 4 first, 3 final" % (pareto,))
        print("ok: tiles coloured by first-pass yield, worst first, final yield by boards, the "
              "line's row and Pareto; long and right-to-left ids cut and isolated, times 24-hour with the zone")
        if SHOTS:
            drv.save_screenshot(os.path.join(SHOTS, "line-page.png"))

        # A board's runs: every station, oldest first, each with its failing step; the lists of
        # runs link its id there.
        drv.get("http://127.0.0.1:%d/runs?station=line1-st4" % port)
        wait(lambda: drv.execute_script("return document.querySelectorAll('main tbody tr').length") == len(board_runs),
             "the station's runs listed")
        link = drv.execute_script("const a = document.querySelector('main a.board'); return a && a.getAttribute('href')")
        if not link or not link.startswith("/board/KVB-"):
            fail("the runs' list does not link a board: %r" % link)
        rows = drv.execute_script("return Array.from(document.querySelectorAll('main tbody tr')).map("
                                  "r => Array.from(r.cells).map(c => c.textContent))")
        head = drv.execute_script("return Array.from(document.querySelectorAll('main thead th')).map(h => h.textContent)")
        if "board" not in head or "failing step" not in head or "failure" not in head:
            fail("the runs' list has no board, failing step or failure column: %r" % head)
        lost = [r for r in rows if r[head.index("verdict")] == "fail"]
        if not lost or any(r[head.index("failing step")] != "TALK reading" or
                           not r[head.index("failure")].startswith("TALK <b>out</b> of window") for r in lost):
            fail("a failed run's step or its text is missing or not shown as text: %r" % lost)
        drv.get("http://127.0.0.1:%d/board/KVB-3" % port)
        wait(lambda: drv.execute_script("return document.querySelectorAll('main tbody tr').length") == 2,
             "board KVB-3's two runs listed")
        rows = drv.execute_script("return Array.from(document.querySelectorAll('main tbody tr')).map("
                                  "r => Array.from(r.cells).map(c => c.textContent))")
        n = psql(conninfo, "SELECT count(*) FROM runs WHERE board_id = 'KVB-3'")
        if str(len(rows)) != n or [r[4] for r in rows] != ["fail", "fail"] or \
                [r[7] for r in rows] != ["TALK <b>out</b> of window 2", "TALK <b>out</b> of window 1"]:
            fail("board KVB-3's page: %r (the database has %s runs)" % (rows, n))
        print("ok: the runs' list and a board's page show the board, the failing step and its text")
        if SHOTS:
            drv.save_screenshot(os.path.join(SHOTS, "line-board.png"))
        drv.get("http://127.0.0.1:%d/runs/%s" % (port, uuids[0]))
        wait(lambda: drv.execute_script("const a = document.querySelector('main a.board'); return a && a.textContent") == "KVB-1",
             "the run's page links its board")

        # The report: charts first, each station's tables folded; its form sends only the
        # fields filled in.
        drv.get("http://127.0.0.1:%d/report?period=shift" % port)
        wait(lambda: drv.execute_script("return document.querySelectorAll('canvas').length > 0"), "the report drawn")
        loose = drv.execute_script("return Array.from(document.querySelectorAll('.card table')).filter("
                                   "t => !t.closest('details')).length")
        if loose:
            fail("%d per-station tables of the report are not folded" % loose)
        failed = drv.execute_script("return Array.from(document.querySelectorAll('#failed tbody tr')).map("
                                    "r => Array.from(r.cells).map(c => c.textContent))")
        mine = [r for r in failed if r[1] == "line1-st4"]
        if len(mine) != 3 or any(not r[3].startswith("KVB-") or r[5] != "TALK reading" or
                                 not r[6].startswith("TALK <b>out</b> of window") for r in mine):
            fail("the report's failed runs lack their board, step or its text: %r" % mine)
        today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
        drv.execute_script("document.querySelector('#period-form input[name=until]').value = arguments[0];"
                           "document.querySelector('#period-form button').click()", today)
        wait(lambda: "until=" in drv.current_url, "the report's form sent")
        wait(lambda: drv.execute_script("return document.readyState") == "complete", "the report loaded")
        if "since=" in drv.current_url or not drv.execute_script("return !!document.getElementById('period')"):
            fail("the report's form sent its empty field or was refused: %s" % drv.current_url)
        print("ok: the report folds its tables, lists each failed run's board and step, and its "
              "form leaves an empty field out")

        # A line of more than 12 stations opens worst first without being asked; one of 12 or
        # fewer in station order (as above).
        for k in range(7):
            seed_boards(conninfo, "line2-st%d" % k, [("KVB-2%d" % k, "pass" if k % 3 else "fail", 1)])
        drv.get("http://127.0.0.1:%d/" % port)
        tiles = wait(lambda: (lambda t: t if len(t) == 13 else None)(drv.execute_script(TILES)),
                     "thirteen tiles drawn")
        yields = [float(t[4].split()[0]) if t[4] != "-" else 999 for t in tiles]
        if yields != sorted(yields) or drv.execute_script("return document.getElementById('sort').value") != "worst":
            fail("a line of 13 stations does not open worst first: %r" % [(t[0][:12], t[4]) for t in tiles])
        print("ok: a line of 13 stations opens worst first")

        # Limit sets: a station whose last run was judged by a set other than the line's newest
        # (the one first used latest) says so on its tile; the others say nothing of limits.
        psql(conninfo, "INSERT INTO limit_sets (id, name, revision, text) VALUES "
             "('e2e-old', 'line2', '1', 'name = \"line2\"'), "
             "('e2e-new', 'line2', '2', 'name = \"line2\"\nrevision = \"2\"') ON CONFLICT DO NOTHING")
        psql(conninfo, "UPDATE runs SET limit_set = 'e2e-old' WHERE station = 'line2-st0'")
        later = stamp(datetime.datetime.now(datetime.timezone.utc))
        psql(conninfo, "UPDATE runs SET limit_set = 'e2e-new', started_utc = '%s', ended_utc = '%s' "
             "WHERE station = 'line2-st1'" % (later, later))
        newest = psql(conninfo, "SELECT limit_set FROM runs WHERE limit_set IS NOT NULL GROUP BY "
                      "limit_set ORDER BY min(started_utc) DESC LIMIT 1")
        want = {}
        for row in psql(conninfo, "SELECT DISTINCT ON (r.station) r.station, r.limit_set, l.name, "
                        "l.revision FROM runs r JOIN limit_sets l ON l.id = r.limit_set "
                        "ORDER BY r.station, r.started_utc DESC").splitlines():
            sid, set_id, name, rev = row.split("|")
            if set_id != newest:
                want[sid] = "limits %s rev %s, not the line's newest" % (name, rev)
        if want.get("line2-st0") != "limits line2 rev 1, not the line's newest" or "line2-st1" in want:
            fail("the test's own limit sets are not as it put them: newest %s, %r" % (newest, want))
        psql(conninfo, "SELECT pg_notify('kvb_line', 'x')")
        drv.get("http://127.0.0.1:%d/" % port)
        flagged = ("return Array.from(document.querySelectorAll('.tile')).map(t => [t.dataset.station, "
                   "(t.querySelector('.old-limits') || {}).textContent || null])")
        shown = lambda: {sid: text for sid, text in drv.execute_script(flagged) if text is not None}
        # (the server's tiles follow the notice: the page shows them when they come)
        wait(lambda: len(drv.execute_script(flagged)) == 13 and shown() == want,
             "the tiles flag older limits as the database's runs give them, %r" % (want,))
        print("ok: a tile flags a station running limits other than the line's newest")
    finally:
        if drv:
            drv.quit()
        for p in procs:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        subprocess.run([PG, "stop", pgdir])
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(pgdir, ignore_errors=True)
    print("1 passed, 0 failed")


main()
