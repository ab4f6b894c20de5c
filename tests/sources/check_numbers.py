#!/usr/bin/env python3
"""Fails when a number that stands in several places differs from the one
place it is defined. Each fact below names its definition in the code and the
phrases that restate it in the documentation, the includes, the examples,
CALLING.txt and comments; every such phrase in a tracked file outside tests/
must give the defined number. (The tests write the numbers themselves on
purpose: a test that took the number from the code it tests could not fail.)
A phrase may run over a line break and a comment marker.

usage: check_numbers.py SOURCE_DIR [FILE...]   (the files: git ls-files by default)
"""
import os
import re
import sys

import source_tree

# name, (file, pattern of the definition), pattern of a restatement (its
# first non-empty group is the number), files that must restate it, and what
# the restated number is more than the defined one (a buffer's size holds its
# NUL; the text it holds is a byte less).
FACTS = [
    ("the bytes DelSpase keeps of a trimmed name",
     ("setup/logic/text_checks.h", r"\bkTrimmedTextMax = (\d+);"),
     r"\btrim(?:s|med)?\b[^|;]{0,40}?\bto (\d+) bytes"
     r"|\bcut to (\d+) bytes"
     r"|\bthe next (\d+) bytes"
     r"|\btrimmed, at most (\d+) bytes"
     r"|\bpast the (\d+) kept"
     r"|\bend of those (\d+) bytes",
     ["README.md", "docs/exports.md", "kits/innosetup/README.md", "kits/msi/internals.md", "package/CALLING.txt.in", "kits/nsis/QuilletSetup.nsh",
      "kits/innosetup/QuilletSetup.iss", "kits/nsis/example/quillet.nsi", "kits/innosetup/example/quillet.iss"],
     0),
    ("the bytes of GetName's working texts",
     ("common/getname_facts.h", r"\bkConfigTextSize = (\d+);"),
     r"\bWorking texts are (\d+) bytes"
     r"|\bGetName`?'s (\d+) bytes",
     ["docs/exports.md"],
     -1),
]

# A line break with the next line's indentation and comment marker reads as one space.
BREAK = re.compile(r"[ \t]*\r?\n[ \t]*(?:;|//|#|\*|--)?[ \t]*")


def joined(text):
    """The text with line breaks read as spaces, and for each character of it
    the line number it came from."""
    out, lines, line, pos = [], [], 1, 0
    for m in BREAK.finditer(text):
        chunk = text[pos:m.start()]
        out.append(chunk)
        lines.extend([line] * len(chunk))
        out.append(" ")
        lines.append(line)
        line += 1
        pos = m.end()
    out.append(text[pos:])
    lines.extend([line] * (len(text) - pos))
    return "".join(out), lines


def check(source, files):
    """(failures, count of restatements found)."""
    failures, found = [], 0
    for name, (defined_in, definition), restatement, required, offset in FACTS:
        with open(os.path.join(source, defined_in), encoding="utf-8") as f:
            match = re.search(definition, f.read())
        if not match:
            failures.append("%s: no definition /%s/ of %s" % (defined_in, definition, name))
            continue
        value = str(int(match.group(1)) + offset)
        pattern = re.compile(restatement)
        stated_in = set()
        for path in files:
            if path.startswith("tests/") or "/tests/" in path:
                continue
            full = os.path.join(source, path)
            if not os.path.isfile(full):
                continue
            with open(full, encoding="utf-8", errors="replace") as f:
                text, lines = joined(f.read())
            for m in pattern.finditer(text):
                number = next(g for g in m.groups() if g)
                found += 1
                stated_in.add(path)
                if number != value:
                    failures.append("%s:%d: \"%s\" gives %s as %s; %s defines it as %s"
                                    % (path, lines[m.start()], m.group(0), name, number, defined_in, value))
        for path in required:
            if path in files and path not in stated_in:
                failures.append("%s no longer states %s (/%s/): restate it there or take the file off the list"
                                % (path, name, restatement))
    return failures, found


def main():
    return source_tree.check_main(
        check, lambda found: "%d restatements of %d numbers agree with their definitions" % (found, len(FACTS)))


if __name__ == "__main__":
    sys.exit(main())
