#!/usr/bin/python3
"""The browser view in headless Chromium: the page's canvas equals the station's snapshot pixel
for pixel at the main menu, after a key typed on the page moved the highlight, and after the
station was restarted (the page reconnects by itself). A wrong token is refused with 403 and
the key never reaches the station."""
import base64, os, shutil, signal, socket, subprocess, sys, tempfile, time, urllib.request, zlib
import e2e_util
from e2e_util import free_port

BUILD = os.environ["KVB_BUILD"]
STATION = os.path.join(BUILD, "kvbstation")
TOKEN = "t0ken-for-the-test"


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


e2e_util.failure = fail

def png_rgb(path):
    """Pixels of an 8-bit RGB PNG (what the station writes) as bytes, row by row."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, w, h = 8, b"", 0, 0
    while pos < len(data):
        n = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h = int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big")
            assert body[8] == 8 and body[9] == 2, "8-bit RGB expected"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, stride, out, prev = zlib.decompress(idat), w * 3, bytearray(), bytearray(w * 3)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b, c = prev[i], (prev[i - 3] if i >= 3 else 0)
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        prev = line
    return (w, h), bytes(out)


class Station:
    def __init__(self, work, port, control=True):
        self.work, self.port = work, port
        self.dir = tempfile.mkdtemp(dir=work)
        self.log = os.path.join(self.dir, "screen.log")
        self.shot = os.path.join(self.dir, "shot.png")
        args = [STATION, "--dir", self.dir, "--handset", "sim", "--bus", "sim", "--display",
                "headless", "--http", "127.0.0.1:%d" % port, "--snapshot", self.shot,
                "--screen-log", self.log]
        if control:
            args += ["--http-control", TOKEN]
        self.err = open(os.path.join(self.dir, "err"), "w")
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=self.err,
                                     stdin=subprocess.DEVNULL)

    def count(self, text):
        if not os.path.exists(self.log):
            return 0
        return open(self.log, errors="replace").read().count(text)

    def wait_text(self, text, timeout=20, times=1):
        """Waits until the screen log holds text (at least `times` times)."""
        end = time.time() + timeout
        while time.time() < end:
            if self.count(text) >= times:
                return
            if self.proc.poll() is not None:
                fail("station ended early: " + open(self.err.name).read())
            time.sleep(0.05)
        fail("never drawn: " + text)

    def key(self, name, token=TOKEN):
        req = urllib.request.Request("http://127.0.0.1:%d/api/key?key=%s" % (self.port, name),
                                     method="POST", headers={"Authorization": "Bearer " + token})
        try:
            return urllib.request.urlopen(req, timeout=5).status
        except urllib.error.HTTPError as e:
            return e.code

    def snapshot(self):
        """The station's own snapshot, taken now (SIGUSR1)."""
        if os.path.exists(self.shot):
            os.remove(self.shot)
        self.proc.send_signal(signal.SIGUSR1)
        end = time.time() + 10
        while time.time() < end:
            try:
                data = open(self.shot, "rb").read()
                if data.endswith(b"IEND\xaeB`\x82"):
                    return png_rgb(self.shot)
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        fail("no snapshot written")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.err.close()


browser = e2e_util.browser


CANVAS_RGB = """
const c = document.getElementById('screen');
const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
const rgb = new Uint8Array(c.width * c.height * 3);
for (let i = 0, j = 0; i < d.length; i += 4) { rgb[j++] = d[i]; rgb[j++] = d[i + 1]; rgb[j++] = d[i + 2]; }
let s = ''; for (let i = 0; i < rgb.length; i += 8192) s += String.fromCharCode.apply(null, rgb.subarray(i, i + 8192));
return [c.width, c.height, btoa(s)];
"""


def canvas(drv):
    w, h, b64 = drv.execute_script(CANVAS_RGB)
    return (w, h), base64.b64decode(b64)


