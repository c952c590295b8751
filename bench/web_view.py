#!/usr/bin/python3
"""What the browser view costs the station, measured side by side in one run:
  - idle CPU of the waiting main menu (whole process, all threads) and the main thread's
    wake-ups a second: without --http, with --http and no page, with one page, with ten pages;
  - key to screen: a key typed on the page until its change is on the page's canvas (median
    and largest of N keys, with one page and with ten pages attached), and key to the station's
    own screen (the screen log) with no page and with ten pages.
  - with "board": the duration of a board test on simulated equipment (from Enter on B'D & BATT
    to its result window) without pages and with ten pages attached (read-only).
  - with "report": /screen.png and /api/status, asked every 50 ms, with no report being made and
    while four clients keep asking for /report over a records.db of 100,000 made-up runs (the
    journal of build/bench_records_report --journal).
Usage: bench/web_view.py [SECS] [KEYS]   (defaults 10 s, 40 keys; needs build/kvbstation)
       bench/web_view.py board [RUNS]    (default 3 runs each)
       bench/web_view.py report [SECS]   (default 30 s with the four clients)"""
import os, shutil, socket, statistics, subprocess, sys, tempfile, threading, time, urllib.request
from bench_net import free_port

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.environ.get("BIN", os.path.join(ROOT, "build", "kvbstation"))
ARGS = sys.argv[1:] if sys.argv[1:2] not in (["board"], ["report"]) else []
SECS = float(ARGS[0]) if len(ARGS) > 0 else 10.0
NKEYS = int(ARGS[1]) if len(ARGS) > 1 else 40
TOKEN = "bench-token"


class Station:
    def __init__(self, work, http, prepare=None):
        self.dir = tempfile.mkdtemp(dir=work)
        if prepare:
            prepare(self.dir)
        self.log = os.path.join(self.dir, "screen.log")
        self.port = free_port()
        args = [BIN, "--dir", self.dir, "--demo", "--display", "headless", "--screen-log", self.log]
        if http:
            args += ["--http", str(self.port), "--http-control", TOKEN]
        else:
            self.fifo_path = os.path.join(self.dir, "keys")
            os.mkfifo(self.fifo_path)
            args += ["--keys", self.fifo_path]
        self.http = http
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not http:
            self.fifo = os.open(self.fifo_path, os.O_RDWR)
        self.wait_count("Want to modify configuration", 1)
        self.key("Esc")
        self.wait_count(" TEST  MODE ", 2)
        time.sleep(3)  # start-up (config save, supply set-up) over

    def count(self, text):
        if not os.path.exists(self.log):
            return 0
        return open(self.log, errors="replace").read().count(text)

    def wait_count(self, text, n, timeout=30):
        end = time.time() + timeout
        while self.count(text) < n:
            if time.time() > end:
                raise SystemExit("station never drew %r" % text)
            time.sleep(0.001)

    def key(self, name):
        if not self.http:
            os.write(self.fifo, (name + "\n").encode())
            return
        req = urllib.request.Request("http://127.0.0.1:%d/api/key?key=%s" % (self.port, name),
                                     method="POST", headers={"Authorization": "Bearer " + TOKEN})
        urllib.request.urlopen(req, timeout=5).read()

    def cpu_and_wakeups(self):
        """Share of one core (all threads) and main-thread wake-ups a second over SECS."""
        pid = self.proc.pid

        def switches(tid):
            n = 0
            for line in open("/proc/%d/task/%s/status" % (pid, tid)):
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    n += int(line.split()[1])
            return n

        def sample():
            # CPU time in ns of every thread (schedstat), finer than the clock ticks of stat.
            ticks = sum(int(open("/proc/%d/task/%s/schedstat" % (pid, t)).read().split()[0])
                        for t in os.listdir("/proc/%d/task" % pid))
            others = sum(switches(t) for t in os.listdir("/proc/%d/task" % pid) if t != str(pid))
            return ticks, switches(pid), others
        t0, s0, o0 = sample()
        time.sleep(SECS)
        t1, s1, o1 = sample()
        return "%.3f %% of one core; wake-ups/s: station thread %.1f, server thread %.1f" % (
            (t1 - t0) / 1e9 / SECS * 100, (s1 - s0) / SECS, (o1 - o0) / SECS)

    def key_to_screen(self, n):
        """ms from a key until the station drew its change (Down/Up on the menu)."""
        out = []
        for i in range(n):
            name, item = ("Down", " RESET MOB. ") if i % 2 == 0 else ("Up", " TEST  MODE ")
            c = self.count(item)
            t = time.perf_counter()
            self.key(name)
            self.wait_count(item, c + 1)
            out.append((time.perf_counter() - t) * 1000)
            time.sleep(0.05)
        return out

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def browser(work):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    opts = webdriver.ChromeOptions()
    opts.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for a in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
              "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
              "--user-data-dir=" + tempfile.mkdtemp(dir=work)]:
        opts.add_argument(a)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                            options=opts)


