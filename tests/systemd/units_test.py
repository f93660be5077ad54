#!/usr/bin/env python3
"""The scheduled run's systemd units, without running them: the service's sandbox by
systemd-analyze's own exposure score, what the sandbox must leave the run, and its time
limit against the longest run fdlink-query can take and the timer's period."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None

# systemd-analyze's exposure, 0 to 100 (shown divided by ten): above this fails.
MOST_EXPOSURE = 49


def unit_settings(path):
    """{(section, key): [values]} of a unit file, continuation lines joined."""
    settings = {}
    section = None
    with open(path, encoding="utf-8") as file:
        text = file.read().replace("\\\n", " ")
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1]
            continue
        key, _, value = line.partition("=")
        settings.setdefault((section, key.strip()), []).append(value.strip())
    return settings


def last(settings, section, key):
    values = settings.get((section, key))
    return values[-1] if values else None


def microseconds(span):
    """A systemd time span ("2min", "90s", "infinity") in microseconds, by systemd's parser."""
    out = subprocess.run(["systemd-analyze", "timespan", span], check=True,
                         capture_output=True, text=True).stdout
    return int(re.search(r"μs: (\d+)", out).group(1))


def bound_ms(header, name):
    """The milliseconds of `inline constexpr milliseconds NAME{...}` in a header."""
    with open(header, encoding="utf-8") as file:
        found = re.search(name + r"\{([0-9']+)\}", file.read())
    if not found:
        raise AssertionError(f"{name} is not found in {header}")
    return int(found.group(1).replace("'", ""))


class ServiceSandbox(unittest.TestCase):
    def test_exposure_is_below_five(self):
        with tempfile.TemporaryDirectory() as folder:
            # An instance, as it runs: the template's name alone is not analysed as one.
            unit = os.path.join(folder, "fdlink-query@tester.service")
            shutil.copyfile(ARGS.service, unit)
            run = subprocess.run(["systemd-analyze", "security", "--offline=yes",
                                  f"--threshold={MOST_EXPOSURE}", "--no-pager", unit],
                                 capture_output=True, text=True)
        overall = [line for line in run.stdout.splitlines() if "Overall exposure" in line]
        self.assertTrue(overall, run.stdout + run.stderr)
        exposed = "\n".join(line for line in run.stdout.splitlines() if "✗" in line)
        self.assertEqual(run.returncode, 0,
                         f"{overall[0]} (at most {MOST_EXPOSURE / 10} passes):\n{exposed}")

    def test_leaves_the_run_what_it_needs(self):
        service = unit_settings(ARGS.service)

        def value(key):
            return last(service, "Service", key)

        allowed_devices = {line.split()[0] for line in service.get(("Service", "DeviceAllow"), [])}
        # Each is what the run needs, true of a unit that does not restrict it at all.
        needs = [
            ("the user's app.ini and push credential, in the home folder",
             value("ProtectHome") in (None, "no", "read-only")),
            ("its state folder, for the metrics file and the spool",
             value("StateDirectory") == "fdlink-query/%i"),
            ("/run/lock writable, for the serial link's lock files beside other programs'",
             value("ProtectSystem") != "strict"
             or "/run/lock" in [path.lstrip("-+") for path in " ".join(
                 service.get(("Service", "ReadWritePaths"), [])).split()]),
            ("the serial ports on the board, of USB adapters and of USB modems",
             value("PrivateDevices") in (None, "no")
             and (value("DevicePolicy") in (None, "auto") and not allowed_devices
                  or {"char-ttyS", "char-ttyUSB", "char-ttyACM"} <= allowed_devices)),
            ("the IPC of the user's own session, which RemoveIPC removes at every run's end",
             value("RemoveIPC") in (None, "no")),
            ("TCP, for the push",
             value("PrivateNetwork") in (None, "no")
             and (value("RestrictAddressFamilies") is None
                  or {"AF_INET", "AF_INET6"} <= set(value("RestrictAddressFamilies").split()))),
        ]
        for what, kept in needs:
            with self.subTest(what):
                self.assertTrue(kept, f"the service's sandbox takes away {what}")


class ServiceTimeLimit(unittest.TestCase):
    def test_stops_a_hang_before_the_next_run_and_not_a_run(self):
        service = unit_settings(ARGS.service)
        timer = unit_settings(ARGS.timer)
        limit = last(service, "Service", "TimeoutStartSec") or last(service, "Service", "TimeoutSec")
        # A oneshot has no start limit unless it sets one: a hang stops the timer for good.
        self.assertIsNotNone(limit, "the service has no TimeoutStartSec")
        limit_us = microseconds(limit)
        # The status run's ports are queried side by side, then the push.
        longest_us = (bound_ms(ARGS.port_query_header, "kStatusBound") +
                      bound_ms(ARGS.push_header, "kPushBound")) * 1000
        period_us = microseconds(last(timer, "Timer", "OnUnitActiveSec"))
        self.assertGreater(limit_us, longest_us,
                           f"TimeoutStartSec={limit} cuts a run short: it may take {longest_us // 10**6} s")
        self.assertLess(limit_us, period_us,
                        f"TimeoutStartSec={limit} lets a hang outlast the timer's period")

    def test_memory_has_a_limit(self):
        memory = last(unit_settings(ARGS.service), "Service", "MemoryMax")
        self.assertIsNotNone(memory, "the service has no MemoryMax")
        self.assertNotIn(memory, ("", "infinity"))


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--service", required=True)
    parser.add_argument("--timer", required=True)
    parser.add_argument("--port-query-header", required=True)
    parser.add_argument("--push-header", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
