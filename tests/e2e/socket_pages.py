#!/usr/bin/python3
"""A PC's sockets on the line's pages: runs of the four sockets of LINE3-PC2 (socket 3 failing
one board in two, its neighbours one in eight) and of an older station whose runs say no PC or
socket are imported into a journal with kvb-records import, which kvb-records serve then shows.
The tiles of the PC's sockets are under the PC's name in socket order, the older station's in
the grid of its own; the report's table of sockets gives each socket's runs and first-pass
yield, socket 3's the lowest."""
import json, os, shutil, subprocess, sys, tempfile, time, urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from web_live_page import browser, fail, free_port  # noqa: E402

BUILD = os.environ["KVB_BUILD"]
RECORDS = os.path.join(BUILD, "kvb-records")


def run(i, station, pc, socket, passed):
    t = "2026-01-05T10:%02d:%02d.000Z" % (i // 60, i % 60)
    r = {"uuid": "%08x-0000-4000-8000-%012x" % (i, i), "station": station, "program_version": "1.06",
         "procedure": "board test", "started_utc": t, "started_local": t, "ended_utc": t,
         "ended_local": t, "duration_s": 20.0, "jig_mode": False, "attempts": 1 if passed else 2,
         "hw_version": "MVT1.100", "board_id": None, "verdict": "pass" if passed else "fail",
         "result_file": None, "steps": [], "measurements": [], "result_lines": []}
    if pc:  # a station of before says neither
        r["pc"], r["socket"] = pc, socket
    return json.dumps(r)


def main():
    work = tempfile.mkdtemp()
    server = drv = None
    try:
        lines, i = [], 1
        for socket in range(4, 0, -1):  # written out of order: the page sorts them
            for k in range(8):
                lines.append(run(i, "LINE3-PC2-S%d" % socket, "LINE3-PC2", socket,
                                 k % 2 == 0 if socket == 3 else k != 0))
                i += 1
        lines += [run(i, "old-station", None, 0, True), run(i + 1, "old-station", None, 0, False)]
        src = os.path.join(work, "runs.jsonl")
        open(src, "w").write("\n".join(lines) + "\n")
        db = os.path.join(work, "records.db")
        r = subprocess.run([RECORDS, "--db", db, "import", src], capture_output=True, text=True)
        if r.returncode != 0:
            fail("import: " + r.stderr)
        port = free_port()
        server = subprocess.Popen([RECORDS, "--db", db, "serve", "--http", "127.0.0.1:%d" % port],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        url = "http://127.0.0.1:%d" % port
        end = time.time() + 30
        while True:
            try:
                tiles = json.load(urllib.request.urlopen(url + "/api/line", timeout=5))
                break
            except OSError:
                if server.poll() is not None or time.time() > end:
                    fail("the line server did not answer: " + server.stderr.read())
                time.sleep(0.1)
        by = {t["id"]: t for t in tiles["stations"]}
        if by["LINE3-PC2-S3"]["pc"] != "LINE3-PC2" or by["LINE3-PC2-S3"]["socket"] != 3:
            fail("socket 3's tile: %r" % by["LINE3-PC2-S3"])
        if by["old-station"]["pc"] is not None or by["old-station"]["socket"] is not None:
            fail("the older station's tile: %r" % by["old-station"])
        print("ok: the tiles carry each socket's PC and socket, null for the older station")

        drv = browser(work)
        drv.get(url + "/")
        groups = None
        end = time.time() + 20
        while not groups:
            groups = drv.execute_script(
                "return Array.from(document.querySelectorAll('section.pc')).map(s => [s.dataset.pc, "
                "Array.from(s.querySelectorAll('.tile')).map(t => t.dataset.station)])")
            if time.time() > end:
                fail("no PC's group drawn")
            time.sleep(0.1)
        want = [["LINE3-PC2", ["LINE3-PC2-S%d" % n for n in (1, 2, 3, 4)]]]
        if groups != want:
            fail("the PC's group: %r" % groups)
        alone = drv.execute_script(
            "return Array.from(document.querySelectorAll('#tiles > .tile')).map(t => t.dataset.station)")
        if alone != ["old-station"]:
            fail("the stations of no PC: %r" % alone)
        print("ok: the PC's four sockets are grouped in socket order, the older station apart")

        drv.get(url + "/report?since=2026-01-05&until=2026-01-05")
        rows = None
        end = time.time() + 30
        while not rows:
            rows = drv.execute_script(
                "const t = document.getElementById('socket-table'); return t ? Array.from("
                "t.querySelectorAll('tr')).slice(1).map(r => Array.from(r.cells).map(c => c.textContent)) : null")
            if time.time() > end:
                fail("no table of sockets in the report")
            time.sleep(0.1)
        want = [["LINE3-PC2", str(n), "8", "50.0" if n == 3 else "87.5", "50.0" if n == 3 else "87.5"]
                for n in (1, 2, 3, 4)]
        if rows != want:
            fail("the report's sockets: %r" % rows)
        charts = drv.execute_script("return document.querySelectorAll('canvas').length")
        if charts < 2:
            fail("the report's charts were not drawn beside the table (%d)" % charts)
        print("ok: the report sets the sockets side by side, socket 3's first-pass yield the lowest")
    finally:
        if drv:
            drv.quit()
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
