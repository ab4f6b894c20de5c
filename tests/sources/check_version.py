#!/usr/bin/env python3
"""Fails when the version is written anywhere but in project(): every file
that git tracks is searched for the version of CMakeLists.txt's project(),
dotted (a.b.c.d) and with commas (a,b,c,d or a, b, c, d), and for any other
four-part dotted version of the same major and minor (a stale one). The
version resource, CALLING.txt, qcall, the demo and the tests take the number
from the build instead.

usage: check_version.py SOURCE_DIR [FILE...]   (the files: git ls-files by default)
"""
import os
import re
import sys

import source_tree

PROJECT = re.compile(r"^project\(\w+ VERSION (\d+)\.(\d+)\.(\d+)\.(\d+)\b", re.M)


def patterns(major, minor, patch, tweak):
    dotted = r"(?<![\w.])%s\.%s\.\d+\.\d+(?![\w.])" % (major, minor)
    commas = r"(?<![\w,])%s\s*,\s*%s\s*,\s*%s\s*,\s*%s(?![\w,])" % (major, minor, patch, tweak)
    return re.compile(("(%s)|(%s)" % (dotted, commas)).encode())


def find_literals(source, files):
    """(file, line number, line) for each version literal outside project()."""
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as f:
        project = PROJECT.search(f.read())
    if not project:
        raise SystemExit("FAIL no project(... VERSION a.b.c.d) in CMakeLists.txt")
    literal = patterns(*project.groups())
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
            if literal.search(line):
                found.append((name, number, line.decode("utf-8", "replace").strip()))
    return found


def main():
    source = sys.argv[1]
    files = sys.argv[2:] or source_tree.tracked_files(source)
    found = find_literals(source, files)
    for name, number, line in found:
        print("FAIL %s:%d: a version literal outside project(): %s" % (name, number, line))
    if not found:
        print("ok   no version literal outside project() in %d files" % len(files))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
