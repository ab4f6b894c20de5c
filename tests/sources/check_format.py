#!/usr/bin/env python3
"""Fails on every tracked C or C++ file (.c, .cpp, .h) that clang-format,
with the tree's .clang-format, would change, naming the file and its first
changed line. The formatter's output differs between its major versions, so
the check runs only with the one the style was applied with (Debian 12's
clang-format 14) and fails, saying so, with any other.

usage: check_format.py CLANG_FORMAT SOURCE_DIR [FILE...]   (the files: git ls-files by default)
"""
import difflib
import os
import re
import subprocess
import sys

import source_tree

VERSION = 14
SUFFIXES = (".c", ".cpp", ".h")


def check(clang_format, source, files):
    out = subprocess.run([clang_format, "--version"], capture_output=True, text=True).stdout
    match = re.search(r"version (\d+)\.", out)
    if not match or int(match.group(1)) != VERSION:
        return ["%s is not clang-format %d (it says: %s); tools/install-packages.sh installs Debian's clang-format"
                % (clang_format, VERSION, out.strip() or "nothing")], 0
    failures, checked = [], 0
    for name in files:
        if not name.endswith(SUFFIXES):
            continue
        path = os.path.join(source, name)
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
        # From the file's own folder, so that the tree's .clang-format is the one found.
        formatted = subprocess.run([clang_format, "--style=file", "--assume-filename=" + path],
                                   input=text, capture_output=True, text=True, errors="surrogateescape")
        checked += 1
        if formatted.returncode != 0:
            failures.append("%s: clang-format failed: %s" % (name, formatted.stderr.strip()))
        elif formatted.stdout != text:
            line = next((i for i, (a, b) in enumerate(zip(text.splitlines(), formatted.stdout.splitlines()), 1)
                         if a != b), len(text.splitlines()))
            diff = list(difflib.unified_diff(text.splitlines(), formatted.stdout.splitlines(), lineterm="", n=0))
            failures.append("%s:%d: not as clang-format writes it (%s)" % (name, line, " | ".join(diff[2:5])))
    return failures, checked


def main():
    clang_format, source = sys.argv[1], sys.argv[2]
    files = sys.argv[3:] or source_tree.existing_tracked_files(source)
    failures, checked = check(clang_format, source, files)
    for failure in failures:
        print("FAIL %s" % failure)
    if not failures:
        print("ok   %d C and C++ files are as clang-format %d writes them" % (checked, VERSION))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
