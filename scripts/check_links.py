#!/usr/bin/env python3
"""Checks the relative links of Markdown documents.

    check_links.py [FILE.md...]     (default: README.md and docs/*.md of the repository)

Every inline link and image, [text](target) and ![alt](target), and every reference
definition, [label]: target, outside code is checked: a relative target must name a file
or folder that exists, and its #anchor a heading (or an <a id>/<a name>) of the Markdown
file it points to, as GitHub makes a heading's anchor. Links with a scheme (http:, https:,
mailto:) are left alone. Prints each broken link as FILE:LINE: what, and exits 1 when there
is one.
"""
import os
import re
import sys
import unicodedata

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)[ \t]*#*[ \t]*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
INLINE_LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\]]*\])*)\]\(\s*(<[^>]*>|[^\s)]+)(?:\s+(?:\"[^\"]*\"|'[^']*'))?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HTML_ANCHOR = re.compile(r"<a\s[^>]*\b(?:id|name)\s*=\s*\"([^\"]+)\"", re.IGNORECASE)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose_lines(text):
    """(line number, line) of the lines outside fenced and indented code blocks."""
    fence = None
    previous_blank = True
    in_indented = False
    for number, line in enumerate(text.splitlines(), 1):
        m = FENCE.match(line)
        if fence:
            if m and m.group(1)[0] == fence[0] and len(m.group(1)) >= len(fence):
                fence = None
            continue
        if m:
            fence = m.group(1)
            continue
        blank = not line.strip()
        indented = line.startswith("    ") or line.startswith("\t")
        if indented and not blank and (previous_blank or in_indented):
            in_indented = True
            continue
        if not blank:
            in_indented = False
        previous_blank = blank
        yield number, line


def plain_heading_text(text):
    """A heading's text as rendered: no code marks, links as their text, no * emphasis."""
    text = CODE_SPAN.sub(lambda m: m.group(2).strip(), text)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"<[^>]+>", "", text)
    return text.replace("*", "")


def slug(text):
    """GitHub's anchor of a heading: lower case, punctuation and symbols dropped, each
    space a hyphen."""
    out = []
    for ch in plain_heading_text(text).strip().lower():
        if ch == " ":
            out.append("-")
        elif ch in "-_" or unicodedata.category(ch)[0] in "LNM":
            out.append(ch)
    return "".join(out)


def anchors(text):
    """Every anchor a Markdown text has: its headings' (repeated ones get -1, -2, ...) and
    the ids of its HTML anchors."""
    found = set()
    seen = {}
    for _, line in prose_lines(text):
        m = HEADING.match(line)
        if m:
            base = slug(m.group(2))
            n = seen.get(base, 0)
            seen[base] = n + 1
            found.add(base if n == 0 else f"{base}-{n}")
        found.update(HTML_ANCHOR.findall(line))
    return found


def links(text):
    """(line number, target) of every link outside code."""
    for number, line in prose_lines(text):
        m = REFERENCE.match(line)
        if m:
            yield number, m.group(1)
            continue
        stripped = CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)
        for m in INLINE_LINK.finditer(stripped):
            yield number, m.group(2)


def check(paths):
    """The broken links of the files, as "FILE:LINE: what"."""
    problems = []
    cache = {}

    def anchors_of(path):
        if path not in cache:
            with open(path, encoding="utf-8") as f:
                cache[path] = anchors(f.read())
        return cache[path]

    for path in paths:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for number, target in links(text):
            target = target.strip("<>")
            if SCHEME.match(target):
                continue
            file_part, _, anchor = target.partition("#")
            where = f"{path}:{number}"
            dest = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            if not os.path.exists(dest):
                problems.append(f"{where}: {target}: no such file: {dest}")
                continue
            if not anchor:
                continue
            if not dest.endswith(".md") or os.path.isdir(dest):
                problems.append(f"{where}: {target}: an anchor into a file that is no Markdown document")
            elif anchor not in anchors_of(dest):
                problems.append(f"{where}: {target}: {dest} has no heading #{anchor}")
    return problems


def main(argv):
    if argv:
        paths = argv
    else:
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        docs = os.path.join(root, "docs")
        paths = [os.path.join(root, "README.md")] + sorted(
            os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
        paths = [os.path.relpath(p) for p in paths]
    problems = check(paths)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"check_links: {len(problems)} broken link(s)", file=sys.stderr)
        return 1
    print(f"check_links: the links of {len(paths)} documents are whole")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
