#!/usr/bin/env python3
"""fdlink-query --remote-write against receivers that misbehave, on loopback.

A small HTTP receiver of this test's answers each request as scripted: 503 then 200 (sent
after one retry), 429 with Retry-After (sent after that wait), nothing at all (the run ends
within its bound, shortened by FDLINK_PUSH_BOUND_MS, and keeps its request in the spool; so
does an answer that stops half way through its body),
a request held while fdlink-query is killed (the next run sends it again with the same
bytes, oldest first), a receiver that answers slowly (a second try that waits longer),
one request that the receiver never answers in time (after two runs it goes after the
newer ones), a full spool folder (the waiting requests and the run's own, from memory,
are sent all the same; as root, with unshare), and 400 (set aside in a file of its own,
never sent again). Then a URL with a user and password written by hand and a 401 asking for
basic authentication (only the token is sent, the URL printed without them), answers of 200
MB with 200 and 500 (the run's memory stays near a small answer's), and answers that repeat
the credential (printed masked). Two runs at once on a spool of 40 requests take turns: each
request goes once, and both succeed. What is no request of the user's (a symbolic link in
the spool, a spool others may write to) is named, left, and not sent. Last, an HTTPS
receiver whose name only a proxy knows is reached through https_proxy.

    push_receivers_test.py --fdquery FDQUERY --appsetup APPSETUP --devsim DEVSIM

Exit status: 0 passed, 1 failed, 77 skipped (no throwaway keyring to write to).
"""

import argparse
import base64
import http.server
import os
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prometheus_e2e_test import run_check, simulator  # noqa: E402
from receiver import Failed, make_ca, make_server_cert, run  # noqa: E402
from remote_write_e2e_test import Shop  # noqa: E402

SKIPPED = 77
TOKEN = "token-Щ-17"
PASSWORD = "pw-Щ-secret-4711"
BIG = 200 << 20  # bytes of an answer far larger than any message needs


class ScriptedReceiver:
    """Answers the n-th request with script[n] (the last one once they run out): a status
    with headers, then optionally a body and a reason phrase, "hold" (read it and never
    answer), or "gate" (answer 200 once released). A body or a phrase may be a function of
    the request's headers; a body that is a number is that many bytes, made as they are sent.
    A request body in delays (None: any body) waits that many seconds first. Keeps every
    request."""

    def __init__(self, tls=None):
        self.script = [(200, {})]
        self.delays = {}
        self.requests = []  # (time, headers, body)
        self.release = threading.Event()
        self.wake = threading.Event()  # ends the delays
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                outer.requests.append((time.monotonic(), dict(self.headers), body))
                step = outer.script[min(len(outer.requests), len(outer.script)) - 1]
                if step == "hold":
                    outer.release.wait(120)
                    self.close_connection = True
                    return
                if step == "stall":  # the status and headers, then part of the body only
                    self.send_response(500)
                    self.send_header("Content-Length", "100")
                    self.end_headers()
                    self.wfile.write(b"half of it")
                    self.wfile.flush()
                    outer.release.wait(120)
                    self.close_connection = True
                    return
                if step == "gate":
                    outer.release.wait(120)
                    step = (200, {})
                delay = outer.delays.get(body, outer.delays.get(None))
                if delay:
                    outer.wake.wait(delay)
                status, headers, text, phrase = (tuple(step) + (None, None))[:4]
                text = b"scripted answer %d" % status if text is None else text
                text, phrase = (f(self.headers) if callable(f) else f for f in (text, phrase))
                try:
                    self.send_response(status, phrase)
                    for name, value in headers.items():
                        self.send_header(name, value)
                    self.send_header("Content-Length", str(text if isinstance(text, int) else
                                                           len(text)))
                    self.end_headers()
                    if isinstance(text, int):
                        chunk = memoryview(b"x" * (1 << 20))
                        for at in range(0, text, len(chunk)):
                            self.wfile.write(chunk[:text - at])
                    else:
                        self.wfile.write(text)
                except OSError:  # the client went before the end of the answer
                    self.close_connection = True

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def expect(self, script):
        self.script = script
        self.requests.clear()

    def stop(self):
        self.release.set()
        self.wake.set()
        self.server.shutdown()


