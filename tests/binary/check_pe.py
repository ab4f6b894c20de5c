#!/usr/bin/env python3
"""Checks a built DLL's PE headers: its exported names (and ordinals), the DLLs
it imports, the hardening a binary scanner looks for in a 32-bit image without
a PDB, and optionally its file size.

Hardening, each read from the headers:
- ASLR: DYNAMIC_BASE set, relocations not stripped, a base relocation table;
- DEP: NX_COMPAT set;
- SafeSEH: NO_SEH set (or a safe-handler table in the load configuration);
- no section both writable and executable, no section both shared and
  writable, the import directory and address table in no executable section;
- subsystem Windows GUI (2).

Oldest Windows: the operating-system and subsystem versions are 4.0, the
Windows 95 and NT 4.0 that docs/compatibility.md says the DLLs load on.

Reproducibility: the time stamps of the PE header, the export directory and
the resource directory are 0, not the time of the link.

A signed file is measured without its certificate table, which the signer
appends and which depends on the certificate chain, not on the code.

usage: check_pe.py DLL (--def DEF_FILE | --export NAME[=ORDINAL] ...) --import DLLNAME ... [--max-size BYTES]

The headers are read by tools/pe_file.py, which also lists a DLL on its own.

--def takes the expected exports from the DLL's .def file: every name on its
EXPORTS lines, with the ordinal where one is given.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from pe_file import *  # noqa: E402,F401,F403  (Pe and the header constants, which check_pe_mutations.py takes from here)

OLDEST_WINDOWS = (4, 0)


def def_exports(path):
    """NAME or NAME=ORDINAL for each line after EXPORTS in a .def file."""
    result, inside = [], False
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split(";", 1)[0].strip()
            if line.upper() == "EXPORTS":
                inside = True
            elif inside and line:
                name = line.split("=", 1)[0].strip().strip('"')
                ordinal = re.search(r"\s@(\d+)$", line)
                result.append(name + ("=" + ordinal.group(1) if ordinal else ""))
    return result


def hardening_failures(pe):
    failures = []
    if not pe.dll_characteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE:
        failures.append("DYNAMIC_BASE is not set (no ASLR)")
    if pe.characteristics & IMAGE_FILE_RELOCS_STRIPPED:
        failures.append("relocations are stripped (no ASLR)")
    if not all(pe.directory(DIR_BASERELOC)):
        failures.append("no base relocation table (no ASLR)")
    if not pe.dll_characteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT:
        failures.append("NX_COMPAT is not set (no DEP)")
    if pe.machine == 0x14C and not pe.dll_characteristics & IMAGE_DLLCHARACTERISTICS_NO_SEH \
            and not pe.safe_handler_count():
        failures.append("NO_SEH is not set and there is no safe-handler table (SafeSEH)")
    for name, _, _, _, flags in pe.sections:
        if flags & IMAGE_SCN_MEM_WRITE and flags & IMAGE_SCN_MEM_EXECUTE:
            failures.append("section %s is both writable and executable" % name)
        if flags & IMAGE_SCN_MEM_WRITE and flags & IMAGE_SCN_MEM_SHARED:
            failures.append("section %s is both shared and writable" % name)
    for index, label in ((DIR_IMPORT, "import directory"), (DIR_IAT, "import address table")):
        rva, size = pe.directory(index)
        section = pe.section_of(rva) if rva and size else None
        if section and section[4] & IMAGE_SCN_MEM_EXECUTE:
            failures.append("the %s is in the executable section %s" % (label, section[0]))
    if pe.subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI:
        failures.append("subsystem %d, not Windows GUI (2)" % pe.subsystem)
    for label, version in (("operating-system", pe.os_version), ("subsystem", pe.subsystem_version)):
        if version != OLDEST_WINDOWS:
            failures.append("%s version %d.%d, not %d.%d" % ((label,) + version + OLDEST_WINDOWS))
    return failures


def timestamp_failures(pe):
    # A time of the link makes two builds of one commit differ.
    return ["%s has the time stamp %#x, not 0" % (where, value) for where, _, value in pe.timestamps() if value]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dll")
    parser.add_argument("--def", dest="def_file")
    parser.add_argument("--export", action="append", default=[], dest="exports")
    parser.add_argument("--import", action="append", default=[], dest="imports")
    parser.add_argument("--max-size", type=int)
    args = parser.parse_args()

    with open(args.dll, "rb") as f:
        data = f.read()
    pe = Pe(data)
    failures = []

    signature = pe.certificate_size()
    size = len(data) - signature
    print("%s: %d bytes" % (args.dll, size) + (" and a %d-byte signature" % signature if signature else ""))
    if pe.machine != 0x14C:
        failures.append("machine %#x is not i386" % pe.machine)
    if not pe.characteristics & IMAGE_FILE_DLL:
        failures.append("the image is not a DLL")

    expected = {}
    for item in args.exports + (def_exports(args.def_file) if args.def_file else []):
        name, _, ordinal = item.partition("=")
        expected[name] = int(ordinal) if ordinal else None
    actual = pe.exports()
    print("exports: " + ", ".join("%s @%d" % (n, o) for n, o in sorted(actual.items(), key=lambda x: x[1])))
    if sorted(actual) != sorted(expected):
        failures.append("exported names %s, expected exactly %s" % (sorted(actual), sorted(expected)))
    for name, ordinal in expected.items():
        if ordinal is not None and actual.get(name) != ordinal:
            failures.append("%s has ordinal %s, expected %d" % (name, actual.get(name), ordinal))

    imports = pe.imports()
    print("imports: " + ", ".join(imports))
    if sorted(i.upper() for i in imports) != sorted(i.upper() for i in args.imports):
        failures.append("imported DLLs %s, expected exactly %s" % (imports, args.imports))

    failures += hardening_failures(pe)
    failures += timestamp_failures(pe)
    if args.max_size is not None and size > args.max_size:
        failures.append("%d bytes, more than the limit of %d" % (size, args.max_size))

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
