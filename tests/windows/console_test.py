#!/usr/bin/env python3
"""fdlink-setup.exe on a Windows console (Wine's, on a pseudo-terminal), with Cyrillic secrets.

First, a long line typed there is read whole, and no buffer freed on the way holds it.

The secrets are typed as a user types them; the console hands them to fdlink-setup as UTF-16.
Then console_check.exe runs the real start-up on what fdlink-setup stored: the database must
open with the stored password and the login window must take the login password typed
there. A second login password added with --stdin (UTF-8) must open the login too, and a
third one typed on the console with --stdin.
"""
import argparse
import os
import pty
import re
import select
import subprocess
import sys
import termios
import time

DATABASE_PASSWORD = "Парола-БД №1"
ACCESS_CODE = "код-достъп"
LOGIN_PASSWORD = "Вход Оператор"
STDIN_PASSWORD = "втора-парола"
CONSOLE_STDIN_PASSWORD = "трета парола"
FOLDER = "фдлинк данни"
DATABASE = "C:\\" + FOLDER + "\\Temp.db"
# Wine's console draws on the terminal with escape sequences: a blank as "erase, one column
# on" (ESC [K ESC [1C), the cursor hidden and shown around every character.
FORWARD = re.compile(r"\x1b\[K\x1b\[(\d*)C|\x1b\[(\d*)C")
ESCAPES = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][0-9A-Za-z]")

failures = []


def check(condition, what):
    print(("ok: " if condition else "FAILED: ") + what)
    if not condition:
        failures.append(what)


