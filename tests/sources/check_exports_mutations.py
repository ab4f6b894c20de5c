#!/usr/bin/env python3
"""Shows that check_exports.py fails on an export missing from any one place:
the tree passes, then for each place and each export a copy of the tree
without the lines of that place that name the export must fail, naming the
place and the export.

usage: check_exports_mutations.py SOURCE_DIR --qcall-table FILE
"""
import argparse
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_exports  # noqa: E402

QCALL_TABLE = "qcall_exports.inc"  # the copy of qcall's export table inside the copied tree

def places(source):
    return list(check_exports.DEF_FILES.values()) + [
        check_exports.HEADER, QCALL_TABLE, check_exports.README, check_exports.EXPORTS_DOC, check_exports.CALLING,
    ] + check_exports.kit_places(source)


def names_pattern(kits, export, place=None):
    """A line that names the export: its symbol, or for a decorated one also its plain name; in a
    kit's place also what that kit's check says names it (names(), for the Inno Setup include its
    external clause and the functions named after it)."""
    names = {export.name, export.plain}
    alternatives = [r"(?<![\w?@])%s(?![\w@])" % re.escape(n) for n in names]
    for module in kits.values():
        if place in module.PLACES and hasattr(module, "names"):
            alternatives += module.names(export, place)
    return re.compile("|".join(alternatives))


def copy_tree(source, qcall_table, scratch):
    # The kits lists and checks, then every place.
    for path in [check_exports.KITS_LIST] + [check_exports.KIT_CHECK % kit for kit in check_exports.kits(source)]:
        if os.path.exists(os.path.join(source, path)):
            os.makedirs(os.path.dirname(os.path.join(scratch, path)), exist_ok=True)
            shutil.copyfile(os.path.join(source, path), os.path.join(scratch, path))
    for path in set(places(source)) - {QCALL_TABLE}:
        os.makedirs(os.path.dirname(os.path.join(scratch, path)), exist_ok=True)
        shutil.copyfile(os.path.join(source, path), os.path.join(scratch, path))
    shutil.copyfile(qcall_table, os.path.join(scratch, QCALL_TABLE))
    # The sources a kit's check reads besides its places (the custom actions' calls).
    for module in check_exports.kit_checks(source).values():
        for folder in getattr(module, "SOURCES", []):
            os.makedirs(os.path.join(scratch, folder), exist_ok=True)
            for name in os.listdir(os.path.join(source, folder)):
                if name.endswith(".cpp"):
                    shutil.copyfile(os.path.join(source, folder, name), os.path.join(scratch, folder, name))
    # The README's table names files and tests that must exist.
    for line in check_exports.section(check_exports.read(source, check_exports.README), "## Exports at a glance"):
        for path in re.findall(r"`([^`]+/[^`]+)`", line):
            if os.path.exists(os.path.join(source, path)) and not os.path.exists(os.path.join(scratch, path)):
                os.makedirs(os.path.dirname(os.path.join(scratch, path)), exist_ok=True)
                open(os.path.join(scratch, path), "w").close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("--qcall-table", required=True)
    args = parser.parse_args()

    failures = check_exports.check(args.source, args.qcall_table)
    if failures:
        print("FAIL the tree does not pass: %s" % "; ".join(failures))
        return 1
    print("ok   the tree passes")
    table, _ = check_exports.read_table(args.source)

    problems = 0
    with tempfile.TemporaryDirectory() as scratch:
        copy_tree(args.source, args.qcall_table, scratch)
        kits = check_exports.kit_checks(args.source)
        for place in places(args.source):
            path = os.path.join(scratch, place)
            with open(path, encoding="utf-8") as f:
                original = f.read()
            for export in table:
                pattern = names_pattern(kits, export, place)
                kept = [line for line in original.splitlines(True) if not pattern.search(line)]
                if len(kept) == len(original.splitlines(True)):
                    continue  # the other DLL's .def file
                with open(path, "w", encoding="utf-8") as f:
                    f.write("".join(kept))
                place_label = check_exports.QCALL_PLACE if place == QCALL_TABLE else place
                fails = check_exports.check(scratch, os.path.join(scratch, QCALL_TABLE))
                named = [f for f in fails if place_label in f and (export.name in f or export.plain in f)]
                if named:
                    print("ok   %s without %s: %s" % (place_label, export.name, named[0]))
                else:
                    print("FAIL %s without %s: failures %s" % (place_label, export.name, fails))
                    problems += 1
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