def open_pages(drv, port, n):
    url = "http://127.0.0.1:%d/#token=%s" % (port, TOKEN)
    drv.get(url)
    for _ in range(n - 1):
        drv.switch_to.new_window("tab")
        drv.get(url)
    end = time.time() + 20
    while time.time() < end:
        if all_connected(drv):
            return
        time.sleep(0.1)
    raise SystemExit("pages did not connect")


def all_connected(drv):
    ok = True
    for h in drv.window_handles:
        drv.switch_to.window(h)
        ok = ok and drv.execute_script("return !!(window.kvbLive && window.kvbLive.connected && window.kvbLive.frames > 0)")
    return ok


PAGE_KEY = """
const [name, done] = arguments;
const live = window.kvbLive, before = live.frames, t0 = performance.now();
live.sendKey(name);
(function look() {
  if (live.frames > before) done(performance.now() - t0); else setTimeout(look, 1);
})();
"""


def page_key_latency(drv, n):
    drv.switch_to.window(drv.window_handles[0])
    out = []
    for i in range(n):
        out.append(drv.execute_async_script(PAGE_KEY, "Down" if i % 2 == 0 else "Up"))
        time.sleep(0.05)
    return out


def fmt(ms):
    return "median %.1f ms, largest %.1f ms" % (statistics.median(ms), max(ms))


# The demo's start-up answer (data/demo.keys): keep the fresh configuration, its supply in use.
SETUP_KEYS = ["Enter"]


