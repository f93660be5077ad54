#!/usr/bin/env python3
"""packaging/front/fdlink-front-shops, the shops' table of the receiver's front, on tables
in a folder of its own: what each command writes, what it refuses (leaving the table as it
was, byte for byte), and how it writes (whole, by a rename; mode 0640; the old file's group
kept when run as root).

    front_shops_test.py --tool PATH

Exit status: 0 passed, 1 failed.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile

A1 = "shop-a-credential-1-Ж"
A2 = "shop-a-credential-2-xyz"
B1 = "shop-b-credential-1-abc"


class Failed(Exception):
    pass


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def check(tool, work):
    table = os.path.join(work, "shops.json")

    def shops(*args, stdin=""):
        done = subprocess.run([sys.executable, tool, "--table", table] + list(args),
                              input=stdin.encode(), capture_output=True, timeout=30)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def content():
        with open(table, "rb") as f:
            return f.read()

    # Each step: the command, its standard input, its exit status, a text its standard
    # error must hold, and the table after it (None: as it was before, byte for byte).
    steps = [
        (["list"], "", 1, "shops.json does not exist: `add` makes it", None),
        (["remove", "shop-a"], "", 1, "does not exist", None),
        (["add", "shop-a"], A1 + "\n", 0, "reload nginx", {sha(A1): "shop-a"}),
        (["add", "shop-b"], B1 + "\r\n", 0, "", {sha(A1): "shop-a", sha(B1): "shop-b"}),
        # A further credential is a rotation: both are kept.
        (["add", "shop-a"], A2, 0, "now 2 credentials",
         {sha(A1): "shop-a", sha(A2): "shop-a", sha(B1): "shop-b"}),
        (["add", "shop-a"], A2 + "\n", 0, "has that credential already", None),
        (["add", "shop-c"], B1 + "\n", 1, "that credential is shop-b's", None),
        (["add", "shop-c"], "short-one\n", 1, "shorter than 16 characters", None),
        (["add", "shop-c"], "", 1, "no credential on standard input", None),
        (["add", "shop-c"], "\n", 1, "the credential is empty", None),
        (["add", "shop-c"], "with a space in it\n", 1, "a space or a control character", None),
        (["add", "shop-c"], "credential-\x01-0123456789\n", 1, "control character", None),
        (["add", "shop:c"], "shop-c-credential-1\n", 1, "holds a colon", None),
        (["add", " shop-c"], "shop-c-credential-1\n", 1, "begins or ends with a space", None),
        (["add", ""], "shop-c-credential-1\n", 1, "the shop's name is empty", None),
        (["add", "shop-\tc"], "shop-c-credential-1\n", 1, "control character", None),
        # A credential as an argument is a usage error, never taken.
        (["add", "shop-c", "shop-c-credential-1"], "", 2, "unrecognized arguments", None),
        (["remove", "shop-c"], "", 1, "has no shop 'shop-c'", None),
        (["remove", "shop-b", "--credential"], A1 + "\n", 1, "shop-b has no such credential",
         None),
        # The end of a rotation: the old credential alone goes.
        (["remove", "shop-a", "--credential"], A1 + "\n", 0, "(1 left)",
         {sha(A2): "shop-a", sha(B1): "shop-b"}),
        (["add", "shop-a"], A1 + "\n", 0, "", {sha(A1): "shop-a", sha(A2): "shop-a",
                                              sha(B1): "shop-b"}),
        # A shop withdrawn: all its credentials.
        (["remove", "shop-a"], "", 0, "2 credentials of shop-a removed", {sha(B1): "shop-b"}),
        (["add", "магазин-7"], A1 + "\n", 0, "",
         {sha(A1): "магазин-7", sha(B1): "shop-b"}),
    ]
    for args, stdin, status, says, after in steps:
        before = content() if os.path.exists(table) else None
        inode = os.stat(table).st_ino if before is not None else None
        code, out, err = shops(*args, stdin=stdin)
        what = f"{' '.join(args)} <<< {stdin!r}"
        if code != status or says not in err:
            raise Failed(f"{what}: {code} {err!r}, not {status} with {says!r}")
        if after is None:
            if (content() if os.path.exists(table) else None) != before:
                raise Failed(f"{what}: the table changed")
            continue
        if json.loads(content()) != after:
            raise Failed(f"{what}: the table is {content()!r}, not {after}")
        mode = os.stat(table).st_mode & 0o777
        if mode != 0o640:
            raise Failed(f"{what}: the table's mode is {mode:o}, not 640")
        if os.stat(table).st_ino == inode:
            raise Failed(f"{what}: the table was written in place, not replaced")
        left = sorted(f for f in os.listdir(work) if f != "shops.json" and not f.endswith(".lock"))
        if left:
            raise Failed(f"{what}: files left beside the table: {left}")

    code, out, err = shops("list")
    if (code, out) != (0, "shop-b\nмагазин-7\n"):
        raise Failed(f"list: {code} {out!r} {err!r}")

    # A table that is not the tool's is refused, and left as it is.
    for text in [b"{not json", b'["a"]', b'{"abc": "shop-a"}',
                 json.dumps({sha(A1): ""}).encode(), json.dumps({sha(A1): 7}).encode(),
                 json.dumps({sha(A1).upper(): "shop-a"}).encode(), b"\xff\xfe"]:
        with open(table, "wb") as f:
            f.write(text)
        for args, stdin in [(["add", "shop-c"], "shop-c-credential-1\n"), (["list"], ""),
                            (["remove", "shop-a"], "")]:
            code, out, err = shops(*args, stdin=stdin)
            if code != 1 or "shops.json" not in err or content() != text:
                raise Failed(f"{' '.join(args)} on {text!r}: {code} {err!r}, table {content()!r}")

    # Run as root, the table keeps its owner and group.
    if os.geteuid() == 0:
        with open(table, "w") as f:
            f.write("{}")
        os.chown(table, 0, 65534)
        code, _, err = shops("add", "shop-a", stdin=A1 + "\n")
        st = os.stat(table)
        if code != 0 or (st.st_uid, st.st_gid) != (0, 65534):
            raise Failed(f"add as root: {code} {err!r}, owner {st.st_uid}:{st.st_gid}")

    # A folder that is not there: told, with the path, and nothing made.
    missing = os.path.join(work, "missing", "shops.json")
    done = subprocess.run([sys.executable, tool, "--table", missing, "add", "shop-a"],
                          input=(A1 + "\n").encode(), capture_output=True, timeout=30)
    if done.returncode != 1 or missing.encode() not in done.stderr or \
            os.path.exists(os.path.dirname(missing)):
        raise Failed(f"a table in a folder that is not there: {done.returncode} {done.stderr!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="fdlink-front-shops.") as work:
        try:
            check(options.tool, work)
        except Failed as failure:
            print(f"FAILED: {failure}", file=sys.stderr)
            return 1
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
