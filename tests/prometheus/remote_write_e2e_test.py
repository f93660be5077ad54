#!/usr/bin/env python3
"""fdlink-query --remote-write into a real Prometheus receiver, and on to a person.

Starts Debian's prometheus with its remote-write receiver behind TLS (a throwaway CA) and
basic authentication, evaluating the package's alerting rules and sending to a real
prometheus-alertmanager, configured as the package's example
(packaging/prometheus/alertmanager.yml, its web hooks pointed at a receiver of this
test's), with the console template of the package. Time runs 60 times faster for the
alerts: every duration of the rules, of the example's notifications and of the receiver's
flags that docs/monitoring.md gives is a second for each of its minutes, and the shops'
timers run every 5 seconds. Two shops are set up
as docs/monitoring.md says (fdlink-setup init, passwd add, unattended on, remote-write);
the first has a device that answers, one that is silent and one set to another server.

Then, each as fdlink-query --unattended --remote-write runs them:
- the query API returns each value with its shop's instance and its port;
- a wrong password is told (HTTP 401) and the run kept in the spool; an unknown CA is
  refused, never fallen back from, and kept too;
- the receiver stopped for two runs and started again, then a mistyped path (404) for
  three runs and mended: the next run sends all of them, each at its own time (a range
  query);
- the silent device's alert reaches the web hook through Alertmanager, with its shop and
  port, and the watchdog the dead man's switch;
- the receiver down for 8 minutes: no alert is resolved, and each keeps the time it began;
  down for 21.5 minutes: no shop is told stale while their timers send what they kept;
- a shop that stops pushing: its device alerts go on until its stale alert fires;
- the console page, in headless Chromium, colours and orders its rows by the firing
  alerts (critical red at the top, then warning amber, then none), shows how long the
  silent device's alert has fired, and links to a silence whose matchers find that alert
  in the real Alertmanager.

    remote_write_e2e_test.py --fdquery FDQUERY --appsetup APPSETUP --devsim DEVSIM
        --rules RULES --alertmanager-example YML --consoles DIR [--prometheus PATH]
        [--alertmanager PATH] [--screenshots DIR]

--screenshots DIR saves the console page as DIR/prometheus-console.png.
Exit status: 0 passed, 1 failed, 77 skipped (no throwaway keyring to write to).
"""

import argparse
import datetime
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prometheus_e2e_test import MONITOR_URL, OTHER_URL, SILENT, run_check, simulator  # noqa: E402
from receiver import Failed, Receiver, free_port, no_qt_warning, run  # noqa: E402

SKIPPED = 77
DEVICES = {
    "good": ([], 1235.0, 1),
    "quiet": (SILENT, None, None),
    "other": (["--url", OTHER_URL, "--number", "BT735210",
               "--turnover", "000012345678,000000000022"], 123457.0, 0),
}
USERS = {"reader": "reader-pass", "shop-a": "pass-a-Ж", "shop-b": "pass-b"}
# The receiver's flags for the alerts, as docs/monitoring.md gives them (before scaling).
RECEIVER_FLAGS = {"--rules.alert.resend-delay": "10m",
                  "--rules.alert.for-outage-tolerance": "1h",
                  "--rules.alert.for-grace-period": "10m"}
PERIOD = 5  # the shops' timers, every 5 minutes: seconds here
UNITS = {"ms": 0.001, "s": 1, "m": 60, "h": 3600, "d": 86400, "w": 604800}


def scaled(duration):
    """A Prometheus duration (15m, 1d, 1h30m) 60 times shorter, in seconds or ms."""
    parts = re.findall(r"(\d+)(ms|[smhdw])", duration)
    if not parts or "".join(n + u for n, u in parts) != duration:
        raise Failed(f"not a duration: {duration}")
    ms = round(sum(int(n) * UNITS[u] for n, u in parts) * 1000 / 60)
    return f"{ms // 1000}s" if ms % 1000 == 0 else f"{ms}ms"


