"""A real Prometheus remote-write receiver for the push tests, on loopback: Debian's
prometheus with --web.enable-remote-write-receiver behind TLS, with a throwaway CA made by
openssl, and basic authentication (a bcrypt hash from htpasswd), started by the test and
stopped at its end; and the query API, asked with the same credentials and CA.

Shared by tests/prometheus/remote_write_e2e_test.py and the Windows test that pushes from
fdlink-query.exe under Wine (tests/windows/push_wine_test.py), and the fleet benchmark.
"""
import base64
import json
import os
import re
import socket
import ssl
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

WAIT_SECONDS = 30


class Failed(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# A warning of Qt's as it reaches standard error: "QIODevice::read (QNetworkReplyHttpImpl):
# device not open", "QStandardPaths: ...", "qt.network.ssl: ...". The programs' own lines
# start with their name.
QT_WARNING = re.compile(r"^(?:Q[A-Za-z]+(?:::~?\w+)*(?: \([^)]*\))?: |qt\.[\w.]+: ).*$", re.M)


def no_qt_warning(program, stderr):
    """Fails when a program's standard error holds a warning of Qt's: each is a fault of
    the program (a device read after it was closed, a call made twice)."""
    found = QT_WARNING.findall(stderr)
    if found:
        raise Failed(f"{program} wrote Qt's warnings to standard error: {found}")


def run(args, check=True, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, timeout=60, **kwargs)
    if check and done.returncode != 0:
        raise Failed(f"{' '.join(args)}: {done.returncode} {done.stderr}")
    return done


def make_ca(folder, name):
    """A throwaway CA in folder: NAME.crt and NAME.key."""
    key, crt = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".crt")
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-keyout", key, "-out", crt, "-days", "2", "-subj", "/CN=" + name,
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    return crt, key


def make_server_cert(folder, ca_crt, ca_key, hosts=("127.0.0.1", "localhost"), chain=False):
    """A server certificate for hosts, signed by the CA: server.crt and server.key; with
    chain, server.crt holds the CA's certificate after its own, for the server to send."""
    key, csr, crt = (os.path.join(folder, "server." + e) for e in ("key", "csr", "crt"))
    run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", key, "-out", csr, "-subj", "/CN=" + hosts[0]])
    ext = os.path.join(folder, "server.ext")
    names = ",".join(("IP:" if h[0].isdigit() else "DNS:") + h for h in hosts)
    with open(ext, "w") as f:
        f.write(f"subjectAltName={names}\nextendedKeyUsage=serverAuth\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
         "-CAcreateserial", "-out", crt, "-days", "2", "-extfile", ext])
    if chain:
        with open(crt, "a") as f, open(ca_crt) as ca:
            f.write(ca.read())
    return crt, key


def bcrypt_hash(password):
    done = run(["htpasswd", "-nbB", "-C", "4", "x", password])
    return done.stdout.strip().split(":", 1)[1]


class Receiver:
    """Prometheus with its remote-write receiver behind TLS and basic auth, in folder."""

    def __init__(self, prometheus, folder, users, log, rules=(), alertmanager=None,
                 consoles=None, evaluation="1s", ooo_window="1d", chain=False, flags=()):
        self.prometheus = prometheus
        self.folder = folder
        self.log = log
        self.port = free_port()
        self.url = f"https://127.0.0.1:{self.port}"
        self.write_url = self.url + "/api/v1/write"
        self.ca, ca_key = make_ca(folder, "test-ca")
        self.cert, self.key = make_server_cert(folder, self.ca, ca_key, chain=chain)
        self.users = dict(users)
        self.reader = next(iter(self.users.items()))
        web = os.path.join(folder, "web.yml")
        with open(web, "w") as f:
            f.write(f"tls_server_config:\n  cert_file: {self.cert}\n  key_file: {self.key}\n"
                    "basic_auth_users:\n")
            for user, password in self.users.items():
                f.write(f"  {user}: '{bcrypt_hash(password)}'\n")
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as f:
            f.write(f"global:\n  evaluation_interval: {evaluation}\n")
            # Samples older than the head, as a spool sends after the line was down.
            f.write(f"storage:\n  tsdb:\n    out_of_order_time_window: {ooo_window}\n")
            if rules:
                f.write("rule_files:\n" + "".join(f"  - {r}\n" for r in rules))
            if alertmanager:
                f.write("alerting:\n  alertmanagers:\n    - static_configs:\n"
                        f"        - targets: ['{alertmanager}']\n")
        self.args = [prometheus, "--config.file=" + config,
                     "--storage.tsdb.path=" + os.path.join(folder, "tsdb"),
                     f"--web.listen-address=127.0.0.1:{self.port}",
                     "--web.enable-remote-write-receiver", "--web.config.file=" + web]
        self.args += list(flags)
        if consoles:
            libraries = os.path.join(folder, "console_libraries")
            os.makedirs(libraries, exist_ok=True)
            self.args += ["--web.console.templates=" + consoles,
                          "--web.console.libraries=" + libraries]
        self.process = None
        self.context = ssl.create_default_context(cafile=self.ca)

    def start(self):
        self.process = subprocess.Popen(self.args, stdout=self.log, stderr=subprocess.STDOUT)
        self.wait_for("the receiver to be ready", lambda: self.get("/-/ready"))

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def get(self, path, params=None):
        url = self.url + path + ("?" + urllib.parse.urlencode(params) if params else "")
        request = urllib.request.Request(url)
        user, password = self.reader
        token = base64.b64encode(f"{user}:{password}".encode()).decode()
        request.add_header("Authorization", "Basic " + token)
        with urllib.request.urlopen(request, timeout=10, context=self.context) as response:
            return response.read()

    def query(self, expr):
        """The instant vector of expr: [(labels, value)]; a range selector gives each
        series' samples as [(labels, [(timestamp, value)])]."""
        body = json.loads(self.get("/api/v1/query", {"query": expr}))
        if body.get("status") != "success":
            raise Failed(f"{expr}: {body}")
        data = body["data"]
        if data["resultType"] == "matrix":
            return [(r["metric"], [(float(t), float(v)) for t, v in r["values"]])
                    for r in data["result"]]
        return [(r["metric"], float(r["value"][1])) for r in data["result"]]

    def wait_for(self, what, check, seconds=WAIT_SECONDS):
        """Polls check() until it returns a true value; fails with what after seconds."""
        deadline = time.monotonic() + seconds
        last = None
        while time.monotonic() < deadline:
            if self.process is not None and self.process.poll() is not None:
                raise Failed(f"{what}: prometheus ended ({self.process.returncode})")
            try:
                last = check()
                if last:
                    return last
            except (OSError, ValueError, urllib.error.URLError) as error:
                last = error
            time.sleep(0.2)
        raise Failed(f"{what}: still {last!r} after {seconds} s")
