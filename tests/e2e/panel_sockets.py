#!/usr/bin/python3
"""The operator's panel against four real headless stations on simulated equipment, each with
its browser view and control token: each socket's screen on the panel equals its station's own
snapshot pixel for pixel; a key typed with socket 3 selected reaches station 3 only; F12 moves
the frame on; the state under each screen follows its runs (testing, then passed on socket 2 and
failed on socket 3); a view-only panel (jig mode) frames none and sends nothing."""
import os, shutil, signal, sqlite3, subprocess, sys, tempfile, time, zlib

sys.path.insert(0, os.path.dirname(__file__))
from web_live_page import fail, free_port, png_rgb  # noqa: E402

BUILD = os.environ["KVB_BUILD"]
SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STATION, PANEL, SIM = (os.path.join(BUILD, p) for p in ("kvbstation", "kvb-panel", "kvb-handset-sim"))
W, H = 640, 480
BORDER, LABEL_H = 4, 20
CELL_W, CELL_H = W + 2 * BORDER, H + 2 * BORDER + LABEL_H
PANEL_W, PANEL_H = 2 * CELL_W, 2 * CELL_H
# The panel's colours (the stations' palette).
CYAN, GREY = (0, 255, 255), (128, 128, 128)
STATE_BG = {"READY": (128, 128, 128), "TESTING": (0, 0, 128), "WAITING": (255, 255, 0),
            "PASSED": (0, 128, 0), "FAILED": (255, 0, 0), "DOWN": (0, 0, 0)}
# A fresh configuration's start-up dialog: modify it, the power supply in use; then the board
# test (PRODUCTION: B'D & BATT).
STARTUP = ["Left", "Enter", "Enter", "Enter", "Left", "Enter", "Enter", "Enter", "Enter"]
BOARD_TEST = ["Down", "Down", "Enter"]


class Station:
    def __init__(self, work, n, handset):
        self.n, self.port = n, free_port()
        self.dir = os.path.join(work, "s%d" % n)
        os.makedirs(self.dir)
        shutil.copy(os.path.join(SRC, "data", "def.cal"), self.dir)
        self.log, self.shot = os.path.join(self.dir, "screen.log"), os.path.join(self.dir, "shot.png")
        self.token = "token-of-socket-%d" % n
        self.token_file = os.path.join(self.dir, "token")
        with open(self.token_file, "w") as f:
            f.write(self.token + "\n")
        self.err = open(os.path.join(self.dir, "err"), "w")
        self.proc = subprocess.Popen(
            [STATION, "--dir", self.dir, "--handset", handset, "--bus", "sim", "--display",
             "headless", "--station-id", "LINE3-PC2-S%d" % n, "--pc", "LINE3-PC2", "--socket",
             str(n), "--http", "127.0.0.1:%d" % self.port,
             "--http-control", "@" + self.token_file, "--snapshot", self.shot, "--screen-log",
             self.log], stdout=subprocess.DEVNULL, stderr=self.err, stdin=subprocess.DEVNULL)

    def screen_log(self):
        return open(self.log, errors="replace").read() if os.path.exists(self.log) else ""

    def wait_text(self, text, timeout=60, times=1):
        end = time.time() + timeout
        while self.screen_log().count(text) < times:
            if self.proc.poll() is not None:
                fail("station %d ended early: %s" % (self.n, open(self.err.name).read()))
            if time.time() > end:
                fail("station %d never drew %r" % (self.n, text))
            time.sleep(0.05)

    def snapshot(self):
        if os.path.exists(self.shot):
            os.remove(self.shot)
        self.proc.send_signal(signal.SIGUSR1)
        end = time.time() + 20
        while time.time() < end:
            try:
                if open(self.shot, "rb").read().endswith(b"IEND\xaeB`\x82"):
                    return png_rgb(self.shot)[1]
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        fail("station %d wrote no snapshot" % self.n)

    def runs(self):
        """The ended runs of its records.db: station, PC, socket, verdict."""
        path = os.path.join(self.dir, "records.db")
        if not os.path.exists(path):
            return []
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=10)
        try:
            return db.execute("SELECT station, pc, socket, verdict FROM runs "
                              "WHERE verdict <> 'running'").fetchall()
        except sqlite3.OperationalError:
            return []
        finally:
            db.close()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.err.close()


