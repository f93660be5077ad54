#!/usr/bin/env python3
"""The receiver's front (packaging/front/: nginx with front.js) before a real Prometheus.

Starts Debian's prometheus on loopback, without TLS or authentication of its own, with its
remote-write receiver and the package's console pages, from the whole prometheus.yml of
docs/monitoring.md (its paths, ports and intervals the test's; promtool check config
passes it), the rules (60 times shorter in time) and the front's enrolled shops' scrape
among it, and Debian's nginx in front of it,
from the shipped site template (fdlink-front.conf) with only its paths, ports and
certificate set, behind TLS (a throwaway CA), with the shops' table written by the shipped
fdlink-front-shops and an administrator in an htpasswd file (htpasswd -B). Shops set up
with the built fdlink-setup push with the built fdlink-query, and the test sends requests
of its own. Checked:
- a shop's push (HTTP basic, and a bearer token) is taken, and an administrator reads its
  samples, with their instance, through the front's query API;
- the front serves its table's shops (names escaped, each once; a shop in rotation once, a
  shop removed not at all), Prometheus scrapes them, FdlinkShopSilent names the two that
  never pushed and not the two that push, and the console pages list them;
- a shop's credential reads nothing: the query API, the console page, the alerts API and
  the UI refuse it, as they refuse no credential, while the administrator reads each;
- a shop pushing as another (its own credential, another --shop) is refused with 403 and
  nothing of its run reaches Prometheus, nor the good series of a request with one bad
  one; a series without job="fdlink", without a name of fdlink's, or with instance twice,
  is refused;
- an unknown credential, another shop's name as the user, and a credential rotated away
  are refused; both credentials of a shop in rotation are taken;
- requests whose instance comes out of each kind of snappy element (copies with 1-, 2- and
  4-byte offsets, overlapping ones, literals with their length after the tag) are judged by
  the labels they hold, the refusal quoting them as they are; bodies that are not snappy,
  snappy of garbage, a huge claimed length and other hostile bytes get 400 naming what is
  wrong, random bytes are refused, one over 4 MiB gets 413, and nginx stays up and answers;
- before a receiver of the test's own: the body reaches it byte for byte without the shop's
  credential, and its status, text, Date and Retry-After reach the shop, its Date alone;
  nothing of a refused request reaches it; when it is down the shop is told 503 in a line.

    front_e2e_test.py --fdquery FDQUERY --appsetup APPSETUP --devsim DEVSIM --front DIR
        --consoles DIR --rules FILE --monitoring-doc FILE [--prometheus PATH] [--nginx PATH]
        [--promtool PATH] [--js-module PATH]

Exit status: 0 passed, 1 failed, 77 skipped (no throwaway keyring to write to).
"""

import argparse
import base64
import http.client
import http.server
import json
import os
import random
import re
import shutil
import signal
import ssl
import struct
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prometheus_e2e_test import run_check, simulator, wait_for  # noqa: E402
from receiver import Failed, free_port, make_ca, make_server_cert, run  # noqa: E402
from remote_write_e2e_test import Shop, scaled_rules  # noqa: E402

SKIPPED = 77
ADMIN = ("admin", "admin-pass-Ж")
# Each shop's credentials: long random-looking texts, as the tool wants.
SHOP_A = "shop-a-pass-Ж-0123456789"  # HTTP basic, user shop-a
SHOP_B_OLD = "shop-b-token-old-0123456789"  # bearer
SHOP_B_NEW = "shop-b-token-new-9876543210"
UNKNOWN = "nobody-token-0123456789abc"
# Enrolled shops that never push.
SILENT = {"shop-c": "shop-c-token-never-used-0123", 'shop "q" \\ d': "shop-q-token-never-used-4567"}


# --- what the test sends: protobuf and snappy of its own ----------------------------------

def varint(n):
    out = bytearray()
    while True:
        byte, n = n & 0x7F, n >> 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def field(number, data):
    return varint(number << 3 | 2) + varint(len(data)) + data


def series(labels, value=1.0, at_ms=None):
    """A TimeSeries: labels as [(name, value)], one sample."""
    at_ms = int(time.time() * 1000) if at_ms is None else at_ms
    sample = b"\x09" + struct.pack("<d", value) + b"\x10" + varint(at_ms)
    return b"".join(field(1, field(1, n.encode()) + field(2, v.encode()))
                    for n, v in labels) + field(2, sample)


def write_request(*many):
    return b"".join(field(1, s) for s in many)


def literal(chunk):
    n = len(chunk) - 1
    if n < 60:
        return bytes([n << 2]) + chunk
    if n < 0x100:
        return bytes([60 << 2, n]) + chunk
    return bytes([61 << 2]) + struct.pack("<H", n) + chunk


def snappy_literals(raw):
    """raw as a snappy block of literals alone, 60 bytes each."""
    return varint(len(raw)) + b"".join(literal(raw[i:i + 60]) for i in range(0, len(raw), 60))


