#!/usr/bin/env python3
"""Holds every place that lists the exports to one table: the .def files.

The linker builds each DLL's export table from its .def file, so the .def
files are what the DLLs export; every other place that names the exports is
checked against them and the check fails on any difference:

- include/quillet_setup.h: a declaration for each export (the plain name for a
  decorated symbol, which must then appear as a string), with as many 32-bit
  arguments as the .def's stdcall byte count says, and no other declaration;
- qcall's table of call forms (the qcall_exports.inc that the build makes from
  the .def files: one {"DLL", "EXPORT", ...} row each), exactly;
- README.md: one row of the "Exports at a glance" table each, exactly, whose
  implementing file and tests exist;
- docs/exports.md: one "### `EXPORT`" heading each, under its DLL's "## "
  heading, exactly;
- package/CALLING.txt.in: names each export; every double-quoted text in it
  appears word for word in docs/exports.md, where the contract is kept;
- each engine kit that kits/kits.cmake lists and that has a
  kits/<kit>/tests/exports_check.py: the places that kit names the exports in,
  held to the table by that file's check() (its docstring says how).

The binary checks (tests/binary) read their expected exports from the same
.def files, so they hold the built DLLs to this table too.

usage: check_exports.py SOURCE_DIR --qcall-table FILE
"""
import argparse
import importlib.util
import os
import re
import sys

DEF_FILES = {"qsetup.dll": "setup/qsetup.def", "qremove.dll": "removal/qremove.def"}
HEADER = "include/quillet_setup.h"
README = "README.md"
EXPORTS_DOC = "docs/exports.md"
CALLING = "package/CALLING.txt.in"
QCALL_PLACE = "qcall's export table"
KITS_LIST = "kits/kits.cmake"
# Each kit's own check of the places it names the exports in (its include,
# its DLL's sources): kits/<kit>/tests/exports_check.py, with PLACES (the files
# check_exports_mutations.py takes each export out of) and check(source, table).
KIT_CHECK = "kits/%s/tests/exports_check.py"

DEF_LINE = re.compile(r'^\s*("?)([^"\s=]+)\1\s*=\s*(\w+)@(\d+)(?:\s+@(\d+))?\s*$')


class Export:
    def __init__(self, dll, name, stack_bytes, ordinal):
        self.dll, self.name, self.stack_bytes, self.ordinal = dll, name, stack_bytes, ordinal

    @property
    def plain(self):
        """The function's own name: a decorated C++ symbol "?Name@@..." names Name."""
        return self.name[1:self.name.index("@@")] if self.name.startswith("?") else self.name


def read(source, path):
    with open(os.path.join(source, path), encoding="utf-8") as f:
        return f.read()


def read_table(source):
    """The exports of both .def files, in their order."""
    table, failures = [], []
    for dll, path in DEF_FILES.items():
        lines = read(source, path).splitlines()
        inside = False
        for number, line in enumerate(lines, 1):
            if line.strip().upper() == "EXPORTS":
                inside = True
                continue
            if not inside or not line.strip() or line.strip().startswith(";"):
                continue
            match = DEF_LINE.match(line)
            if not match:
                failures.append("%s:%d: not an export line: %s" % (path, number, line.strip()))
                continue
            ordinal = int(match.group(5)) if match.group(5) else None
            table.append(Export(dll, match.group(2), int(match.group(4)), ordinal))
    return table, failures


def def_of(export):
    return DEF_FILES[export.dll]


def compare(place, listed, table, what):
    """Failures for the differences between the (dll, name) pairs a place lists and the table's."""
    failures = []
    wanted = {(e.dll, e.name): e for e in table}
    for key, export in wanted.items():
        if key not in listed:
            failures.append("%s: %s of %s is missing (%s)" % (place, export.name, export.dll, what))
    for dll, name in sorted(set(listed) - set(wanted)):
        failures.append("%s: %s of %s is listed, but %s does not export it"
                        % (place, name, dll, DEF_FILES.get(dll, "no .def file")))
    if len(listed) != len(set(listed)):
        failures.append("%s: an export is listed twice: %s" % (place, listed))
    return failures


def check_header(source, table):
    text = read(source, HEADER)
    failures = []
    declared = {}
    for match in re.finditer(r"^\s*int\s+__stdcall\s+(\w+)\s*\(([^)]*)\)\s*;", text, re.M):
        params = [p for p in match.group(2).split(",") if p.strip() and p.strip() != "void"]
        declared[match.group(1)] = len(params)
    plain = {e.plain: e for e in table}
    for export in table:
        if export.plain not in declared:
            failures.append("%s: %s of %s is not declared" % (HEADER, export.plain, export.dll))
            continue
        if declared[export.plain] * 4 != export.stack_bytes:
            failures.append("%s: %s takes %d arguments, but %s removes %d bytes"
                            % (HEADER, export.plain, declared[export.plain], def_of(export), export.stack_bytes))
        if export.name != export.plain and '"%s"' % export.name not in text:
            failures.append("%s: %s is exported only as %s, which the header does not give"
                            % (HEADER, export.plain, export.name))
    for name in sorted(set(declared) - set(plain)):
        failures.append("%s: %s is declared, but neither %s exports it"
                        % (HEADER, name, " nor ".join(DEF_FILES.values())))
    return failures


