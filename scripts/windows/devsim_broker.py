#!/usr/bin/env python3
"""Runs the Linux device simulator for Windows tests under Wine.

A Windows test cannot start devsim itself, so it asks this broker through files in FOLDER:
  ID.args     one devsim option per line, then a line ".": start a devsim with them, on a
              COM port of its own
  ID.port     the answer: "COMn PID"; devsim's pty is mapped to COMn through the symlink
              DOSDEVICES/comn, which devsim itself keeps pointing at its current pty
  ID.error    the answer when devsim could not be started, with its reason
  ID.stop     the line ".": stop that devsim (SIGTERM, SIGKILL 5 s later)
  ID.stopped  the answer: its exit status, or 128 + the signal that ended it
The broker writes its answers under a temporary name and renames them, so that a reader
never sees half of one; a request counts once its last line "." is there.
Ends on SIGTERM or SIGINT, stopping every devsim it started.
"""
import argparse
import os
import select
import signal
import subprocess
import sys
import time


def unix_path(option, dosdevices):
    """A Windows path in an option ("C:/x", "--log=C:\\x") as the Linux side sees it."""
    name, eq, value = option.partition("=") if option.startswith("--") else ("", "", option)
    if len(value) > 2 and value[1] == ":" and value[2] in "/\\":
        drive = os.path.realpath(os.path.join(dosdevices, value[0].lower() + ":"))
        value = os.path.join(drive, value[3:].replace("\\", "/"))
        return name + eq + value
    return option


def whole_request(path):
    """The request's lines less the final ".", and the file removed; None while it is
    still being written."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if not lines or lines[-1] != ".":
        return None
    os.remove(path)
    return lines[:-1]


def publish(path, text):
    with open(path + ".tmp", "w", encoding="utf-8") as out:
        out.write(text)
    os.rename(path + ".tmp", path)


def exit_status(process):
    code = process.returncode
    return 128 - code if code < 0 else code


def first_line(process, timeout):
    """devsim's first stdout line (its port path), or None when it ends or time is up."""
    deadline = time.monotonic() + timeout
    line = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 0.05)
        if ready:
            c = os.read(process.stdout.fileno(), 1)
            if not c:
                return None
            if c == b"\n":
                return line.decode()
            line += c
    return None


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return exit_status(process)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--folder", required=True)
    parser.add_argument("--devsim", required=True)
    parser.add_argument("--dosdevices", required=True)
    parser.add_argument("--first-com", type=int, default=20)
    args = parser.parse_args()

    running = {}  # request id -> (process, link)
    next_com = args.first_com
    stopping = []

    def on_signal(signum, _frame):
        stopping.append(signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    publish(os.path.join(args.folder, "broker.ready"), str(os.getpid()))

    while not stopping:
        names = sorted(os.listdir(args.folder))
        for name in names:
            path = os.path.join(args.folder, name)
            if name.endswith(".args"):
                request = path[: -len(".args")]
                lines = whole_request(path)
                if lines is None:
                    continue
                # One option per line; no shell ever sees them.
                options = [unix_path(o, args.dosdevices) for o in lines]
                com = next_com
                next_com += 1
                link = os.path.join(args.dosdevices, "com%d" % com)
                if os.path.lexists(link):
                    os.remove(link)
                process = None
                try:
                    process = subprocess.Popen(
                        [args.devsim, "--link", link] + options,
                        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
                except OSError as e:
                    publish(request + ".error", "cannot start devsim: %s" % e)
                    continue
                if first_line(process, 5.0) is None:
                    publish(request + ".error",
                            "devsim printed no port path (exit status %s)" % process.poll())
                    stop(process)
                    continue
                running[request] = (process, link)
                publish(request + ".port", "COM%d %d" % (com, process.pid))
            elif name.endswith(".stop"):
                request = path[: -len(".stop")]
                if whole_request(path) is None:
                    continue
                entry = running.pop(request, None)
                status = stop(entry[0]) if entry else -1
                publish(request + ".stopped", str(status))
        time.sleep(0.005)

    for process, _link in running.values():
        stop(process)
    return 0


if __name__ == "__main__":
    sys.exit(main())
