#!/usr/bin/env python3
"""Makes the pseudo-translation of a Qt catalogue (.ts), for the tests of the windows'
language: every text becomes ⟦TEXT⟧ with its Latin letters turned into their full-width
forms ("Done" -> "⟦Ｄｏｎｅ⟧"), so that a text a window shows without going through the
catalogue, or pieces pasted into a translated one, stand out as plain letters. What the
code fills in or reads back stays as it is: %1, %L1, %n, {prog}, HTML tags, and the text
of the contexts given with --keep (Qt's names of the keys, which it parses back).

    pseudo_catalogue.py IN.ts OUT.ts [--keep CONTEXT]...
"""

import argparse
import re
import sys
import xml.etree.ElementTree as ET

KEPT = re.compile(r"(%L?\d+|%L?n|\{prog\}|<[^>]*>)")


def full_width(text):
    return "".join(chr(ord(c) - 0x21 + 0xFF01) if ("A" <= c <= "Z" or "a" <= c <= "z") else c
                   for c in text)


def pseudo(text):
    parts = KEPT.split(text)
    return "⟦" + "".join(p if i % 2 else full_width(p) for i, p in enumerate(parts)) + "⟧"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("target")
    parser.add_argument("--keep", action="append", default=[])
    args = parser.parse_args()
    tree = ET.parse(args.source)
    # Read with Bulgarian's forms of a count, one and many.
    tree.getroot().set("language", "bg_BG")
    for context in tree.getroot().iter("context"):
        if context.findtext("name") in args.keep:
            continue
        for message in context.iter("message"):
            text = pseudo(message.findtext("source") or "")
            translation = message.find("translation")
            if translation is None:
                translation = ET.SubElement(message, "translation")
            translation.attrib.pop("type", None)
            forms = translation.findall("numerusform")
            if message.get("numerus") == "yes":
                for form in forms:
                    translation.remove(form)
                for _ in range(2):
                    ET.SubElement(translation, "numerusform").text = text
                translation.text = None
            else:
                translation.text = text
    tree.write(args.target, encoding="utf-8", xml_declaration=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
