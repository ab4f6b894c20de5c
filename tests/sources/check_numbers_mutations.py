#!/usr/bin/env python3
"""Shows that check_numbers.py can fail: a copy of the tracked tree passes;
then, one at a time, each required file with its restatement of a number
changed must fail naming that file, the definition changed must fail naming
every file that restates it, and a required file without its restatement
must fail.

usage: check_numbers_mutations.py SOURCE_DIR
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_numbers  # noqa: E402
import source_tree  # noqa: E402
from source_tree import edit  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_numbers.py")


def main():
    source = sys.argv[1]
    files = source_tree.existing_tracked_files(source)
    expectations = source_tree.Expectations(check_numbers.check, files)
    expect = expectations.expect

    with tempfile.TemporaryDirectory() as tree:
        if not source_tree.copy_passing(CHECK, source, files, tree):
            return 1
        for name, (defined_in, definition), restatement, required, _ in check_numbers.FACTS:
            pattern = re.compile(restatement)
            for path in required:
                full = os.path.join(tree, path)

                def off_by_one(text):
                    m = pattern.search(check_numbers.joined(text)[0])
                    number = next(g for g in m.groups() if g)
                    phrase = m.group(0).split(" ")[-2:]          # "18 bytes", "18 kept"
                    old = " ".join(phrase)
                    return text.replace(old, old.replace(number, str(int(number) + 1)), 1)
                original = edit(full, off_by_one)
                expect("%s with %s off by one" % (path, name), tree, [path + ":"])
                edit(full, lambda _: original)

                original = edit(full, lambda text: pattern.sub("(see docs/exports.md)", check_numbers.joined(text)[0]))
                expect("%s without its restatement of %s" % (path, name), tree, [path + " no longer states"])
                edit(full, lambda _: original)

            full = os.path.join(tree, defined_in)
            original = edit(full, lambda text: re.sub(definition, lambda m: m.group(0).replace(
                m.group(1), str(int(m.group(1)) + 2)), text))
            expect("%s with %s changed" % (defined_in, name), tree, [p + ":" for p in required])
            edit(full, lambda _: original)
    return 1 if expectations.problems else 0


if __name__ == "__main__":
    sys.exit(main())
