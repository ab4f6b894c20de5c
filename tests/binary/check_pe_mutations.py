#!/usr/bin/env python3
"""Shows that each hardening check of check_pe.py can fail: the built DLL
passes, then a copy with one flag cleared (or one section flag set, or a link
time written into one time stamp) must fail with that check's message.

usage: check_pe_mutations.py DLL [check_pe.py arguments...]
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_pe  # noqa: E402

CHECK_PE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_pe.py")


def set16(data, offset, change):
    struct.pack_into("<H", data, offset, change(struct.unpack_from("<H", data, offset)[0]))


def set32(data, offset, change):
    struct.pack_into("<I", data, offset, change(struct.unpack_from("<I", data, offset)[0]))


def section_flags(pe, data, pick, change):
    for section, offset in zip(pe.sections, pe.offsets["sections"]):
        if pick(section):
            set32(data, offset, change)
            return section[0]
    raise SystemExit("no section to change in the built DLL")


def writable(section):
    return section[4] & check_pe.IMAGE_SCN_MEM_WRITE and not section[4] & check_pe.IMAGE_SCN_MEM_EXECUTE


def mutations(pe):
    """(what was changed, function changing a bytearray, expected failure start)"""
    o = pe.offsets
    rw = next(s[0] for s in pe.sections if writable(s))
    import_rva = pe.directory(check_pe.DIR_IMPORT)[0]
    import_section = pe.section_of(import_rva)
    # The import address table shares .idata with the import directory, so
    # making that section executable fails both checks at once: the table's
    # own check is shown failing by moving the table alone into code.
    code = next(s for s in pe.sections if s[4] & check_pe.IMAGE_SCN_MEM_EXECUTE)
    iat_size = pe.directory(check_pe.DIR_IAT)[1]
    return [
        ("DYNAMIC_BASE cleared",
         lambda d: set16(d, o["dll_characteristics"], lambda v: v & ~check_pe.IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE),
         "DYNAMIC_BASE is not set"),
        ("RELOCS_STRIPPED set",
         lambda d: set16(d, o["characteristics"], lambda v: v | check_pe.IMAGE_FILE_RELOCS_STRIPPED),
         "relocations are stripped"),
        ("base relocation directory emptied",
         lambda d: struct.pack_into("<II", d, o["dirs"] + 8 * check_pe.DIR_BASERELOC, 0, 0),
         "no base relocation table"),
        ("NX_COMPAT cleared",
         lambda d: set16(d, o["dll_characteristics"], lambda v: v & ~check_pe.IMAGE_DLLCHARACTERISTICS_NX_COMPAT),
         "NX_COMPAT is not set"),
        ("NO_SEH cleared",
         lambda d: set16(d, o["dll_characteristics"], lambda v: v & ~check_pe.IMAGE_DLLCHARACTERISTICS_NO_SEH),
         "NO_SEH is not set"),
        ("section %s made executable" % rw,
         lambda d: section_flags(pe, d, lambda s: s[0] == rw, lambda v: v | check_pe.IMAGE_SCN_MEM_EXECUTE),
         "section %s is both writable and executable" % rw),
        ("section %s made shared" % rw,
         lambda d: section_flags(pe, d, lambda s: s[0] == rw, lambda v: v | check_pe.IMAGE_SCN_MEM_SHARED),
         "section %s is both shared and writable" % rw),
        ("import section %s made executable" % import_section[0],
         lambda d: section_flags(pe, d, lambda s: s is import_section, lambda v: v | check_pe.IMAGE_SCN_MEM_EXECUTE),
         "the import directory is in the executable section %s" % import_section[0]),
        ("import address table moved into %s" % code[0],
         lambda d: struct.pack_into("<II", d, o["dirs"] + 8 * check_pe.DIR_IAT, code[1], iat_size),
         "the import address table is in the executable section %s" % code[0]),
        ("subsystem set to console (3)",
         lambda d: struct.pack_into("<H", d, o["subsystem"], 3),
         "subsystem 3, not Windows GUI (2)"),
        ("subsystem version set to 6.0 (Windows Vista)",
         lambda d: struct.pack_into("<HH", d, o["subsystem_version"], 6, 0),
         "subsystem version 6.0, not 4.0"),
        ("operating-system version set to 5.1 (Windows XP)",
         lambda d: struct.pack_into("<HH", d, o["os_version"], 5, 1),
         "operating-system version 5.1, not 4.0"),
    ] + [
        ("a link time written into %s" % where,
         lambda d, off=off: struct.pack_into("<I", d, off, 0x5F5E1000),
         "%s has the time stamp 0x5f5e1000, not 0" % where)
        for where, off in timestamp_places(pe)
    ]


def timestamp_places(pe):
    """The places a linker writes its time into, named here and found from the
    headers: not from pe.timestamps(), the list check_pe.py reads, or a place
    left out of that list would be left out of this test as well. The
    directories are the ones the DLL has (qremove.dll has no resources)."""
    places = [("the PE header", pe.offsets["timestamp"])]
    for index, where in ((check_pe.DIR_EXPORT, "the export directory"),
                         (check_pe.DIR_RESOURCE, "the resource directory")):
        rva, _ = pe.directory(index)
        if rva:
            # TimeDateStamp follows the 4-byte Characteristics in both directories.
            places.append((where, pe.offset(rva) + 4))
    return places


def run_check(path, args):
    result = subprocess.run([sys.executable, CHECK_PE, path] + args, capture_output=True, text=True)
    fails = [line[len("FAIL: "):] for line in result.stdout.splitlines() if line.startswith("FAIL: ")]
    return result.returncode, fails


def main():
    dll, args = sys.argv[1], sys.argv[2:]
    with open(dll, "rb") as f:
        original = f.read()
    status, fails = run_check(dll, args)
    if status != 0:
        print("FAIL the built %s does not pass: %s" % (dll, "; ".join(fails)))
        return 1
    print("ok   the built %s passes" % dll)

    pe = check_pe.Pe(original)
    problems = 0
    with tempfile.TemporaryDirectory() as scratch:
        for label, mutate, expected in mutations(pe):
            data = bytearray(original)
            mutate(data)
            copy = os.path.join(scratch, os.path.basename(dll))
            with open(copy, "wb") as f:
                f.write(data)
            status, fails = run_check(copy, args)
            if status == 1 and any(f.startswith(expected) for f in fails):
                print("ok   %s: %s" % (label, expected))
            else:
                print("FAIL %s: status %d, failures %s; expected \"%s\"" % (label, status, fails, expected))
                problems += 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
