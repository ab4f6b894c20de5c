#!/usr/bin/env python3
"""Shows that check_footprint.py can fail: a copy of the tracked tree passes;
then, one at a time on the copy, each listed restatement spelt wrong must
fail naming its file, each taken out must fail as no longer stated, each name
changed in common/footprint.h must fail naming every file that restates it,
and a wrong key and a wrong file planted in each kit script must fail naming
that script.

usage: check_footprint_mutations.py SOURCE_DIR
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_footprint  # noqa: E402
import check_numbers  # noqa: E402
import source_tree  # noqa: E402
from source_tree import edit  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_footprint.py")


def misspelt(name):
    """NAME with its last character changed, as a slip of the hand would."""
    return name[:-1] + ("Z" if name[-1] != "Z" else "Y")


def main():
    source = sys.argv[1]
    files = source_tree.existing_tracked_files(source)
    expectations = source_tree.Expectations(check_footprint.check, files)
    expect = expectations.expect

    def text_holding(text, pattern):
        """The text as it is when the pattern matches it, else with its line
        breaks read as spaces (a restatement wrapped in prose)."""
        return text if re.search(pattern, text) else check_numbers.joined(text)[0]

    with tempfile.TemporaryDirectory() as tree:
        if not source_tree.copy_passing(CHECK, source, files, tree):
            return 1

        for macro, path, restatement in check_footprint.RESTATED:
            full = os.path.join(tree, path)

            def wrong(text):
                text = text_holding(text, restatement)
                m = re.search(restatement, text)
                return text[:m.start(1)] + misspelt(m.group(1)) + text[m.end(1):]
            original = edit(full, wrong)
            expect("%s with %s misspelt" % (path, macro), tree, [path + ":"])
            edit(full, lambda _: original)

            original = edit(full, lambda text: re.sub(restatement, "(taken out)", text_holding(text, restatement)))
            expect("%s without its %s" % (path, macro), tree, ["%s no longer states %s" % (path, macro)])
            edit(full, lambda _: original)

        footprint = os.path.join(tree, check_footprint.FOOTPRINT)
        for macro in sorted({macro for macro, _, _ in check_footprint.RESTATED}):
            definition = r'^#define %s [^"\n]*"((?:[^"\\]|\\.)*)"' % macro
            original = edit(footprint, lambda text: re.sub(
                definition, lambda m: m.group(0)[:m.start(1) - m.start(0)] + misspelt(m.group(1)) + '"', text,
                flags=re.M))
            restated_in = sorted({p for m, p, _ in check_footprint.RESTATED if m == macro})
            expect("%s with %s changed" % (check_footprint.FOOTPRINT, macro), tree, [p + ":" for p in restated_in])
            edit(footprint, lambda _: original)

        for path in check_footprint.SCRIPTS:
            full = os.path.join(tree, path)
            for planted, label in [('"Software\\Tarvolin\\Quillet Setup\\Sharer"', "a sharers' key misspelt"),
                                   ("'Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLL'",
                                    "a SharedDLLs key misspelt"),
                                   ('"Software\\Tarvolin\\Quill95\\2.0"', "the per-user key in another case"),
                                   ('"$WINDIR\\quil.ini"', "the configuration file misspelt"),
                                   ("'{win}\\Extend.dat'", "the data file in another case")]:
                original = edit(full, lambda text: text + planted + "\n")
                line = original.count("\n") + 1
                expect("%s with %s" % (path, label), tree, ["%s:%d:" % (path, line)])
                edit(full, lambda _: original)
    return 1 if expectations.problems else 0


if __name__ == "__main__":
    sys.exit(main())