def scaled_rules(text):
    """The rules with each "for", range, offset and threshold in seconds 60 times shorter."""
    text = re.sub(r"(for: )(\S+)", lambda m: m.group(1) + scaled(m.group(2)), text)
    text = re.sub(r"\[(\w+)\]", lambda m: f"[{scaled(m.group(1))}]", text)
    text = re.sub(r"(offset )(\w+)", lambda m: m.group(1) + scaled(m.group(2)), text)
    # The thresholds on times, in seconds: "> 1200", "- 600".
    return re.sub(r"([>-] )(\d{3,})\b", lambda m: f"{m.group(1)}{int(m.group(2)) // 60}", text)


class Webhook:
    """A web hook receiver of Alertmanager's posts, on loopback: each post's alerts, and
    each as (when it came, the path it was posted to, the alert)."""

    def __init__(self):
        alerts = self.alerts = []
        posts = self.posts = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                now = time.time()
                for alert in json.loads(body)["alerts"]:
                    alerts.append(alert)
                    posts.append((now, self.path, alert))
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_port}"
        self.url = self.base + "/fdlink-alerts"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def since(self, when, path="/fdlink-alerts"):
        return [a for t, p, a in list(self.posts) if t >= when and p == path]

    def stop(self):
        self.server.shutdown()


class Timer:
    """A shop's scheduled run, every PERIOD seconds in a thread of its own, as the
    systemd timer runs it; each run with the push's bound short, for a receiver that is
    down. stop() waits for the run under way; last is when the last run ended."""

    def __init__(self, shop):
        self.shop = shop
        self.stopping = threading.Event()
        self.last = None
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stopping.is_set():
            run([self.shop.options.fdquery, "--unattended", "--remote-write", "status"] +
                self.shop.ports, check=False,
                env=dict(self.shop.env, FDLINK_PUSH_BOUND_MS="1500"))
            self.last = time.time()
            self.stopping.wait(PERIOD)

    def stop(self):
        self.stopping.set()
        self.thread.join()


class Shop:
    """A PC set up as docs/monitoring.md says, with its own settings and data folders."""

    def __init__(self, options, work, name, ports):
        self.options = options
        self.name = name
        self.ports = ports
        home = os.path.join(work, name)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"),
                        XDG_DATA_HOME=os.path.join(home, "data"))
        self.spool = os.path.join(home, "data", "fdlink", "spool")
        for args, stdin in [
            (["init", "--database", os.path.join(home, "fd.db"), "--monitor-url", MONITOR_URL,
              "--stdin"], "e2e-db-pass\ne2e-access-code\n"),
            (["passwd", "add", "--stdin"], "e2e-login\n"),
            (["unattended", "on", "--stdin"], "e2e-login\n"),
        ]:
            self.setup(args, stdin)

    def setup(self, args, stdin=""):
        done = run([self.options.appsetup] + args, check=False, env=self.env, input=stdin)
        if done.returncode != 0:
            raise Failed(f"{self.name}: fdlink-setup {' '.join(args)}: {done.stderr}")
        no_qt_warning("fdlink-setup " + args[0], done.stderr)

    def remote_write(self, receiver, password, ca=True, url=None):
        self.setup(["remote-write", url or receiver.write_url, "--shop", self.name,
                    "--user", self.name,
                    "--header", "X-Scope-OrgID=fleet"] + (["--ca", receiver.ca] if ca else [])
                   + ["--stdin"], password + "\n")

    def query(self, expect, *more, env=None):
        """A run; its times before and after, which its samples must be stamped between."""
        before = time.time()
        done = run([self.options.fdquery, "--unattended", "--remote-write"] + list(more) +
                   ["status"] + self.ports, check=False, env=dict(self.env, **(env or {})))
        after = time.time()
        print(f"{self.name}: {done.returncode} {done.stderr.strip()}")
        if done.returncode != expect:
            raise Failed(f"{self.name}: fdlink-query ended {done.returncode}, not {expect}: "
                         f"{done.stdout}{done.stderr}")
        no_qt_warning("fdlink-query", done.stderr)
        return before, after, done.stderr

    def waiting(self):
        if not os.path.isdir(self.spool):
            return []
        return sorted(f for f in os.listdir(self.spool) if f.endswith(".req"))


