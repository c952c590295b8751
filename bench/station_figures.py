#!/usr/bin/env python3
"""What the station costs while it waits and how fast a key reaches the screen, measured side by
side in one run on simulated equipment, headless and in an SDL window on private Xvfb servers:

  idle CPU (share of one core, all threads) and wake-ups a second over SECS seconds (the window
  with its SDL speaker, on SDL's dummy audio driver), at the main menu, in a yes/no box, in an input box, in the help viewer and in the supply pop-up;
  resident memory at the main menu;
  key latency: a key typed into the window (XTEST, as xdotool types) until the window shows the
  change (the X server's damage report), and a key written into the key script FIFO until the
  screen log holds the last line of the redraw; median of KEYS keys;
  start-up: from starting the program to the main menu, less the pauses the start-up is made
  of (counted on the virtual clock by build/startup_pauses); median of three;
  `kvbstation --version` from start to end, headless, median of 20.

  bench/station_figures.py [--build DIR] [--secs S] [--keys N]
"""
import argparse
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HELP_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "KVB.HLP")
MENU_STATUS = "See the communicating PC with Mobile."

# (name, keys typed at start, text that shows the state has been reached)
STATES = [
    ("main menu", "Esc\n", MENU_STATUS),
    ("yes/no box", "", "Want to modify configuration"),
    ("input box", "Right\nEnter\nRight\nEnter\n", "Input HardWare Version"),
    ("help viewer", "Esc\nDown\nDown\nDown\nEnter\n", "UP/PGUP"),
    # --demo's fresh configuration has the supply in use: its question proposes YES
    ("supply pop-up", "Right\nEnter\nEnter\nEnter\nEnter\nEnter\nEnter\n", "Power supply"),
]


def now_ns():
    return time.monotonic_ns()


class Inotify:
    """IN_MODIFY / IN_CREATE events of one directory, through libc."""

    def __init__(self, directory):
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, directory.encode(), 0x2 | 0x100) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def drain(self):
        try:
            while os.read(self.fd, 4096):
                pass
        except BlockingIOError:
            pass

    def wait(self, timeout_s):
        """True when something changed within timeout_s; the time of it in ns."""
        r, _, _ = select.select([self.fd], [], [], timeout_s)
        t = now_ns()
        self.drain()
        return bool(r), t