def snappy_block(raw, copies=("copy1", "copy2", "copy4"), longest_literal=60):
    """raw as a snappy block made greedily of copies of the kinds given, in turn (a copy
    with a 1-, 2- or 4-byte offset; one whose offset is below its length repeats), and
    literals of at most longest_literal bytes (over 60: the length in 1 or 2 bytes after
    the tag). Returns the block and the kinds of element it used."""
    out, kinds, pending, i, turn = [varint(len(raw))], set(), b"", 0, 0

    def flush():
        nonlocal pending
        if pending:
            kinds.add("literal" if len(pending) <= 60 else
                      "literal+1" if len(pending) <= 0x100 else "literal+2")
            out.append(literal(pending))
            pending = b""

    while i < len(raw):
        best, where = 0, 0
        for j in range(max(0, i - 2000) if copies else i, i):
            n = 0
            while i + n < len(raw) and n < 64 and raw[j + n] == raw[i + n]:
                n += 1
            if n > best:
                best, where = n, j
        if best < 4:
            pending += raw[i:i + 1]
            i += 1
            if len(pending) == longest_literal:
                flush()
            continue
        flush()
        offset, kind = i - where, copies[turn % len(copies)]
        turn += 1
        if kind == "copy1" and offset < 2048:
            n = min(best, 11)
            out.append(bytes([1 | (n - 4) << 2 | (offset >> 8) << 5, offset & 0xFF]))
        elif kind in ("copy1", "copy2"):
            kind, n = "copy2", best
            out.append(bytes([2 | (n - 1) << 2]) + struct.pack("<H", offset))
        else:
            n = best
            out.append(bytes([3 | (n - 1) << 2]) + struct.pack("<I", offset))
        kinds.add(kind)
        if offset < n:
            kinds.add("overlapping")
        i += n
    flush()
    return b"".join(out), kinds


# --- the programs -------------------------------------------------------------------------

def children(pid):
    """The process ids whose parent is pid."""
    found = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                found.add(int(entry))
    return found


def render_site(template, values):
    """The site template with each directive named in values set: each must be there once,
    or, for a list of values, as many times as the list is long, set in turn."""
    text = template
    for directive, value in values.items():
        values_in_turn = list(value) if isinstance(value, list) else [value]
        turn = iter(values_in_turn)
        text, n = re.subn(rf"^([ \t]*){re.escape(directive)}[ \t][^;\n]*;",
                          lambda m: f"{m.group(1)}{directive} {next(turn, None)};", text,
                          flags=re.M)
        if n != len(values_in_turn):
            raise Failed(f"the site template has {n} lines of {directive}, not "
                         f"{len(values_in_turn)}")
    return text


def documented_config(doc, replace):
    """The whole prometheus.yml of docs/monitoring.md (the indented block that begins with
    its first line), each text of replace replaced: each must be there."""
    first = "# /etc/prometheus/prometheus.yml"
    lines = open(doc, encoding="utf-8").read().split("\n")
    starts = [i for i, line in enumerate(lines) if line.startswith("    " + first)]
    if len(starts) != 1:
        raise Failed(f"{doc} has {len(starts)} blocks beginning {first!r}, not 1")
    block = []
    for line in lines[starts[0]:]:
        if line and not line.startswith("    "):
            break
        block.append(line[4:])
    text = "\n".join(block).strip() + "\n"
    for old, new in replace.items():
        if old not in text:
            raise Failed(f"the prometheus.yml of {doc} has no {old!r}")
        text = text.replace(old, new)
    return text


