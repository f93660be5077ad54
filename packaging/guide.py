#!/usr/bin/env python3
"""Makes the operator's guide a page that a browser opens, from its Markdown source, with
Debian's python3-markdown: the guide and the pictures it shows go into one folder.

    guide.py SOURCE.md FOLDER

FOLDER/guide.html is the page, in UTF-8, its headings' anchors as the Markdown's (the same
links work in both); each picture the guide shows is copied beside it. Every picture must
be there, and the page must not link to another document of the source folder (the page
travels alone).
"""

import html
import os
import re
import shutil
import sys

import markdown
from markdown.extensions.toc import slugify_unicode

PAGE = """<!DOCTYPE html>
<html lang="bg">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
body {{ font-family: "Segoe UI", Tahoma, "DejaVu Sans", sans-serif; max-width: 60em;
       margin: 2em auto; padding: 0 1em; line-height: 1.45; color: #1b1b1b; }}
h1, h2 {{ border-bottom: 1px solid #d0d0d0; padding-bottom: 0.2em; }}
table {{ border-collapse: collapse; margin: 1em 0; }}
th, td {{ border: 1px solid #c8c8c8; padding: 0.35em 0.6em; vertical-align: top;
          text-align: left; }}
th {{ background: #f0f0f0; }}
code {{ background: #f4f4f4; padding: 0 0.2em; }}
img {{ max-width: 100%; border: 1px solid #d0d0d0; }}
</style>
</head>
<body>
{body}
</body>
</html>
"""

IMAGE = re.compile(r'<img [^>]*src="([^"]+)"')
LINK = re.compile(r'<a [^>]*href="([^"#:]+)(#[^"]*)?"')


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, folder = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        text = f.read()
    body = markdown.markdown(
        text, extensions=["tables", "toc"],
        extension_configs={"toc": {"slugify": slugify_unicode}}, output_format="html")
    title = next((line[2:].strip() for line in text.splitlines() if line.startswith("# ")),
                 "fdlink")
    here = os.path.dirname(os.path.abspath(source))
    os.makedirs(folder, exist_ok=True)
    for link in LINK.findall(body):
        sys.exit(f"guide.py: {source} links to {link[0]}, which the page does not carry")
    for picture in IMAGE.findall(body):
        path = os.path.join(here, picture)
        if not os.path.isfile(path):
            sys.exit(f"guide.py: {source} shows {picture}, which is missing")
        shutil.copyfile(path, os.path.join(folder, os.path.basename(picture)))
    with open(os.path.join(folder, "guide.html"), "w", encoding="utf-8") as f:
        f.write(PAGE.format(title=html.escape(title), body=body))
    return 0


if __name__ == "__main__":
    sys.exit(main())