def by_shop_port(vector):
    return {(m.get("instance"), m.get("port")): v for m, v in vector}


def spki(cert):
    """The certificate key's SHA-256, as Chromium pins one."""
    key = subprocess.run(["openssl", "x509", "-pubkey", "-noout", "-in", cert],
                         capture_output=True, check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key,
                         capture_output=True, check=True).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der,
                            capture_output=True, check=True).stdout
    return subprocess.run(["base64"], input=digest, capture_output=True,
                          check=True).stdout.decode().strip()


def chromium(receiver, work, url, *, dump=False, png=None):
    """The page as headless Chromium shows it: its DOM, or a screenshot. Only the test
    receiver's own certificate is taken (pinned), and its credentials go in the URL."""
    program = shutil.which("chromium")
    if not program:
        raise Failed("chromium is missing (scripts/deps.sh installs it)")
    user, password = receiver.reader
    address = url.replace("https://", f"https://{user}:{password}@")
    args = [program, "--headless", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + tempfile.mkdtemp(dir=work, prefix="chromium."),
            "--ignore-certificate-errors-spki-list=" + spki(receiver.cert),
            "--hide-scrollbars", "--window-size=1280,520"]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    args += ["--dump-dom"] if dump else ["--screenshot=" + os.path.abspath(png)]
    done = subprocess.run(args + [address], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise Failed(f"chromium ended {done.returncode}: {done.stderr[-500:]}")
    return done.stdout


def check(options, work, processes):
    webhook = Webhook()
    # The package's example, pointed at this test's web hook and quick to notify.
    with open(options.alertmanager_example) as f:
        example = f.read()
    example = re.sub(r"http://127\.0\.0\.1:9095/fdlink-alerts", webhook.url, example)
    example = re.sub(r"https://deadmans-switch\.example\.com/\S+'",
                     webhook.base + "/deadmans-switch'", example)
    if "/deadmans-switch" not in example:
        raise Failed("the example has no dead man's switch to point at the test's web hook")
    example = re.sub(r"group_wait: \S+", "group_wait: 1s", example)
    example = re.sub(r"group_interval: \S+", "group_interval: 1s", example)
    example = re.sub(r"(repeat_interval: )(\S+)", lambda m: m.group(1) + scaled(m.group(2)),
                     example)
    am_config = os.path.join(work, "alertmanager.yml")
    with open(am_config, "w") as f:
        f.write(example)
    am_port = free_port()
    processes.start([options.alertmanager, "--config.file=" + am_config,
                     "--storage.path=" + os.path.join(work, "alertmanager"),
                     f"--web.listen-address=127.0.0.1:{am_port}", "--cluster.listen-address="],
                    open(os.path.join(work, "alertmanager.log"), "w"))
    with open(options.rules) as f:
        rules_text = scaled_rules(f.read())
    rules = os.path.join(work, "fdlink-alerts.yml")
    with open(rules, "w") as f:
        f.write(rules_text)

    folder = os.path.join(work, "receiver")
    os.mkdir(folder)
    receiver = Receiver(options.prometheus, folder, USERS,
                        open(os.path.join(work, "prometheus.log"), "a"), rules=[rules],
                        alertmanager=f"127.0.0.1:{am_port}", consoles=options.consoles,
                        flags=[f"{k}={scaled(v)}" for k, v in RECEIVER_FLAGS.items()])
    try:
        receiver.start()
        ports = {}
        for name, (args, _, _) in DEVICES.items():
            _, ports[name] = simulator(processes, options.devsim, args, work, "tty" + name)
        _, ports["b"] = simulator(processes, options.devsim, [], work, "ttyb")
        shop_a = Shop(options, work, "shop-a", [ports[n] for n in DEVICES])
        shop_b = Shop(options, work, "shop-b", [ports["b"]])
        shop_a.remote_write(receiver, USERS["shop-a"])
        shop_b.remote_write(receiver, USERS["shop-b"])
        check_pushes(receiver, shop_a, shop_b, ports)
        timers = {shop.name: Timer(shop) for shop in (shop_a, shop_b)}
        check_alert(webhook, receiver, shop_a, ports)
        check_short_outage(webhook, receiver, list(timers.values()))
        check_long_outage(webhook, receiver, list(timers.values()))
        check_stopped_shop(webhook, receiver, timers["shop-a"])
        check_console(receiver, work, options, ports, f"http://127.0.0.1:{am_port}")
    finally:
        for timer in locals().get("timers", {}).values():
            timer.stop()
        receiver.stop()
        webhook.stop()


def check_pushes(receiver, shop_a, shop_b, ports):
    # Each value with its shop and port.
    first = shop_a.query(1)
    shop_b.query(0)
    turnover = receiver.wait_for("each answering device's turnover", lambda: (
        lambda t: t if len(t) == 3 else None)(by_shop_port(receiver.query("fdlink_turnover"))))
    expected = {("shop-a", ports[n]): d[1] for n, d in DEVICES.items() if d[1] is not None}
    expected[("shop-b", ports["b"])] = 1235.0
    if turnover != expected:
        raise Failed(f"fdlink_turnover: {turnover}, not {expected}")
    online = by_shop_port(receiver.query("fdlink_device_online"))
    if online != {("shop-a", ports["good"]): 1, ("shop-a", ports["other"]): 0,
                  ("shop-b", ports["b"]): 1}:
        raise Failed(f"fdlink_device_online: {online}")
    up = by_shop_port(receiver.query('fdlink_device_up{instance="shop-a"}'))
    if up != {("shop-a", ports["good"]): 1, ("shop-a", ports["quiet"]): 0,
              ("shop-a", ports["other"]): 1}:
        raise Failed(f"fdlink_device_up: {up}")
    jobs = {m.get("job") for m, _ in receiver.query("fdlink_device_up")}
    if jobs != {"fdlink"}:
        raise Failed(f"jobs: {jobs}")
    dropped = by_shop_port(receiver.query("fdlink_push_spool_dropped_total"))
    if dropped != {("shop-a", None): 0, ("shop-b", None): 0}:
        raise Failed(f"fdlink_push_spool_dropped_total: {dropped}")
    # Each shop's health: nothing waited before its first push, none had succeeded yet.
    waiting = by_shop_port(receiver.query("fdlink_push_spool_requests"))
    ages = by_shop_port(receiver.query("fdlink_push_spool_oldest_age_seconds"))
    if waiting != {("shop-a", None): 0, ("shop-b", None): 0} or ages != waiting:
        raise Failed(f"fdlink_push_spool_requests: {waiting}, oldest age: {ages}")
    if receiver.query("fdlink_push_last_success_timestamp_seconds"):
        raise Failed("a last success before any push succeeded")
    version = run([shop_a.options.fdquery, "--version"]).stdout.split()[-1]
    builds = {(m.get("instance"), m.get("version")): v
              for m, v in receiver.query("fdlink_build_info")}
    if builds != {("shop-a", version): 1, ("shop-b", version): 1}:
        raise Failed(f"fdlink_build_info: {builds}, not version {version}")
    print("each value is there with its shop and port")

    runs = []  # (before, after) of each run whose samples must arrive at their own time
    # A wrong password: told, and kept.
    shop_a.remote_write(receiver, "wrong")
    *times, err = shop_a.query(4)
    runs.append(times)
    if "HTTP 401" not in err or len(shop_a.waiting()) != 1:
        raise Failed(f"a wrong password: {err!r}, spool {shop_a.waiting()}")
    shop_a.remote_write(receiver, USERS["shop-a"])
    *times, err = shop_a.query(1)
    runs.append(times)
    if err or shop_a.waiting():
        raise Failed(f"the spool is not sent once the password is right: {err!r}")
    # That run told what waited before its push: the refused run's request, as old as the
    # time between the two runs, and the time of the first run's push, the last that succeeded.
    refused, mended = runs[-2], runs[-1]
    health = {name: by_shop_port(receiver.query(name + '{instance="shop-a"}'))
              .get(("shop-a", None)) for name in (
                  "fdlink_push_spool_requests", "fdlink_push_spool_oldest_age_seconds",
                  "fdlink_push_last_success_timestamp_seconds")}
    waited, age, success = health.values()
    if (waited != 1 or age is None or not mended[0] - refused[1] - 1 <= age <= mended[1] -
            refused[0] + 1 or success is None or not first[0] - 1 <= success <= refused[0]):
        raise Failed(f"shop-a's health after a refused run: {health}, runs {first[:2]}, "
                     f"{refused}, {mended}")
    print("a wrong password is told and its run kept until the password is right")

    # A CA that the receiver's certificate is not of: the system's, and another one.
    shop_a.remote_write(receiver, USERS["shop-a"], ca=False)
    *times, err = shop_a.query(4)
    runs.append(times)
    if "certificate does not verify" not in err:
        raise Failed(f"an unknown CA: {err!r}")
    other_ca = os.path.join(receiver.folder, "other")
    os.mkdir(other_ca)
    from receiver import make_ca
    other, _ = make_ca(other_ca, "other-ca")
    *times, err = shop_a.query(4, "--ca", other)
    runs.append(times)
    if "certificate does not verify" not in err or len(shop_a.waiting()) != 2:
        raise Failed(f"another CA: {err!r}, spool {shop_a.waiting()}")
    shop_a.remote_write(receiver, USERS["shop-a"])
    print("an unknown CA is refused, and the runs kept")

    # The line down for two runs, then up again.
    receiver.stop()
    for _ in range(2):
        *times, err = shop_a.query(4, env={"FDLINK_PUSH_BOUND_MS": "1500"})
        runs.append(times)
    if len(shop_a.waiting()) != 4:
        raise Failed(f"the runs while the receiver was down are not kept: {shop_a.waiting()}")
    receiver.start()
    *times, err = shop_a.query(1)
    runs.append(times)
    if err or shop_a.waiting():
        raise Failed(f"the spool is not sent once the receiver is back: {err!r}")

    # A mistyped path, to which Prometheus answers 404: no verdict on the samples, so the
    # runs are kept, not set aside, and go once the path is mended.
    shop_a.remote_write(receiver, USERS["shop-a"], url=receiver.url + "/api/v1/wirte")
    for _ in range(3):
        *times, err = shop_a.query(4)
        runs.append(times)
    aside = [f for f in os.listdir(shop_a.spool) if f.endswith(".refused")]
    if "HTTP 404" not in err or "address or set-up is wrong" not in err or aside or \
            len(shop_a.waiting()) != 3:
        raise Failed(f"a mistyped path: {err!r}, set aside {aside}, spool {shop_a.waiting()}")
    shop_a.remote_write(receiver, USERS["shop-a"])
    *times, err = shop_a.query(1)
    runs.append(times)
    if err or shop_a.waiting():
        raise Failed(f"the spool is not sent once the path is mended: {err!r}")
    print("a mistyped path (404) keeps the runs until it is mended")
    samples = receiver.query(
        f'fdlink_query_timestamp_seconds{{instance="shop-a",port="{ports["good"]}"}}[10m]')
    stamps = [t for t, _ in samples[0][1]] if samples else []
    for before, after in runs:
        at = [t for t in stamps if before - 0.001 <= t <= after]
        if len(at) != 1:
            raise Failed(f"a run from {before} to {after}: samples at {at} of {stamps}")
    for t, value in samples[0][1]:
        if abs(t - value) > 1:
            raise Failed(f"a sample at {t} holds the query time {value}")
    print(f"all {len(runs)} runs arrived, each at its own time")


def check_alert(webhook, receiver, shop_a, ports):
    def arrived():
        return [a for a in webhook.alerts if a["labels"].get("alertname") ==
                "FdlinkDeviceNotAnswering" and a["status"] == "firing"]
    alerts = receiver.wait_for("the silent device's alert at the web hook", arrived, 60)
    labels = alerts[0]["labels"]
    if (labels.get("instance"), labels.get("port")) != ("shop-a", ports["quiet"]):
        raise Failed(f"the alert names {labels}")
    summary = alerts[0]["annotations"].get("summary", "")
    if "shop-a" not in summary or ports["quiet"] not in summary:
        raise Failed(f"its summary does not name the shop and the port: {summary!r}")
    print("the alert arrived:", summary)
    receiver.wait_for("the other server's alert at the web hook", lambda: [
        a for a in webhook.alerts if a["labels"].get("alertname") == "FdlinkWrongMonitoringServer"
        and a["labels"].get("port") == ports["other"] and a["status"] == "firing"], 60)
    pings = receiver.wait_for("the watchdog at the dead man's switch", lambda: [
        a for a in webhook.since(0, "/deadmans-switch")
        if a["labels"].get("alertname") == "FdlinkWatchdog"], 30)
    if any(a["labels"].get("alertname") != "FdlinkWatchdog"
           for a in webhook.since(0, "/deadmans-switch")) or any(
            a["labels"].get("alertname") == "FdlinkWatchdog" for a in webhook.since(0)):
        raise Failed("the dead man's switch gets other alerts, or the watchdog goes to people")
    print("the watchdog reaches the dead man's switch:", pings[0]["annotations"]["summary"])


def seconds(rfc3339):
    """An alert's activeAt, as Unix time."""
    whole, _, rest = rfc3339.rstrip("Z").partition(".")
    return datetime.datetime.fromisoformat(whole).replace(
        tzinfo=datetime.timezone.utc).timestamp() + float("0." + (rest or "0"))


def firing(receiver):
    """The receiver's firing alerts but the watchdog: {(alertname, instance, port): activeAt}."""
    body = json.loads(receiver.get("/api/v1/alerts"))
    return {(a["labels"]["alertname"], a["labels"].get("instance"), a["labels"].get("port")):
            a["activeAt"] for a in body["data"]["alerts"]
            if a["state"] == "firing" and a["labels"]["alertname"] != "FdlinkWatchdog"}


def delivered(shops):
    return all(not shop.waiting() for shop in shops)


def check_short_outage(webhook, receiver, timers):
    shops = [timer.shop for timer in timers]
    # Down for 8 minutes: Alertmanager resolves nothing meanwhile, and once the receiver is
    # back each alert fires again from the time it began. It stops just before shop-a's
    # next run, so that its newest sample is 8 minutes and most of a run old on its return.
    before = receiver.wait_for("the device alerts firing", lambda: (
        lambda f: f if {"FdlinkDeviceNotAnswering", "FdlinkWrongMonitoringServer"} <=
        {k[0] for k in f} else None)(firing(receiver)))
    receiver.wait_for("shop-a's run to be most of a period old",
                      lambda: timers[0].last and time.time() - timers[0].last > PERIOD * 0.7,
                      2 * PERIOD)
    down = time.time()
    receiver.stop()
    time.sleep(8)
    receiver.start()
    receiver.wait_for("the spools sent", lambda: delivered(shops), 3 * PERIOD)
    after = receiver.wait_for("the alerts firing again", lambda: (
        lambda f: f if set(before) <= set(f) else None)(firing(receiver)), 30)
    # Prometheus keeps the time an alert began in whole seconds.
    moved = {k: (before[k], after[k]) for k in before
             if abs(seconds(before[k]) - seconds(after[k])) >= 1}
    resolved = [a["labels"] for a in webhook.since(down) if a["status"] == "resolved"]
    if moved or resolved:
        raise Failed(f"the receiver down for 8 minutes: alerts begun anew {moved}, "
                     f"resolved {resolved}")
    print("down for 8 minutes: nothing resolved, each alert from its own time:", sorted(before))


def check_long_outage(webhook, receiver, timers):
    shops = [timer.shop for timer in timers]
    # Down for 21.5 minutes: the shops' timers keep their runs and send them within a run
    # of its return; none is stale meanwhile.
    receiver.stop()
    time.sleep(21.5)
    back = time.time()
    receiver.start()
    receiver.wait_for("the spools sent", lambda: delivered(shops), 3 * PERIOD)
    time.sleep(max(0, back + 12 - time.time()))  # past the 10 minutes the rule gives them
    # A stale alert that fired for a few evaluations may never reach Alertmanager's web hook
    # (resolved before its group's first notification): the receiver's own ALERTS series
    # keeps every evaluation at which it fired.
    stale = [a["labels"] for a in webhook.since(back)
             if a["labels"].get("alertname") == "FdlinkMetricsStale"]
    stale += [(m.get("instance"), [t for t, _ in samples if t >= back]) for m, samples in
              receiver.query('ALERTS{alertname="FdlinkMetricsStale",alertstate="firing"}[1m]')
              if any(t >= back for t, _ in samples)]
    if stale:
        raise Failed(f"the receiver down for 21.5 minutes: stale alerts {stale}")
    print("down for 21.5 minutes: no shop told stale while the spools were sent")


def check_stopped_shop(webhook, receiver, timer):
    # shop-a stops pushing: its device alerts stand until its stale alert takes over.
    timer.stop()
    stopped = timer.last
    receiver.wait_for("shop-a's stale alert at the web hook", lambda: [
        a for a in webhook.since(stopped) if a["status"] == "firing" and
        a["labels"].get("alertname") == "FdlinkMetricsStale" and
        a["labels"].get("instance") == "shop-a"], 60)
    resolved = [a["labels"] for a in webhook.since(stopped)
                if a["status"] == "resolved" and a["labels"].get("instance") == "shop-a"]
    devices = {k for k in firing(receiver) if k[1] == "shop-a" and k[2]}
    if resolved or {k[0] for k in devices} != {"FdlinkDeviceNotAnswering",
                                              "FdlinkWrongMonitoringServer"}:
        raise Failed(f"shop-a stopped: resolved {resolved}, its device alerts {devices}")
    print("a shop that stopped: its device alerts stand under its stale alert:", sorted(devices))


ROW = re.compile(r'<tr class="(\w*)[^"]*" data-shop="([^"]*)" data-job="[^"]*" '
                 r'data-port="([^"]*)">(.*?)</tr>', re.S)
DURATION = re.compile(r"for ((?:\d+d )?(?:\d+h )?(?:\d+m )?\d+s)")


def humanized(text):
    """Seconds of a duration as the page writes it: "1d 2h 3m 4s"."""
    return sum(int(n) * UNITS[u] for n, u in re.findall(r"(\d+)([dhms])", text))


def check_console(receiver, work, options, ports, alertmanager):
    page = receiver.url + "/consoles/fdlink.html?" + urllib.parse.urlencode(
        {"alertmanager": alertmanager})
    dom = chromium(receiver, work, page, dump=True)
    for shop in ("shop-a", "shop-b"):
        if shop not in dom:
            raise Failed(f"the console page does not list {shop}: {dom[-1500:]}")
    found = ROW.findall(dom)
    rows = [(cls, shop, port) for cls, shop, port, _ in found]
    # Each row as its firing alerts say, its port's and its shop's: one severity scale.
    rank = {"critical": 2, "warning": 1}
    alerts = receiver.query('ALERTS{alertstate="firing"}')
    colour = {2: "bad", 1: "warn", 0: ""}
    want = []
    for _, shop, port in rows:
        level = max([rank.get(m.get("severity"), 0) for m, _ in alerts
                     if m.get("instance") == shop and m.get("port") in (None, port)] + [0])
        want.append((colour[level], shop, port))
    levels = [next(k for k, c in colour.items() if c == cls) for cls, _, _ in rows]
    order = [(shop, port) for _, shop, port in rows]
    if rows != want or levels != sorted(levels, reverse=True) or len(rows) != 4 or \
            set(levels) != {2, 1, 0}:
        raise Failed(f"the page's rows {rows}, not as the firing alerts say: {want}")
    if "Офлайн" not in dom or "Онлайн" not in dom:
        raise Failed("Онлайн/Офлайн are not shown")
    # How long the silent device's alert has fired, from the rules' own ALERTS_FOR_STATE:
    # as long as the receiver's alerts API says, give or take the page's load.
    began = seconds(firing(receiver)[("FdlinkDeviceNotAnswering", "shop-a", ports["quiet"])])
    cell = next(body for _, shop, port, body in found
                if shop == "shop-a" and port == ports["quiet"])
    lasted = re.search(r"FdlinkDeviceNotAnswering</a></span> " + DURATION.pattern, cell)
    if not lasted or abs(humanized(lasted.group(1)) - (time.time() - began)) > 30:
        raise Failed(f"the silent device's alert, begun {time.time() - began:.0f} s ago, "
                     f"is shown as {lasted and lasted.group(1)}: {cell}")
    # Its link to a silence in the real Alertmanager: the link's matchers, asked of
    # Alertmanager's API, find that alert alone.
    silence = re.search(r'href="' + re.escape(alertmanager) + r'/#/silences/new\?filter=([^"]+)"',
                        cell)
    matchers = urllib.parse.unquote(silence.group(1)).strip("{}").split(",") if silence else []
    found_am = json.loads(urllib.request.urlopen(
        alertmanager + "/api/v2/alerts?" + urllib.parse.urlencode([("filter", m) for m in matchers]),
        timeout=10).read()) if matchers else []
    if [(a["labels"]["alertname"], a["labels"].get("port")) for a in found_am] != \
            [("FdlinkDeviceNotAnswering", ports["quiet"])]:
        raise Failed(f"the silent device's silence link {matchers} finds in Alertmanager "
                     f"{[a['labels'] for a in found_am]}: {cell}")
    print("the console page lists", order, "the silent device's alert for", lasted.group(1))
    # The shop's own page: its ports in the same colours and order.
    shop_dom = chromium(receiver, work, page + "&instance=shop-a", dump=True)
    shop_rows = [(cls, port) for cls, _, port, _ in ROW.findall(shop_dom)]
    if shop_rows != [(cls, port) for cls, shop, port in want if shop == "shop-a"]:
        raise Failed(f"shop-a's page: {shop_rows}, not as the firing alerts say: {want}")
    if options.screenshots:
        png = os.path.join(options.screenshots, "prometheus-console.png")
        chromium(receiver, work, page, png=png)
        print("screenshot in", png)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--fdquery", "--appsetup", "--devsim", "--rules", "--alertmanager-example",
                 "--consoles"):
        parser.add_argument(name, required=True)
    parser.add_argument("--prometheus", default="prometheus")
    parser.add_argument("--alertmanager", default="prometheus-alertmanager")
    parser.add_argument("--screenshots")
    options = parser.parse_args()
    if not os.environ.get("FDLINK_TEST_KEYRING"):
        print("SKIPPED: run it under scripts/with-keyring.sh (it writes to the credential store)")
        return SKIPPED
    for name in ("prometheus", "alertmanager"):
        found = shutil.which(getattr(options, name))
        if not found:
            print(f"{getattr(options, name)} is missing: scripts/deps.sh installs it",
                  file=sys.stderr)
            return 1
        setattr(options, name, found)
    return run_check(check, options, "fdlink-remote-write.", ("prometheus.log", "alertmanager.log"))


if __name__ == "__main__":
    sys.exit(main())
