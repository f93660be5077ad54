#!/usr/bin/env python3
"""Tests of scripts/check_layers.py on small trees of their own: the includes a layer's row
does not allow, named with their file and line; the ones it allows, by folder, by header
and by a folder of layers; and a table that no longer matches the tree."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check_layers.py")
sys.path.insert(0, os.path.dirname(SCRIPT))
import check_layers  # noqa: E402

TABLE = textwrap.dedent("""\
    # Architecture

    ## The layers

    | Folder (library) | Holds | May use |
    |---|---|---|
    | `app/core/` (`fdcrc`, `fdcore`) | the core, `crc.h` | the C++ standard library only |
    | `app/store/` (`fdstore`) | settings | core, Qt Core |
    | `app/setup/` (`fdsetup`) | the steps | store, core; no widgets |
    | `app/startup/` (`fdstartup`), `app/app.cpp` | the start | everything in `app/` |
    | `calc/` | the calculator | `fdcrc` (`core/crc.h`), Qt Widgets |
    | `tests/`, `bench/` | tests | what they test |
    | `packaging/` | what is installed | |

    ## Where a change goes

    | `app/setup/` | not the layers' table | anything `app/` |
    """)

# The files of a sound tree: path to text.
SOUND = {
    "app/core/crc.h": "#pragma once\n",
    "app/core/frame.h": '#pragma once\n#include "core/crc.h"\n#include <vector>\n',
    "app/store/settings.cpp": '#include "store/settings.h"\n#include "core/frame.h"\n',
    "app/store/settings.h": "#pragma once\n#include <QString>\n",
    "app/setup/steps.cpp": '#include "setup/steps.h"\n#include "store/settings.h"\n'
                           '#include "steps_local.h"\n#include "generated/remote.pb-c.h"\n',
    "app/setup/steps.h": "#pragma once\n",
    "app/startup/startup.cpp": '#include "setup/steps.h"\n#include "store/settings.h"\n',
    "app/app.cpp": '#include "startup/startup.h"\n#include "core/frame.h"\n',
    "app/startup/startup.h": "#pragma once\n",
    "calc/form.cpp": '#include "form.h"\n#include "core/crc.h"\n#include <QWidget>\n',
    "calc/form.h": "#pragma once\n",
    "tests/support/fake.h": '#include "setup/steps.h"\n',
    "tests/setup/steps_test.cpp": '#include "support/fake.h"\n#include "calc/form.h"\n',
    "bench/bench.cpp": '#include "startup/startup.h"\n',
    "packaging/guide.py": "print('not C++')\n",
}


class Tree:
    """A made-up repository: docs/architecture.md and the files given."""

    def __init__(self, test, files=None, table=TABLE):
        self.dir = tempfile.TemporaryDirectory()
        test.addCleanup(self.dir.cleanup)
        self.root = self.dir.name
        self.write("docs/architecture.md", table)
        for path, text in (SOUND if files is None else files).items():
            self.write(path, text)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def problems(self):
        return check_layers.check(self.root)


class CheckLayersTest(unittest.TestCase):
    def test_a_sound_tree_passes(self):
        # Own headers, folders by name, a header by name, `app/`, the tests' anything, a
        # file without a folder, a generated header and a library's header are all sound.
        self.assertEqual(Tree(self).problems(), [])

    def test_an_include_the_row_does_not_allow_is_named_with_its_file_and_line(self):
        cases = [
            # (file, its text, the include named, the line)
            ("app/core/frame.h", '#pragma once\n#include "store/settings.h"\n',
             "store/settings.h", 2),
            ("app/store/settings.cpp", '#include "core/frame.h"\n\n#include "setup/steps.h"\n',
             "setup/steps.h", 3),
            # A layer may use another's header only when its row names it: the calculator
            # has core/crc.h, not the rest of core, though `fdcrc` names core's library.
            ("calc/form.cpp", '#include "core/crc.h"\n#include "core/frame.h"\n',
             "core/frame.h", 2),
            # The folder of the tests is not a layer the others may use.
            ("app/setup/steps.h", '#pragma once\n#include "support/fake.h"\n',
             "support/fake.h", 2),
            # An include on the Windows side only, or spaced out, is an include all the same.
            ("app/store/settings_win.cpp", '#ifdef _WIN32\n#  include   "setup/steps.h"\n#endif\n',
             "setup/steps.h", 2),
            # The startup's own file beside its folder is the startup's, no other layer's.
            ("app/setup/steps.cpp", '#include "startup/startup.h"\n', "startup/startup.h", 1),
        ]
        for path, text, included, line in cases:
            with self.subTest(path=path, included=included):
                tree = Tree(self)
                tree.write(path, text)
                problems = tree.problems()
                self.assertEqual(len(problems), 1, problems)
                self.assertTrue(problems[0].startswith(f"{path}:{line}: "), problems[0])
                self.assertIn(f'"{included}"', problems[0])

    def test_a_table_that_does_not_match_the_tree_is_named(self):
        cases = [
            ("a folder that is gone", TABLE.replace("`calc/`", "`calculator/`"),
             "calc/form.cpp:1: is in no row"),
            ("a row's folder not there",
             TABLE.replace("| `packaging/` |", "| `packaging/`, `gone/` |"),
             "docs/architecture.md:13: `gone/` is not in the repository"),
            ("a header not there", TABLE.replace("`core/crc.h`", "`core/crc16.h`"),
             "docs/architecture.md:11: `core/crc16.h` is no file"),
            ("a folder of no layer", TABLE.replace("`app/`", "`apps/`"),
             "docs/architecture.md:10: `apps/` holds no layer"),
            ("no section", TABLE.replace("## The layers", "## Layers"), "no section"),
            ("no table in the section, one in the next",
             TABLE.replace("## The layers\n", "## The layers\n\nSoon.\n\n## Before\n"),
             "docs/architecture.md:3: no table under"),
            ("no May use column", TABLE.replace("| May use |", "| Uses |"), 'no "May use" column'),
        ]
        for what, table, expected in cases:
            with self.subTest(what):
                problems = Tree(self, table=table).problems()
                self.assertTrue(any(expected in p for p in problems), problems)

    def test_a_layer_is_allowed_by_its_name_as_a_word_only(self):
        # The store may use core because its row says so; a cell that only has the letters
        # of the name in another word does not allow it.
        for cell in ["Qt Core", "Qt Core, libcore", "Qt Core; a core-less part", "`core`"]:
            with self.subTest(cell=cell):
                table = TABLE.replace("| settings | core, Qt Core |", f"| settings | {cell} |")
                self.assertEqual(Tree(self, table=table).problems(), [
                    'app/store/settings.cpp:2: includes "core/frame.h" (app/core/), which the '
                    "row of app/store/ in docs/architecture.md does not allow"])

    def test_a_row_inside_another_rows_folder_has_its_own_uses(self):
        windows = "| `tests/windows/` | the Windows tests | core |\n"
        tree = Tree(self, table=TABLE.replace("| `packaging/` |", windows + "| `packaging/` |"))
        tree.write("tests/windows/link_test.cpp",
                   '#include "core/crc.h"\n#include "store/settings.h"\n')
        problems = tree.problems()
        self.assertEqual(len(problems), 1, problems)
        self.assertTrue(problems[0].startswith("tests/windows/link_test.cpp:2: "), problems[0])

    def test_build_trees_are_left_alone(self):
        tree = Tree(self)
        tree.write("build/CMakeCache.txt", "")
        tree.write("build/app/core/moc_frame.cpp", '#include "setup/steps.h"\n')
        self.assertEqual(tree.problems(), [])

    def test_the_command_fails_on_a_wrong_include(self):
        tree = Tree(self)
        tree.write("app/core/crc.h", '#include "store/settings.h"\n')
        run = subprocess.run([sys.executable, SCRIPT, tree.root], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("app/core/crc.h:1: ", run.stderr)
        run = subprocess.run([sys.executable, SCRIPT, Tree(self).root], capture_output=True,
                             text=True)
        self.assertEqual(run.returncode, 0, run.stderr)


if __name__ == "__main__":
    unittest.main()
