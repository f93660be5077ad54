#!/usr/bin/env python3
"""Tests of scripts/check_links.py on small documents of their own: the broken links it
must name, the sound ones it must pass, and the anchors it must make as GitHub does."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check_links.py")
sys.path.insert(0, os.path.dirname(SCRIPT))
import check_links  # noqa: E402

GUIDE = textwrap.dedent("""\
    # The guide

    ## Setting up a PC
    ## `fdlink-query` and traces
    ## Where Wine differs, from a Windows PC
    ## Онлайн / Офлайн
    ## Repeated
    ## Repeated
    <a id="kept-anchor"></a>

    ```
    ## not a heading
    ```
    """)


class Tree:
    """A folder with README.md, docs/guide.md and docs/picture.png."""

    def __init__(self, test, readme):
        self.dir = tempfile.TemporaryDirectory()
        test.addCleanup(self.dir.cleanup)
        root = self.dir.name
        os.mkdir(os.path.join(root, "docs"))
        self.readme = os.path.join(root, "README.md")
        with open(self.readme, "w", encoding="utf-8") as f:
            f.write(readme)
        with open(os.path.join(root, "docs", "guide.md"), "w", encoding="utf-8") as f:
            f.write(GUIDE)
        open(os.path.join(root, "docs", "picture.png"), "wb").close()

    def problems(self):
        return check_links.check([self.readme, os.path.join(self.dir.name, "docs", "guide.md")])


class CheckLinksTest(unittest.TestCase):
    def test_sound_links_pass(self):
        cases = [
            "[guide](docs/guide.md)",
            "![a picture](docs/picture.png)",
            "[folder](docs/)",
            "[heading](docs/guide.md#setting-up-a-pc)",
            "[code in a heading](docs/guide.md#fdlink-query-and-traces)",
            "[punctuation dropped](docs/guide.md#where-wine-differs-from-a-windows-pc)",
            "[Cyrillic, slash dropped](docs/guide.md#онлайн--офлайн)",
            "[first of two](docs/guide.md#repeated)",
            "[second of two](docs/guide.md#repeated-1)",
            "[html anchor](docs/guide.md#kept-anchor)",
            "[same file](#the-readme)",
            "[titled](docs/guide.md \"The guide\")",
            "[web](https://example.org/missing.md#nowhere)",
            "[ref]: docs/guide.md#setting-up-a-pc",
        ]
        for link in cases:
            with self.subTest(link=link):
                tree = Tree(self, f"# The README\n\n{link}\n")
                self.assertEqual(tree.problems(), [])

    def test_broken_links_are_named_with_their_line(self):
        cases = [
            ("[gone](docs/missing.md)", "no such file"),
            ("![gone](docs/missing.png)", "no such file"),
            ("[bad anchor](docs/guide.md#setting-up)", "has no heading #setting-up"),
            ("[third of two](docs/guide.md#repeated-2)", "has no heading #repeated-2"),
            ("[code is no heading](docs/guide.md#not-a-heading)", "has no heading"),
            ("[same file](#nowhere)", "has no heading #nowhere"),
            ("[anchor in a picture](docs/picture.png#top)", "no Markdown document"),
            ("[ref]: docs/missing.md", "no such file"),
            ("text [after](docs/missing.md) text `[in code](docs/guide.md)`", "no such file"),
        ]
        for link, why in cases:
            with self.subTest(link=link):
                tree = Tree(self, f"# The README\n\n\n{link}\n")
                problems = tree.problems()
                self.assertEqual(len(problems), 1, problems)
                self.assertIn("README.md:4: ", problems[0])
                self.assertIn(why, problems[0])

    def test_links_in_code_are_not_checked(self):
        readme = textwrap.dedent("""\
            # The README

            Some `[inline](docs/missing.md)` code.

                [indented](docs/missing.md)

            ~~~
            [fenced](docs/missing.md)
            ~~~
            """)
        self.assertEqual(Tree(self, readme).problems(), [])

    def test_the_command_fails_on_a_broken_link(self):
        tree = Tree(self, "# The README\n\n[gone](docs/missing.md)\n")
        run = subprocess.run([sys.executable, SCRIPT, tree.readme], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("docs/missing.md", run.stderr)
        sound = Tree(self, "# The README\n\n[guide](docs/guide.md)\n")
        run = subprocess.run([sys.executable, SCRIPT, sound.readme], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)


if __name__ == "__main__":
    unittest.main()
