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
