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

Reproducibility: the time stamps of the PE header, the export directory and
the resource directory are 0, not the time of the link.

A signed file is measured without its certificate table, which the signer
appends and which depends on the certificate chain, not on the code.

usage: check_pe.py DLL (--def DEF_FILE | --export NAME[=ORDINAL] ...) --import DLLNAME ... [--max-size BYTES]

--def takes the expected exports from the DLL's .def file: every name on its
EXPORTS lines, with the ordinal where one is given.
"""
import argparse
import re
import struct
import sys

IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_FILE_DLL = 0x2000
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100
IMAGE_DLLCHARACTERISTICS_NO_SEH = 0x0400
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
IMAGE_SCN_MEM_SHARED = 0x10000000
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_WRITE = 0x80000000
DIR_EXPORT, DIR_IMPORT, DIR_RESOURCE, DIR_SECURITY, DIR_BASERELOC, DIR_LOAD_CONFIG, DIR_IAT = 0, 1, 2, 4, 5, 10, 12



class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, nsections, _, _, _, opt_size, self.characteristics = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        if magic != 0x10B:
            raise ValueError("not a 32-bit (PE32) image")
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, opt + 68)
        ndirs = struct.unpack_from("<I", data, opt + 92)[0]
        self.dirs = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(ndirs)]
        self.offsets = {"timestamp": pe + 8, "characteristics": pe + 22, "subsystem": opt + 68,
                        "dll_characteristics": opt + 70, "dirs": opt + 96, "sections": []}
        self.sections = []
        for i in range(nsections):
            off = opt + opt_size + 40 * i
            name = data[off:off + 8].rstrip(b"\0").decode("ascii", "replace")
            vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, off + 8)
            flags = struct.unpack_from("<I", data, off + 36)[0]
            self.sections.append((name, va, max(vsize, rawsize), rawptr, flags))
            self.offsets["sections"].append(off + 36)

    def directory(self, index):
        return self.dirs[index] if len(self.dirs) > index else (0, 0)

    def section_of(self, rva):
        for section in self.sections:
            if section[1] <= rva < section[1] + section[2]:
                return section
        return None

    def certificate_size(self):
        # The security directory gives a file offset, not an RVA.
        offset, size = self.directory(DIR_SECURITY)
        return size if offset and offset + size == len(self.data) else 0

    def timestamps(self):
        """(where, file offset, value) of each time stamp the linker may fill in."""
        result = [("the PE header", self.offsets["timestamp"])]
        for index, where in ((DIR_EXPORT, "the export directory"), (DIR_RESOURCE, "the resource directory")):
            rva, size = self.directory(index)
            if rva and size >= 8:
                result.append((where, self.offset(rva) + 4))
        return [(where, off, struct.unpack_from("<I", self.data, off)[0]) for where, off in result]

    def safe_handler_count(self):
        rva, size = self.directory(DIR_LOAD_CONFIG)
        if not rva or size < 0x48:
            return 0
        off = self.offset(rva)
        if struct.unpack_from("<I", self.data, off)[0] < 0x48:
            return 0
        table, count = struct.unpack_from("<II", self.data, off + 0x40)
        return count if table else 0

    def offset(self, rva):
        for _, va, size, rawptr, _ in self.sections:
            if va <= rva < va + size:
                return rva - va + rawptr
        raise ValueError("RVA %#x is in no section" % rva)

    def cstring(self, rva):
        off = self.offset(rva)
        return self.data[off:self.data.index(b"\0", off)].decode("latin-1")

    def exports(self):
        rva, size = self.dirs[0] if self.dirs else (0, 0)
        if not rva:
            return {}
        off = self.offset(rva)
        (_, _, _, _, _, base, nfuncs, nnames, funcs, names, ordinals) = struct.unpack_from(
            "<IIHHIIIIIII", self.data, off)
        result = {}
        for i in range(nnames):
            name_rva = struct.unpack_from("<I", self.data, self.offset(names) + 4 * i)[0]
            index = struct.unpack_from("<H", self.data, self.offset(ordinals) + 2 * i)[0]
            result[self.cstring(name_rva)] = base + index
        return result

    def file_version(self):
        """The file version of the version resource's fixed part, "a.b.c.d", or None."""
        # VS_FIXEDFILEINFO begins with its signature; the version follows the
        # structure version, most significant double word first.
        at = self.data.find(struct.pack("<I", 0xFEEF04BD))
        if at < 0:
            return None
        high, low = struct.unpack_from("<II", self.data, at + 8)
        return "%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)

    def imports(self):
        rva, _ = self.dirs[1] if len(self.dirs) > 1 else (0, 0)
        result = []
        if not rva:
            return result
        off = self.offset(rva)
        while True:
            fields = struct.unpack_from("<IIIII", self.data, off)
            if not any(fields):
                return result
            result.append(self.cstring(fields[3]))
            off += 20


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
    parser.add_argument("--list", action="store_true",
                        help="only print what the DLL exports and imports, and its file version")
    args = parser.parse_args()

    with open(args.dll, "rb") as f:
        data = f.read()
    pe = Pe(data)
    failures = []

    signature = pe.certificate_size()
    size = len(data) - signature
    print("%s: %d bytes" % (args.dll, size) + (" and a %d-byte signature" % signature if signature else ""))
    if args.list:
        exports = sorted(pe.exports().items(), key=lambda x: x[1])
        print("  exports: " + ", ".join("%s (ordinal %d)" % e for e in exports))
        print("  imports: " + ", ".join(pe.imports()))
        if pe.file_version():
            print("  file version: " + pe.file_version())
        return 0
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