class ConnectProxy:
    """An HTTP proxy that takes CONNECT to any name and joins it to target, keeping the
    names asked for."""

    def __init__(self, target):
        self.asked = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.target = target
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.tunnel, args=(client,), daemon=True).start()

    def tunnel(self, client):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = client.recv(4096)
            if not chunk:
                return
            head += chunk
        line = head.split(b"\r\n")[0].decode()
        self.asked.append(line)
        upstream = socket.create_connection(self.target)
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        sockets = [client, upstream]
        while True:
            ready, _, _ = select.select(sockets, [], [], 30)
            if not ready:
                break
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (upstream if s is client else client).sendall(data)

    def stop(self):
        self.listener.close()


def start_query(shop, env=None):
    return subprocess.Popen([shop.options.fdquery, "--unattended", "--remote-write", "status"] +
                            shop.ports, env=dict(shop.env, **(env or {})),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def check(options, work, processes):
    _, port = simulator(processes, options.devsim, [], work, "ttygood")
    receiver = ScriptedReceiver()
    shop = Shop(options, work, "shop-r", [port])
    shop.setup(["remote-write", f"http://127.0.0.1:{receiver.port}/api/v1/write",
                "--shop", "shop-r", "--header", "X-Scope-OrgID=shop-r", "--stdin"], TOKEN + "\n")
    try:
        check_retries(shop, receiver)
        check_kill(shop, receiver)
        check_slow(shop, receiver)
        check_stuck(shop, receiver)
        check_full_disk(shop, receiver)
        check_user_info(shop, receiver)
        check_large_answers(shop, receiver)
        check_masked(shop, receiver)
        check_two_runs(shop, receiver)
        check_strangers(shop, receiver)
        # Last before the proxy's, which sends again what it sets aside.
        refused = check_refused(shop, receiver)
    finally:
        receiver.stop()
    check_proxy(options, work, shop, refused)
    check_credential(options, work, port)


def check_retries(shop, receiver):
    # A receiver that stops half way through its answer: the run ends within its bound,
    # keeps its request, and reads nothing of the answer once the attempt was given up (no
    # warning of Qt's on standard error, see Shop.query).
    receiver.expect(["stall"])
    _, _, err = shop.query(4, env={"FDLINK_PUSH_BOUND_MS": "2000"})
    receiver.release.set()
    if "HTTP 500" not in err or len(shop.waiting()) != 1:
        raise Failed(f"a receiver that stops half way through its answer: {err!r}, "
                     f"{shop.waiting()}")
    receiver.release.clear()
    receiver.expect([(200, {})])
    shop.query(0)
    if len(receiver.requests) != 2 or shop.waiting():
        raise Failed(f"after a receiver that stopped half way: {len(receiver.requests)} sent")
    print("a receiver that stops half way through its answer: its request kept and sent next")

    # 503 then 200: sent after one retry, a second later, with the same bytes.
    receiver.expect([(503, {}), (200, {})])
    shop.query(0)
    times = [t for t, _, _ in receiver.requests]
    bodies = {b for _, _, b in receiver.requests}
    if len(times) != 2 or len(bodies) != 1 or times[1] - times[0] < 0.9:
        raise Failed(f"503 then 200: {len(times)} requests, {len(bodies)} bodies, {times}")
    headers = receiver.requests[0][1]
    wanted = {"Content-Encoding": "snappy", "Content-Type": "application/x-protobuf",
              "X-Prometheus-Remote-Write-Version": "0.1.0", "X-Scope-OrgID": "shop-r",
              "Authorization": "Bearer " + TOKEN}
    for name, value in wanted.items():
        got = headers.get(name, "").encode("latin-1").decode("utf-8", "replace")
        if got != value:
            raise Failed(f"the header {name}: {got!r}, not {value!r}")
    if not headers.get("User-Agent", "").startswith("fdquery/"):
        raise Failed(f"User-Agent: {headers.get('User-Agent')!r}")
    print("503 then 200: sent after one retry")

    # 429 with Retry-After: 2 s, then 200.
    receiver.expect([(429, {"Retry-After": "2"}), (200, {})])
    shop.query(0)
    times = [t for t, _, _ in receiver.requests]
    if len(times) != 2 or times[1] - times[0] < 1.9:
        raise Failed(f"429 with Retry-After 2: requests at {times}")
    print(f"429 with Retry-After: retried after {times[1] - times[0]:.1f} s")

    # A receiver that never answers: the run ends within its bound and keeps the request,
    # after a first try of a third of the bound and a second of what is left.
    receiver.expect(["hold"])
    started = time.monotonic()
    _, _, err = shop.query(4, env={"FDLINK_PUSH_BOUND_MS": "2000"})
    took = time.monotonic() - started
    if took > 8 or "no answer within 1 s (2 tries)" not in err or len(shop.waiting()) != 1:
        raise Failed(f"a receiver that never answers: {took:.1f} s, {err!r}, {shop.waiting()}")
    print(f"a receiver that never answers: the run ended after {took:.1f} s, its request kept")


def check_kill(shop, receiver):
    # Killed while the spool's oldest request is on its way: both stay, as they were.
    held = shop.waiting()[0]
    with open(os.path.join(shop.spool, held), "rb") as f:
        held_bytes = f.read()
    receiver.expect(["hold"])
    query = start_query(shop)
    deadline = time.monotonic() + 20
    while not receiver.requests and time.monotonic() < deadline:
        time.sleep(0.02)
    if not receiver.requests:
        raise Failed("the request did not reach the receiver")
    query.send_signal(signal.SIGKILL)
    query.communicate()
    waiting = shop.waiting()
    if receiver.requests[0][2] != held_bytes or len(waiting) != 2 or waiting[0] != held:
        raise Failed(f"after a kill: the spool holds {waiting}")
    kept = []
    for name in waiting:
        with open(os.path.join(shop.spool, name), "rb") as f:
            kept.append(f.read())
    receiver.release.set()
    # The next run sends them again, oldest first, the same bytes, then its own.
    receiver.expect([(200, {})])
    shop.query(0)
    sent = [b for _, _, b in receiver.requests]
    if len(sent) != 3 or sent[:2] != kept or shop.waiting():
        raise Failed(f"after the kill: {len(sent)} sent, the first two as kept: "
                     f"{sent[:2] == kept}, spool {shop.waiting()}")
    receiver.release.clear()
    print("killed while it pushed: the next run sent both again as they were, then its own")


def spooled(shop):
    """The waiting requests' names and bytes, oldest first."""
    kept = []
    for name in shop.waiting():
        with open(os.path.join(shop.spool, name), "rb") as f:
            kept.append((name, f.read()))
    return kept


def check_slow(shop, receiver):
    # Each request answered after 3.5 s, past the first try's limit (a third of the bound):
    # the second try waits longer and is answered, and the next run starts with that.
    env = {"FDLINK_PUSH_BOUND_MS": "9000"}
    receiver.expect([(200, {})])
    receiver.delays = {None: 3.5}
    try:
        shop.query(0, env=env)
        bodies = [b for _, _, b in receiver.requests]
        if len(bodies) != 2 or len(set(bodies)) != 1 or shop.waiting():
            raise Failed(f"a slow receiver: {len(bodies)} tries of {len(set(bodies))} "
                         f"requests, spool {shop.waiting()}")
        receiver.expect([(200, {})])
        shop.query(0, env=env)
        if len(receiver.requests) != 1:
            raise Failed(f"the next run to a slow receiver: {len(receiver.requests)} tries")
    finally:
        receiver.delays = {}
    print("a receiver that answers after 3.5 s: a longer second try, then the next run's first")


def check_stuck(shop, receiver):
    # One request that the receiver never answers in time, the others at once.
    receiver.expect([(503, {})])
    shop.query(4, env={"FDLINK_PUSH_BOUND_MS": "1500"})
    [(name, stuck)] = spooled(shop)
    receiver.delays = {stuck: 60}
    env = {"FDLINK_PUSH_BOUND_MS": "3000"}
    try:
        # Two runs in which it holds back the newer ones; then it goes after them.
        for _ in range(2):
            receiver.expect([(200, {})])
            shop.query(4, env=env)
            if {b for _, _, b in receiver.requests} != {stuck}:
                raise Failed("a newer request went before the stuck one had got no answer "
                             "in two runs")
        receiver.expect([(200, {})])
        _, _, err = shop.query(4, env=env)
        bodies = [b for _, _, b in receiver.requests]
        if len(bodies) != 4 or stuck in bodies[:3] or bodies[3] != stuck or \
                shop.waiting() != [name] or "no answer within" not in err:
            raise Failed(f"the stuck request: {len(bodies)} sent, the last the stuck one: "
                         f"{bodies[-1:] == [stuck]}, spool {shop.waiting()}, {err!r}")
    finally:
        receiver.delays = {}
        receiver.wake.set()
    receiver.expect([(200, {})])
    shop.query(0)
    receiver.wake.clear()
    if shop.waiting():
        raise Failed(f"the stuck request is not sent once it is answered: {shop.waiting()}")
    print("a request never answered in time goes after the newer ones from its third run")


# Runs the rest with folder on a full tmpfs of its own, then lists what it holds.
FULL_DISK = r"""
folder=$1; shift
seed=$(mktemp -d) && cp -a "$folder/." "$seed/" &&
    mount -t tmpfs -o size=64k tmpfs "$folder" && cp -a "$seed/." "$folder/" || exit 125
rm -rf "$seed"
dd if=/dev/zero of="$folder/.fill" bs=4096 2>/dev/null
"$@"
status=$?
rm -f "$folder/.fill"
echo "-- the spool:"
ls -A "$folder"
exit $status
"""


def query_on_a_full_disk(shop, expect, env):
    """A run with the spool's folder full; its standard error, and the spool's files then."""
    done = subprocess.run(["unshare", "-rm", "sh", "-c", FULL_DISK, "sh", shop.spool,
                           shop.options.fdquery, "--unattended", "--remote-write", "status"]
                          + shop.ports, env=dict(shop.env, **env), capture_output=True,
                          text=True, timeout=60)
    print(f"on a full disk: {done.returncode} {done.stderr.strip()}")
    if done.returncode == 125:
        raise Failed(f"no full disk was made: {done.stderr}")
    if done.returncode != expect:
        raise Failed(f"on a full disk: fdlink-query ended {done.returncode}, not {expect}: "
                     f"{done.stdout}{done.stderr}")
    return done.stderr, done.stdout.split("-- the spool:\n")[1].split()


def check_full_disk(shop, receiver):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("a full spool folder: skipped (it needs root and unshare)")
        return
    receiver.expect([(503, {})])
    for _ in range(2):
        shop.query(4, env={"FDLINK_PUSH_BOUND_MS": "1500"})
    kept = spooled(shop)
    # The receiver up: the two waiting, then the run's own from memory.
    receiver.expect([(200, {})])
    err, files = query_on_a_full_disk(shop, 0, {})
    sent = [b for _, _, b in receiver.requests]
    if len(sent) != 3 or sent[:2] != [b for _, b in kept] or sent[2] in sent[:2] or \
            "sent from memory" not in err or any(f.endswith(".req") for f in files):
        raise Failed(f"a full spool folder: {len(sent)} sent, the spool's first: "
                     f"{sent[:2] == [b for _, b in kept]}, {err!r}, then {files}")
    # The receiver down: the waiting ones stay, and the run's own is told lost.
    receiver.expect([(503, {})])
    err, files = query_on_a_full_disk(shop, 4, {"FDLINK_PUSH_BOUND_MS": "1500"})
    if "could neither be kept in the spool" not in err or "lost" not in err or \
            [f for f in files if f.endswith(".req")] != [n for n, _ in kept]:
        raise Failed(f"a full spool folder, the receiver down: {err!r}, then {files}")
    # The namespace's spool went with it; the real one still holds the two.
    receiver.expect([(200, {})])
    shop.query(0)
    if shop.waiting():
        raise Failed(f"the spool is not sent after the full disk: {shop.waiting()}")
    print("a full spool folder: the waiting requests and the run's own sent all the same")


def check_refused(shop, receiver):
    # 400: refused for good, set aside, named, and never sent again.
    receiver.expect([(400, {}), (200, {})])
    _, _, err = shop.query(4)
    aside = [f for f in os.listdir(shop.spool) if f.endswith(".refused")]
    if len(aside) != 1 or aside[0] not in err or "HTTP 400" not in err or shop.waiting():
        raise Failed(f"refused for good: {err!r}, aside {aside}")
    with open(os.path.join(shop.spool, aside[0]), "rb") as f:
        if f.read() != receiver.requests[0][2]:
            raise Failed("what is set aside is not the request refused")
    shop.query(0)
    if len(receiver.requests) != 2:
        raise Failed(f"a request refused for good was sent again: {len(receiver.requests)}")
    print("400: set aside in", aside[0], "and not sent again")
    return receiver.requests[0][2]


def set_url(shop, url):
    """The receiver's URL written into the settings file by hand, as a person may."""
    path = os.path.join(shop.env["XDG_CONFIG_HOME"], "fdlink", "app.ini")
    with open(path) as f:
        lines = f.read().splitlines()
    with open(path, "w") as f:
        f.write("".join((f"Url={url}" if line.startswith("Url=") else line) + "\n"
                        for line in lines))


def send_spool(shop, receiver):
    receiver.expect([(200, {})])
    shop.query(0)
    if shop.waiting():
        raise Failed(f"the spool was not sent: {shop.waiting()}")


def check_user_info(shop, receiver):
    # A receiver that asks for basic authentication gets no other credential than the
    # configured token: the 401 stands.
    receiver.expect([(401, {"WWW-Authenticate": 'Basic realm="fdlink"'})])
    _, _, err = shop.query(4)
    sent = [h.get("Authorization", "").encode("latin-1").decode("utf-8", "replace")
            for _, h, _ in receiver.requests]
    if sent != ["Bearer " + TOKEN] or "HTTP 401" not in err:
        raise Failed(f"a 401 asking for basic authentication: sent {sent}, printed {err!r}")
    # A URL with a user and password in it, written into the settings by hand: refused
    # before anything is sent, and neither printed.
    set_url(shop, f"http://url-user:url-password@127.0.0.1:{receiver.port}/api/v1/write")
    receiver.expect([(200, {})])
    _, _, err = shop.query(3)
    if receiver.requests or "url-" in err:
        raise Failed(f"a URL with a user and password: {len(receiver.requests)} sent, "
                     f"printed {err!r}")
    set_url(shop, f"http://127.0.0.1:{receiver.port}/api/v1/write")
    send_spool(shop, receiver)
    print("a 401 asking for basic authentication stood; a URL with a user and password was "
          "refused, neither printed")


def peak_run(shop, env=None):
    """A run: its exit status, standard error and peak resident memory in bytes."""
    with tempfile.TemporaryFile("w+") as err:
        query = subprocess.Popen([shop.options.fdquery, "--unattended", "--remote-write",
                                  "status"] + shop.ports, env=dict(shop.env, **(env or {})),
                                 stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(query.pid, 0)
        query.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        return query.returncode, err.read(), usage.ru_maxrss * 1024


def check_large_answers(shop, receiver):
    # An answer of 200 MB, with 200 and with 500 (tried twice): only the start of it is
    # kept, for the message, so the run's memory stays far below the answer's size. The
    # bound is half the answer: what Qt's network thread reads ahead before the reply is
    # aborted depends on the machine's load (and, under AddressSanitizer, freed memory is
    # held for a while), while an answer kept whole adds all of it.
    receiver.expect([(200, {})])
    _, _, small = peak_run(shop)
    for status, expect, shown in ((200, 0, ""), (500, 4, "HTTP 500 Internal Server Error: xxx")):
        receiver.expect([(status, {}, BIG)])
        code, err, peak = peak_run(shop, {"FDLINK_PUSH_BOUND_MS": "2500"})
        if code != expect or shown not in err or peak > small + BIG // 2:
            raise Failed(f"an answer of {BIG >> 20} MB with {status}: exit {code}, peak "
                         f"{peak >> 20} MB (a small answer's {small >> 20} MB), {err[:400]!r}")
        print(f"an answer of {BIG >> 20} MB with {status}: peak {peak >> 20} MB "
              f"(a small answer's {small >> 20} MB), {len(receiver.requests)} requests")
    send_spool(shop, receiver)


def check_masked(shop, receiver):
    # A receiver whose answer repeats the credential: what the run prints shows it in none
    # of its forms, and the rest of the answer as it was.
    shop.setup(["remote-write", f"http://127.0.0.1:{receiver.port}/api/v1/write", "--shop",
                "shop-r", "--user", "shop-r", "--header", "X-Scope-OrgID=shop-r", "--stdin"],
               PASSWORD + "\n")
    basic = base64.b64encode(f"shop-r:{PASSWORD}".encode()).decode()
    quoted = urllib.parse.quote(PASSWORD)

    def echo(headers):
        return (f"Authorization: {headers['Authorization']}; X-Scope-OrgID: "
                f"{headers['X-Scope-OrgID']}; password ").encode("latin-1") + PASSWORD.encode()

    location = f"http://loc-user:loc-pass@127.0.0.1:9/write?key={quoted}&auth={basic}"
    cases = [
        ("the request's headers echoed", (400, {}, echo),
         "Authorization: [hidden]; X-Scope-OrgID: shop-r; password [hidden]"),
        ("the password percent-encoded", (400, {}, f"no key {quoted} here".encode()),
         "no key [hidden] here"),
        ("the password at the text's cut", (400, {}, b"x" * 295 + PASSWORD.encode()),
         "x" * 295 + "[h"),
        ("the Authorization in the reason phrase",
         (400, {}, b"", lambda headers: "echo " + headers["Authorization"]),
         "HTTP 400 echo [hidden]"),
        ("a redirect to it", (307, {"Location": location}),
         "redirected to http://127.0.0.1:9/write?key=[hidden]&auth=[hidden],"),
    ]
    for name, step, shown in cases:
        receiver.expect([step])
        _, _, err = shop.query(4)
        leaked = [f for f in (PASSWORD, PASSWORD[:4], quoted, basic, "loc-") if f in err]
        if leaked or shown not in err:
            raise Failed(f"{name}: {leaked} printed, {shown!r} not in {err!r}")
    send_spool(shop, receiver)
    print("an answer that repeats the credential: it is printed masked")
def wait_until(done, what, seconds=20):
    deadline = time.monotonic() + seconds
    while not done():
        if time.monotonic() > deadline:
            raise Failed(f"{what} did not happen within {seconds} s")
        time.sleep(0.02)


def check_two_runs(shop, receiver):
    # 40 requests waiting, then a second run while the first sends them (its first request
    # held at the receiver): the second waits its turn, then sends its own. Each request
    # goes once and neither run fails.
    kept = []
    for i in range(40):
        path = os.path.join(shop.spool, f"20000101T000000.000Z-1-{i:06d}.req")
        with open(path, "wb") as f:
            f.write(b"waiting request %d" % i)
        os.chmod(path, 0o600)
        kept.append(b"waiting request %d" % i)
    receiver.expect(["gate", (200, {})])
    first = start_query(shop)
    wait_until(lambda: receiver.requests, "the first run's first request")
    second = start_query(shop)
    # The second run's own request is kept (beside the first's), or it sends at once.
    wait_until(lambda: len(receiver.requests) > 1 or
               len([f for f in shop.waiting() if not f.startswith("20000101T")]) == 2,
               "the second run's start")
    time.sleep(0.3)  # time for the second to send, if it did not wait its turn
    receiver.release.set()
    ends = [p.communicate(timeout=90) + (p.returncode,) for p in (first, second)]
    receiver.release.clear()
    sent = [b for _, _, b in receiver.requests]
    twice = sorted({b for b in sent if sent.count(b) > 1})
    if [code for _, _, code in ends] != [0, 0] or twice or len(sent) != 42 or \
            any(b not in sent for b in kept) or shop.waiting():
        raise Failed(f"two runs at once: ended {[(c, e.strip()) for _, e, c in ends]}, "
                     f"{len(sent)} sent, {len(twice)} of them twice, spool {shop.waiting()}")
    print("two runs at once: took turns, each of the 42 requests sent once, both ended 0")


def check_strangers(shop, receiver):
    # A symbolic link named as a request: named, left, and what it leads to never sent.
    planted = os.path.join(os.path.dirname(shop.spool), "planted")
    with open(planted, "wb") as f:
        f.write(b"planted")
    link = os.path.join(shop.spool, "20000101T000000.000Z-1-000099.req")
    os.symlink(planted, link)
    receiver.expect([(200, {})])
    _, _, err = shop.query(4)
    sent = [b for _, _, b in receiver.requests]
    if not os.path.islink(link) or f"{link}: it is a symbolic link" not in err or \
            b"planted" in sent or len(sent) != 1 or "refused" in err:
        raise Failed(f"a symbolic link in the spool: {err!r}, {len(sent)} sent")
    os.remove(link)
    print("a symbolic link in the spool: named and left, not sent")

    # A spool that others may write to: nothing written to it or sent from it.
    os.chmod(shop.spool, 0o777)
    receiver.expect([(200, {})])
    try:
        _, _, err = shop.query(4)
    finally:
        os.chmod(shop.spool, 0o700)
    if receiver.requests or shop.waiting() or shop.spool not in err or \
            "other users may write to it (mode 0777)" not in err:
        raise Failed(f"a spool others may write to: {err!r}, {len(receiver.requests)} sent")
    print("a spool others may write to: refused, nothing sent")


def check_proxy(options, work, shop, refused):
    # The receiver's name is known only to the proxy: the push can only go through it. Its
    # settings are new, so the request set aside under the earlier ones goes again, first.
    folder = os.path.join(work, "tls")
    os.mkdir(folder)
    ca, ca_key = make_ca(folder, "proxy-test-ca")
    tls = make_server_cert(folder, ca, ca_key, hosts=("receiver.fdlink.test",))
    receiver = ScriptedReceiver(tls=tls)
    proxy = ConnectProxy(("127.0.0.1", receiver.port))
    try:
        shop.setup(["remote-write", f"https://receiver.fdlink.test:{receiver.port}/api/v1/write",
                    "--shop", "shop-r", "--ca", ca, "--stdin"], TOKEN + "\n")
        env = {"https_proxy": f"http://127.0.0.1:{proxy.port}", "no_proxy": ""}
        _, _, err = shop.query(0, env=env)
        sent = [b for _, _, b in receiver.requests]
        if len(sent) != 2 or not proxy.asked or "receiver.fdlink.test" not in proxy.asked[0]:
            raise Failed(f"through the proxy: {len(sent)} requests, asked {proxy.asked}")
        aside = [f for f in os.listdir(shop.spool) if f.endswith(".refused")]
        if sent[0] != refused or aside or "1 request set aside under the earlier ones goes again" not in err:
            raise Failed(f"the request set aside is not sent again under new settings: "
                         f"{sent[0] == refused}, {aside}, {err!r}")
        shop.query(0, env=env)
        if len(receiver.requests) != 3:
            raise Failed(f"sent again more than once: {len(receiver.requests)} requests")
        print("through https_proxy:", proxy.asked[0], "and the set-aside request sent again")
    finally:
        proxy.stop()
        receiver.stop()


def check_credential(options, work, port):
    # Receiver A's token, then receiver B's with a secret header, the set-up ended as by a
    # kill after each of its steps: A's token never goes to B, and a run that finds the
    # change half done is refused, saying what to do.
    a, b = ScriptedReceiver(), ScriptedReceiver()
    shop = Shop(options, work, "shop-c", [port])
    try:
        for step in ("pushCredential", "pushSettings"):
            shop.setup(["remote-write", f"http://127.0.0.1:{a.port}/api/v1/write",
                        "--shop", "shop-c", "--stdin"], "TOKEN-FOR-A\n")
            killed = run([options.appsetup, "remote-write",
                          f"http://127.0.0.1:{b.port}/api/v1/write", "--shop", "shop-c",
                          "--secret-header", "X-Api-Key", "--stdin"], check=False,
                         env=dict(shop.env, FDLINK_SETUP_STOP_AFTER=step),
                         input="TOKEN-FOR-B\nkey-for-B\n")
            if killed.returncode != 137:
                raise Failed(f"stopped after {step}: {killed.returncode} {killed.stderr}")
            a.expect([(200, {})])
            b.expect([(200, {})])
            done = run([options.fdquery, "--unattended", "--remote-write", "status", port],
                       check=False, env=shop.env)
            sent = [h for _, h, _ in a.requests + b.requests]
            if any(h.get("Authorization") == "Bearer TOKEN-FOR-A" for _, h, _ in b.requests):
                raise Failed(f"stopped after {step}: A's token went to B")
            if step == "pushCredential":
                if done.returncode != 3 or sent or \
                        "fdlink-setup remote-write again" not in done.stderr:
                    raise Failed(f"half done: {done.returncode} {done.stderr!r}, {len(sent)} sent")
            else:
                wanted = {"Authorization": "Bearer TOKEN-FOR-B", "X-Api-Key": "key-for-B"}
                if done.returncode != 0 or len(b.requests) != 1 or a.requests or \
                        any(b.requests[0][1].get(k) != v for k, v in wanted.items()):
                    raise Failed(f"done: {done.returncode} {done.stderr!r}, {sent}")
            print(f"stopped after {step}: ended {done.returncode}, {len(sent)} sent")

        # The credential file of the version before, the secret's bytes alone, still serves.
        with open(os.path.join(shop.env["XDG_CONFIG_HOME"], "fdlink", "remote-write.secret"),
                  "w") as f:
            f.write("OLD-TOKEN")
        b.expect([(200, {})])
        shop.query(0)
        if [h.get("Authorization") for _, h, _ in b.requests] != ["Bearer OLD-TOKEN"]:
            raise Failed(f"the older file: {[h for _, h, _ in b.requests]}")
        print("the credential file of the version before is sent as it was")
    finally:
        a.stop()
        b.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--fdquery", "--appsetup", "--devsim"):
        parser.add_argument(name, required=True)
    options = parser.parse_args()
    if not os.environ.get("FDLINK_TEST_KEYRING"):
        print("SKIPPED: run it under scripts/with-keyring.sh (it writes to the credential store)")
        return SKIPPED
    return run_check(check, options, "fdlink-receivers.")


if __name__ == "__main__":
    sys.exit(main())
