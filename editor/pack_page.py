#!/usr/bin/env python3
"""Packs the page into its zip archive, byte for byte the same on every build: entries sorted by
name, fixed times and permissions, one compression level. JUCE's bridge module goes in as juce/."""
import argparse
import os
import sys
import zipfile

FIXED_TIME = (1980, 1, 1, 0, 0, 0)
SKIPPED_SUFFIXES = (".md", "~", ".swp")


def collect(page_dir, juce_js_dir):
    entries = {}
    for root, dirs, files in os.walk(page_dir):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in files:
            if name.startswith(".") or name.endswith(SKIPPED_SUFFIXES):
                continue
            path = os.path.join(root, name)
            entries[os.path.relpath(path, page_dir).replace(os.sep, "/")] = path
    for name in ("index.js", "check_native_interop.js"):
        entries["juce/" + name] = os.path.join(juce_js_dir, name)
    return entries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--juce-js", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    entries = collect(args.page, args.juce_js)
    if "index.html" not in entries:
        sys.exit("pack_page: the page has no index.html")

    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    temp = args.out + ".tmp"
    with zipfile.ZipFile(temp, "w") as archive:
        for name in sorted(entries):
            info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            with open(entries[name], "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)
    os.replace(temp, args.out)


if __name__ == "__main__":
    main()
