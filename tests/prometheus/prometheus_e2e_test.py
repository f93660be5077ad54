#!/usr/bin/env python3
"""fdlink-query's metrics through a real node_exporter into a real Prometheus server.

Sets up a throwaway user (fdlink-setup init, passwd add and unattended on, as
docs/monitoring.md says), starts device simulators, and runs fdlink-query status
--unattended --prometheus into a file that a textfile folder links to, as the package's
systemd service lays them out. Starts Debian's prometheus-node-exporter with its textfile
collector on that folder and a prometheus server scraping it every second, with the
package's alerting rules, both on loopback on free ports with folders of their own, then
asks the server's query API for what a person watching would ask: each device's turnover
and online value, the silent device and the missing port, and the alerts that are pending.
One device then goes away; the next run's file must show that in the server too. Last the
file is emptied, then removed: the rules on the exporter's view of it must pend.
Everything it starts is stopped at the end, whatever the outcome.

    prometheus_e2e_test.py --fdquery FDQUERY --appsetup APPSETUP --devsim DEVSIM
        --rules RULES [--node-exporter PATH] [--prometheus PATH] [--screenshots DIR]

--screenshots DIR also saves Prometheus' alerts page and its table of each device's
turnover, as headless Chromium shows them, to DIR/prometheus-alerts.png and
DIR/prometheus-turnover.png (scripts/prometheus-screenshot.sh made those in docs/).

Exit status: 0 passed, 1 failed, 77 skipped (no throwaway keyring to write to).
"""

import argparse
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from receiver import Failed, free_port, no_qt_warning  # noqa: E402

SKIPPED = 77
WAIT_SECONDS = 30  # for a server to start, or a scrape to bring a value
MONITOR_URL = "http://127.0.0.1:8080/fdmon3/FDMonitorPort"
OTHER_URL = "http://192.0.2.7:8080/fdmon3/FDMonitorPort"
SILENT = [arg for command in ("readFU", "readDT", "readvt", "fbdata", "nraurl")
          for arg in ("--fault", command + "=silent")]

# The simulated shop: each device's simulator options, and what the server must show.
DEVICES = {
    "good": {"args": [], "turnover": 1235.0, "online": 1},
    "other": {"args": ["--url", OTHER_URL, "--number", "BT735210",
                       "--turnover", "000012345678,000000000022"],
              "turnover": 123457.0, "online": 0},
    "quiet": {"args": SILENT, "turnover": None, "online": None},
    "leaving": {"args": [], "turnover": 1235.0, "online": 1},
}


