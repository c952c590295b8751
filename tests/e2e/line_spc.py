#!/usr/bin/python3
"""The line server's control charts in headless Chromium, against a real PostgreSQL server
started here: a station whose battery reading drifts, run by run as its records arrive, gets
an alarm on its tile without a reload (pushed on the live socket) while a steady station gets
none; a station that said it stopped shows "stopped" at once; the drifting station's page
draws its chart beside the reading's window with the alarm, and a new alarm by itself;
the server stopped, the tiles stay greyed with the time of their figures and the error, and
when it is back they catch up by themselves. With --screenshots DIR the pages are saved there
(docs/line-alarm.png, docs/line-chart.png, docs/line-stale.png)."""
import datetime, os, shutil, subprocess, sys, tempfile, uuid
import e2e_util
from e2e_util import free_port, psql, wait, stamp

BUILD = os.environ["KVB_BUILD"]
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PG = os.path.join(ROOT, "tests", "helpers", "pg", "pg_server.sh")
SHOTS = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None
NAME = "Battery ADC OFF (3.3 V)"
NOISE = [-2, 0, 2, -1, 1]  # about 180, never straying beyond one sigma of its own spread


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)

e2e_util.failure = fail


class Line:
    """Runs of stations, each with one battery reading, started a second apart from a minute
    and a half ago on (or from the shift's first minute, the shift the line server counts)."""

    def __init__(self, conninfo, shift):
        now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
        self.conninfo, self.n = conninfo, 0
        self.base = max(shift + datetime.timedelta(seconds=60), now - datetime.timedelta(seconds=90))

    def run(self, station, value):
        self.n += 1
        start = self.base + datetime.timedelta(seconds=self.n)
        end = start + datetime.timedelta(seconds=31)
        u = str(uuid.uuid4())
        verdict = "pass" if 152 <= value <= 210 else "fail"
        psql(self.conninfo,
             "BEGIN; INSERT INTO runs (uuid, station, program_version, procedure, started_utc, "
             "started_local, ended_utc, ended_local, duration_s, jig_mode, attempts, hw_version, "
             "verdict) VALUES ('%s','%s','1.06','board test','%s','%s','%s','%s',31,0,1,"
             "'MVT1.100','%s'); INSERT INTO measurements (run_uuid, seq, name, value, unit, low, "
             "high, verdict, attempt) VALUES ('%s', 1, '%s', %s, 'ADC', 152, 210, '%s', 1); "
             "SELECT pg_notify('kvb_line', '%s'); COMMIT" %
             (u, station, stamp(start), start.strftime("%c"), stamp(end), end.strftime("%c"),
              verdict, u, NAME, value, verdict, station))
        return u


def browser(work):
    return e2e_util.browser(work, "1100,720")


TILE = """
const t = document.querySelector('.tile[data-station="' + arguments[0] + '"]');
if (!t) return null;
return {cls: t.className, grid: t.parentNode.className,
        alarms: Array.from(t.querySelectorAll('.alarm')).map(function (a) {
          return [a.dataset.rule, a.dataset.measurement, a.textContent]; }),
        text: t.textContent};
"""