class Front:
    """nginx from the shipped site template, in folder, before the upstream on loopback."""

    def __init__(self, options, folder, upstream_port, ca, ca_key, processes,
                 enrolled_port=None):
        self.options = options
        self.folder = folder
        self.processes = processes
        os.makedirs(os.path.join(folder, "temp"), exist_ok=True)
        cert_folder = os.path.join(folder, "cert")
        os.mkdir(cert_folder)
        self.ca = ca
        self.cert, key = make_server_cert(cert_folder, ca, ca_key, chain=True)
        self.port = free_port()
        self.enrolled_port = enrolled_port or free_port()
        self.url = f"https://127.0.0.1:{self.port}"
        self.write_url = self.url + "/api/v1/write"
        self.table = os.path.join(folder, "shops.json")
        self.admins = os.path.join(folder, "admins.htpasswd")
        self.error_log = os.path.join(folder, "error.log")
        run(["htpasswd", "-ciB", "-C", "4", self.admins, ADMIN[0]], input=ADMIN[1])
        with open(os.path.join(options.front, "fdlink-front.conf")) as f:
            site = render_site(f.read(), {
                "js_import": "fdlink from " + os.path.join(options.front, "front.js"),
                "js_preload_object": "shops from " + self.table,
                "server": f"127.0.0.1:{upstream_port}",
                "listen": [f"127.0.0.1:{self.port} ssl", f"127.0.0.1:{self.enrolled_port}"],
                "ssl_certificate": self.cert,
                "ssl_certificate_key": key,
                "access_log": [os.path.join(folder, "access.log") + " fdlink_front", "off"],
                "auth_basic_user_file": self.admins,
            })
        with open(os.path.join(folder, "site.conf"), "w") as f:
            f.write(site)
        temp = os.path.join(folder, "temp")
        self.conf = os.path.join(folder, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(f"load_module {options.js_module};\n"
                    # Its files are in the test's folder, which root's workers can read.
                    + ("user root;\n" if os.geteuid() == 0 else "")
                    + f"pid {folder}/nginx.pid;\nerror_log {self.error_log} info;\n"
                    "worker_processes 2;\nevents { worker_connections 256; }\nhttp {\n"
                    + "".join(f"    {kind}_temp_path {temp}/{kind};\n" for kind in
                              ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
                    + f"    include {folder}/site.conf;\n}}\n")
        self.context = ssl.create_default_context(cafile=ca)
        self.process = None

    def shops(self, *args, stdin=""):
        return run([self.options.python, os.path.join(self.options.front, "fdlink-front-shops"),
                    "--table", self.table] + list(args), input=stdin)

    def start(self):
        self.process = self.processes.start(
            [self.options.nginx, "-p", self.folder, "-c", self.conf, "-e", self.error_log,
             "-g", "daemon off;"], open(os.path.join(self.folder, "nginx.out"), "w"))
        wait_for("nginx to answer", lambda: self.alive() and self.request("GET", "/")[0] == 401)

    def alive(self):
        if self.process.poll() is not None:
            raise Failed(f"nginx ended ({self.process.returncode}): {self.log_tail()}")
        return True

    def log_tail(self):
        with open(self.error_log, errors="replace") as f:
            return f.read()[-1500:]

    def reload(self):
        """Reloads nginx (the table with it) and waits until every old worker is gone."""
        old = children(self.process.pid)
        self.process.send_signal(signal.SIGHUP)
        wait_for("nginx's new workers", lambda: self.alive() and (
            lambda now: now and not now & old)(children(self.process.pid)))

    def request(self, method, path, body=None, auth=None, headers=None):
        """(status, text, [(header, value)]) of one request on a new connection."""
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=15,
                                                 context=self.context)
        try:
            sent = dict(headers or {})
            if isinstance(auth, tuple):
                pair = f"{auth[0]}:{auth[1]}".encode()
                sent["Authorization"] = "Basic " + base64.b64encode(pair).decode()
            elif auth:
                sent["Authorization"] = ("Bearer " + auth).encode()
            if body is not None:
                sent.setdefault("Content-Encoding", "snappy")
                sent.setdefault("Content-Type", "application/x-protobuf")
                sent.setdefault("X-Prometheus-Remote-Write-Version", "0.1.0")
            connection.request(method, path, body=body,
                           headers={k: v.encode() if isinstance(v, str) else v
                                    for k, v in sent.items()})
            response = connection.getresponse()
            return (response.status, response.read().decode(errors="replace"),
                    response.getheaders())
        finally:
            connection.close()

    def push(self, body, auth):
        return self.request("POST", "/api/v1/write", body, auth)

    def query(self, expr):
        """The instant vector of expr read by the administrator: [(labels, value)]; a range
        selector gives [(labels, [(timestamp, value)])]."""
        status, text, _ = self.request("GET", "/api/v1/query?" + urllib.parse.urlencode(
            {"query": expr}), auth=ADMIN)
        if status != 200:
            raise Failed(f"the administrator's query {expr}: {status} {text}")
        data = json.loads(text)["data"]
        if data["resultType"] == "matrix":
            return [(r["metric"], [(float(t), float(v)) for t, v in r["values"]])
                    for r in data["result"]]
        return [(r["metric"], float(r["value"][1])) for r in data["result"]]

    def check_up(self):
        """nginx answers, and no worker threw or died."""
        self.alive()
        status, _, _ = self.request("GET", "/")
        if status != 401:
            raise Failed(f"nginx after the hostile bodies: GET / is {status}")
        log = open(self.error_log, errors="replace").read()
        for sign in ("js exception", "exited on signal", "[alert]", "[emerg]"):
            if sign in log:
                raise Failed(f"nginx's error log has {sign!r}: {self.log_tail()}")


def start_prometheus(options, work, processes, enrolled_port):
    """Prometheus with the whole prometheus.yml of docs/monitoring.md, its paths and ports
    the test's, and its intervals a second; checked by promtool check config first."""
    port = free_port()
    folder = os.path.join(work, "prometheus")
    libraries = os.path.join(folder, "console_libraries")
    os.makedirs(libraries)
    config = os.path.join(folder, "prometheus.yml")
    # The rules 60 times shorter in time, as the push's end-to-end test has them: the
    # receiver judges no shop silent for its first 10 minutes, 10 s here.
    rules = os.path.join(folder, "fdlink-alerts.yml")
    with open(options.rules) as source, open(rules, "w") as f:
        f.write(scaled_rules(source.read()))
    with open(config, "w") as f:
        f.write(documented_config(options.monitoring_doc, {
            "scrape_interval: 1m": "scrape_interval: 1s",
            "evaluation_interval: 1m": "evaluation_interval: 1s",
            "/usr/share/fdlink/prometheus/fdlink-alerts.yml": rules,
            "127.0.0.1:9093": f"127.0.0.1:{free_port()}",
            "127.0.0.1:9090": f"127.0.0.1:{port}",
            "127.0.0.1:9190": f"127.0.0.1:{enrolled_port}",
        }))
    checked = run([options.promtool, "check", "config", config], check=False)
    if checked.returncode != 0:
        raise Failed(f"promtool check config on the documented prometheus.yml: "
                     f"{checked.stdout}{checked.stderr}")
    process = processes.start(
        [options.prometheus, "--config.file=" + config,
         "--storage.tsdb.path=" + os.path.join(folder, "tsdb"),
         f"--web.listen-address=127.0.0.1:{port}", "--web.enable-remote-write-receiver",
         "--web.console.templates=" + options.consoles, "--web.console.libraries=" + libraries],
        open(os.path.join(work, "prometheus.log"), "w"))

    def ready():
        if process.poll() is not None:
            raise Failed(f"prometheus ended ({process.returncode})")
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        try:
            connection.request("GET", "/-/ready")
            return connection.getresponse().status == 200
        finally:
            connection.close()

    wait_for("prometheus to be ready", ready)
    return port


def set_push(shop, front, name, credential, user=None):
    """fdlink-setup remote-write as docs/monitoring.md says: to the front, with its CA."""
    shop.setup(["remote-write", front.write_url, "--shop", name, "--ca", front.ca]
               + (["--user", user] if user else []) + ["--stdin"], credential + "\n")


# --- the checks ---------------------------------------------------------------------------

def check(options, work, processes):
    ca, ca_key = make_ca(work, "test-ca")
    enrolled_port = free_port()
    prometheus_port = start_prometheus(options, work, processes, enrolled_port)
    front = Front(options, os.path.join(work, "front"), prometheus_port, ca, ca_key, processes,
                  enrolled_port)
    front.shops("add", "shop-a", stdin=SHOP_A + "\n")
    front.shops("add", "shop-b", stdin=SHOP_B_OLD + "\n")
    # Enrolled, never pushing: one set up but never run, one whose name needs escaping.
    for shop, credential in SILENT.items():
        front.shops("add", shop, stdin=credential + "\n")
    front.start()

    _, port_a = simulator(processes, options.devsim, [], work, "ttya")
    _, port_b = simulator(processes, options.devsim, [], work, "ttyb")
    shop_a = Shop(options, work, "shop-a", [port_a])
    shop_b = Shop(options, work, "shop-b", [port_b])
    set_push(shop_a, front, "shop-a", SHOP_A, user="shop-a")
    set_push(shop_b, front, "shop-b", SHOP_B_OLD)

    check_pushes(front, shop_a, shop_b, port_a, port_b)
    check_enrolled(front)
    check_reading(front)
    check_other_shop(options, work, front, port_a)
    check_labels(front)
    check_credentials(front, shop_b)
    check_decoder(front)
    check_passing_on(options, work, ca, ca_key, processes)


def check_pushes(front, shop_a, shop_b, port_a, port_b):
    shop_a.query(0)
    shop_b.query(0)
    up = {(m.get("instance"), m.get("port"), m.get("job")): v
          for m, v in front.query("fdlink_device_up")}
    if up != {("shop-a", port_a, "fdlink"): 1, ("shop-b", port_b, "fdlink"): 1}:
        raise Failed(f"the administrator reads fdlink_device_up as {up}")
    log = open(os.path.join(front.folder, "access.log")).read()
    if not re.search(r" shop-a shop-a .*POST /api/v1/write.* 204 ", log) or \
            not re.search(r" shop-b - .*POST /api/v1/write.* 204 ", log):
        raise Failed(f"the access log does not name each shop's push: {log}")
    print("both shops' pushes are taken, basic and bearer, and read by the administrator")


def enrolled_text(front):
    connection = http.client.HTTPConnection("127.0.0.1", front.enrolled_port, timeout=15)
    try:
        connection.request("GET", "/metrics")
        response = connection.getresponse()
        return response.status, response.read().decode()
    finally:
        connection.close()


def enrolled_names(front):
    status, text = enrolled_text(front)
    if status != 200:
        raise Failed(f"the enrolled shops: {status} {text}")
    return re.findall(r'^fdlink_shop_enrolled\{instance="((?:[^"\\]|\\.)*)"\} 1$', text, re.M)


def check_enrolled(front):
    # The front serves its table's shops, escaped, each once and sorted.
    want = sorted(["shop-a", "shop-b"] + list(SILENT))
    escaped = [s.replace("\\", "\\\\").replace('"', '\\"') for s in want]
    if enrolled_names(front) != escaped:
        raise Failed(f"the front serves the enrolled shops as {enrolled_text(front)}")
    # Prometheus scrapes them under each shop's name, and FdlinkShopSilent names the two
    # that never pushed, not the two that did.
    wait_for("the enrolled shops in Prometheus", lambda: sorted(
        m["instance"] for m, _ in front.query("fdlink_shop_enrolled")) == want)
    silent = sorted(SILENT)
    wait_for("FdlinkShopSilent for the shops that never pushed", lambda: sorted(
        m["instance"] for m, _ in front.query('ALERTS{alertname="FdlinkShopSilent"}')) == silent)
    # The console pages list them.
    status, page, _ = front.request("GET", "/consoles/fdlink-enrolled.html", auth=ADMIN)
    if status != 200 or "Pushed nothing in the last day" not in page:
        raise Failed(f"the enrolled shops' page: {status} {page[:500]}")
    quiet, _, pushing = page.partition('<h2 id="pushing">')
    for shop in silent:
        shown = shop.replace("&", "&amp;").replace('"', "&#34;").replace("<", "&lt;")
        if f"<td>{shown}</td>" not in quiet or shown in pushing:
            raise Failed(f"the enrolled shops' page does not list {shop} as silent: {page}")
    if any(s not in pushing or s in quiet for s in ("shop-a", "shop-b")):
        raise Failed(f"the enrolled shops' page does not list shop-a and shop-b as pushing: {page}")
    status, page, _ = front.request("GET", "/consoles/fdlink.html", auth=ADMIN)
    if status != 200 or "2 enrolled shops pushed nothing in the last day" not in page:
        raise Failed(f"the fleet's page does not tell of the silent shops: {status} {page[:800]}")
    # That server serves /metrics alone.
    connection = http.client.HTTPConnection("127.0.0.1", front.enrolled_port, timeout=15)
    try:
        connection.request("GET", "/api/v1/query?query=up")
        status = connection.getresponse().status
    finally:
        connection.close()
    if status != 404:
        raise Failed(f"the enrolled shops' server passes a query on: {status}")
    print("the enrolled shops are scraped, and the two that never pushed are alerted and listed")


def check_reading(front):
    reads = ["/api/v1/query?query=" + urllib.parse.quote("count by(instance)(fdlink_device_up)"),
             "/consoles/fdlink.html", "/api/v1/alerts", "/classic/graph",
             "/api/v1/series?match[]=up",
             "/fdlink-front/write"]
    for path in reads:
        for who, auth in [("shop-a (basic)", ("shop-a", SHOP_A)), ("shop-b (bearer)", SHOP_B_OLD),
                          ("shop-a's password as a bearer token", SHOP_A), ("no one", None)]:
            status, text, _ = front.request("GET", path, auth=auth)
            if status not in (401, 403) and not (path.startswith("/fdlink-front")
                                                 and status == 404):
                raise Failed(f"{who} reads {path}: {status} {text[:200]}")
            if "fdlink_device_up" in text or "shop-a" in text:
                raise Failed(f"{who} was told something at {path}: {text[:200]}")
        status, text, _ = front.request("GET", path, auth=ADMIN)
        if path.startswith("/fdlink-front"):
            if status != 404:
                raise Failed(f"the internal location is reached from outside: {status}")
        elif status != 200:
            raise Failed(f"the administrator reads {path}: {status} {text[:200]}")
    status, text, _ = front.request("GET", reads[0], auth=ADMIN)
    if "shop-a" not in text or "shop-b" not in text:
        raise Failed(f"the administrator's query does not show the shops: {text}")
    # Nor may the administrator push, nor anyone without a credential.
    body = snappy_literals(write_request(series(
        [("__name__", "fdlink_check"), ("instance", "shop-a"), ("job", "fdlink")])))
    for who, auth in [("the administrator", ADMIN), ("no one", None)]:
        status, text, _ = front.push(body, auth)
        if status != 401:
            raise Failed(f"{who} pushes: {status} {text}")
    print("a shop's credential reads nothing; the administrator reads everything")


def check_other_shop(options, work, front, port_a):
    # A PC with shop-a's credential that says it is shop-b.
    thief = Shop(options, work, "thief", [port_a])
    set_push(thief, front, "shop-b", SHOP_A, user="shop-a")
    before, after, err = thief.query(4)
    if "HTTP 403" not in err or 'instance="shop-b"' not in err or "shop-a" not in err:
        raise Failed(f"a push as another shop is told {err!r}")
    stamps = [t for _, samples in front.query("fdlink_query_timestamp_seconds[1h]")
              for t, _ in samples if before - 0.001 <= t <= after]
    if stamps:
        raise Failed(f"the refused run reached Prometheus: samples at {stamps}")
    # One good series before a bad one: none of them.
    body = snappy_literals(write_request(
        series([("__name__", "fdlink_first_of_two"), ("instance", "shop-a"), ("job", "fdlink")]),
        series([("__name__", "fdlink_second_of_two"), ("instance", "shop-b"),
                ("job", "fdlink")])))
    status, text, _ = front.push(body, ("shop-a", SHOP_A))
    if status != 403 or not text.startswith("series 2 (fdlink_second_of_two) has instance"):
        raise Failed(f"a request with one series of another shop: {status} {text!r}")
    if front.query("fdlink_first_of_two") or front.query("fdlink_second_of_two"):
        raise Failed("a series of a refused request reached Prometheus")
    print("a push as another shop is refused with 403 and nothing of it is stored")


def check_labels(front):
    good = [("__name__", "fdlink_x"), ("instance", "shop-a"), ("job", "fdlink")]
    cases = [  # labels, status, the text's beginning
        (good, 204, ""),
        ([("__name__", "fdlink_x"), ("job", "fdlink")], 403, "series 1 (fdlink_x) has no instance"),
        ([("__name__", "fdlink_x"), ("instance", ""), ("job", "fdlink")], 403,
         'series 1 (fdlink_x) has instance=""'),
        ([("__name__", "fdlink_x"), ("instance", "shop-a2"), ("job", "fdlink")], 403,
         'series 1 (fdlink_x) has instance="shop-a2"'),
        ([("__name__", "fdlink_x"), ("instance", "shop-a")], 403, "series 1 (fdlink_x) has no job"),
        ([("__name__", "fdlink_x"), ("instance", "shop-a"), ("job", "node")], 403,
         'series 1 (fdlink_x) has job="node"'),
        ([("__name__", "up"), ("instance", "shop-a"), ("job", "fdlink")], 403,
         'series 1 (up) is named "up"'),
        ([("instance", "shop-a"), ("job", "fdlink")], 403, "series 1 has no name"),
        ([("__name__", "fdlink_x"), ("instance", "shop-a"), ("instance", "shop-b"),
          ("job", "fdlink")], 403, "series 1 has the label instance twice"),
        ([("__name__", "fdlink_x"), ("instance", "shop-b"), ("instance", "shop-a"),
          ("job", "fdlink")], 403, "series 1 has the label instance twice"),
    ]
    for labels, status, begins in cases:
        got, text, _ = front.push(snappy_literals(write_request(series(labels))),
                                  ("shop-a", SHOP_A))
        if got != status or not text.startswith(begins):
            raise Failed(f"{labels}: {got} {text!r}, not {status} {begins!r}...")
    # Protobuf's other fields are passed by: samples, unknown fields of each message.
    unknown = b"\x78\x05" + b"\x75\x00\x00\x00\x00"
    body = write_request(series(good) + unknown) + unknown
    got, text, _ = front.push(snappy_literals(body), ("shop-a", SHOP_A))
    if got != 204:
        raise Failed(f"a request with fields it need not know: {got} {text!r}")
    print("each series must carry the shop's instance, job fdlink and a name of fdlink's")


def check_credentials(front, shop_b):
    body = lambda: snappy_literals(write_request(series(  # noqa: E731
        [("__name__", "fdlink_check"), ("instance", "shop-b"), ("job", "fdlink")])))
    cases = [  # who, Authorization, status
        ("shop-b's token", SHOP_B_OLD, 204),
        ("shop-b's token as basic with its name", ("shop-b", SHOP_B_OLD), 204),
        ("an unknown token", UNKNOWN, 401),
        ("shop-b's token with shop-a's name", ("shop-a", SHOP_B_OLD), 401),
        ("shop-b's token with no name", ("", SHOP_B_OLD), 401),
        ("shop-b's token cut short", SHOP_B_OLD[:-1], 401),
        ("shop-b's token and more", SHOP_B_OLD + "x", 401),
        ("another scheme", None, 401),
    ]
    for who, auth, status in cases:
        headers = {"Authorization": "Digest " + SHOP_B_OLD} if who == "another scheme" else None
        got, text, answer_headers = front.request("POST", "/api/v1/write", body(), auth, headers)
        if got != status:
            raise Failed(f"{who}: {got} {text!r}, not {status}")
        if status == 401 and ("WWW-Authenticate", 'Basic realm="fdlink push"') not in \
                answer_headers:
            raise Failed(f"{who}: a 401 without its WWW-Authenticate: {answer_headers}")

    # An unknown credential through fdlink-query.
    set_push(shop_b, front, "shop-b", UNKNOWN)
    _, _, err = shop_b.query(4)
    if "HTTP 401" not in err:
        raise Failed(f"an unknown credential: {err!r}")
    shop_b.setup(["remote-write", "off"])
    shutil.rmtree(shop_b.spool, ignore_errors=True)

    # Rotation: the new credential beside the old, then the old removed.
    front.shops("add", "shop-b", stdin=SHOP_B_NEW + "\n")
    front.reload()
    for token in (SHOP_B_OLD, SHOP_B_NEW):
        set_push(shop_b, front, "shop-b", token)
        before, after, err = shop_b.query(0)
        if err:
            raise Failed(f"a credential in rotation: {err!r}")
    listed = front.shops("list").stdout.splitlines()
    if listed != sorted(["shop-a", "shop-b"] + list(SILENT)):
        raise Failed(f"list: {listed}")
    if enrolled_names(front).count("shop-b") != 1:
        raise Failed(f"shop-b in rotation is not enrolled once: {enrolled_text(front)}")
    front.shops("remove", "shop-b", "--credential", stdin=SHOP_B_OLD + "\n")
    front.reload()
    set_push(shop_b, front, "shop-b", SHOP_B_OLD)
    _, _, err = shop_b.query(4)
    if "HTTP 401" not in err:
        raise Failed(f"the credential rotated away: {err!r}")
    shutil.rmtree(shop_b.spool, ignore_errors=True)
    set_push(shop_b, front, "shop-b", SHOP_B_NEW)
    shop_b.query(0)
    # The shop withdrawn whole.
    front.shops("remove", "shop-b")
    front.reload()
    if "shop-b" in enrolled_names(front):
        raise Failed(f"shop-b removed is still enrolled: {enrolled_text(front)}")
    _, _, err = shop_b.query(4)
    if "HTTP 401" not in err:
        raise Failed(f"a shop removed: {err!r}")
    print("unknown, misnamed and rotated-away credentials are refused; both in rotation taken")


def check_decoder(front):
    auth = ("shop-a", SHOP_A)
    # The front's verdict on the instance it decoded, and the values it quotes, through
    # every kind of snappy element: copies of each kind from the name and of themselves
    # (overlapping), and literals long enough for their length in 1 and 2 bytes.
    element_cases = [  # the copies, the longest literal, the kinds the block must use
        (("copy1",), 60, {"copy1", "overlapping", "literal"}),
        (("copy2",), 60, {"copy2", "overlapping"}),
        (("copy4",), 60, {"copy4", "overlapping"}),
        ((), 256, {"literal+1"}),
        ((), 1 << 16, {"literal+2"}),
    ]
    note = ("note", "".join(chr(0x410 + n % 32) + str(n) for n in range(80)))
    for copies, longest, kinds in element_cases:
        for shop, status in [("shop-b-0123456789", 403), ("shop-a", 204)]:
            name = "fdlink_" + shop + "_total"
            instance = shop if status == 204 else shop + "-" + "ab" * 20 + "Ж" * 6
            raw = write_request(series([("__name__", name), ("instance", instance),
                                        ("job", "fdlink"), note]))
            block, used = snappy_block(raw, copies, longest)
            if not kinds <= used:
                raise Failed(f"the test's own block uses {used}, not all of {kinds}")
            want = "" if status == 204 else (
                f'series 1 ({name}) has instance="{instance}": this credential pushes only '
                'instance="shop-a"\n')
            got, text, _ = front.push(block, auth)
            if (got, text) != (status, want):
                raise Failed(f"{sorted(used)}, {instance}: {got} {text!r}, not {status} {want!r}")
    labels = [("__name__", "fdlink_decoder_check"), ("instance", "shop-a"), ("job", "fdlink"),
              note, ("port", "a" * 70 + "/dev/ttyUSB0" * 5)]
    raw = write_request(series(labels, 42.5), series(labels[:3] + [("port", "x")], 7.0))
    block, _ = snappy_block(raw)
    status, text, _ = front.push(block, auth)
    got = {m.get("port"): (m, v) for m, v in front.query("fdlink_decoder_check")}
    if status != 204 or got != {labels[4][1]: (dict(labels), 42.5),
                                "x": (dict(labels[:3] + [("port", "x")]), 7.0)}:
        raise Failed(f"a request of every kind of element: {status} {text!r}, stored {got}")

    # A body over nginx's default limit of 1 MiB, whole to Prometheus.
    many = write_request(*(series(labels[:3] + [("n", str(n)), ("note", "x" * 600)])
                           for n in range(3000)))
    status, text, _ = front.push(snappy_literals(many), auth)
    if status != 204 or len(many) < 2 << 20:
        raise Failed(f"a body of {len(many)} bytes: {status} {text[:300]!r}")

    good = snappy_literals(raw)
    cases = [  # what, body, status, the text's end
        ("no body", b"", 400, "the body is empty"),
        ("not snappy", b"hello, receiver", 400, "a copy reaches before the start"),
        ("a short text", b"hi", 400, "it claims 104 bytes uncompressed, more than its 1 bytes"),
        ("protobuf, not compressed", raw, 400, ""),
        ("a huge claimed length", b"\xff\xff\xff\xff\x0f" + good[2:], 400,
         "it claims 4294967295 bytes uncompressed, over the limit of 8388608"),
        ("a claim one past the limit", varint((8 << 20) + 1) + literal(b"x"), 400,
         "it claims 8388609 bytes uncompressed, over the limit of 8388608"),
        ("a claim at the limit", varint(8 << 20) + literal(b"x"), 400,
         "it claims 8388608 bytes uncompressed, more than its 2 bytes of snappy can hold"),
        ("a length past 32 bits", b"\xff\xff\xff\xff\x7f" + good[2:], 400,
         "it does not begin with a snappy length"),
        ("a varint that never ends", b"\xff" * 20, 400, "it does not begin with a snappy length"),
        ("a claim short of the data", varint(3) + literal(b"abcdef"), 400,
         "it holds more than the 3 bytes it claims"),
        ("a claim beyond the data", varint(9) + literal(b"abcdef"), 400,
         "it holds 6 bytes, not the 9 it claims"),
        ("a literal past the end", varint(10) + bytes([9 << 2]) + b"abc", 400,
         "a literal runs past the end"),
        ("a literal's length past the end", varint(1) + bytes([63 << 2, 1]), 400,
         "a literal's length runs past the end"),
        ("a copy before the start", varint(8) + literal(b"abcd") + b"\x01\x05", 400,
         "a copy reaches before the start"),
        ("a copy at offset 0", varint(8) + literal(b"abcd") + b"\x02\x00\x00", 400,
         "a copy reaches before the start"),
        ("a copy past the end", varint(8) + literal(b"abcd") + b"\x03\x01", 400,
         "a copy runs past the end"),
        ("a copy past the claim", varint(8) + literal(b"abcd") + bytes([2 | 9 << 2, 4, 0]), 400,
         "it holds more than the 8 bytes it claims"),
        ("snappy of garbage", snappy_literals(b"\xff\xfe\xfd\xfc garbage"), 400,
         "a field of wire type 7, which a WriteRequest does not have"),
        ("a series cut short", snappy_literals(raw[:-3]), 400, "runs past the end"),
        ("a series whose length is huge", snappy_literals(b"\x0a\xff\xff\xff\xff\xff\xff\xff\x7f"),
         400, "a varint is too large"),
        ("a field numbered 0", snappy_literals(b"\x02\x00"), 400, "a field numbered 0"),
        ("a group", snappy_literals(b"\x13\x14"), 400, "a field of wire type 3"),
        ("a series as a number", snappy_literals(b"\x08\x01"), 400,
         "a time series is not a message"),
        ("a label's name as a number", snappy_literals(field(1, field(1, b"\x08\x01"))), 400,
         "a label's name or value is not a string"),
        ("a label's value as a number", snappy_literals(field(1, field(1, b"\x0a\x03job\x10\x01"))),
         400, "a label's name or value is not a string"),
        ("a name longer than its label", snappy_literals(field(1, field(1, b"\x0a\x05ab")
                                                                 + b"\x12\x03xyz")),
         400, "a field's length runs past the end"),
        ("over 4 MiB", os.urandom(4 * 1024 * 1024 + 1), 413, None),
    ]
    for what, body, status, ends in cases:
        got, text, _ = front.push(body, auth)
        if got != status or (ends is not None and not (
                text.startswith("not a remote-write request: ") and ends in text)):
            raise Failed(f"{what}: {got} {text!r}, not {status} ...{ends!r}")
    # Random bytes, as snappy and as protobuf: refused (or, should they make a request of
    # unknown fields alone, passed on), never an error of the front's.
    rng = random.Random(7)
    for n in range(200):
        junk = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300)))
        for body in (junk, snappy_literals(junk), varint(len(raw)) + junk):
            got, text, _ = front.push(body, auth)
            if got not in (204, 400, 403):
                raise Failed(f"random bytes {body.hex()}: {got} {text!r}")
    front.check_up()
    status, text, _ = front.push(good, auth)
    if status != 204:
        raise Failed(f"a good request after the hostile ones: {status} {text!r}")
    print("every kind of snappy element is decoded; hostile bodies get 400 and nginx stays up")


