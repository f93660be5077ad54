#!/usr/bin/env python3
"""The check of the catalogues on small fixtures: a catalogue in step and complete passes;
each fault it is there to find fails it, naming the text.

    catalogue_check_test.py --lupdate LUPDATE --check CHECK_CATALOGUES_PY
"""

import argparse
import os
import subprocess
import sys
import tempfile

SOURCE = r'''
#include <QCoreApplication>
void f() {
    QCoreApplication::translate("fd::setup", "the folder of %1 does not exist");
    QCoreApplication::translate("fd::setup", "Done");
}
'''

ENTRY = """    <message>
        <source>{source}</source>
        <translation{kind}>{translation}</translation>
    </message>
"""


def catalogue(entries):
    body = "".join(ENTRY.format(source=s, translation=t, kind=f' type="{k}"' if k else "")
                   for s, t, k in entries)
    return ('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE TS>\n'
            '<TS version="2.1" language="bg_BG">\n<context>\n    <name>fd::setup</name>\n'
            + body + "</context>\n</TS>\n")


FOLDER = ("the folder of %1 does not exist", "папката на %1 не съществува", "")
DONE = ("Done", "Готово", "")

# Each case: its catalogue, and what the check must say (none: it passes).
CASES = [
    ("in step and complete", [FOLDER, DONE], []),
    ("a text of the code without its translation", [FOLDER],
     ['a text of the code without its translation: "Done"']),
    ("a text no longer in the code", [FOLDER, DONE, ("Cancel", "Отказ", "")],
     ['a text no longer in the code: "Cancel"']),
    ("an unfinished entry", [FOLDER, ("Done", "", "unfinished")], ['unfinished: "Done"']),
    ("a placeholder lost", [("the folder of %1 does not exist", "папката не съществува", ""),
                            DONE], ['does not keep its placeholders']),
    ("a Russian word", [("the folder of %1 does not exist", "папка %1 не найдена ы", ""), DONE],
     ["not Bulgarian"]),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lupdate", required=True)
    parser.add_argument("--check", required=True)
    args = parser.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "code.cpp")
        with open(source, "w", encoding="utf-8") as f:
            f.write(SOURCE)
        sources = os.path.join(tmp, "sources.lst")
        with open(sources, "w", encoding="utf-8") as f:
            f.write(source + "\n")
        for name, entries, expected in CASES:
            path = os.path.join(tmp, "fixture_bg.ts")
            with open(path, "w", encoding="utf-8") as f:
                f.write(catalogue(entries))
            done = subprocess.run([sys.executable, args.check, "--lupdate", args.lupdate,
                                   "--sources", sources, path, "--", "-locations", "none"],
                                  capture_output=True, text=True)
            said = done.stdout + done.stderr
            ok = (done.returncode == 0) == (not expected) and all(e in said for e in expected)
            print(f"{'ok' if ok else 'FAILED'}: {name}" + ("" if ok else f"\n{said}"))
            failed += 0 if ok else 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
