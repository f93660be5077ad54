#!/usr/bin/env python3
"""Builds the Windows installer of a packed folder with wixl (msitools):

    msi.py --info BUILD/windows/programs.json --stage FOLDER --out FILE.msi
           [--version VERSION] [--setup-shortcut]

FOLDER is what the zip holds (scripts/windows/pack.sh stages it): every file in it is
installed, under the same relative path, into Program Files\\fdlink. The installer itself is
packaging/windows/fdlink.wxs; this writes the fragment of the files beside it (one
component a file, its GUID derived by wixl from the install path, so that the same file
keeps its component from version to version) and runs wixl. --version builds it under
another version number than the build's (the upgrade test's older installer);
--setup-shortcut adds the Start-menu shortcut to a change of the setup (fdlink.exe --setup).

The Start-menu shortcuts are named in Bulgarian. wixl cannot write those names: it writes
its database in code page 0, in which Windows Installer keeps no Cyrillic, and it crashes on
a file name that mixes Latin and Cyrillic letters. So the .wxs names them in English, and
after wixl this sets the database's code page to 1251 (the table _ForceCodepage) and writes
the Shortcut table again with the names and descriptions of SHORTCUTS (msibuild). Windows
Installer reads the names in the database's code page, whatever the PC's own is.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
WXS = os.path.join(HERE, "..", "..", "packaging", "windows", "fdlink.wxs")

# The code page of the installer's database: Windows' Cyrillic one, which has every letter
# of the names below (the dash too).
CODEPAGE = 1251
# Each Start-menu shortcut of fdlink.wxs, by its Id: its file name (short|long; Windows adds
# .lnk) and its description, the tip the Start menu shows.
SHORTCUTS = {
    "OperatorShortcut": ("fdlink", "Връзка с фискално устройство"),
    "CalculatorShortcut": ("crccalc|fdlink – калкулатор CRC-16",
                           "Показва контролните знаци CRC-16 на текст"),
    "SetupShortcut": ("settings|fdlink – настройки",
                      "Промяна на настройките на fdlink на този компютър"),
    "GuideShortcut": ("guide|fdlink – ръководство",
                      "Ръководство за техника: инсталиране, настройка, съобщения"),
}


def identifier(kind, relative):
    """A WiX identifier for a path: letters, digits, '_' and '.', at most 72 characters."""
    text = kind + "_" + re.sub(r"[^A-Za-z0-9_.]", "_", relative)
    if len(text) > 72:
        text = text[:60] + "_%08x" % zlib.crc32(relative.encode("utf-8"))
    return text


def fragment(stage):
    """The ProgramFiles component group: the folder tree of stage under INSTALLFOLDER."""
    lines = ['<?xml version="1.0" encoding="utf-8"?>',
             '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">',
             '  <Fragment>',
             '    <DirectoryRef Id="INSTALLFOLDER">']
    components = []

    def walk(folder, relative, depth):
        indent = "      " + "  " * depth
        entries = sorted(os.listdir(folder))
        for name in entries:
            path = os.path.join(folder, name)
            rel = os.path.join(relative, name) if relative else name
            if os.path.isfile(path):
                cid = identifier("c", rel)
                components.append(cid)
                lines.append('%s<Component Id="%s" Guid="*" Win64="yes">' % (indent, cid))
                # wixl finds a Source in its working folder, the stage, or beside a .wxs.
                lines.append('%s  <File Id=%s Name=%s Source=%s KeyPath="yes"/>' % (
                    indent, quoteattr(identifier("f", rel)), quoteattr(name), quoteattr(rel)))
                lines.append('%s</Component>' % indent)
        for name in entries:
            path = os.path.join(folder, name)
            rel = os.path.join(relative, name) if relative else name
            if os.path.isdir(path):
                lines.append('%s<Directory Id=%s Name=%s>' % (
                    indent, quoteattr(identifier("d", rel)), quoteattr(name)))
                walk(path, rel, depth + 1)
                lines.append('%s</Directory>' % indent)

    walk(stage, "", 0)
    lines.append('    </DirectoryRef>')
    lines.append('    <ComponentGroup Id="ProgramFiles">')
    lines.extend('      <ComponentRef Id="%s"/>' % cid for cid in components)
    lines.append('    </ComponentGroup>')
    lines.append('  </Fragment>')
    lines.append('</Wix>')
    return "\n".join(lines) + "\n", len(components)


def export(msi, table):
    """The table as msiinfo exports it: the lines of an .idt file (header lines first)."""
    result = subprocess.run(["msiinfo", "export", msi, table], capture_output=True)
    if result.returncode != 0:
        sys.exit("msi.py: msiinfo export %s failed: %s" % (table, result.stderr.decode()))
    return result.stdout.decode("utf-8").replace("\r\n", "\n").rstrip("\n").split("\n")


def name_shortcuts(msi, work):
    """Sets the database's code page and writes the Bulgarian names of its shortcuts."""
    lines = export(msi, "Shortcut")
    header, rows = lines[:3], [line.split("\t") for line in lines[3:]]
    columns = header[0].split("\t")
    name, description = columns.index("Name"), columns.index("Description")
    for row in rows:
        if row[0] not in SHORTCUTS:
            sys.exit("msi.py: the shortcut %s has no Bulgarian name in SHORTCUTS" % row[0])
        row[name], row[description] = SHORTCUTS[row[0]]
    codepage = os.path.join(work, "_ForceCodepage.idt")
    with open(codepage, "w", encoding="ascii", newline="\r\n") as f:
        f.write("\n\n%d\t_ForceCodepage\n" % CODEPAGE)
    table = os.path.join(work, "Shortcut.idt")
    with open(table, "w", encoding="utf-8", newline="\r\n") as f:
        f.write("\n".join(header + ["\t".join(row) for row in rows]) + "\n")
    for idt in (codepage, table):
        result = subprocess.run(["msibuild", msi, "-i", idt], capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit("msi.py: msibuild -i %s failed (status %d): %s" % (
                os.path.basename(idt), result.returncode, result.stderr))
    # Read back: a name the code page could not hold would have lost its letters.
    written = {line.split("\t")[0]: line.split("\t")[name] for line in export(msi, "Shortcut")[3:]}
    for row in rows:
        if written.get(row[0]) != row[name]:
            sys.exit("msi.py: the shortcut %s reads back as %r, not %r" % (
                row[0], written.get(row[0]), row[name]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--info", required=True)
    parser.add_argument("--stage", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--version")
    parser.add_argument("--setup-shortcut", action="store_true")
    args = parser.parse_args()

    with open(args.info, encoding="utf-8") as f:
        info = json.load(f)
    descriptions = {p["target"]: p["description"] for p in info["programs"]}
    stage = os.path.abspath(args.stage)
    for needed in ("fdlink.exe", "fdlink-crccalc.exe"):
        if not os.path.isfile(os.path.join(stage, needed)):
            sys.exit("msi.py: %s is not in %s" % (needed, stage))

    text, count = fragment(stage)
    defines = {
        "Version": args.version or info["version"],
        "Vendor": info["vendor"],
        "AppDescription": descriptions["app"],
        "CrccalcDescription": descriptions["crccalc"],
    }
    if args.setup_shortcut:
        defines["SetupShortcut"] = "yes"
    with tempfile.TemporaryDirectory() as work:
        files = os.path.join(work, "files.wxs")
        with open(files, "w", encoding="utf-8") as f:
            f.write(text)
        # The icons beside the fragment, where wixl looks for them.
        for icon in ("fdlink.ico", "fdlink-crccalc.ico"):
            shutil.copy(os.path.join(info["icons"], icon), work)
        command = ["wixl", "--arch", "x64", "--output", os.path.abspath(args.out)]
        for name, value in defines.items():
            command += ["--define", "%s=%s" % (name, value)]
        command += [os.path.abspath(WXS), files]
        result = subprocess.run(command, capture_output=True, text=True, cwd=stage)
        # wixl notes each non-advertised shortcut as "unimplemented"; it writes them all
        # the same (target, arguments, icon), which is all they need.
        notes = [line for line in (result.stdout + result.stderr).splitlines()
                 if line.strip() and "unimplemented" not in line]
        if result.returncode != 0 or not os.path.isfile(args.out):
            sys.exit("msi.py: wixl failed:\n" + "\n".join(notes))
        for line in notes:
            print("wixl: " + line)
        name_shortcuts(os.path.abspath(args.out), work)
    print("%s: %d files, version %s%s" % (args.out, count, defines["Version"],
                                          ", with the settings' shortcut" if args.setup_shortcut
                                          else ""))


if __name__ == "__main__":
    main()