class Stub:
    """An upstream of the test's own in Prometheus' place: keeps each request it is sent and
    answers with reply (status, text, headers)."""

    def __init__(self):
        stub = self
        self.requests = []
        self.reply = (204, "", [])

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                stub.requests.append((self.path, dict(self.headers), body))
                status, text, headers = stub.reply
                data = text.encode()
                self.send_response_only(status)
                for name, value in headers:
                    self.send_header(name, value)
                # No connection kept: once stopped, it answers nothing.
                self.send_header("Connection", "close")
                self.close_connection = True
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def check_passing_on(options, work, ca, ca_key, processes):
    stub = Stub()
    front = Front(options, os.path.join(work, "front-stub"), stub.port, ca, ca_key, processes)
    front.shops("add", "shop-a", stdin=SHOP_A + "\n")
    front.start()
    try:
        body = snappy_literals(write_request(series(
            [("__name__", "fdlink_x"), ("instance", "shop-a"), ("job", "fdlink")])))
        date = "Mon, 01 Jan 2001 00:00:00 GMT"
        stub.reply = (429, "too many samples for this tenant\n",
                      [("Date", date), ("Retry-After", "7"), ("Content-Type", "text/plain")])
        status, text, headers = front.request("POST", "/api/v1/write", body, ("shop-a", SHOP_A),
                                              {"X-Scope-OrgID": "fleet"})
        dates = [v for n, v in headers if n.lower() == "date"]
        if (status, text) != (429, "too many samples for this tenant\n") or dates != [date] or \
                ("Retry-After", "7") not in headers:
            raise Failed(f"the receiver's answer reaches the shop as {status} {text!r} {headers}")
        if len(stub.requests) != 1:
            raise Failed(f"the receiver got {len(stub.requests)} requests, not 1")
        path, sent, got = stub.requests[0]
        if path != "/api/v1/write" or got != body:
            raise Failed(f"the receiver got {path} with {got!r}, not the body sent")
        for name, value in [("Content-Encoding", "snappy"), ("X-Scope-OrgID", "fleet"),
                            ("X-Prometheus-Remote-Write-Version", "0.1.0")]:
            if sent.get(name) != value:
                raise Failed(f"the receiver got {name}: {sent.get(name)!r}, not {value!r}")
        if "Authorization" in sent:
            raise Failed(f"the shop's credential reached the receiver: {sent['Authorization']}")
        # Refused requests: nothing reaches the receiver.
        for auth, data in [(("shop-a", SHOP_A), b"hello"), (UNKNOWN, body),
                           (("shop-a", SHOP_A), snappy_literals(write_request(series(
                               [("__name__", "fdlink_x"), ("instance", "shop-b"),
                                ("job", "fdlink")]))))]:
            front.push(data, auth)
        if len(stub.requests) != 1:
            raise Failed(f"a refused request reached the receiver: {stub.requests[1:]}")
    finally:
        stub.stop()
    status, text, _ = front.push(body, ("shop-a", SHOP_A))
    if (status, text) != (503, "the receiver behind this front is not answering\n"):
        raise Failed(f"the receiver down: {status} {text!r}")
    front.check_up()
    print("the body reaches the receiver as sent, and its answer and Date the shop")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--fdquery", "--appsetup", "--devsim", "--front", "--consoles", "--rules",
                 "--monitoring-doc"):
        parser.add_argument(name, required=True)
    parser.add_argument("--prometheus", default="prometheus")
    parser.add_argument("--nginx", default="nginx")
    parser.add_argument("--promtool", default="promtool")
    parser.add_argument("--js-module", default="/usr/lib/nginx/modules/ngx_http_js_module.so")
    options = parser.parse_args()
    options.python = sys.executable
    if not os.environ.get("FDLINK_TEST_KEYRING"):
        print("SKIPPED: run it under scripts/with-keyring.sh (it writes to the credential store)")
        return SKIPPED
    for name in ("prometheus", "nginx", "promtool"):
        found = shutil.which(getattr(options, name))
        if not found:
            print(f"{getattr(options, name)} is missing: scripts/deps.sh installs it",
                  file=sys.stderr)
            return 1
        setattr(options, name, found)
    if not os.path.exists(options.js_module):
        print(f"{options.js_module} is missing: scripts/deps.sh installs libnginx-mod-http-js",
              file=sys.stderr)
        return 1
    return run_check(check, options, "fdlink-front.",
                     ("prometheus.log", "front/error.log", "front-stub/error.log"))


if __name__ == "__main__":
    sys.exit(main())
