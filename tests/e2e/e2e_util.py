"""What the browser and server scripts of tests/e2e share: a free loopback port, a psql query,
waiting for a condition with a way out, a UTC stamp as the records write it. A script whose
failure has more to say (its browser's log) sets `failure` to its own."""
import socket, subprocess, sys, time


def _fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


failure = _fail


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def psql(conninfo, sql):
    r = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", conninfo,
                        "-c", sql], capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        failure("psql: " + r.stderr)
    return r.stdout.strip()


def wait(cond, what, timeout=60):
    """cond() until it gives something true (returned); `what` names it when it never does."""
    end = time.time() + timeout
    while time.time() < end:
        v = cond()
        if v:
            return v
        time.sleep(0.1)
    failure("never: " + what)


def stamp(t):
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (t.microsecond // 1000)


def browser(work, window_size=None):
    """A headless Chromium under selenium, its profile in the test's own folder `work`."""
    import os, shutil, tempfile
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    opts = webdriver.ChromeOptions()
    opts.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for a in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
              "--user-data-dir=" + tempfile.mkdtemp(dir=work)]:
        opts.add_argument(a)
    if window_size:
        opts.add_argument("--window-size=" + window_size)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver), options=opts)
