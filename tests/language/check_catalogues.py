#!/usr/bin/env python3
"""Checks the windows' catalogues against the code, as the test command does:

  * in step: lupdate run on the code into a scratch copy of each catalogue finds no text
    the catalogue lacks (a text added or changed in the code without its translation) and
    none that the code no longer has (obsolete);
  * complete: no entry unfinished, obsolete or empty; each translation keeps the source's
    %1, %2, ... and %n, and its {prog}; a Bulgarian one holds no ы, э or ё, which
    Bulgarian does not have (a Russian word).

    check_catalogues.py --lupdate LUPDATE --sources LIST [--plural-only CATALOGUE]...
                        CATALOGUE... -- LUPDATE-OPTION...

LIST names the source files, one a line. A catalogue given with --plural-only holds only
the texts with a count (lupdate -pluralonly). Each fault is printed with its text; the
exit status is 1 when there is any.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

PLACEHOLDER = re.compile(r"%L?(\d+|n)")
NOT_BULGARIAN = re.compile("[ыэёЫЭЁ]")


def messages(path):
    """(context, source) -> (kind, [translations]) of every message of a catalogue."""
    found = {}
    for context in ET.parse(path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            translation = message.find("translation")
            kind = translation.get("type", "") if translation is not None else "unfinished"
            forms = [f.text or "" for f in translation.iter("numerusform")] \
                if message.get("numerus") == "yes" else [translation.text or ""]
            found[(name, message.findtext("source") or "")] = (kind, forms)
    return found


def shown(key):
    return f'"{key[1]}" (in {key[0]})'


def completeness(path):
    faults = []
    bulgarian = ET.parse(path).getroot().get("language", "").startswith("bg")
    for key, (kind, forms) in messages(path).items():
        if kind in ("unfinished", "vanished", "obsolete"):
            faults.append(f"{os.path.basename(path)}: {kind}: {shown(key)}")
            continue
        for form in forms:
            if not form.strip():
                faults.append(f"{os.path.basename(path)}: empty translation of {shown(key)}")
            elif sorted(PLACEHOLDER.findall(form)) != sorted(PLACEHOLDER.findall(key[1])):
                faults.append(f"{os.path.basename(path)}: the translation of {shown(key)} "
                              f"does not keep its placeholders: \"{form}\"")
            elif ("{prog}" in key[1]) != ("{prog}" in form):
                faults.append(f"{os.path.basename(path)}: {{prog}} differs in {shown(key)}")
            elif bulgarian and NOT_BULGARIAN.search(form):
                faults.append(f"{os.path.basename(path)}: not Bulgarian (ы, э or ё): \"{form}\"")
    return faults


def in_step(path, lupdate, sources, options, plural_only):
    """What lupdate, run on the code into a copy of the catalogue, adds to it or leaves
    obsolete there."""
    faults = []
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, os.path.basename(path))
        shutil.copyfile(path, copy)
        command = [lupdate, "-silent", *options, *(["-pluralonly"] if plural_only else []),
                   f"@{sources}", "-ts", copy]
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            return [f"lupdate failed on {path}: {done.stderr.strip()}"]
        before = messages(path)
        for key, (kind, _) in messages(copy).items():
            name = os.path.basename(path)
            if key not in before:
                faults.append(f"{name}: a text of the code without its translation: {shown(key)}")
            elif kind in ("vanished", "obsolete") and before[key][0] not in ("vanished",
                                                                           "obsolete"):
                faults.append(f"{name}: a text no longer in the code: {shown(key)}")
    return faults


def main():
    argv = sys.argv[1:]
    options = argv[argv.index("--") + 1:] if "--" in argv else []
    argv = argv[:argv.index("--")] if "--" in argv else argv
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lupdate", required=True)
    parser.add_argument("--sources", required=True)
    parser.add_argument("--plural-only", action="append", default=[])
    parser.add_argument("catalogues", nargs="*")
    args = parser.parse_args(argv)
    faults = []
    for path in args.catalogues + args.plural_only:
        faults += in_step(path, args.lupdate, args.sources, options, path in args.plural_only)
        faults += completeness(path)
    for fault in faults:
        print(fault)
    if not faults:
        print(f"the catalogues are complete and in step with the code: "
              f"{', '.join(os.path.basename(p) for p in args.catalogues + args.plural_only)}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
