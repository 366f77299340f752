#!/usr/bin/env python3
"""Cases for scripts/check_doc_links.py: each writes a small checkout (a
README.md, docs/ pages, a source folder), runs the checker on it as the test
command does, and compares what it names with what is broken.

  python3 -m unittest discover -s tests/docs
"""
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().parents[2] / "scripts" / "check_doc_links.py"

# Pages every case starts from: all their links hold.
BASE = {
    "src/unit.h": "",
    "src/README.md": "# src/\n\nThe unit, `src/unit.h`; [docs](../docs/guide.md#notes).\n",
    "build/README.md": "[never read](gone.md)\n",
    "build/CMakeCache.txt": "",
    "docs/picture.png": "",
    "docs/a page.md": "# A page\n",
    "docs/guide.md": """\
        # Guide

        ## Settings and logs

        ## Two widths, `~/.passthru` and the package

        ## Update path (wizard and Updater)

        ## Notes

        ## Notes

        Back to [the start](../README.md#start) and [notes](#notes-1).
        ```sh
        [not a link](missing.md) `src/not_a_path.h`
        ```
        ~~~
        [nor this](gone.md)
        ~~~
        """,
}

GOOD_README = """\
    # Start

    See [the guide](docs/guide.md), [settings](docs/guide.md#settings-and-logs),
    [widths](docs/guide.md#two-widths-passthru-and-the-package),
    [the path](docs/guide.md#update-path-wizard-and-updater) and
    [a link over
    two lines](docs/guide.md#notes).
    ![A picture](docs/picture.png) [spaced](docs/a%20page.md#a-page) [the sources](src/) [web](https://example.net/x.md#nothing)
    [ref]: docs/guide.md#notes
    The unit is `src/unit.h`; `build/run/bin/vci_sim` and `src/*.h` are no paths to check.
    """

CASES = [
    ("links, anchors, images, folders and paths that hold", {}, []),
    ("a missing page", {"README.md": "# Start\n\nSee [it](docs/missing.md).\n"},
     ["README.md:3: broken link 'docs/missing.md'"]),
    ("a heading another page lacks", {"README.md": "# Start\n\n[x](docs/guide.md#no-such-heading)\n"},
     ["README.md:3: broken link 'docs/guide.md#no-such-heading'"]),
    ("a heading the same page lacks", {"README.md": "# Start\n\nText.\n\n[x](#end)\n"},
     ["README.md:5: broken link '#end'"]),
    ("a repeat the page does not have", {"README.md": "# Start\n\n[x](docs/guide.md#notes-2)\n"},
     ["README.md:3: broken link 'docs/guide.md#notes-2'"]),
    ("a link over two lines is named at its first", {"README.md": "# Start\n\n[one\ntwo](gone.md)\n"},
     ["README.md:3: broken link 'gone.md'"]),
    ("a reference definition", {"README.md": "# Start\n\n[r]: docs/gone.md\n"},
     ["README.md:3: broken link 'docs/gone.md'"]),
    ("a backticked path that is gone", {"README.md": "# Start\n\nIn `src/moved.h`.\n"},
     ["README.md:3: broken path `src/moved.h`"]),
    ("a room's README", {"src/README.md": "# src/\n\n[docs](../docs/guide.md#nothing)\n"},
     ["src/README.md:3: broken link '../docs/guide.md#nothing'"]),
    ("a build tree inside the checkout is not read", {"out/CMakeCache.txt": "", "out/README.md": "[x](gone.md)\n"}, []),
    ("a broken link in a docs page", {"docs/design/other.md": "# Other\n\n[up](../../README.md#nowhere)\n"},
     ["docs/design/other.md:3: broken link '../../README.md#nowhere'"]),
]


def write_checkout(root, overrides):
    files = dict(BASE, **{"README.md": GOOD_README})
    files.update(overrides)
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))


class CheckDocLinks(unittest.TestCase):
    def test_cases(self):
        for name, overrides, broken in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                root = Path(folder)
                write_checkout(root, overrides)
                run = subprocess.run([sys.executable, str(CHECKER), "--root", str(root)],
                                     capture_output=True, text=True, timeout=60)
                named = [line for line in run.stdout.splitlines() if ": broken " in line]
                self.assertEqual(len(named), len(broken), run.stdout + run.stderr)
                for line, expected in zip(sorted(named), sorted(broken)):
                    self.assertTrue(line.startswith(expected), f"{line!r} does not start with {expected!r}")
                self.assertEqual(run.returncode, 1 if broken else 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
