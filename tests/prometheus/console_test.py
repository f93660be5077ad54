#!/usr/bin/env python3
"""The fleet's console page (packaging/prometheus/consoles/fdlink.html) on synthetic series.

Starts Debian's prometheus as a remote-write receiver behind TLS and basic auth with the
package's console template, and writes into it, as remote write, the series that
fdlink-query pushes and the ALERTS and ALERTS_FOR_STATE series the rules would make. No
rules run, so each alert is exactly as the fixture says. Then, in headless Chromium:
- a small fleet: the summary's counts and their links, each to its list; rows grouped by
  shop within each severity and in one order however the receiver returns them; only the
  newest device of a port whose device changed; each alert's link and its silence's in
  Alertmanager, and how long it has fired;
- 500 shops of 4 ports: one page, with every row, whose load time is printed and bounded.

    console_test.py --consoles DIR [--prometheus PATH] [--fleet-only]

Exit status: 0 passed, 1 failed.
"""

import argparse
import os
import re
import shutil
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prometheus_e2e_test import run_check  # noqa: E402
from receiver import Failed, Receiver  # noqa: E402
from synthetic import chromium_args, chromium_load, remote_write  # noqa: E402

USERS = {"reader": "reader-pass", "writer": "writer-pass"}
ALERTMANAGER = "https://am.example.com:9093"
# The load the 500-shop page must stay within. The aim is under a second on this machine;
# the bound is generous so that a busy machine does not fail it, and the time is printed.
FLEET_BOUND_SECONDS = 5.0
CRIT = ("FdlinkDeviceNotAnswering", "critical")
WRONG = ("FdlinkWrongMonitoringServer", "critical")
BUSY = ("FdlinkPortBusy", "warning")
STALE = ("FdlinkMetricsStale", "warning")


class Fleet:
    """Series of shops' ports and their alerts, as [(labels, [(time, value)])]."""

    def __init__(self, now):
        self.now = now
        self.series = []

    def add(self, name, labels, samples):
        self.series.append((dict(labels, __name__=name), samples))

    def port(self, shop, port, number, job="fdlink", since=None, until=None, up=1.0,
             online=1.0, turnover=100.0, error=None):
        """A port's status every 5 minutes from since to until (seconds before now)."""
        since = 3600 if since is None else since
        until = 60 if until is None else until
        times = [self.now - s for s in range(since, until - 1, -300)]
        where = {"job": job, "instance": shop, "port": port}
        self.add("fdlink_query_timestamp_seconds", where, [(t, t) for t in times])
        self.add("fdlink_device_info", dict(where, number=number, fin="0" + number[-7:]),
                 [(t, 1.0) for t in times])
        self.add("fdlink_device_up", where, [(t, up) for t in times])
        if online is not None:
            self.add("fdlink_device_online", where, [(t, online) for t in times])
        if turnover is not None:
            self.add("fdlink_turnover", where, [(t, turnover) for t in times])
        self.add("fdlink_last_sent_document", where, [(t, 1234.0) for t in times])
        if error:
            self.add("fdlink_query_error_info", dict(where, error=error), [(t, 1.0) for t in times])

    def alert(self, kind, shop, port=None, job="fdlink", lasted=3600):
        """An alert firing for lasted seconds, for a port or (no port) a shop."""
        name, severity = kind
        labels = {"alertname": name, "severity": severity, "job": job, "instance": shop}
        if port:
            labels["port"] = port
        times = [self.now - s for s in range(min(lasted, 600), 29, -30)]
        self.add("ALERTS", dict(labels, alertstate="firing"), [(t, 1.0) for t in times])
        self.add("ALERTS_FOR_STATE", labels, [(t, self.now - lasted) for t in times])


