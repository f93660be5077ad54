#!/usr/bin/env python3
"""Reads a Windows shortcut (.lnk, the Shell Link format) and prints what it runs:

    shell_link.py FILE.lnk

prints one "name=value" line each for target (the local path it points to), arguments,
workdir, icon (the icon file) and description; a field the shortcut does not have is
printed empty. Only what the installer's shortcuts carry is read.
"""
import struct
import sys

# LinkFlags
HAS_ID_LIST = 0x01
HAS_LINK_INFO = 0x02
HAS_NAME = 0x04
HAS_RELATIVE_PATH = 0x08
HAS_WORKING_DIR = 0x10
HAS_ARGUMENTS = 0x20
HAS_ICON_LOCATION = 0x40
IS_UNICODE = 0x80

HEADER_SIZE = 0x4C
CLSID = bytes.fromhex("0114020000000000c000000000000046")


def c_string(data, at, wide):
    if wide:
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[at:end].decode("utf-16-le")
    end = data.index(b"\0", at)
    return data[at:end].decode("cp1252")


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    size, clsid, flags = struct.unpack_from("<I16sI", data, 0)
    if size != HEADER_SIZE or clsid != CLSID:
        raise ValueError("%s is not a shell link" % path)
    at = HEADER_SIZE
    if flags & HAS_ID_LIST:
        (length,) = struct.unpack_from("<H", data, at)
        at += 2 + length
    link = {"target": "", "arguments": "", "workdir": "", "icon": "", "description": ""}
    if flags & HAS_LINK_INFO:
        (info_size, header_size, info_flags, _, base_offset, _, suffix_offset) = \
            struct.unpack_from("<IIIIIII", data, at)
        if info_flags & 1:  # VolumeIDAndLocalBasePath: the path is base + suffix
            if header_size >= 0x24:
                wide_base, wide_suffix = struct.unpack_from("<II", data, at + 0x1C)
                link["target"] = (c_string(data, at + wide_base, True) +
                                  c_string(data, at + wide_suffix, True))
            else:
                link["target"] = (c_string(data, at + base_offset, False) +
                                  c_string(data, at + suffix_offset, False))
        at += info_size
    wide = bool(flags & IS_UNICODE)
    for flag, field in ((HAS_NAME, "description"), (HAS_RELATIVE_PATH, None),
                        (HAS_WORKING_DIR, "workdir"), (HAS_ARGUMENTS, "arguments"),
                        (HAS_ICON_LOCATION, "icon")):
        if not flags & flag:
            continue
        (count,) = struct.unpack_from("<H", data, at)
        at += 2
        width = 2 if wide else 1
        raw = data[at:at + count * width]
        at += count * width
        if field:
            # Some writers count the terminating NUL in.
            text = raw.decode("utf-16-le") if wide else raw.decode("cp1252")
            link[field] = text.rstrip("\0")
    return link


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for name, value in read(sys.argv[1]).items():
        print("%s=%s" % (name, value))


if __name__ == "__main__":
    main()