def check_qcall(source, table, qcall_table):
    with open(qcall_table, encoding="utf-8") as f:
        listed = re.findall(r'^\{"([^"]+)", "([^"]+)",', f.read(), re.M)
    return compare(QCALL_PLACE, listed, table, "qcall has no call form for it")


def section(text, heading):
    """The lines under `heading` up to the next heading of its level or above."""
    level = len(heading) - len(heading.lstrip("#"))
    lines, inside = [], False
    for line in text.splitlines():
        if line.rstrip() == heading:
            inside = True
            continue
        if inside and re.match(r"#{1,%d} " % level, line):
            break
        if inside:
            lines.append(line)
    return lines


def check_readme(source, table):
    lines = section(read(source, README), "## Exports at a glance")
    failures, listed = [], []
    if not lines:
        return ["%s: no \"## Exports at a glance\" section" % README]
    for line in lines:
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else []
        name = re.match(r"`([^`]+)`", cells[0]) if cells else None
        if not name or len(cells) < 5:
            continue
        listed.append((cells[1].strip("`"), name.group(1)))
        for path in re.findall(r"`([^`]+/[^`]+)`", cells[3] + " " + cells[4]):
            if not os.path.exists(os.path.join(source, path)):
                failures.append("%s: the row of %s names %s, which does not exist" % (README, name.group(1), path))
    return failures + compare(README, listed, table, "no row in the exports table")


def check_exports_doc(source, table):
    listed, dll = [], None
    for line in read(source, EXPORTS_DOC).splitlines():
        top = re.match(r"## .*`(q\w+\.dll)`", line)
        if top:
            dll = top.group(1)
        elif line.startswith("## "):
            dll = None
        heading = re.match(r"### `([^`]+)`", line)
        if heading:
            listed.append((dll, heading.group(1)))
    return compare(EXPORTS_DOC, listed, table, "no \"### `NAME`\" heading under its DLL")


def check_calling(source, table):
    text = read(source, CALLING)
    doc = read(source, EXPORTS_DOC)
    failures = []
    for export in table:
        if not re.search(r"(?<![\w?@])%s(?![\w@])" % re.escape(export.name), text):
            failures.append("%s: %s of %s is not named" % (CALLING, export.name, export.dll))
    for quoted in re.findall(r'"([^"\n]+)"', text):
        if quoted not in doc:
            failures.append("%s: \"%s\" is not in %s" % (CALLING, quoted, EXPORTS_DOC))
    return failures


def kits(source):
    """The kits that kits/kits.cmake lists, in its order."""
    match = re.search(r"^set\(QUILLET_KITS\s+([^)]*)\)", read(source, KITS_LIST), re.M)
    return match.group(1).split() if match else []


def kit_checks(source):
    """Each listed kit's export check, as a module, by the kit's name."""
    modules = {}
    for kit in kits(source):
        path = os.path.join(source, KIT_CHECK % kit)
        if not os.path.exists(path):
            continue
        located = importlib.util.spec_from_file_location("exports_check_" + kit, path)
        module = importlib.util.module_from_spec(located)
        located.loader.exec_module(module)
        modules[kit] = module
    return modules


def kit_places(source):
    return [place for module in kit_checks(source).values() for place in module.PLACES]


def check(source, qcall_table):
    table, failures = read_table(source)
    if not table:
        return failures + ["no exports in %s" % ", ".join(DEF_FILES.values())]
    failures += check_header(source, table)
    failures += check_qcall(source, table, qcall_table)
    failures += check_readme(source, table)
    failures += check_exports_doc(source, table)
    failures += check_calling(source, table)
    for module in kit_checks(source).values():
        failures += module.check(source, table)
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("--qcall-table", required=True)
    args = parser.parse_args()
    table, _ = read_table(args.source)
    failures = check(args.source, args.qcall_table)
    for failure in failures:
        print("FAIL " + failure)
    if not failures:
        print("ok   %d exports, the same in %s, %s, %s, %s, %s, %s and %s"
              % (len(table), " and ".join(DEF_FILES.values()), HEADER, QCALL_PLACE, README, EXPORTS_DOC, CALLING,
                 ", ".join(kit_places(args.source))))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
