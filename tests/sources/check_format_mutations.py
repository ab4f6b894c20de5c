#!/usr/bin/env python3
"""Shows that check_format.py can fail: a copy of the tracked tree passes;
then, one at a time, a file of each kind (.c, .cpp, .h) with T *p for T* p,
with a brace moved, and with a line's indentation changed must fail, naming
that file.

usage: check_format_mutations.py CLANG_FORMAT SOURCE_DIR
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_format  # noqa: E402
import source_tree  # noqa: E402

MUTATIONS = [
    ("T *p for T* p", lambda text: re.sub(r"\b(char|int|void|HKEY|DWORD)\* (\w)", r"\1 *\2", text, count=1)),
    ("the brace of a function on its line", lambda text: re.sub(r"\)\n\{\n", ") {\n", text, count=1)),
    ("a line indented by three", lambda text: re.sub(r"\n    (\S)", r"\n   \1", text, count=1)),
]


def main():
    clang_format, source = sys.argv[1], sys.argv[2]
    files = [".clang-format"] + [f for f in source_tree.existing_tracked_files(source)
                                 if f.endswith(check_format.SUFFIXES)]
    problems = 0
    with tempfile.TemporaryDirectory() as tree:
        source_tree.copy_files(source, files, tree)
        failures, _ = check_format.check(clang_format, tree, files)
        if failures:
            print("FAIL the copied tree does not pass: %s" % "; ".join(failures))
            return 1
        print("ok   the copied tree passes")
        for suffix in check_format.SUFFIXES:
            for label, mutate in MUTATIONS:
                for name in (f for f in files if f.endswith(suffix)):
                    path = os.path.join(tree, name)
                    with open(path, encoding="utf-8", errors="surrogateescape") as f:
                        original = f.read()
                    mutated = mutate(original)
                    if mutated == original:
                        continue  # nothing of that shape in this file: the next one
                    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                        f.write(mutated)
                    failures, _ = check_format.check(clang_format, tree, [name])
                    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                        f.write(original)
                    if any(f.startswith(name + ":") for f in failures):
                        print("ok   %s with %s fails" % (name, label))
                    else:
                        print("FAIL %s with %s passes" % (name, label))
                        problems += 1
                    break
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