def main():
    work = tempfile.mkdtemp()
    pgdir = tempfile.mkdtemp()
    procs, drv = [], None
    try:
        subprocess.run([PG, "init", pgdir], check=True)
        conninfo = subprocess.run([PG, "start", pgdir], check=True, capture_output=True,
                                  text=True).stdout.strip()
        empty = os.path.join(work, "none.jsonl")
        open(empty, "w").close()
        # the line's tables, as a station or an import makes them
        subprocess.run([os.path.join(BUILD, "kvb-records"), "--db", conninfo, "import", empty],
                       check=True, capture_output=True)
        port = free_port()
        srv = subprocess.Popen([os.path.join(BUILD, "kvb-records"), "--db", conninfo, "serve",
                                "--http", "127.0.0.1:%d" % port], stdout=subprocess.PIPE,
                               stderr=open(os.path.join(work, "serve.err"), "w"), text=True)
        procs.append(srv)
        if "http://127.0.0.1:%d/" % port not in srv.stdout.readline():
            fail("kvb-records serve did not say where it serves")
        drv = browser(work)
        drv.get("http://127.0.0.1:%d/" % port)
        shift = wait(lambda: drv.execute_script(
            "return window.kvbLine.tiles && window.kvbLine.tiles.shift_start"), "the line drawn")
        line = Line(conninfo, datetime.datetime.strptime(shift, "%Y-%m-%dT%H:%M:%S.%fZ"))
        # both stations' baselines, then the steady one goes on as it was
        for i in range(20):
            line.run("line2-st1", 180 + NOISE[i % 5])
            line.run("line2-st2", 180 + NOISE[i % 5])
        for i in range(20, 40):
            line.run("line2-st1", 180 + NOISE[i % 5])
        wait(lambda: (lambda t: t and "40" in t["text"])(drv.execute_script(TILE, "line2-st1")),
             "the steady station's 40 runs drawn")
        steady = drv.execute_script(TILE, "line2-st1")
        if steady["alarms"] or "alarmed" in steady["cls"].split():
            fail("steady readings raised an alarm: %r" % steady)
        print("ok: a steady station's tile has no alarm")

        # the drift: half an ADC step further up each run, every reading inside its window
        drv.execute_script("window.notReloaded = true;")
        fired = None
        for i in range(20, 40):
            value = 180 + NOISE[i % 5] + 0.5 * (i - 19)
            u = line.run("line2-st2", value)
            runs = str(i + 1)
            t = wait(lambda: (lambda t: t if t and "%s runs" % runs in t["text"].replace(
                "runs this shift", " runs") else None)(drv.execute_script(TILE, "line2-st2")),
                "run %s of the drifting station drawn" % runs)
            if t["alarms"]:
                fired = (i, value, u, t)
                break
        if not fired:
            fail("no alarm on the drifting station's tile")
        i, value, u, t = fired
        if value >= 210 or t["alarms"][0][1] != NAME or "rule " not in t["alarms"][0][2]:
            fail("the alarm is not the reading's rule while inside its window: %r" % (fired,))
        if "alarmed" not in t["cls"].split():
            fail("the alarmed tile is not framed as alarmed: %r" % t["cls"])
        if not drv.execute_script("return window.notReloaded === true"):
            fail("the page was reloaded")
        print("ok: the drifting station's tile shows %r after its run %d (reading %.1f, inside "
              "152..210), pushed live" % (t["alarms"][0][2], i + 1, value))
        if SHOTS:
            drv.save_screenshot(os.path.join(SHOTS, "line-alarm.png"))

        # a station that said it stopped is shown stopped at once, not running till gone
        now = stamp(datetime.datetime.now(datetime.timezone.utc))
        psql(conninfo, "INSERT INTO stations (id, program_version, host, http, doing, "
             "last_seen_utc, stopped_utc) VALUES ('line2-st1', '1.06', 'pc-st1', NULL, NULL, "
             "'%s', '%s'); SELECT pg_notify('kvb_line', 'line2-st1')" % (now, now))
        t = wait(lambda: (lambda t: t if t and "stopped" in t["cls"] else None)(
            drv.execute_script(TILE, "line2-st1")), "the stopped station's tile")
        if drv.execute_script("return document.querySelector('.tile[data-station=\"line2-st1\"] "
                              ".state').textContent") != "stopped":
            fail("the stopped station's tile: %r" % t)
        print("ok: a station that said it stopped shows stopped at once")

        # the station's page: its chart beside the window, the alarm naming the run
        drv.get("http://127.0.0.1:%d/station/line2-st2?period=shift" % port)
        wait(lambda: drv.execute_script("return document.querySelectorAll('svg.spc-chart').length"),
             "the control chart drawn")
        chart = drv.execute_script("""
            const s = document.querySelector('.spc');
            return {name: s.dataset.measurement, alarmed: s.className.includes('alarmed'),
                    judged: s.querySelectorAll('circle.judged').length,
                    base: s.querySelectorAll('circle.base').length,
                    band: s.querySelectorAll('rect.window-band').length,
                    red: Array.from(s.querySelectorAll('circle.judged')).filter(function (c) {
                      return c.getAttribute('fill') === '#c00'; }).length,
                    links: Array.from(document.querySelectorAll('li.alarm a')).map(function (a) {
                      return a.getAttribute('href'); })};""")
        if (chart["name"] != NAME or not chart["alarmed"] or chart["base"] != 20 or
                chart["judged"] != i - 19 or chart["band"] != 1 or chart["red"] < 1 or
                "/runs/" + u not in chart["links"]):
            fail("the station's chart is not the drift's: %r" % chart)
        print("ok: the station's page draws 20 baseline and %d judged readings beside the "
              "window, the alarm linking its run" % chart["judged"])
        if SHOTS:
            drv.set_window_size(1100, 1500)
            drv.save_screenshot(os.path.join(SHOTS, "line-chart.png"))
            drv.set_window_size(1100, 720)
        # the page open, the drift goes on: a new rule fires and the page draws it by itself
        drv.execute_script("window.notReloaded = true;")
        loads = drv.execute_script("return window.kvbSpc.loads")
        rules = drv.execute_script("return Array.from(document.querySelectorAll('li.alarm'))"
                                   ".map(function (l) { return l.dataset.rule; })")
        for k in range(i + 1, i + 6):
            line.run("line2-st2", 180 + NOISE[k % 5] + 0.5 * (k - 19))
        wait(lambda: drv.execute_script("return window.kvbSpc.loads") > loads and
             len(drv.execute_script("return document.querySelectorAll('li.alarm')")) > len(rules),
             "the station's page drew the new alarm by itself")
        if not drv.execute_script("return window.notReloaded === true"):
            fail("the station's page was reloaded")
        print("ok: the station's page drew a new alarm by itself: rules %s, then %s" % (
            rules, drv.execute_script("return Array.from(document.querySelectorAll('li.alarm'))"
                                      ".map(function (l) { return l.dataset.rule; })")))

        # the outage: the line's server stops; the tiles stay, greyed, with their time
        drv.get("http://127.0.0.1:%d/" % port)
        wait(lambda: drv.execute_script(TILE, "line2-st2"), "the line drawn again")
        subprocess.run([PG, "stop", pgdir], check=True)
        t = wait(lambda: (lambda t: t if t and "stale" in t["grid"] else None)(
            drv.execute_script(TILE, "line2-st2")), "the tiles greyed")
        note = drv.execute_script("return document.getElementById('stale').textContent")
        error = drv.execute_script("return document.getElementById('error').textContent")
        if not t["alarms"] or "figures as of" not in note or \
                "cannot be read" not in error:
            fail("the tiles during the outage: %r, %r, %r" % (t, note, error))
        if drv.execute_script("return document.querySelectorAll('.tile').length") != 2:
            fail("the tiles did not stay during the outage")
        print("ok: during the outage the tiles stay greyed: %r, %r" % (note, error))
        if SHOTS:
            drv.save_screenshot(os.path.join(SHOTS, "line-stale.png"))
        subprocess.run([PG, "start", pgdir], check=True, capture_output=True)
        line.run("line2-st3", 181)
        wait(lambda: (lambda t: t and "stale" not in t["grid"])(
            drv.execute_script(TILE, "line2-st3")), "the tiles caught up", 90)
        if drv.execute_script("return document.getElementById('error').hidden") is not True:
            fail("the error stays after the outage")
        print("ok: after the outage the tiles caught up by themselves")
    finally:
        if drv:
            drv.quit()
        for p in procs:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        subprocess.run([PG, "stop", pgdir], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(pgdir, ignore_errors=True)
    print("1 passed, 0 failed")


main()