def differing(a, b):
    """How many pixels differ, and the box around them."""
    xs, ys = [], []
    for i in range(0, len(a), 3):
        if a[i:i + 3] != b[i:i + 3]:
            xs.append(i // 3 % 640)
            ys.append(i // 3 // 640)
    return "%d (in x %s..%s, y %s..%s)" % (len(xs), min(xs, default=0), max(xs, default=0),
                                           min(ys, default=0), max(ys, default=0))


def wait_canvas_equals(drv, shot, what, timeout=10):
    end = time.time() + timeout
    while True:
        size, px = canvas(drv)
        if size == shot[0] and px == shot[1]:
            print("ok: canvas equals the snapshot pixel for pixel", what)
            return
        if time.time() > end:
            fail("canvas differs from the snapshot %s: %s pixels" %
                 (what, differing(px, shot[1]) if size == shot[0] else "all"))
        time.sleep(0.05)


def main():
    work = tempfile.mkdtemp()
    port = free_port()
    st = Station(work, port)
    drv = None
    try:
        st.wait_text("Want to modify configuration")
        if st.key("Esc") != 200:
            fail("the station refused Esc with the right token")
        st.wait_text(" TEST  MODE ")
        time.sleep(0.3)
        drv = browser(work)
        drv.get("http://127.0.0.1:%d/#token=%s" % (port, TOKEN))
        wait_canvas_equals(drv, st.snapshot(), "at the main menu")
        station = drv.execute_script("return document.getElementById('station').textContent")
        if station != socket.gethostname():
            fail("station id shown as %r" % station)

        # A key typed on the page moves the highlight from TEST MODE to RESET MOB.
        before = canvas(drv)[1]
        drawn = st.count(" RESET MOB. ")
        status = drv.execute_async_script(
            "const done = arguments[0]; window.kvbLive.sendKey('Down').then(done);")
        if status != 200:
            fail("the page's key was answered %s" % status)
        st.wait_text(" RESET MOB. ", times=drawn + 1)  # drawn again, highlighted
        wait_canvas_equals(drv, st.snapshot(), "after a key from the page")
        if canvas(drv)[1] == before:
            fail("the highlight did not move")

        # A wrong token: 403, and nothing reaches the station.
        log_before = open(st.log).read()
        drv.execute_script("document.getElementById('token').value = 'not-the-token';")
        status = drv.execute_async_script(
            "const done = arguments[0]; window.kvbLive.sendKey('Down').then(done);")
        if status != 403:
            fail("a wrong token was answered %s" % status)
        for name, token in [("Down", ""), ("Down", TOKEN[:-1]), ("Down", TOKEN + "x")]:
            if st.key(name, token) != 403:
                fail("token %r was not refused" % token)
        time.sleep(0.5)
        if open(st.log).read() != log_before:
            fail("a refused key reached the station")
        wait_canvas_equals(drv, st.snapshot(), "after refused keys")
        print("ok: wrong tokens refused with 403, nothing reached the station")

        # The menu item running is shown beside the screen.
        for k in ["Up", "Up", "Up", "Enter"]:  # RESET MOB. -> TEST MODE -> EXIT -> HELP
            if st.key(k) != 200:
                fail("key %s refused" % k)
        st.wait_text("Cannot open 'GSM.HLP' file")
        end = time.time() + 5
        while drv.execute_script("return document.getElementById('procedure').textContent") != "HELP":
            if time.time() > end:
                fail("the page does not show HELP running")
            time.sleep(0.05)
        wait_canvas_equals(drv, st.snapshot(), "with the help's box open")
        print("ok: the page shows the item running")

        # The station restarts on the same port: the page reconnects by itself.
        st.stop()
        end = time.time() + 10
        while drv.execute_script("return window.kvbLive.connected") and time.time() < end:
            time.sleep(0.05)
        st = Station(work, port, control=False)
        st.wait_text("Want to modify configuration")
        time.sleep(0.3)
        wait_canvas_equals(drv, st.snapshot(), "after the station restarted", timeout=15)
        if st.key("Esc") != 403:
            fail("a read-only station took a key")
        print("ok: the page reconnected; a read-only station refuses keys")
    finally:
        if drv:
            drv.quit()
        st.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("1 passed, 0 failed")


if __name__ == "__main__":  # the panel's test takes its helpers
    main()