class Panel:
    def __init__(self, work, name, stations, extra=()):
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        self.keys, self.shot = os.path.join(self.dir, "keys"), os.path.join(self.dir, "panel.png")
        os.mkfifo(self.keys)
        args = [PANEL, "--display", "headless", "--keys", self.keys, "--snapshot", self.shot]
        for s in stations:
            args += ["--station", "127.0.0.1:%d" % s.port, "--control", "@" + s.token_file]
        self.err = open(os.path.join(self.dir, "err"), "w")
        self.proc = subprocess.Popen(args + list(extra), stdout=subprocess.DEVNULL,
                                     stderr=self.err, stdin=subprocess.DEVNULL)
        self.fifo = open(self.keys, "w")

    def type(self, *tokens):
        self.fifo.write("".join(t + "\n" for t in tokens))
        self.fifo.flush()

    def snapshot(self):
        """The panel's pixels now (its snapshot is unfiltered RGB rows)."""
        if os.path.exists(self.shot):
            os.remove(self.shot)
        self.proc.send_signal(signal.SIGUSR1)
        end = time.time() + 20
        while not os.path.exists(self.shot):  # written beside and renamed: whole when there
            if self.proc.poll() is not None:
                fail("the panel ended early: " + open(self.err.name).read())
            if time.time() > end:
                fail("the panel wrote no snapshot")
            time.sleep(0.05)
        data = open(self.shot, "rb").read()
        pos, idat = 8, b""
        while pos < len(data):
            n = int.from_bytes(data[pos:pos + 4], "big")
            kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
            if kind == b"IHDR":
                size = (int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big"))
                if size != (PANEL_W, PANEL_H):
                    fail("the panel is %dx%d" % size)
            elif kind == b"IDAT":
                idat += body
            pos += 12 + n
        raw, stride = zlib.decompress(idat), PANEL_W * 3 + 1
        if any(raw[y * stride] for y in range(PANEL_H)):
            fail("the panel's rows are filtered")
        return b"".join(raw[y * stride + 1:(y + 1) * stride] for y in range(PANEL_H))

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.fifo.close()
        self.err.close()


def screen_of(px, k):
    """Socket k's (0-based) screen cut out of the panel's pixels."""
    x0, y0 = k % 2 * CELL_W + BORDER, k // 2 * CELL_H + BORDER
    return b"".join(px[((y0 + y) * PANEL_W + x0) * 3:((y0 + y) * PANEL_W + x0 + W) * 3]
                    for y in range(H))


def pixel(px, x, y):
    i = (y * PANEL_W + x) * 3
    return tuple(px[i:i + 3])


def frame_colour(px, k):
    return pixel(px, k % 2 * CELL_W + 1, k // 2 * CELL_H + 1)


def state_of(px, k):
    c = pixel(px, k % 2 * CELL_W + 1, k // 2 * CELL_H + H + 2 * BORDER + 1)
    for name, bg in STATE_BG.items():
        if bg == c:
            return name
    return "colour %r" % (c,)


def wait_panel(panel, what, cond, timeout=60):
    end = time.time() + timeout
    while True:
        px = panel.snapshot()
        if cond(px):
            print("ok:", what)
            return px
        if time.time() > end:
            fail(what + ": not so; states " + ", ".join(state_of(px, k) for k in range(4)))
        time.sleep(0.2)


def wait_screens_equal(panel, stations, what):
    shots = [s.snapshot() for s in stations]
    def same(px):
        return all(screen_of(px, k) == shots[k] for k in range(4))
    return wait_panel(panel, "every socket's screen equals its station's snapshot " + what, same)


def main():
    work = tempfile.mkdtemp()
    sims, stations, panels = [], [], []
    try:
        # Socket 3's handset reads TALK 243 on both attempts: its board test fails.
        sim = subprocess.Popen([SIM, "--adc-sequence", "160,243,60"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        sims.append(sim)
        pty = sim.stdout.readline().strip()
        for n in range(1, 5):
            stations.append(Station(work, n, pty if n == 3 else "sim"))
        for s in stations:
            s.wait_text("Want to modify configuration")
        panel = Panel(work, "panel", stations)
        panels.append(panel)
        px = wait_screens_equal(panel, stations, "at the start-up dialog")
        if frame_colour(px, 0) != CYAN or any(frame_colour(px, k) != GREY for k in (1, 2, 3)):
            fail("socket 1 is not the one framed at the start")
        if any(state_of(px, k) != "READY" for k in range(4)):
            fail("the states before any run: " + ", ".join(state_of(px, k) for k in range(4)))

        # Socket 3 selected: its start-up answers and the board test reach station 3 only.
        logs = [s.screen_log() for s in stations]
        panel.type("select:3", *STARTUP)
        stations[2].wait_text(" TEST  MODE ")
        wait_panel(panel, "socket 3 framed after select:3",
                   lambda px: frame_colour(px, 2) == CYAN and frame_colour(px, 0) == GREY)
        for k in (0, 1, 3):
            if stations[k].screen_log() != logs[k]:
                fail("a key for socket 3 reached station %d" % (k + 1))
        print("ok: keys typed with socket 3 selected reached station 3 only")
        wait_screens_equal(panel, stations, "after socket 3's keys")

        # F12 moves the frame on to socket 4; socket 2 is selected by two more.
        panel.type("F12")
        wait_panel(panel, "F12 frames socket 4",
                   lambda px: frame_colour(px, 3) == CYAN and frame_colour(px, 2) == GREY)
        panel.type("F12", "F12")
        wait_panel(panel, "two more F12 frame socket 2 (around from 4)",
                   lambda px: frame_colour(px, 1) == CYAN)
        panel.type(*STARTUP)
        stations[1].wait_text(" TEST  MODE ")

        # Both run a board test: testing, then passed on socket 2 and failed on socket 3.
        panel.type(*BOARD_TEST, "select:3", *BOARD_TEST)
        wait_panel(panel, "sockets 2 and 3 testing",
                   lambda px: state_of(px, 1) in ("TESTING", "WAITING")
                   and state_of(px, 2) in ("TESTING", "WAITING"))
        px = wait_panel(panel, "socket 2 passed, socket 3 failed",
                        lambda px: state_of(px, 1) == "PASSED" and state_of(px, 2) == "FAILED",
                        timeout=150)
        if state_of(px, 0) != "READY" or state_of(px, 3) != "READY":
            fail("sockets 1 and 4 ran nothing, yet show %s and %s" % (state_of(px, 0), state_of(px, 3)))
        wait_screens_equal(panel, stations, "after the runs")
        if os.environ.get("KVB_PANEL_SCREENSHOT"):  # the README's picture: socket 3 selected
            panel.type("select:3")
            wait_panel(panel, "socket 3 framed for the picture", lambda px: frame_colour(px, 2) == CYAN)
            shutil.copy(panel.shot, os.environ["KVB_PANEL_SCREENSHOT"])
        # Each socket recorded its run as its own station, with its PC and socket.
        for k, verdict in ((1, "pass"), (2, "fail")):
            end = time.time() + 30
            while stations[k].runs() != [("LINE3-PC2-S%d" % (k + 1), "LINE3-PC2", k + 1, verdict)]:
                if time.time() > end:
                    fail("station %d recorded %r" % (k + 1, stations[k].runs()))
                time.sleep(0.1)
        if stations[0].runs() or stations[3].runs():
            fail("sockets 1 and 4 recorded runs they never ran")
        print("ok: sockets 2 and 3 recorded their runs with their PC and socket")

        # Jig mode: a view-only panel frames none and sends nothing.
        viewer = Panel(work, "viewer", stations, ["--view-only"])
        panels.append(viewer)
        logs = [s.screen_log() for s in stations]
        viewer.type("Esc", "select:1", "Esc", "F12", "Esc")
        px = wait_screens_equal(viewer, stations, "on a view-only panel")
        if any(frame_colour(px, k) != GREY for k in range(4)):
            fail("a view-only panel frames a socket")
        time.sleep(0.5)
        for k in range(4):
            if stations[k].screen_log() != logs[k]:
                fail("a view-only panel sent a key to station %d" % (k + 1))
        print("ok: a view-only panel shows the four and sends nothing")

        # A station that goes: its socket shows it is not connected; the others stay live.
        stations[3].stop()
        wait_panel(panel, "socket 4 shown not connected when its station ended",
                   lambda px: state_of(px, 3) == "DOWN" and state_of(px, 1) == "PASSED")
    finally:
        for p in panels:
            p.stop()
        for s in stations:
            if s.proc.returncode is None:
                s.stop()
        for s in sims:
            s.terminate()
            s.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
