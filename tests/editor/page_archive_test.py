#!/usr/bin/env python3
"""The page archive: the same bytes on every build, and a page whose modules all resolve inside it."""
import argparse
import os
import posixpath
import re
import shutil
import sys
import tempfile
import time
import unittest
import zipfile

ARGS = None
IMPORT = re.compile(r"""(?:import|export)\s[^'"]*?from\s*["']([^"']+)["']|import\s*["']([^"']+)["']""")
SERVED_KINDS = {".html", ".js", ".css", ".json", ".svg", ".png", ".ico", ".woff2", ".txt", ".map", ".jpg", ".jpeg", ".htm"}


def pack(page, out):
    import subprocess
    subprocess.run([sys.executable, ARGS.packer, "--page", page, "--juce-js", ARGS.juce_js, "--out", out], check=True)


class PageArchiveTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_packing_twice_gives_the_same_bytes_whatever_the_file_times(self):
        first, second = os.path.join(self.work, "a.zip"), os.path.join(self.work, "b.zip")
        page = os.path.join(self.work, "page")
        shutil.copytree(ARGS.page, page)
        pack(page, first)
        later = time.time() + 3600
        for root, _, files in os.walk(page):
            for name in files:
                os.utime(os.path.join(root, name), (later, later))
        pack(page, second)
        with open(first, "rb") as a, open(second, "rb") as b:
            self.assertEqual(a.read(), b.read())
        with open(first, "rb") as a, open(ARGS.built, "rb") as b:
            self.assertEqual(a.read(), b.read(), "the built archive differs from a fresh pack of the page")

    def test_entries_are_sorted_with_fixed_times_and_served_kinds(self):
        with zipfile.ZipFile(ARGS.built) as archive:
            infos = archive.infolist()
            names = [i.filename for i in infos]
            self.assertEqual(names, sorted(names))
            self.assertIn("index.html", names)
            self.assertIn("juce/index.js", names)
            self.assertIn("juce/check_native_interop.js", names)
            for info in infos:
                self.assertEqual(info.date_time, (1980, 1, 1, 0, 0, 0), info.filename)
                self.assertIn(posixpath.splitext(info.filename)[1].lower(), SERVED_KINDS, info.filename)
                self.assertNotIn("\\", info.filename)
            self.assertIsNone(archive.testzip())

    def test_every_module_import_resolves_inside_the_archive(self):
        with zipfile.ZipFile(ARGS.built) as archive:
            names = set(archive.namelist())
            self.assertIn('src="js/main.js"', archive.read("index.html").decode())
            for name in names:
                if not name.endswith(".js"):
                    continue
                text = archive.read(name).decode()
                for match in IMPORT.finditer(text):
                    target = match.group(1) or match.group(2)
                    resolved = posixpath.normpath(posixpath.join(posixpath.dirname(name), target))
                    self.assertIn(resolved, names, f"{name} imports {target}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--packer", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--juce-js", required=True)
    parser.add_argument("--built", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