def board_runs(runs):
    work = tempfile.mkdtemp()
    rows = []
    try:
        for pages in (0, 10):
            d = tempfile.mkdtemp(dir=work)
            for f in ("def.cal", "KVB.HLP"):
                shutil.copy(os.path.join(ROOT, "data", f), d)
            log, fifo_path, port = os.path.join(d, "screen.log"), os.path.join(d, "keys"), free_port()
            os.mkfifo(fifo_path)
            proc = subprocess.Popen([BIN, "--dir", d, "--demo", "--display", "headless", "--keys",
                                     fifo_path, "--screen-log", log, "--http", str(port)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            fifo = os.open(fifo_path, os.O_RDWR)
            st = Station.__new__(Station)
            st.log = log
            os.write(fifo, ("\n".join(SETUP_KEYS) + "\n").encode())
            st.wait_count(" TEST  MODE ", 2, timeout=60)
            time.sleep(2)
            drv = None
            if pages:
                drv = browser(work)
                url = "http://127.0.0.1:%d/" % port
                drv.get(url)
                for _ in range(pages - 1):
                    drv.switch_to.new_window("tab")
                    drv.get(url)
                end = time.time() + 20
                while not all_connected(drv) and time.time() < end:
                    time.sleep(0.1)
            took = []
            for i in range(runs):
                n = st.count("Hit the any key ! ")
                os.write(fifo, b"Down\nDown\nEnter\n" if i == 0 else b"Enter\n")
                t = time.perf_counter()
                st.wait_count("Hit the any key ! ", n + 1, timeout=120)
                took.append(time.perf_counter() - t)
                os.write(fifo, b"Enter\n")  # closes the result window
                time.sleep(1)
            if drv:
                drv.quit()
            proc.terminate()
            proc.wait(10)
            os.close(fifo)
            rows.append(("board test, Enter to its result window, %s" % ("ten pages attached" if pages else "no page"),
                         ", ".join("%.3f s" % t for t in took)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for what, fig in rows:
        print("| %s | %s |" % (what, fig))


def get_ms(url, timeout=60):
    t = time.perf_counter()
    with urllib.request.urlopen(url, timeout=timeout) as r:
        body = r.read()
        if r.status != 200 or not body:
            raise SystemExit("%s answered %d" % (url, r.status))
    return (time.perf_counter() - t) * 1000, len(body)


def sample_pages(port, secs):
    """ms of /screen.png and of /api/status, each asked every 50 ms for secs."""
    png, status = [], []
    end = time.time() + secs
    while time.time() < end:
        png.append(get_ms("http://127.0.0.1:%d/screen.png" % port)[0])
        status.append(get_ms("http://127.0.0.1:%d/api/status" % port)[0])
        time.sleep(0.05)
    return png, status


def report_runs(secs):
    gen = os.path.join(ROOT, "build", "bench_records_report")
    work = tempfile.mkdtemp()
    rows = []
    try:
        def journal(d):
            subprocess.run([gen, "--journal", os.path.join(d, "records.db"), "100000"], check=True)
        st = Station(work, http=True, prepare=journal)
        try:
            png, status = sample_pages(st.port, 5)
            rows.append(("/screen.png, no report being made", fmt(png)))
            rows.append(("/api/status, no report being made", fmt(status)))
            stop, made, failed, lock = threading.Event(), [], [], threading.Lock()

            def client():
                while not stop.is_set():
                    try:
                        ms, size = get_ms("http://127.0.0.1:%d/report" % st.port, timeout=300)
                    except Exception as e:  # the station goes at the end: not a figure
                        if not stop.is_set():
                            with lock:
                                failed.append(str(e))
                            continue
                        return
                    with lock:
                        made.append((ms, size))
            clients = [threading.Thread(target=client) for _ in range(4)]
            for c in clients:
                c.start()
            time.sleep(0.5)
            png, status = sample_pages(st.port, secs)
            stop.set()
            for c in clients:
                c.join()
            if not made:
                raise SystemExit("no /report answered: %s" % failed[:1])
            rows.append(("/screen.png, four clients asking for /report", fmt(png)))
            rows.append(("/api/status, four clients asking for /report", fmt(status)))
            rows.append(("/report answers (%d, %.0f KB each; %d cut short or refused)" %
                         (len(made), made[0][1] / 1e3, len(failed)),
                         fmt([m for m, _ in made])))
        finally:
            st.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for what, fig in rows:
        print("| %s | %s |" % (what, fig))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "board":
        board_runs(int(sys.argv[2]) if len(sys.argv) > 2 else 3)
        return
    if len(sys.argv) > 1 and sys.argv[1] == "report":
        report_runs(float(sys.argv[2]) if len(sys.argv) > 2 else 30.0)
        return
    work = tempfile.mkdtemp()
    rows = []
    try:
        st = Station(work, http=False)
        rows.append(("idle CPU at the menu, no --http", st.cpu_and_wakeups()))
        rows.append(("key to station screen, no --http (key script)", fmt(st.key_to_screen(NKEYS))))
        st.stop()

        st = Station(work, http=True)
        rows.append(("idle CPU at the menu, --http, no page", st.cpu_and_wakeups()))
        rows.append(("key to station screen, --http, no page (key by POST /api/key)", fmt(st.key_to_screen(NKEYS))))
        drv = browser(work)
        try:
            open_pages(drv, st.port, 1)
            rows.append(("idle CPU at the menu, one page attached", st.cpu_and_wakeups()))
            rows.append(("key on the page to its canvas, one page", fmt(page_key_latency(drv, NKEYS))))
            for _ in range(9):
                drv.switch_to.new_window("tab")
                drv.get("http://127.0.0.1:%d/#token=%s" % (st.port, TOKEN))
            end = time.time() + 20
            while not all_connected(drv) and time.time() < end:
                time.sleep(0.1)
            rows.append(("idle CPU at the menu, ten pages attached", st.cpu_and_wakeups()))
            rows.append(("key on the page to its canvas, ten pages", fmt(page_key_latency(drv, NKEYS))))
            rows.append(("key to station screen, ten pages (key by POST /api/key)", fmt(st.key_to_screen(NKEYS))))
        finally:
            drv.quit()
            st.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for what, fig in rows:
        print("| %s | %s |" % (what, fig))


main()
