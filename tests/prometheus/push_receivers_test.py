#!/usr/bin/env python3
"""fdlink-query --remote-write against receivers that misbehave, on loopback.

A small HTTP receiver of this test's answers each request as scripted: 503 then 200 (sent
after one retry), 429 with Retry-After (sent after that wait), nothing at all (the run ends
within its bound, shortened by FDLINK_PUSH_BOUND_MS, and keeps its request in the spool; so
does an answer that stops half way through its body), a request held while fdlink-query is
killed (the next run sends it again with the same bytes, oldest first), and 400 (set aside in a file of its own, never sent again). Last, an
HTTPS receiver whose name only a proxy knows is reached through https_proxy.

    push_receivers_test.py --fdquery FDQUERY --appsetup APPSETUP --devsim DEVSIM

Exit status: 0 passed, 1 failed, 77 skipped (no throwaway keyring to write to).
"""

import argparse
import http.server
import os
import select
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prometheus_e2e_test import run_check, simulator  # noqa: E402
from receiver import Failed, make_ca, make_server_cert  # noqa: E402
from remote_write_e2e_test import Shop  # noqa: E402

SKIPPED = 77
TOKEN = "token-Щ-17"


class ScriptedReceiver:
    """Answers the n-th request with script[n] (the last one once they run out): a status
    with headers, or "hold" (read it and never answer). Keeps every request."""

    def __init__(self, tls=None):
        self.script = [(200, {})]
        self.requests = []  # (time, headers, body)
        self.release = threading.Event()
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
                status, headers = step
                text = b"scripted answer %d" % status
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(text)))
                self.end_headers()
                self.wfile.write(text)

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
        check_refused(shop, receiver)
    finally:
        receiver.stop()
    check_proxy(options, work, shop)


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

    # A receiver that never answers: the run ends within its bound and keeps the request.
    receiver.expect(["hold"])
    started = time.monotonic()
    _, _, err = shop.query(4, env={"FDLINK_PUSH_BOUND_MS": "2000"})
    took = time.monotonic() - started
    if took > 8 or "no answer within 2 s" not in err or len(shop.waiting()) != 1:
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


def check_proxy(options, work, shop):
    # The receiver's name is known only to the proxy: the push can only go through it.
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
        shop.query(0, env=env)
        if len(receiver.requests) != 1 or not proxy.asked or \
                "receiver.fdlink.test" not in proxy.asked[0]:
            raise Failed(f"through the proxy: {len(receiver.requests)} requests, asked "
                         f"{proxy.asked}")
        print("through https_proxy:", proxy.asked[0])
    finally:
        proxy.stop()
        receiver.stop()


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