class Console:
    """A Windows program of the build on a console of its own."""

    def __init__(self, wine_run, argv):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(wine_run, [wine_run] + argv)
        self.raw = b""

    def text(self):
        text = self.raw.decode("utf-8", "replace")
        text = FORWARD.sub(lambda m: " " * int(m.group(1) or m.group(2) or 1), text)
        return ESCAPES.sub("", text)

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 4096)
        except OSError:
            return False
        self.raw += data
        return bool(data)

    def wait_for(self, prompt, seconds=30):
        deadline = time.monotonic() + seconds
        while prompt not in self.text():
            if time.monotonic() > deadline or not self._read(0.1):
                return False
        return True

    def type(self, line):
        # Wine's console puts the terminal in raw mode once the program reads from it; what
        # is typed before would be echoed and line-edited by the terminal itself.
        deadline = time.monotonic() + 10
        while termios.tcgetattr(self.fd)[3] & termios.ICANON and time.monotonic() < deadline:
            time.sleep(0.02)
        os.write(self.fd, (line + "\r").encode("utf-8"))

    def finish(self, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self._read(0.1):
            pass
        _, status = os.waitpid(self.pid, 0)
        return os.waitstatus_to_exitcode(status)


def answer(console, prompts_and_lines):
    for prompt, line in prompts_and_lines:
        if not console.wait_for(prompt):
            check(False, "prompt %r; the console shows: %r" % (prompt, console.text()))
            return False
        console.type(line)
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--appsetup", required=True)
    parser.add_argument("--check", required=True)
    parser.add_argument("--typed-line-check", required=True)
    args = parser.parse_args()

    # A line longer than one read of the console takes (256 characters) is read whole, and
    # no buffer freed on the way holds what was typed.
    typed = "".join("Zq7-secret-%03d " % i for i in range(47))[:700]
    console = Console(args.wine_run, [args.typed_line_check, typed])
    answer(console, [("Secret: ", typed)])
    status = console.finish()
    check(status == 0 and "read 700, freed holding 0" in console.text(),
          "a typed line of 700 characters, read whole, leaves no copy in freed memory (%s): %r"
          % (status, console.text()[-200:]))

    prefix = os.environ["WINEPREFIX"]
    # A folder with a Cyrillic name, as under a Bulgarian user's profile.
    os.makedirs(os.path.join(prefix, "drive_c", FOLDER), exist_ok=True)

    # Two different entries are refused, and nothing is stored.
    console = Console(args.wine_run, [args.appsetup, "init", "--database",
                                      DATABASE, "--monitor-url",
                                      "http://127.0.0.1:8080/fdmon3/FDMonitorPort"])
    answer(console, [("DatabasePassword: ", "едно"), ("DatabasePassword (again): ", "друго")])
    check(console.finish() == 1, "init with two different entries exits with 1")
    check("the two entries of DatabasePassword differ" in console.text(), "and says why")

    console = Console(args.wine_run, [args.appsetup, "init", "--database",
                                      DATABASE, "--monitor-url",
                                      "http://127.0.0.1:8080/fdmon3/FDMonitorPort"])
    answer(console, [("DatabasePassword: ", DATABASE_PASSWORD),
                     ("DatabasePassword (again): ", DATABASE_PASSWORD),
                     ("ServiceAccessCode: ", ACCESS_CODE),
                     ("ServiceAccessCode (again): ", ACCESS_CODE)])
    status = console.finish()
    check(status == 0, "init on the console exits with 0 (%s): %r" % (status, console.text()))
    for secret in (DATABASE_PASSWORD, ACCESS_CODE):
        check(secret not in console.text(), "the console does not echo %r" % secret)

    console = Console(args.wine_run, [args.appsetup, "passwd", "add"])
    answer(console, [("login password: ", LOGIN_PASSWORD),
                     ("login password (again): ", LOGIN_PASSWORD)])
    status = console.finish()
    check(status == 0, "passwd add on the console exits with 0 (%s): %r" % (status, console.text()))
    check(LOGIN_PASSWORD not in console.text(), "the console does not echo the login password")

    added = subprocess.run([args.wine_run, args.appsetup, "passwd", "add", "--stdin"],
                           input=(STDIN_PASSWORD + "\n").encode("utf-8"), capture_output=True)
    check(added.returncode == 0, "passwd add --stdin exits with 0: %r" % added.stderr)

    # With --stdin on the console the line is read as typed there too (UTF-16), not as
    # bytes of the console's code page: the login window takes it after.
    console = Console(args.wine_run, [args.appsetup, "passwd", "add", "--stdin"])
    console.type(CONSOLE_STDIN_PASSWORD)
    status = console.finish()
    check(status == 0, "passwd add --stdin typed on the console exits with 0 (%s): %r"
          % (status, console.text()))

    # Longer than a secret may be (2560 bytes of UTF-8), and than a console's line: refused,
    # saying the limit.
    long_secret = "дълга" * 450
    refused = subprocess.run([args.wine_run, args.appsetup, "passwd", "add", "--stdin"],
                             input=(long_secret + "\n").encode("utf-8"), capture_output=True)
    check(refused.returncode == 1 and b"login password is longer than 2560 bytes (of UTF-8)"
          in refused.stderr, "a login password of 4500 bytes is refused: %r" % refused.stderr)

    # A piped line past 4096 characters, read whole, leaves no copy in freed memory.
    piped = "".join("Zq7-piped-%04d " % i for i in range(400))[:5000]
    read = subprocess.run([args.wine_run, args.typed_line_check, "--stdin", piped],
                          input=(piped + "\r\nnext line\r\n").encode("ascii"),
                          capture_output=True)
    check(read.returncode == 0 and b"read 5000, freed holding 0" in read.stdout,
          "a piped line of 5000 characters, read whole, leaves no copy in freed memory: %r %r"
          % (read.stdout, read.stderr[-200:]))

    # What appsetup prints reaches the console as the text it is.
    console = Console(args.wine_run, [args.appsetup, "show"])
    check(console.finish() == 0, "show exits with 0")
    check("DatabasePath: C:/%s/Temp.db" % FOLDER in console.text(),
          "show prints the Cyrillic database path: %r" % console.text())

    for login in (LOGIN_PASSWORD, STDIN_PASSWORD, CONSOLE_STDIN_PASSWORD):
        env = dict(os.environ, FDTEST_LOGIN_PASSWORD=login,
                   FDTEST_DATABASE_PASSWORD=DATABASE_PASSWORD)
        run = subprocess.run([args.wine_run, args.check], env=env, capture_output=True)
        check(run.returncode == 0, "the start-up opens the database and takes %r:\n%s%s" % (
            login, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")))

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