def small_fleet(now):
    fleet = Fleet(now)
    # shop-b: a device that changed two days ago, then a critical alert on the other port.
    fleet.port("shop-b", "/dev/ttyUSB0", "DT00170A", since=3 * 86400, until=2 * 86400)
    fleet.port("shop-b", "/dev/ttyUSB0", "DT123456")
    fleet.port("shop-b", "/dev/ttyUSB1", "DT222222", up=0.0, online=None, turnover=None,
               error="no answer")
    fleet.alert(CRIT, "shop-b", "/dev/ttyUSB1", lasted=2 * 3600 + 300)
    # shop-a: one port in two jobs (pushed and scraped), both amber, one by its shop's
    # warning, the other by its own: their rows must still come by job.
    fleet.port("shop-a", "/dev/ttyS0", "DT333333", job="node")
    fleet.port("shop-a", "/dev/ttyS0", "DT333333", job="fdlink")
    fleet.alert(STALE, "shop-a", lasted=1500)
    fleet.alert(BUSY, "shop-a", "/dev/ttyS0", job="node", lasted=1500)
    # shop-c: a warning on one port, a device set to another server on the other.
    fleet.port("shop-c", "COM1", "DT444444")
    fleet.alert(BUSY, "shop-c", "COM1", lasted=3 * 86400)
    fleet.port("shop-c", "COM2", "DT555555", online=0.0)
    fleet.alert(WRONG, "shop-c", "COM2", lasted=600)
    # shop-d: well, both ports; a changed device more than 7 days ago is gone.
    fleet.port("shop-d", "COM1", "DT000001", since=9 * 86400, until=8 * 86400)
    fleet.port("shop-d", "COM1", "DT666666")
    fleet.port("shop-d", "COM2", "DT777777")
    return fleet


def big_fleet(now, shops=500):
    """shops of 4 ports each, an hour of status; every 10th shop with a silent device,
    every 25th stale, every 50th with a device that changed a day ago."""
    fleet = Fleet(now)
    for i in range(shops):
        shop = f"shop-{i:04d}"
        for p in range(4):
            port = f"/dev/ttyUSB{p}"
            number = f"DT{i:04d}{p:02d}"
            if i % 50 == 5 and p == 0:
                fleet.port(shop, port, "DT9" + number[2:], since=86400 + 600, until=86400)
            if i % 10 == 3 and p == 1:
                fleet.port(shop, port, number, up=0.0, online=None, turnover=None,
                           error="no answer")
                fleet.alert(CRIT, shop, port, lasted=1800 + i)
            else:
                fleet.port(shop, port, number, turnover=1000.0 + i + p / 100)
        if i % 25 == 7:
            fleet.alert(STALE, shop, lasted=1200)
    return fleet


class Page:
    """The console page of a receiver, loaded in headless Chromium."""

    def __init__(self, receiver, work):
        self.receiver = receiver
        self.work = work
        self.program = shutil.which("chromium")
        if not self.program:
            raise Failed("chromium is missing (scripts/deps.sh installs it)")

    def url(self, **params):
        query = "?" + urllib.parse.urlencode(params) if params else ""
        user, password = self.receiver.reader
        base = self.receiver.url.replace("https://", f"https://{user}:{password}@")
        return base + "/consoles/fdlink.html" + query

    def load(self, **params):
        from remote_write_e2e_test import spki
        args = chromium_args(self.work, ["--ignore-certificate-errors-spki-list=" +
                                         spki(self.receiver.cert)])
        return chromium_load(self.program, args, self.url(**params))


ROW = re.compile(r'<tr class="(\w*)[^"]*" data-shop="([^"]*)" data-job="([^"]*)" '
                 r'data-port="([^"]*)">(.*?)</tr>', re.S)


def rows(html):
    """[(colour, shop, job, port, the row's HTML)] of the page's table of ports."""
    return ROW.findall(html)


def text(html):
    return re.sub(r"\s+", " ", re.sub(r"<[^>]+>", " ", html)).strip()


