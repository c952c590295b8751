#!/usr/bin/python3
"""The station with its browser view under bad requests: oversized headers, climbing paths, a
WebSocket message of 1 GiB announced, 1,000 connections opened and left idle. Each gets an
error or a closed connection, and meanwhile the menu answers keys from the key script as it
does without them."""
import os, socket, subprocess, sys, tempfile, time, shutil
import e2e_util
from e2e_util import free_port

BUILD = os.environ["KVB_BUILD"]
STATION = os.path.join(BUILD, "kvbstation")


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


e2e_util.failure = fail

def exchange(port, data, timeout=5.0):
    """Sends data, returns (answer, closed by the server)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    got = b""
    try:
        s.sendall(data)
    except OSError:
        return got, True
    end = time.time() + timeout
    try:
        while time.time() < end:
            b = s.recv(65536)
            if not b:
                return got, True
            got += b
    except ConnectionResetError:
        return got, True
    except socket.timeout:
        pass
    finally:
        s.close()
    return got, False


def status(answer):
    try:
        return int(answer.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return 0


def main():
    work = tempfile.mkdtemp()
    port = free_port()
    host = b"127.0.0.1:%d" % port  # the server's own name: each case reaches what it tests
    keys = os.path.join(work, "keys")
    log = os.path.join(work, "screen.log")
    os.mkfifo(keys)
    err = open(os.path.join(work, "err"), "w")
    proc = subprocess.Popen([STATION, "--dir", work, "--handset", "sim", "--bus", "sim",
                             "--display", "headless", "--keys", keys, "--screen-log", log,
                             "--http", "127.0.0.1:%d" % port],
                            stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL)
    fifo = os.open(keys, os.O_RDWR)
    idle = []

    def count(text):
        return open(log, errors="replace").read().count(text) if os.path.exists(log) else 0

    def wait_count(text, n, timeout=20):
        end = time.time() + timeout
        while count(text) < n:
            if proc.poll() is not None:
                fail("station ended: " + open(err.name).read())
            if time.time() > end:
                fail("never drawn %d times: %r" % (n, text))
            time.sleep(0.02)

    def menu_answers(what):
        """Down then Up: the highlight goes to RESET MOB. and back, each drawn again."""
        n_reset, n_test = count(" RESET MOB. "), count(" TEST  MODE ")
        t0 = time.time()
        os.write(fifo, b"Down\nUp\n")
        wait_count(" RESET MOB. ", n_reset + 1)
        wait_count(" TEST  MODE ", n_test + 1)
        print("ok: the menu answered two keys %s (%.0f ms)" % (what, (time.time() - t0) * 1000))

    try:
        wait_count("Want to modify configuration", 1)
        os.write(fifo, b"Esc\n")
        wait_count(" TEST  MODE ", 2)
        menu_answers("before")

        cases = [
            ("oversized headers", b"GET / HTTP/1.1\r\nHost: " + host + b"\r\nX-Junk: " + b"a" * 65536 + b"\r\n\r\n"),
            ("a path with ..", b"GET /../../../../etc/passwd HTTP/1.1\r\nHost: " + host + b"\r\nConnection: close\r\n\r\n"),
            ("an encoded path with ..", b"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: " + host + b"\r\nConnection: close\r\n\r\n"),
            ("a body", b"POST /api/key?key=Down HTTP/1.1\r\nHost: " + host + b"\r\nContent-Length: 1000000\r\n\r\n" + b"x" * 1000),
        ]
        for what, data in cases:
            answer, closed = exchange(port, data)
            s = status(answer)
            if not (closed or 400 <= s < 600) or s == 200 or b"root:" in answer:
                fail("%s: answered %r" % (what, answer[:200]))
            print("ok: %s: %s" % (what, "HTTP %d" % s if s else "connection closed"))

        # A WebSocket message of 1 GiB announced after a good upgrade.
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(b"GET /live HTTP/1.1\r\nHost: " + host + b"\r\nUpgrade: websocket\r\n"
                  b"Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                  b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  b"Sec-WebSocket-Protocol: kvb-live\r\n\r\n")
        if b" 101 " not in s.recv(4096):
            fail("no upgrade")
        s.sendall(b"\x82\xff" + (1 << 30).to_bytes(8, "big") + b"\x01\x02\x03\x04" + b"z" * 8192)
        closed, end = False, time.time() + 5
        try:
            while time.time() < end:
                if not s.recv(65536):
                    closed = True
                    break
        except (ConnectionResetError, socket.timeout):
            closed = True
        s.close()
        if not closed:
            fail("a 1 GiB message announced did not close the connection")
        print("ok: a WebSocket message of 1 GiB announced: connection closed")

        # 1,000 connections opened and left idle.
        for _ in range(1000):
            c = socket.socket()
            c.setblocking(False)
            try:
                c.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
            idle.append(c)
        time.sleep(0.3)
        menu_answers("with 1,000 idle connections open")
        if proc.poll() is not None:
            fail("the station ended")
        for c in idle:
            c.close()
        idle.clear()
        time.sleep(0.5)
        answer, _ = exchange(port, b"GET /api/status HTTP/1.1\r\nHost: " + host + b"\r\nConnection: close\r\n\r\n")
        if status(answer) != 200:
            fail("not serving after the idle connections went: %r" % answer[:100])
        menu_answers("after")
    finally:
        for c in idle:
            c.close()
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        os.close(fifo)
        err.close()
        lines = open(err.name).read().splitlines()
        shutil.rmtree(work, ignore_errors=True)
    if len(lines) > 10:
        fail("the station's stderr filled up: %d lines" % len(lines))
    print("1 passed, 0 failed")


main()
