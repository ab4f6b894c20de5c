#!/usr/bin/env python3
"""Shows that check_version.py can fail: a copy of the tracked tree passes,
then the same copy with one version literal written into one file must fail,
naming that file and line; once for each form the check looks for.

usage: check_version_mutations.py SOURCE_DIR
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_version  # noqa: E402
import source_tree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_version.py")


def run(tree, files):
    return source_tree.run_check(CHECK, tree, files)


def main():
    source = sys.argv[1]
    files = source_tree.existing_tracked_files(source)
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as f:
        major, minor, patch, tweak = (int(p) for p in check_version.PROJECT.search(f.read()).groups())
    mutations = [
        ("README.md", "Quillet %d.%d.%d.%d" % (major, minor, patch, tweak)),
        ("setup/resources/version.rc", " FILEVERSION %d,%d,%d,%d" % (major, minor, patch, tweak)),
        ("tests/wine/frame_test.cpp", "// {%d, %d, %d, %d}" % (major, minor, patch, tweak)),
        ("demo/install-and-remove.qcall", "# was %d.%d.%d.%d" % (major, minor, patch, tweak + 1)),
        # The changelog's headings stand, its text does not, nor a heading above project().
        ("CHANGELOG.md", "- as in %d.%d.%d.%d" % (major, minor, patch, tweak)),
        ("CHANGELOG.md", "## %d.%d.%d.%d" % (major, minor, patch, tweak + 1)),
    ]
    problems = 0
    with tempfile.TemporaryDirectory() as tree:
        if not source_tree.copy_passing(CHECK, source, files, tree):
            return 1
        for name, line in mutations:
            path = os.path.join(tree, name)
            with open(path, "rb") as f:
                original = f.read()
            with open(path, "ab") as f:
                f.write(b"\n" + line.encode() + b"\n")
            status, fails = run(tree, files)
            if status == 1 and any(re.match(r"%s:\d+: " % re.escape(name), f) and line.strip() in f for f in fails):
                print("ok   %s with \"%s\" fails" % (name, line.strip()))
            else:
                print("FAIL %s with \"%s\": status %d, failures %s" % (name, line.strip(), status, fails))
                problems += 1
            with open(path, "wb") as f:
                f.write(original)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
