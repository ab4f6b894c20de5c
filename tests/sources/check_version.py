#!/usr/bin/env python3
"""Fails when the version is written anywhere but in project(): every file
that git tracks is searched for the version of CMakeLists.txt's project(),
dotted (a.b.c.d) and with commas (a,b,c,d or a, b, c, d), and for any other
four-part dotted version of the same major and minor (a stale one). The
version resource, CALLING.txt, qcall, the demo and the tests take the number
from the build instead. The one exception is CHANGELOG.md's headings, each
the version a section of history was released as ("## a.b.c.d" alone on its
line): those stand, but none may name a version above project()'s.

usage: check_version.py SOURCE_DIR [FILE...]   (the files: git ls-files by default)
"""
import os
import re
import sys

import source_tree

PROJECT = re.compile(r"^project\(\w+ VERSION (\d+)\.(\d+)\.(\d+)\.(\d+)\b", re.M)
CHANGELOG_HEADING = re.compile(rb"^## (\d+)\.(\d+)\.(\d+)\.(\d+)\s*$")


def patterns(major, minor, patch, tweak):
    dotted = r"(?<![\w.])%s\.%s\.\d+\.\d+(?![\w.])" % (major, minor)
    commas = r"(?<![\w,])%s\s*,\s*%s\s*,\s*%s\s*,\s*%s(?![\w,])" % (major, minor, patch, tweak)
    return re.compile(("(%s)|(%s)" % (dotted, commas)).encode())


def find_literals(source, files):
    """(file, line number, line, why) for each version literal outside
    project() and each changelog heading above its version."""
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as f:
        project = PROJECT.search(f.read())
    if not project:
        raise SystemExit("FAIL no project(... VERSION a.b.c.d) in CMakeLists.txt")
    literal = patterns(*project.groups())
    version = tuple(int(p) for p in project.groups())
    found = []
    for name in files:
        path = os.path.join(source, name)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
        for number, line in enumerate(lines, 1):
            if name == "CMakeLists.txt" and PROJECT.match(line.decode("utf-8", "replace")):
                continue  # the one place it is written
            text = line.decode("utf-8", "replace").strip()
            heading = CHANGELOG_HEADING.match(line) if name == "CHANGELOG.md" else None
            if heading and tuple(int(p) for p in heading.groups()) > version:
                found.append((name, number, text, "a changelog heading above the version in project()"))
            elif literal.search(line) and not heading:
                found.append((name, number, text, "a version literal outside project()"))
    return found


def main():
    source = sys.argv[1]
    files = sys.argv[2:] or source_tree.tracked_files(source)
    found = find_literals(source, files)
    for name, number, line, why in found:
        print("FAIL %s:%d: %s: %s" % (name, number, why, line))
    if not found:
        print("ok   no version literal outside project() in %d files" % len(files))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