def check_small(receiver, page):
    now = time.time()
    remote_write(receiver, "writer", USERS["writer"], small_fleet(now).series)
    _, html = page.load(alertmanager=ALERTMANAGER)
    got = [(c, s, j, p) for c, s, j, p, _ in rows(html)]
    # Critical red first, then warning amber, then none; within each by shop, job, port.
    want = [("bad", "shop-b", "fdlink", "/dev/ttyUSB1"), ("bad", "shop-c", "fdlink", "COM2"),
            ("warn", "shop-a", "fdlink", "/dev/ttyS0"), ("warn", "shop-a", "node", "/dev/ttyS0"),
            ("warn", "shop-c", "fdlink", "COM1"),
            ("", "shop-b", "fdlink", "/dev/ttyUSB0"), ("", "shop-d", "fdlink", "COM1"),
            ("", "shop-d", "fdlink", "COM2")]
    if got != want:
        raise Failed(f"the rows {got}, not {want}")
    again = [(c, s, j, p) for c, s, j, p, _ in rows(page.load(alertmanager=ALERTMANAGER)[1])]
    if again != got:
        raise Failed(f"a second load orders the rows otherwise: {again}")
    cells = {(s, j, p): body for _, s, j, p, body in rows(html)}
    # A shop's name once per group of its rows.
    for (shop, job, port), body in cells.items():
        named = f">{shop}</a>" in body
        first = (shop, job, port) in {("shop-b", "fdlink", "/dev/ttyUSB1"),
                                      ("shop-c", "fdlink", "COM2"),
                                      ("shop-a", "fdlink", "/dev/ttyS0"),
                                      ("shop-c", "fdlink", "COM1"),
                                      ("shop-b", "fdlink", "/dev/ttyUSB0"),
                                      ("shop-d", "fdlink", "COM1")}
        if named != first:
            raise Failed(f"{shop} {job} {port}: its shop named {named}, first of its group "
                         f"{first}: {body}")
    # The newest device of a port, alone.
    for key, number in [(("shop-b", "fdlink", "/dev/ttyUSB0"), "DT123456"),
                        (("shop-d", "fdlink", "COM1"), "DT666666")]:
        found = re.findall(r"DT\d+\w*", text(cells[key]))
        if found != [number]:
            raise Failed(f"{key}: the devices {found}, not {number} alone")
    # Each alert: a link to it and to silencing it, and how long it has fired.
    body = cells[("shop-b", "fdlink", "/dev/ttyUSB1")]
    matchers = ('{alertname="FdlinkDeviceNotAnswering",instance="shop-b",'
                'port="/dev/ttyUSB1"}')
    links = [urllib.parse.unquote(h).replace("&amp;", "&")
             for h in re.findall(r'href="([^"]+)"', body)]
    for view in ("#/alerts?silenced=false&inhibited=false&active=true&filter=",
                 "#/silences/new?filter="):
        if ALERTMANAGER + "/" + view + matchers not in links:
            raise Failed(f"no link to {view}{matchers} in {links}")
    for key, lasted in [(("shop-b", "fdlink", "/dev/ttyUSB1"), "2h 5m"),
                        (("shop-a", "node", "/dev/ttyS0"), "25m"),
                        (("shop-c", "fdlink", "COM1"), "3d")]:
        if f"for {lasted}" not in text(cells[key]):
            raise Failed(f"{key}: not 'for {lasted}': {text(cells[key])}")
    if "Онлайн" not in text(cells[("shop-d", "fdlink", "COM2")]) or \
            "Офлайн" not in text(cells[("shop-c", "fdlink", "COM2")]):
        raise Failed("the device's Онлайн/Офлайн are not shown")
    # The summary: each count, and its link leads to that list.
    summary = re.search(r'<div class="summary">(.*?)</div>', html, re.S)
    if not summary:
        raise Failed(f"no summary: {html[:1500]}")
    counts = {}
    for href, label in re.findall(r'<a [^>]*href="([^"]*)">([^<]*)</a>', summary.group(1)):
        counts[text(label)] = urllib.parse.parse_qs(
            urllib.parse.urlparse(href.replace("&amp;", "&")).query)
    expected = {
        "4 shops": (None, [r[1:] for r in want]),
        "8 ports": (None, [r[1:] for r in want]),
        "3 well": ("well", [r[1:] for r in want if r[0] == ""]),
        "FdlinkDeviceNotAnswering: 1 port": ("FdlinkDeviceNotAnswering",
                                             [("shop-b", "fdlink", "/dev/ttyUSB1")]),
        "FdlinkWrongMonitoringServer: 1 port": ("FdlinkWrongMonitoringServer",
                                                [("shop-c", "fdlink", "COM2")]),
        "FdlinkMetricsStale: 1 shop": ("FdlinkMetricsStale",
                                       [("shop-a", "fdlink", "/dev/ttyS0")]),
        "FdlinkPortBusy: 2 ports": ("FdlinkPortBusy", [("shop-a", "node", "/dev/ttyS0"),
                                                       ("shop-c", "fdlink", "COM1")]),
    }
    if set(counts) != set(expected):
        raise Failed(f"the summary says {sorted(counts)}, not {sorted(expected)}")
    for label, (show, listed) in expected.items():
        params = {k: v[0] for k, v in counts[label].items()}
        if params.get("alertmanager") != ALERTMANAGER:
            raise Failed(f"{label}: the link drops the Alertmanager: {params}")
        if params.get("show") != show and not (show is None and "show" not in params):
            raise Failed(f"{label}: the link shows {params.get('show')}, not {show}")
        _, shown = page.load(**params)
        if [r[1:4] for r in rows(shown)] != listed:
            raise Failed(f"{label}: its list is {[r[1:4] for r in rows(shown)]}, not {listed}")
    # The shop's own page: the same columns and words, the newest device alone.
    _, shop_html = page.load(instance="shop-b", alertmanager=ALERTMANAGER)
    shop_rows = [(c, p) for c, _, _, p, _ in rows(shop_html)]
    if shop_rows != [("bad", "/dev/ttyUSB1"), ("", "/dev/ttyUSB0")]:
        raise Failed(f"shop-b's page: {shop_rows}")
    headers = [re.findall(r"<th>([^<]*)</th>", h)[:8] for h in (html, shop_html)]
    if "Online" not in headers[0] or "Online" not in headers[1]:
        raise Failed(f"the pages' headers differ or are not one language: {headers}")
    if len(re.findall(r"DT\d+", text(dict((r[3], r[4]) for r in rows(shop_html))
                                     ["/dev/ttyUSB0"]))) != 1:
        raise Failed("shop-b's page: two devices on /dev/ttyUSB0")
    # Without an Alertmanager's URL, no link goes to a made-up one.
    _, bare = page.load()
    made_up = [h for h in re.findall(r'href="([^"]*)"', bare) if "#/" in h or "alertmanager=" in h]
    if made_up or "silence" in text("".join(r[4] for r in rows(bare))):
        raise Failed(f"links to an Alertmanager that the page was not given: {made_up}")
    # A turnover of a port that never sent its query's time would shift a column against
    # the rows: the page says so rather than give one port's values to another.
    remote_write(receiver, "writer", USERS["writer"], [(
        {"__name__": "fdlink_turnover", "job": "fdlink", "instance": "shop-a", "port": "COM9"},
        [(time.time(), 5.0)])])
    _, odd = page.load()
    if rows(odd) or "The columns do not line up" not in odd:
        raise Failed(f"a column longer than the rows: {[r[:4] for r in rows(odd)]}")
    print("the small fleet's page as it should be:", [r[1:] for r in want])


