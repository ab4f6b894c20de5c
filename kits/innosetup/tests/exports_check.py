"""The Inno Setup kit's include: one external declaration each, named
"Quillet" (or "QuilletRaw") + the export's own name, importing that export from
its DLL (qsetup.dll from files: for the installer only, qremove.dll from {app}
for the uninstaller only), stdcall and delay-loaded, with as many 32-bit
arguments as the .def's byte count says; a decorated symbol, which Inno's
external clause cannot name, looked up by that symbol with GetProcAddress."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "sources"))
import check_exports as lib  # noqa: E402

INNO_INCLUDE = "kits/innosetup/QuilletSetup.iss"
PLACES = [INNO_INCLUDE]
# Where the Inno include loads each DLL from, and the option that keeps it to its engine.
INNO_DLLS = {"files:qsetup.dll": ("qsetup.dll", "setuponly"), "{app}\\qremove.dll": ("qremove.dll", "uninstallonly")}
INNO_DECLARATION = re.compile(r"^(?:function|procedure)\s+(\w+)\s*\(([^)]*)\)[^;]*;\s*"
                              r"external\s+'([^'@]*)@(\S+)\s+([^']*)'\s*;", re.M)


def names(export, place):
    """Besides the export's names, the lines of the include that name it: its
    external clause and the functions named after it."""
    return [r"'%s@" % re.escape(export.name), r"\bQuillet(?:Raw)?%s\b" % re.escape(export.plain)]


def pascal_arguments(params):
    """The number of arguments of a Pascal parameter list ("A, B: Integer; var C: String" is 3)."""
    count = 0
    for group in params.split(";"):
        names = group.split(":")[0].strip()
        if names:
            count += len([n for n in names.split(",") if n.strip()])
    return count


def check(source, table):
    """Each external declaration of this project's DLLs imports one export under a function named after it."""
    text = lib.read(source, INNO_INCLUDE)
    failures, listed = [], []
    exports = {(e.dll, e.name): e for e in table}
    for match in INNO_DECLARATION.finditer(text):
        function, params, symbol, location, options = match.groups()
        if location not in INNO_DLLS:
            continue  # a Windows DLL the helpers call
        dll, only = INNO_DLLS[location]
        export = exports.get((dll, symbol))
        listed.append((dll, symbol))
        if export is None:
            continue  # compare() names it
        if function not in ("Quillet" + export.plain, "QuilletRaw" + export.plain):
            failures.append("%s: %s imports %s" % (INNO_INCLUDE, function, symbol))
        if pascal_arguments(params) * 4 != export.stack_bytes:
            failures.append("%s: %s takes %d arguments, but %s removes %d bytes"
                            % (INNO_INCLUDE, function, pascal_arguments(params), lib.def_of(export), export.stack_bytes))
        missing = {"stdcall", "delayload", only} - set(options.split())
        if missing:
            failures.append("%s: the import of %s lacks %s" % (INNO_INCLUDE, symbol, ", ".join(sorted(missing))))
    for export in table:
        if export.name != export.plain:
            if re.search(r"GetProcAddress\([^)]*'%s'\)" % re.escape(export.name), text):
                listed.append((export.dll, export.name))
    return failures + lib.compare(INNO_INCLUDE, listed, table, "no declaration imports it")
