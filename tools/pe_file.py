#!/usr/bin/env python3
"""Reads a 32-bit PE file's headers: what it exports (names and ordinals), the
DLLs it imports, its version resource, its sections, data directories and time
stamps. Run on its own, it lists a DLL the way the main job and the demo show
it:

usage: pe_file.py FILE...
  FILE: N bytes [and an M-byte signature]
    exports: NAME (ordinal N), ...
    imports: DLL, ...
    file version: A.B.C.D
    windows: A.B (the operating-system and subsystem versions the header asks for)

A FILE that is not a PE file (the release zip) is listed by its size alone.

The size leaves out a signature's certificate table, which the signer appends
and which depends on the certificate chain, not on the code.
"""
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
        # What the image asks of Windows: a loader refuses a subsystem version above its own.
        self.os_version = struct.unpack_from("<HH", data, opt + 40)
        self.subsystem_version = struct.unpack_from("<HH", data, opt + 48)
        ndirs = struct.unpack_from("<I", data, opt + 92)[0]
        self.dirs = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(ndirs)]
        self.offsets = {"timestamp": pe + 8, "characteristics": pe + 22, "subsystem": opt + 68,
                        "os_version": opt + 40, "subsystem_version": opt + 48,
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


def print_listing(path, data, pe):
    signature = pe.certificate_size()
    print("%s: %d bytes" % (path, len(data) - signature) + (" and a %d-byte signature" % signature if signature else ""))
    exports = sorted(pe.exports().items(), key=lambda x: x[1])
    print("  exports: " + ", ".join("%s (ordinal %d)" % e for e in exports))
    print("  imports: " + ", ".join(pe.imports()))
    if pe.file_version():
        print("  file version: " + pe.file_version())
    if pe.os_version == pe.subsystem_version:
        print("  windows: %d.%d (operating-system and subsystem version)" % pe.os_version)
    else:
        print("  windows: operating-system version %d.%d, subsystem version %d.%d" % (pe.os_version + pe.subsystem_version))


def main():
    if len(sys.argv) < 2:
        print("usage: pe_file.py FILE...", file=sys.stderr)
        return 2
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            data = f.read()
        if data[:2] != b"MZ":
            print("%s: %d bytes" % (path, len(data)))
            continue
        print_listing(path, data, Pe(data))
    return 0


if __name__ == "__main__":
    sys.exit(main())