def check_fleet(receiver, page, shops=500):
    now = time.time()
    fleet = big_fleet(now, shops)
    started = time.monotonic()
    remote_write(receiver, "writer", USERS["writer"], fleet.series)
    print(f"{shops} shops: {len(fleet.series)} series written in "
          f"{time.monotonic() - started:.1f} s")
    page.load()  # the receiver's first page after the writes, not measured
    times = []
    for _ in range(3):
        seconds, html = page.load(alertmanager=ALERTMANAGER)
        times.append(seconds)
    listed = rows(html)
    if len(listed) != shops * 4:
        raise Failed(f"{shops} shops: the page lists {len(listed)} ports, not {shops * 4}")
    critical = sum(1 for r in listed if r[0] == "bad")
    if critical != len(range(3, shops, 10)):
        raise Failed(f"{shops} shops: {critical} red rows")
    if sum(1 for r in listed if len(re.findall(r"DT\d+", text(r[4]))) != 1):
        raise Failed(f"{shops} shops: a row without its one device")
    best = min(times)
    print(f"{shops} shops, {len(listed)} ports: the page loaded in headless Chromium in "
          + ", ".join(f"{t:.3f}" for t in times) + f" s (best {best:.3f} s)")
    if best > FLEET_BOUND_SECONDS:
        raise Failed(f"{shops} shops: the page took {best:.3f} s at best, over "
                     f"{FLEET_BOUND_SECONDS} s")


def check(options, work, _processes):
    receivers = []
    try:
        for name, run in [("small", check_small), ("fleet", check_fleet)]:
            if options.fleet_only and name != "fleet":
                continue
            folder = os.path.join(work, name)
            os.mkdir(folder)
            receiver = Receiver(options.prometheus, folder, USERS,
                                open(os.path.join(work, "prometheus.log"), "a"),
                                consoles=options.consoles, ooo_window="10d")
            receivers.append(receiver)
            receiver.start()
            run(receiver, Page(receiver, work))
            receiver.stop()
    finally:
        for receiver in receivers:
            receiver.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--consoles", required=True)
    parser.add_argument("--prometheus", default="prometheus")
    parser.add_argument("--fleet-only", action="store_true")
    options = parser.parse_args()
    found = shutil.which(options.prometheus)
    if not found:
        print(f"{options.prometheus} is missing: scripts/deps.sh installs it", file=sys.stderr)
        return 1
    options.prometheus = found
    return run_check(check, options, "fdlink-console.", ("prometheus.log",))


if __name__ == "__main__":
    sys.exit(main())