class Processes:
    """Started programs, each stopped at the end: SIGTERM, then SIGKILL 10 s later."""

    def __init__(self):
        self.started = []

    def start(self, args, log, **kwargs):
        process = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, **kwargs)
        self.started.append(process)
        return process

    def stop(self, process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def stop_all(self):
        for process in reversed(self.started):
            self.stop(process)


def simulator(processes, devsim, args, folder, name):
    """A devsim on a pseudo-terminal, reached through the link folder/name."""
    link = os.path.join(folder, name)
    out = open(os.path.join(folder, name + ".out"), "w+")
    process = processes.start([devsim, "--link", link] + args, out)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        out.seek(0)
        if out.read().strip():
            return process, link
        if process.poll() is not None:
            break
        time.sleep(0.05)
    raise Failed("devsim did not start: " + " ".join(args))


def run(args, env, stdin=""):
    done = subprocess.run(args, env=env, input=stdin, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def query(server, expr):
    """The server's instant vector for expr, as {port or alertname+port: value}."""
    url = server + "/api/v1/query?" + urllib.parse.urlencode({"query": expr})
    with urllib.request.urlopen(url, timeout=5) as response:
        body = json.load(response)
    if body.get("status") != "success":
        raise Failed(f"{expr}: {body}")
    return {item["metric"].get("port", ""): float(item["value"][1])
            for item in body["data"]["result"]}


def wait_for(what, check, seconds=WAIT_SECONDS):
    """Polls check() until it returns a true value; fails with what after seconds."""
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        try:
            last = check()
            if last:
                return last
        except (OSError, ValueError, http.client.HTTPException) as error:  # not up yet
            last = error
        time.sleep(0.25)
    raise Failed(f"{what}: still {last!r} after {seconds} s")


def screenshot(url, png, work):
    chromium = shutil.which("chromium")
    if not chromium:
        raise Failed("chromium is missing (scripts/prometheus-screenshot.sh installs it)")
    args = [chromium, "--headless", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + os.path.join(work, "chromium"), "--hide-scrollbars",
            "--window-size=1280,560", "--virtual-time-budget=15000",
            "--screenshot=" + os.path.abspath(png), url]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    code, out, err = run(args, dict(os.environ))
    if code != 0 or not os.path.exists(png):
        raise Failed(f"chromium made no screenshot ({code}): {err[-500:]}")
    print(f"screenshot of {url} in {png}")


def check(options, work, processes):
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))

    # The PC, set up as docs/monitoring.md says, and unattended runs allowed.
    for args, stdin in [
        (["init", "--database", os.path.join(work, "fd.db"), "--monitor-url", MONITOR_URL,
          "--stdin"], "e2e-db-pass\ne2e-access-code\n"),
        (["passwd", "add", "--stdin"], "e2e-login\n"),
        (["unattended", "on", "--stdin"], "e2e-login\n"),
    ]:
        code, out, err = run([options.appsetup] + args, env, stdin)
        if code != 0:
            raise Failed(f"fdlink-setup {' '.join(args)}: {code} {err}")
        no_qt_warning("fdlink-setup " + args[0], err)

    ports = {}
    sims = {}
    for name, device in DEVICES.items():
        sims[name], ports[name] = simulator(processes, options.devsim, device["args"], work,
                                            "tty" + name)
    ports["gone"] = os.path.join(work, "ttygone")
    # The layout of fdlink-query@USER.service: the file in the user's own folder, a symlink
    # to it in the collector's folder, which belongs to root.
    textfiles = os.path.join(work, "textfile")
    state = os.path.join(work, "state")
    os.mkdir(textfiles)
    os.mkdir(state)
    metrics = os.path.join(state, "fdlink.prom")
    os.symlink(metrics, os.path.join(textfiles, "fdlink-tester.prom"))

    def query_ports():
        code, out, err = run([options.fdquery, "--unattended", "--prometheus", metrics,
                              "status"] + list(ports.values()), env)
        if code not in (0, 1) or not os.path.exists(metrics):
            raise Failed(f"fdlink-query: {code} {err}")
        no_qt_warning("fdlink-query", err)
        print(out, end="")

    query_ports()

    node_port = free_port()
    node = processes.start(
        [options.node_exporter, f"--web.listen-address=127.0.0.1:{node_port}",
         "--collector.disable-defaults", "--collector.textfile",
         "--collector.textfile.directory=" + textfiles],
        open(os.path.join(work, "node-exporter.log"), "w"))
    server_port = free_port()
    # A copy, so that the pages show no path of the source tree.
    rules = os.path.join(work, "fdlink-alerts.yml")
    shutil.copyfile(options.rules, rules)
    config = os.path.join(work, "prometheus.yml")
    with open(config, "w") as f:
        f.write(f"""global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - {rules}
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ['127.0.0.1:{node_port}']
""")
    prometheus = processes.start(
        [options.prometheus, "--config.file=" + config,
         "--storage.tsdb.path=" + os.path.join(work, "tsdb"),
         f"--web.listen-address=127.0.0.1:{server_port}"],
        open(os.path.join(work, "prometheus.log"), "w"))
    server = f"http://127.0.0.1:{server_port}"
    for name, process in (("node_exporter", node), ("prometheus", prometheus)):
        if process.poll() is not None:
            raise Failed(f"{name} ended at once")

    # Each device's turnover and online value, as the server has them.
    answering = {ports[n]: d for n, d in DEVICES.items() if d["turnover"] is not None}
    turnover = wait_for("every answering device's turnover in Prometheus",
                        lambda: (lambda t: t if set(t) == set(answering) else None)(
                            query(server, "fdlink_turnover")))
    online = query(server, "fdlink_device_online")
    for port, device in answering.items():
        if turnover[port] != device["turnover"]:
            raise Failed(f"turnover of {port}: {turnover[port]}, not {device['turnover']}")
        if online.get(port) != device["online"]:
            raise Failed(f"online of {port}: {online.get(port)}, not {device['online']}")
    print("turnover:", turnover)
    print("online:", online)
    if set(online) != set(answering):
        raise Failed(f"online is there for ports whose address was not read: {online}")
    up = query(server, "fdlink_device_up")
    if up != {**{p: 1.0 for p in answering}, ports["quiet"]: 0.0, ports["gone"]: 0.0}:
        raise Failed(f"fdlink_device_up: {up}")
    if query(server, 'fdlink_port_state{state="missing"} == 1') != {ports["gone"]: 1.0}:
        raise Failed("the missing port is not told apart")
    if query(server, 'fdlink_port_state{state="opened"} == 1').keys() != \
            set(ports.values()) - {ports["gone"]}:
        raise Failed("the opened ports are not told apart")

    # The rules are loaded and evaluated: the wrong server and the silent devices pend.
    def pending(alert):
        return query(server, f'ALERTS{{alertname="{alert}",alertstate="pending"}}')
    wait_for("FdlinkWrongMonitoringServer pending for the other server's device",
             lambda: pending("FdlinkWrongMonitoringServer") == {ports["other"]: 1.0})
    wait_for("FdlinkDeviceNotAnswering pending for the silent device and the missing port",
             lambda: pending("FdlinkDeviceNotAnswering") ==
             {ports["quiet"]: 1.0, ports["gone"]: 1.0})
    print("pending alerts as expected")
    if options.screenshots:
        # Debian builds the server with its classic web pages.
        screenshot(server + "/classic/alerts",
                   os.path.join(options.screenshots, "prometheus-alerts.png"), work)
        screenshot(server + "/classic/graph?" + urllib.parse.urlencode(
            {"g0.expr": "fdlink_turnover", "g0.tab": "1"}),
            os.path.join(options.screenshots, "prometheus-turnover.png"), work)

    # One device goes away; the next run's file says so, and the server follows it.
    processes.stop(sims["leaving"])
    query_ports()
    leaving = ports["leaving"]
    wait_for("the device that went away, not answering in Prometheus",
             lambda: query(server, "fdlink_device_up").get(leaving) == 0.0)
    if leaving in query(server, "fdlink_turnover"):
        raise Failed("the device that went away still has a turnover")
    print("the device that went away shows as not answering")

    # The exporter's own view of the file, which the rules on the file read as this
    # exporter names it: an empty file is told, and so is a link that leads nowhere.
    open(metrics, "w").close()
    wait_for("FdlinkMetricsFileEmpty pending for the empty file",
             lambda: pending("FdlinkMetricsFileEmpty") == {"": 1.0})
    os.remove(metrics)
    wait_for("FdlinkTextfileUnreadable pending once the link leads nowhere",
             lambda: pending("FdlinkTextfileUnreadable") == {"": 1.0})
    print("an empty metrics file and a link that leads nowhere are told")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fdquery", required=True)
    parser.add_argument("--appsetup", required=True)
    parser.add_argument("--devsim", required=True)
    parser.add_argument("--rules", required=True)
    parser.add_argument("--node-exporter", default="prometheus-node-exporter")
    parser.add_argument("--prometheus", default="prometheus")
    parser.add_argument("--screenshots")
    options = parser.parse_args()
    if not os.environ.get("FDLINK_TEST_KEYRING"):
        print("SKIPPED: run it under scripts/with-keyring.sh (it writes to the credential store)")
        return SKIPPED
    for program in (options.node_exporter, options.prometheus):
        if not shutil.which(program):
            print(f"{program} is missing: scripts/deps.sh installs it", file=sys.stderr)
            return 1
    options.node_exporter = shutil.which(options.node_exporter)
    options.prometheus = shutil.which(options.prometheus)

    return run_check(check, options, "fdlink-prometheus.", ("node-exporter.log", "prometheus.log"))


def run_check(check, options, prefix, logs=()):
    """Runs check(options, work, processes) in a new work folder, for each end-to-end test:
    PASSED and 0, or FAILED with the reason and the end of each of the logs the folder has,
    and 1. The processes are stopped and the folder removed either way."""
    work = tempfile.mkdtemp(prefix=prefix)
    processes = Processes()
    try:
        check(options, work, processes)
        print("PASSED")
        return 0
    except Failed as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        for log in logs:
            path = os.path.join(work, log)
            if os.path.exists(path):
                with open(path) as f:
                    print(f"--- {log} (end)\n{f.read()[-2000:]}", file=sys.stderr)
        return 1
    finally:
        processes.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
