"""Synthetic series straight into a Prometheus remote-write receiver, and a page's load
time in headless Chromium, for the console page's tests.

remote_write() encodes a WriteRequest by hand (protobuf's wire format) and frames it as
snappy's block format with literals only: valid snappy that any reader takes, with no
module beyond Python's own.
"""
import base64
import json
import os
import struct
import subprocess
import tempfile
import time
import urllib.request

from receiver import Failed


def _varint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def _field(number, payload):
    return _varint(number << 3 | 2) + _varint(len(payload)) + payload


def _series(labels, samples):
    body = b"".join(_field(1, _field(1, k.encode()) + _field(2, v.encode()))
                    for k, v in sorted(labels.items()))
    for ms, value in samples:
        body += _field(2, b"\x09" + struct.pack("<d", value) + b"\x10" + _varint(ms))
    return _field(1, body)


def snappy_literal(data):
    """data in snappy's block format, as literals of at most 64 KiB."""
    out = bytearray(_varint(len(data)))
    for start in range(0, len(data), 65536):
        chunk = data[start:start + 65536]
        n = len(chunk) - 1
        if n < 60:
            out.append(n << 2)
        elif n < 256:
            out += bytes([60 << 2, n])
        else:
            out += bytes([61 << 2]) + struct.pack("<H", n)
        out += chunk
    return bytes(out)


def remote_write(receiver, user, password, series, batch=2000):
    """Sends series, [(labels, [(unix seconds, value)])], in requests of batch series
    each; every sample of one time is sent before any later one, so that a fresh head
    takes each in order."""
    by_time = {}
    for labels, samples in series:
        for when, value in samples:
            by_time.setdefault(when, []).append((labels, value))
    token = base64.b64encode(f"{user}:{password}".encode()).decode()
    for when in sorted(by_time):
        items = by_time[when]
        for start in range(0, len(items), batch):
            body = b"".join(_series(labels, [(int(when * 1000), value)])
                            for labels, value in items[start:start + batch])
            request = urllib.request.Request(receiver.write_url, data=snappy_literal(body))
            request.add_header("Authorization", "Basic " + token)
            request.add_header("Content-Encoding", "snappy")
            request.add_header("Content-Type", "application/x-protobuf")
            request.add_header("X-Prometheus-Remote-Write-Version", "0.1.0")
            with urllib.request.urlopen(request, timeout=60,
                                        context=receiver.context) as response:
                if response.status // 100 != 2:
                    raise Failed(f"remote write: HTTP {response.status}")


def chromium_load(program, args, url, timeout=120):
    """Loads url in headless Chromium, driven through its DevTools pipe, and returns
    (seconds from the start of the navigation to the end of the load event, the page's
    HTML). args are Chromium's other flags."""
    ours_in, theirs_out = os.pipe()  # Chromium writes fd 4, we read
    theirs_in, ours_out = os.pipe()  # we write, Chromium reads fd 3

    def child():
        os.dup2(theirs_in, 3)
        os.dup2(theirs_out, 4)

    process = subprocess.Popen([program, "--remote-debugging-pipe"] + args + ["about:blank"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               pass_fds=(3, 4), preexec_fn=child)
    os.close(theirs_in)
    os.close(theirs_out)
    reader = os.fdopen(ours_in, "rb")
    writer = os.fdopen(ours_out, "wb")
    buffered = bytearray()
    deadline = time.monotonic() + timeout
    ids = iter(range(1, 1 << 30))

    def receive():
        while b"\0" not in buffered:
            if time.monotonic() > deadline:
                raise Failed(f"chromium: no answer in {timeout} s for {url}")
            chunk = os.read(reader.fileno(), 65536)
            if not chunk:
                raise Failed("chromium ended before the page loaded")
            buffered.extend(chunk)
        end = buffered.index(b"\0")
        message = json.loads(buffered[:end])
        del buffered[:end + 1]
        return message

    def call(method, session=None, **params):
        number = next(ids)
        message = {"id": number, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        writer.write(json.dumps(message).encode() + b"\0")
        writer.flush()
        while True:
            answer = receive()
            if answer.get("id") == number:
                if "error" in answer:
                    raise Failed(f"chromium: {method}: {answer['error']}")
                return answer.get("result", {})
            events.append(answer)

    events = []
    try:
        target = call("Target.createTarget", url="about:blank")["targetId"]
        session = call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        call("Page.enable", session)
        call("Page.navigate", session, url=url)
        while not any(e.get("method") == "Page.loadEventFired" for e in events):
            events.append(receive())
        timing = call("Runtime.evaluate", session, returnByValue=True, expression=(
            "JSON.stringify([performance.getEntriesByType('navigation')[0].loadEventEnd,"
            " document.documentElement.outerHTML])"))
        seconds, html = json.loads(timing["result"]["value"])
        return seconds / 1000, html
    finally:
        process.kill()
        process.wait()
        for end in (reader, writer):
            try:
                end.close()
            except OSError:
                pass


def chromium_args(work, extra=()):
    args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--hide-scrollbars",
            "--user-data-dir=" + tempfile.mkdtemp(dir=work, prefix="chromium.")] + list(extra)
    if os.geteuid() == 0:
        args.insert(0, "--no-sandbox")
    return args
