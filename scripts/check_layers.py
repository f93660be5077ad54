#!/usr/bin/env python3
"""Checks the includes of each layer against the table of docs/architecture.md.

    check_layers.py [ROOT]     (default: the repository this script is in)

The table under "## The layers" gives each layer's folders and files in its first column
and what the layer may use in its "May use" column. In that column the check reads:
  - a layer's folder name as a word (core, platform, store, ...): any header of that folder;
  - a header in backticks as it is included (`core/protocol.h`): that header;
  - a folder in backticks (`app/`): every layer in it;
  - "what they test": anything (the tests, fuzz targets and benchmarks).
Everything else there (Qt Core, libsodium, a library's name such as `fdcrc`) is a note for
the reader. A layer may always include its own headers.

Every `#include "x/..."` of a C++ file (.h, .cpp) that names a file of the repository is
checked: the file it names belongs to the row whose folder or file holds it (the longest
match), and that row must be the includer's own or one its "May use" allows. Includes that
name no file of the repository (generated headers, a library's) are left alone, as are
build trees (folders holding CMakeCache.txt). Every C++ file must belong to a row, and every
folder, file and header the table names must exist, so the table cannot drift from the code
unseen. Prints each problem as FILE:LINE: what, and exits 1 when there is one.
"""
import os
import re
import sys

DOCUMENT = os.path.join("docs", "architecture.md")
SECTION = "## The layers"
CPP_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
CODE = re.compile(r"`([^`]*)`")
WORD = re.compile(r"[A-Za-z][A-Za-z0-9_-]*")  # "Qt Core" is no word "core"
ANYTHING = "what they test"


class Row:
    def __init__(self, line, paths, may_use):
        self.line = line  # of the document
        self.paths = paths  # folders end in "/", as written in the first column
        self.may_use = may_use  # the "May use" cell as written
        self.anything = ANYTHING in may_use.lower()
        self.folders = set()  # rows' names (their first path) it may use
        self.headers = set()  # include texts it may use

    @property
    def name(self):
        return self.paths[0]

    def holds(self, path):
        """The length of the longest of this row's paths that holds path, 0 for none."""
        best = 0
        for p in self.paths:
            if (p.endswith("/") and path.startswith(p)) or path == p:
                best = max(best, len(p))
        return best


def split_cells(line):
    """The cells of a Markdown table row; a \\| stays in its cell."""
    cells = re.split(r"(?<!\\)\|", line.strip())
    return [c.strip() for c in cells[1:-1]]


def read_table(text):
    """(rows, problems) of the table under SECTION: rows as Row, problems as (line, what)."""
    lines = text.splitlines()
    try:
        start = next(i for i, l in enumerate(lines) if l.strip() == SECTION)
    except StopIteration:
        return [], [(1, f'no section "{SECTION}"')]
    header = None
    rows = []
    for number in range(start + 1, len(lines)):
        line = lines[number]
        if line.startswith("## "):
            break
        if not line.lstrip().startswith("|"):
            if header is not None and rows:
                break
            continue
        cells = split_cells(line)
        if header is None:
            header = cells
            if "May use" not in header:
                return [], [(number + 1, 'the table of the layers has no "May use" column')]
            continue
        if all(re.fullmatch(r":?-+:?", c) for c in cells):
            continue
        if len(cells) != len(header):
            return [], [(number + 1, f"a row of {len(cells)} cells in a table of {len(header)}")]
        paths = [p for p in CODE.findall(cells[0]) if "/" in p]
        if paths:
            rows.append(Row(number + 1, paths, cells[header.index("May use")]))
    if header is None:
        return [], [(start + 1, f'no table under "{SECTION}"')]
    return rows, []


def short_name(path):
    return path.rstrip("/").split("/")[-1]


def source_files(root):
    """The repository's files, as paths relative to root with "/", build trees left out."""
    out = []
    for folder, dirs, files in os.walk(root):
        if folder != root and "CMakeCache.txt" in files:
            dirs[:] = []
            continue
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        rel = os.path.relpath(folder, root)
        for f in sorted(files):
            out.append(f if rel == "." else f"{rel}/{f}".replace(os.sep, "/"))
    return out


def resolve_uses(rows, by_suffix, problems):
    """Fills each row's folders and headers from its "May use" cell."""
    by_short = {}
    for row in rows:
        for p in row.paths:
            if p.endswith("/"):
                by_short.setdefault(short_name(p), row)
    for row in rows:
        for code in CODE.findall(row.may_use):
            if code.endswith("/"):
                under = [r.name for r in rows if any(p.startswith(code) for p in r.paths)]
                if not under:
                    problems.append((DOCUMENT, row.line, f"`{code}` holds no layer of the table"))
                row.folders.update(under)
            elif "/" in code:
                if code not in by_suffix:
                    problems.append((DOCUMENT, row.line, f"`{code}` is no file of the repository"))
                row.headers.add(code)
        prose = CODE.sub(" ", row.may_use)
        for word in WORD.findall(prose):
            if word in by_short:
                row.folders.add(by_short[word].name)


def owner(rows, path):
    """The row that holds path: the one with the longest path that holds it, or None."""
    best, length = None, 0
    for row in rows:
        n = row.holds(path)
        if n > length:
            best, length = row, n
    return best


def check(root):
    """The problems of the tree at root, as "FILE:LINE: what" texts."""
    try:
        with open(os.path.join(root, DOCUMENT), encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        return [f"{DOCUMENT}: cannot read it: {e.strerror}"]
    rows, table_problems = read_table(text)
    problems = [(DOCUMENT, line, what) for line, what in table_problems]
    if not rows:
        return [f"{file}:{line}: {what}" for file, line, what in problems]

    files = source_files(root)
    present = set(files)
    by_suffix = {}  # an include's text to the files it may name
    for f in files:
        parts = f.split("/")
        for i in range(len(parts) - 1):
            by_suffix.setdefault("/".join(parts[i:]), []).append(f)

    for row in rows:
        for p in row.paths:
            found = any(f.startswith(p) for f in files) if p.endswith("/") else p in present
            if not found:
                problems.append((DOCUMENT, row.line, f"`{p}` is not in the repository"))
    resolve_uses(rows, by_suffix, problems)

    for f in files:
        if not f.endswith(CPP_SUFFIXES):
            continue
        row = owner(rows, f)
        if row is None:
            problems.append((f, 1, f"is in no row of the table of the layers in {DOCUMENT}"))
            continue
        if row.anything:
            continue
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                m = INCLUDE.match(line)
                if not m or "/" not in m.group(1):
                    continue
                included = m.group(1)
                targets = [owner(rows, t) for t in by_suffix.get(included, [])]
                if not targets:
                    continue  # not a file of the repository
                if included in row.headers:
                    continue
                if any(t is row or (t is not None and t.name in row.folders) for t in targets):
                    continue
                where = ", ".join(sorted({t.name if t else "no row" for t in targets}))
                problems.append((f, number, f'includes "{included}" ({where}), which the row '
                                            f"of {row.name} in {DOCUMENT} does not allow"))
    return [f"{file}:{line}: {what}" for file, line, what in problems]


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    root = argv[1] if len(argv) > 1 else os.path.join(here, "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
