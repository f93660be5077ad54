#!/usr/bin/env python3
"""fdlink-query.exe --remote-write under Wine, over TLS, to a real Prometheus receiver.

The receiver is Debian's prometheus on this (Linux) side of Wine, started by this test as
tests/prometheus/receiver.py starts it: its remote-write receiver behind TLS with a
throwaway CA, and basic authentication. A simulator comes through the broker of
run-tests.sh on a COM port of its own. fdlink-setup.exe sets a PC of the prefix up (its
own APPDATA and LOCALAPPDATA) and sets the push with the test CA (--ca); fdlink-query.exe
pushes, and the receiver's query API must return the device's values with the shop's
instance and the COM port. Without the CA the certificate must be refused, never fallen
back from; then, with the CA added to the prefix's certificate store (the user's Root
store in the registry, where Windows keeps it), the push must go without --ca.

    push_wine_test.py --wine-run WINE_RUN --fdquery FDQUERY.exe --appsetup APPSETUP.exe
        --prometheus PATH --receiver-module DIR

Needs WINEPREFIX and FDTEST_DEVSIM_BROKER, which run-tests.sh sets.
"""
import argparse
import hashlib
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time


def windows(path):
    return "Z:" + path.replace("/", "\\")


def linux(path):
    assert path[:2].upper() == "Z:", path
    return path[2:].replace("\\", "/")


class Broker:
    """A simulator through run-tests.sh's broker."""

    def __init__(self):
        self.folder = linux(os.environ["FDTEST_DEVSIM_BROKER"])
        self.id = f"push-wine-{os.getpid()}"
        request = os.path.join(self.folder, self.id)
        with open(request + ".tmp", "w") as f:
            f.write(".\n")
        os.rename(request + ".tmp", request + ".args")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            for answer in (".port", ".error"):
                if os.path.exists(request + answer):
                    with open(request + answer) as f:
                        text = f.read().strip()
                    if answer == ".error":
                        raise RuntimeError("the broker: " + text)
                    self.port = text.split()[0]
                    return
            time.sleep(0.05)
        raise RuntimeError("the broker did not answer")

    def stop(self):
        request = os.path.join(self.folder, self.id)
        with open(request + ".tmp", "w") as f:
            f.write(".\n")
        os.rename(request + ".tmp", request + ".stop")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--wine-run", "--fdquery", "--appsetup", "--prometheus", "--receiver-module"):
        parser.add_argument(name, required=True)
    options = parser.parse_args()
    sys.path.insert(0, options.receiver_module)
    from receiver import Failed, Receiver

    work = tempfile.mkdtemp(prefix="fdlink-push-wine.")
    failures = []

    def check(condition, what):
        print(("ok: " if condition else "FAILED: ") + what)
        if not condition:
            failures.append(what)

    env = dict(os.environ, APPDATA=windows(os.path.join(work, "appdata")),
               LOCALAPPDATA=windows(os.path.join(work, "localappdata")))
    for folder in ("appdata", "localappdata"):
        os.mkdir(os.path.join(work, folder))

    def wine(program, args, stdin=""):
        done = subprocess.run([options.wine_run, program] + args, env=env, input=stdin,
                              capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def setup(args, stdin=""):
        code, out, err = wine(options.appsetup, args, stdin)
        if code != 0:
            raise Failed(f"fdlink-setup.exe {' '.join(args)}: {code} {err}")

    receiver_folder = os.path.join(work, "receiver")
    os.mkdir(receiver_folder)
    log = open(os.path.join(work, "prometheus.log"), "w")
    # The receiver sends its CA's certificate after its own: Qt's Schannel backend under
    # Wine 8 finds the issuer of a receiver's certificate among the CA certificates of --ca
    # only then (with the certificate alone it reports "The issuer certificate could not be
    # found"); on Linux the end-to-end test's receiver sends its own certificate alone.
    receiver = Receiver(options.prometheus, receiver_folder, {"wine-shop": "wine-pass-Ж"}, log,
                        chain=True)
    broker = None
    thumbprint = None
    try:
        receiver.start()
        broker = Broker()
        setup(["init", "--database", windows(os.path.join(work, "fd.db")), "--monitor-url",
               "http://127.0.0.1:8080/fdmon3/FDMonitorPort", "--stdin"], "db-pass\ncode\n")
        setup(["passwd", "add", "--stdin"], "login\n")
        setup(["unattended", "on", "--stdin"], "login\n")

        def remote_write(*more):
            setup(["remote-write", receiver.write_url, "--shop", "wine-shop", "--user",
                   "wine-shop"] + list(more) + ["--stdin"], "wine-pass-Ж\n")

        def push(expect):
            code, out, err = wine(options.fdquery, ["--unattended", "--remote-write", "status",
                                                    broker.port])
            # Wine's own Schannel (on GnuTLS) writes lines of its own to standard error.
            err = "".join(line for line in err.splitlines(True)
                          if not line.startswith("GnuTLS error:"))
            print(f"fdlink-query.exe: {code} {out.strip()} {err.strip()}")
            check(code == expect, f"fdlink-query.exe ended {code}, expected {expect}")
            return err

        remote_write("--ca", windows(receiver.ca))
        push(0)

        def turnover():
            found = {(m.get("instance"), m.get("port"), m.get("job")): v
                     for m, v in receiver.query("fdlink_turnover")}
            return found if found else None
        try:
            found = receiver.wait_for("the pushed turnover", turnover, 15)
        except Failed as error:
            found = {}
            print(error)
        check(found == {("wine-shop", broker.port, "fdlink"): 1235.0},
              f"the receiver has the turnover with its shop and COM port: {found}")

        remote_write()
        err = push(4)
        check("certificate does not verify" in err,
              "without the CA the receiver's certificate is refused")

        # The test CA in the user's Root store of the prefix, as Windows keeps it in the
        # registry: a serialized certificate (property 32, the encoded certificate) under
        # its SHA-1 thumbprint.
        with open(receiver.ca) as f:
            der = ssl.PEM_cert_to_DER_cert(f.read())
        thumbprint = hashlib.sha1(der).hexdigest().upper()
        blob = (32).to_bytes(4, "little") + (1).to_bytes(4, "little") + \
            len(der).to_bytes(4, "little") + der
        key = "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + thumbprint
        code, _, err = wine("reg", ["add", key, "/v", "Blob", "/t", "REG_BINARY", "/d",
                                    blob.hex().upper(), "/f"])
        check(code == 0, f"the CA is added to the prefix's Root store: {err.strip()}")
        err = push(0)
        check(err.strip() == "", "with the CA in the prefix's store the push goes without --ca "
              "(and sends the run the spool kept)")
    except (Failed, RuntimeError, subprocess.TimeoutExpired) as error:
        failures.append(str(error))
        print("FAILED:", error)
    finally:
        if thumbprint:
            wine("reg", ["delete", "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\"
                         "Certificates\\" + thumbprint, "/f"])
        if broker:
            broker.stop()
        receiver.stop()
        log.close()
        if failures:
            with open(os.path.join(work, "prometheus.log")) as f:
                print("--- prometheus.log (end)\n" + f.read()[-1500:])
        shutil.rmtree(work, ignore_errors=True)
    print("FAILED" if failures else "PASSED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