class Xvfb:
    def __init__(self):
        for n in range(200, 260):
            if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
                self.display = f":{n}"
                break
        self.proc = subprocess.Popen(
            ["Xvfb", self.display, "-screen", "0", "640x480x24", "-nolisten", "tcp"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sock = f"/tmp/.X11-unix/X{self.display[1:]}"
        for _ in range(100):
            if os.path.exists(sock):
                break
            time.sleep(0.05)
        time.sleep(0.2)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Station:
    # keys None: no key script, the window's own keys count
    def __init__(self, build, window, keys="", xvfb=None, log_name="screen.log"):
        self.dir = tempfile.mkdtemp(prefix="kvbfig")
        shutil.copy(HELP_FILE, self.dir)
        self.keys = os.path.join(self.dir, "keys")
        self.log = os.path.join(self.dir, log_name)
        os.makedirs(os.path.dirname(self.log), exist_ok=True)
        os.mkfifo(self.keys)
        # read-write: never blocks, and the station never sees the end of its script
        self.kfd = os.open(self.keys, os.O_RDWR | os.O_NONBLOCK)
        if keys:
            os.write(self.kfd, keys.encode())
        env = dict(os.environ)
        args = [os.path.join(build, "kvbstation"), "--dir", self.dir, "--demo", "--screen-log",
                self.log] + (["--keys", self.keys] if keys is not None else [])
        if window:
            self.xvfb = xvfb or Xvfb()
            env["DISPLAY"] = self.xvfb.display
            env["SDL_AUDIODRIVER"] = "dummy"  # the window's own speaker, on no sound card
            args += ["--display", "sdl"]
        else:
            self.xvfb = None
            env.pop("DISPLAY", None)
            args += ["--display", "headless"]
        self.args = args
        self.started_ns = now_ns()
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def type(self, lines):
        os.write(self.kfd, lines.encode())

    def log_has(self, text):
        try:
            with open(self.log, errors="replace") as f:
                return text in f.read()
        except FileNotFoundError:
            return False

    def wait_text(self, text, timeout_s=30):
        end = time.time() + timeout_s
        while time.time() < end:
            if self.log_has(text):
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def tasks(self):
        base = f"/proc/{self.proc.pid}/task"
        return [os.path.join(base, t) for t in os.listdir(base)]

    def cpu_ns(self):
        total = 0
        for t in self.tasks():
            try:
                with open(os.path.join(t, "schedstat")) as f:
                    total += int(f.read().split()[0])
            except (FileNotFoundError, ProcessLookupError):
                pass
        return total

    def wakeups(self):
        total = 0
        for t in self.tasks():
            try:
                with open(os.path.join(t, "status")) as f:
                    for line in f:
                        if line.startswith("voluntary_ctxt_switches"):
                            total += int(line.split()[1])
            except (FileNotFoundError, ProcessLookupError):
                pass
        return total

    def status(self, key):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return line.split(":", 1)[1].strip()
        return ""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        os.close(self.kfd)
        if self.xvfb:
            self.xvfb.stop()
        subprocess.run(["rm", "-rf", self.dir])


def idle_figures(build, secs):
    """Every state, headless and in the window, all at once."""
    runs = [(name, window, Station(build, window, keys), marker)
            for name, keys, marker in STATES for window in (False, True)]
    try:
        for name, window, st, marker in runs:
            if not st.wait_text(marker):
                sys.exit(f"{name} ({'window' if window else 'headless'}): never showed '{marker}'")
        time.sleep(2)  # whatever the state began with is over
        start = [(st.cpu_ns(), st.wakeups()) for _, _, st, _ in runs]
        time.sleep(secs)
        out = []
        for (name, window, st, _), (c0, w0) in zip(runs, start):
            cpu = (st.cpu_ns() - c0) / (secs * 1e9) * 100
            wk = (st.wakeups() - w0) / secs
            rss = st.status("VmRSS") if name == "main menu" else ""
            threads = st.status("Threads") if name == "main menu" else ""
            out.append((name, window, cpu, wk, rss, threads))
        return out
    finally:
        for _, _, st, _ in runs:
            st.stop()


class XClient:
    """Just enough Xlib, XTEST and DAMAGE to type into the window and see it change."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.xd = ctypes.CDLL("libXdamage.so.1")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open " + display)
        vp = ctypes.c_void_p
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XKeysymToKeycode.argtypes = [vp, ctypes.c_ulong]
        self.x.XConnectionNumber.argtypes = [vp]
        self.x.XPending.argtypes = [vp]
        self.x.XNextEvent.argtypes = [vp, ctypes.c_char_p]
        self.x.XFlush.argtypes = [vp]
        self.x.XSync.argtypes = [vp, ctypes.c_int]
        self.x.XSetInputFocus.argtypes = [vp, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [vp, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xd.XDamageQueryExtension.argtypes = [vp, ctypes.c_void_p, ctypes.c_void_p]
        self.xd.XDamageCreate.restype = ctypes.c_ulong
        self.xd.XDamageCreate.argtypes = [vp, ctypes.c_ulong, ctypes.c_int]
        self.xd.XDamageSubtract.argtypes = [vp, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        ev, er = ctypes.c_int(), ctypes.c_int()
        if not self.xd.XDamageQueryExtension(self.dpy, ctypes.byref(ev), ctypes.byref(er)):
            raise RuntimeError("no DAMAGE extension")
        self.damage_notify = ev.value  # XDamageNotify is the extension's first event
        self.fd = self.x.XConnectionNumber(self.dpy)
        self.event = ctypes.create_string_buffer(192)

    def keycode(self, name):
        return self.x.XKeysymToKeycode(self.dpy, self.x.XStringToKeysym(name.encode()))

    def watch(self, window):
        self.x.XSetInputFocus(self.dpy, window, 1, 0)  # RevertToPointerRoot, CurrentTime
        self.damage = self.xd.XDamageCreate(self.dpy, window, 3)  # XDamageReportNonEmpty
        self.x.XSync(self.dpy, 0)
        self.reset()

    def reset(self):
        self.xd.XDamageSubtract(self.dpy, self.damage, 0, 0)
        self.x.XSync(self.dpy, 0)
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, self.event)

    def press(self, code):
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x.XFlush(self.dpy)

    def wait_damage(self, timeout_s):
        end = time.monotonic() + timeout_s
        while True:
            while self.x.XPending(self.dpy):
                self.x.XNextEvent(self.dpy, self.event)
                if struct.unpack_from("i", self.event.raw)[0] == self.damage_notify:
                    return now_ns()
            left = end - time.monotonic()
            if left <= 0:
                return None
            select.select([self.fd], [], [], left)


def window_id(display):
    for _ in range(100):
        r = subprocess.run(["xdotool", "search", "--name", "KVB-Z730"], capture_output=True,
                           text=True, env=dict(os.environ, DISPLAY=display))
        if r.stdout.strip():
            return int(r.stdout.split()[0])
        time.sleep(0.1)
    raise RuntimeError("no station window")


def window_key_latency(build, n):
    st = Station(build, True, None)
    try:
        if not st.wait_text("Want to modify configuration"):
            sys.exit("window: no start-up question")
        xc = XClient(st.xvfb.display)
        xc.watch(window_id(st.xvfb.display))
        xc.press(xc.keycode("Escape"))
        if not st.wait_text(MENU_STATUS):
            sys.exit("window: no main menu")
        time.sleep(1)
        # Right and Left alternately: each opens the next drop-down, a change on the screen.
        codes = [xc.keycode("Right"), xc.keycode("Left")]
        lat = []
        for i in range(n):
            time.sleep(0.03)
            xc.reset()
            t0 = now_ns()
            xc.press(codes[i % 2])
            t1 = xc.wait_damage(2.0)
            if t1 is None:
                sys.exit(f"window: key {i} never changed the window")
            lat.append((t1 - t0) / 1e6)
        return lat
    finally:
        st.stop()


def script_key_latency(build, n):
    st = Station(build, False, "Esc\n", log_name="log/screen.log")
    try:
        if not st.wait_text(MENU_STATUS):
            sys.exit("headless: no main menu")
        time.sleep(1)
        ino = Inotify(os.path.dirname(st.log))
        lat = []
        for i in range(n):
            time.sleep(0.03)
            ino.drain()
            t0 = now_ns()
            st.type("Right\n" if i % 2 == 0 else "Left\n")
            ok, last = ino.wait(2.0)
            if not ok:
                sys.exit(f"headless: key {i} drew nothing")
            while True:  # the redraw is over when the log stays quiet for 10 ms
                ok, t = ino.wait(0.01)
                if not ok:
                    break
                last = t
            lat.append((last - t0) / 1e6)
        return lat
    finally:
        st.stop()


def startup_overhead(build, window):
    """Start-up to the main menu less its pauses, median of three runs."""
    figures = []
    for _ in range(3):
        xvfb = Xvfb() if window else None
        d = tempfile.mkdtemp(prefix="kvbstart")
        try:
            os.mkdir(os.path.join(d, "log"))
            os.mkdir(os.path.join(d, "run"))
            keys = os.path.join(d, "keys")
            with open(keys, "w") as f:
                f.write("Esc\n")
            log = os.path.join(d, "log", "screen.log")
            env = dict(os.environ)
            display = ["--display", "headless"]
            if window:
                env["DISPLAY"] = xvfb.display
                env["SDL_AUDIODRIVER"] = "dummy"
                display = ["--display", "sdl"]
            ino = Inotify(os.path.dirname(log))
            t0 = now_ns()
            proc = subprocess.Popen([os.path.join(build, "kvbstation"), "--dir",
                                     os.path.join(d, "run"), "--demo", "--keys", keys,
                                     "--screen-log", log] + display, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            t1 = None
            while t1 is None:
                ok, t = ino.wait(30)
                if not ok:
                    sys.exit("start-up: no main menu")
                with open(log, errors="replace") as f:
                    if MENU_STATUS in f.read():
                        t1 = t
            proc.kill()
            proc.wait()
            # the same start-up on the virtual clock: its pauses
            os.mkdir(os.path.join(d, "virtual"))
            r = subprocess.run([os.path.join(build, "startup_pauses"), "--dir",
                                os.path.join(d, "virtual"), "--demo", "--display", "headless",
                                "--keys", keys], capture_output=True, text=True, timeout=60)
            figures.append(((t1 - t0) / 1e6, int(r.stdout.split()[0])))
        finally:
            if xvfb:
                xvfb.stop()
            subprocess.run(["rm", "-rf", d])
    wall = statistics.median(f[0] for f in figures)
    pauses = statistics.median(f[1] for f in figures)
    return wall, pauses


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--secs", type=float, default=10)
    ap.add_argument("--keys", type=int, default=300)
    a = ap.parse_args()
    build = os.path.abspath(a.build)

    print(f"idle, {a.secs:g} s at each state (CPU: share of one core, all threads)")
    print(f"  {'state':<14} {'display':<9} {'CPU %':>7} {'wake-ups/s':>11} {'RSS':>10} {'threads':>8}")
    for name, window, cpu, wk, rss, threads in idle_figures(build, a.secs):
        print(f"  {name:<14} {'window' if window else 'headless':<9} {cpu:7.3f} {wk:11.1f} "
              f"{rss:>10} {threads:>8}")

    lat_w = window_key_latency(build, a.keys)
    lat_h = script_key_latency(build, a.keys)
    print(f"key to screen, median of {a.keys} keys (90th percentile)")
    for what, lat in (("window, typed (XTEST), until the window changed", lat_w),
                      ("headless, key script FIFO, until the redraw is drawn", lat_h)):
        q = statistics.quantiles(lat, n=10)
        print(f"  {what}: {statistics.median(lat):.2f} ms ({q[8]:.2f} ms)")

    runs = []
    for _ in range(20):
        t0 = now_ns()
        subprocess.run([os.path.join(build, "kvbstation"), "--version"], stdout=subprocess.DEVNULL,
                       env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
        runs.append((now_ns() - t0) / 1e6)
    print(f"kvbstation --version, headless, median of 20: {statistics.median(runs):.1f} ms")

    print("start-up to the main menu, median of three, beyond its pauses")
    for window in (False, True):
        wall, pauses = startup_overhead(build, window)
        print(f"  {'window' if window else 'headless':<9} {wall - pauses:6.1f} ms "
              f"({wall:.1f} ms in all, {pauses:.0f} ms of pauses)")


if __name__ == "__main__":
    main()
