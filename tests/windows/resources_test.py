#!/usr/bin/env python3
"""The Windows programs' resources, read back from the built files:

    resources_test.py --info BUILD/windows/programs.json [--folder FOLDER]

For each program of the build (or its copy of the same name in FOLDER: the package, the
installed folder): the version resource (fixed version and the strings Explorer shows), the
icon (the sizes Windows shows, each image the program's own artwork rendered afresh from
its SVG) and the application manifest. The resources are taken out with wrestool
(icoutils) and the version resource is parsed here.
"""
import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)
    return condition


def resource(path, kind):
    """The raw bytes of the first resource of that type, or b"" when there is none."""
    result = subprocess.run(["wrestool", "--extract", "--raw", "--type=%d" % kind, path],
                            capture_output=True)
    return result.stdout if result.returncode == 0 else b""


def version_blocks(data, at=0):
    """The VS_VERSIONINFO tree from at: (key, value bytes, is text, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    cursor = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[cursor:cursor + value_bytes]
    cursor = (cursor + value_bytes + 3) & ~3
    children = []
    while cursor < end:
        child, cursor = version_blocks(data, cursor)
        children.append(child)
    return (key, value, kind == 1, children), (end + 3) & ~3


def version_info(data):
    """The fixed file and product versions and the StringFileInfo strings."""
    if len(data) < 6:
        return None
    (key, fixed, _, children), _ = version_blocks(data)
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        return None
    signature, _, fv_ms, fv_ls, pv_ms, pv_ls = struct.unpack_from("<IIIIII", fixed)
    if signature != 0xFEEF04BD:
        return None

    def four(ms, ls):
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for child_key, _, _, tables in children:
        if child_key == "StringFileInfo":
            for _, _, _, entries in tables:
                for name, value, _, _ in entries:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    return four(fv_ms, fv_ls), four(pv_ms, pv_ls), strings


def icon_images(path, work):
    """The sizes of the program's icon and, by size, each image as an RGBA PNG file."""
    os.makedirs(work, exist_ok=True)
    ico = os.path.join(work, "icon.ico")
    with open(ico, "wb") as f:
        f.write(subprocess.run(["wrestool", "--extract", "--type=%d" % RT_GROUP_ICON, path],
                               capture_output=True).stdout)
    listed = subprocess.run(["icotool", "--list", ico], capture_output=True, text=True).stdout
    sizes = sorted(int(word.split("=")[1]) for line in listed.splitlines()
                   for word in line.split() if word.startswith("--width="))
    images = {}
    out = os.path.join(work, "icons")
    os.makedirs(out, exist_ok=True)
    subprocess.run(["icotool", "--extract", "--output=" + out, ico], capture_output=True)
    for name in os.listdir(out):
        # icotool names them icon_INDEX_WxHxDEPTH.png
        size = int(name.rsplit("_", 1)[1].split("x")[0])
        images[size] = os.path.join(out, name)
    return sizes, images


def same_pixels(a, b):
    """Whether two images have the same pixels (ImageMagick's count of differing ones)."""
    result = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True,
                            text=True)
    return result.stderr.strip() == "0"


def check_manifest(name, text):
    try:
        root = ET.fromstring(text)
    except ET.ParseError as error:
        check(False, "%s: the manifest is not XML: %s" % (name, error))
        return
    found = {element.tag.split("}")[1]: element for element in root.iter()}
    level = found.get("requestedExecutionLevel")
    check(level is not None and level.get("level") == "asInvoker" and
          level.get("uiAccess") == "false", "%s: the manifest asks for asInvoker" % name)
    systems = [e.get("Id").lower() for e in root.iter() if e.tag.endswith("}supportedOS")]
    check(systems == [WINDOWS_10], "%s: the manifest supports Windows 10 and 11 only: %s" %
          (name, systems))
    awareness = found.get("dpiAwareness")
    check(awareness is not None and awareness.text == "PerMonitorV2",
          "%s: the manifest is per-monitor DPI aware (v2)" % name)
    aware = found.get("dpiAware")
    check(aware is not None and aware.text == "true/pm",
          "%s: the manifest is per-monitor DPI aware before Windows 10 1607" % name)
    check("activeCodePage" not in found,
          "%s: the manifest leaves the code page to the system" % name)


def check_program(program, path, info, work):
    name = program["file"]
    if not check(os.path.isfile(path), "%s: %s exists" % (name, path)):
        return
    kinds = subprocess.run(["wrestool", "--list", path], capture_output=True, text=True).stdout
    for kind, what in ((RT_ICON, "icon"), (RT_GROUP_ICON, "icon group"),
                       (RT_VERSION, "version"), (RT_MANIFEST, "manifest")):
        check("--type=%d " % kind in kinds, "%s has a %s resource" % (name, what))

    parsed = version_info(resource(path, RT_VERSION))
    if check(parsed is not None, "%s: the version resource is a VS_VERSIONINFO" % name):
        file_version, product_version, strings = parsed
        numeric = ".".join((info["version"].split(".") + ["0", "0", "0"])[:4])
        check(file_version == numeric, "%s: FILEVERSION %s" % (name, file_version))
        check(product_version == numeric, "%s: PRODUCTVERSION %s" % (name, product_version))
        expected = {
            "ProductName": "fdlink",
            "FileDescription": program["description"],
            "FileVersion": info["version"],
            "ProductVersion": info["version"],
            "CompanyName": info["vendor"],
            "LegalCopyright": info["copyright"],
            "OriginalFilename": name,
            "InternalName": name[:-4],
        }
        for key, value in expected.items():
            check(strings.get(key) == value,
                  "%s: %s is %r, not %r" % (name, key, strings.get(key), value))

    sizes, images = icon_images(path, os.path.join(work, name))
    check(sizes == ICON_SIZES, "%s: icon sizes %s" % (name, sizes))
    for size in (16, 32, 256):
        rendered = os.path.join(work, "%s-%d.png" % (name, size))
        subprocess.run(["rsvg-convert", "--width=%d" % size, "--height=%d" % size,
                        "--output=" + rendered, program["svg"]], check=True)
        check(size in images and same_pixels(images[size], rendered),
              "%s: the %d px icon is %s" % (name, size, os.path.basename(program["svg"])))

    check_manifest(name, resource(path, RT_MANIFEST).decode("utf-8", "replace"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--info", required=True)
    parser.add_argument("--folder")
    args = parser.parse_args()
    with open(args.info, encoding="utf-8") as f:
        info = json.load(f)
    with tempfile.TemporaryDirectory() as work:
        for program in info["programs"]:
            path = os.path.join(args.folder, program["file"]) if args.folder else program["path"]
            before = len(failures)
            check_program(program, path, info, work)
            print("%s: %s" % (program["file"], "FAILED" if len(failures) > before else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
