"""The Windows Installer kit's custom-action DLL: qmsica.def has one
"; calls: DLL EXPORT" line for each export the custom actions call, naming an
export of that DLL; the actions' sources (qmsica/*.cpp) call exactly those, by
name, and every export but the file exports, whose work the Installer's own
tables do."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "sources"))
import check_exports as lib  # noqa: E402

MSI_DEF = "kits/msi/qmsica/qmsica.def"
MSI_SOURCES = "kits/msi/qmsica"
PLACES = [MSI_DEF]
# The sources check() reads besides PLACES, which a copied tree must hold.
SOURCES = [MSI_SOURCES]
MSI_CALLS = re.compile(r"^\s*;\s*calls:\s*(q\w+\.dll)\s+(\S+)\s*$", re.M)
# The exports no custom action calls: the Installer's File, IniFile and
# RemoveFile tables do their work (kits/msi/README.md).
MSI_NOT_CALLED = {"OpenFile32", "_lclose32", "_lread32", "_lwrite32", "_llseek32"}


def check(source, table):
    """The custom actions' calls, as qmsica.def lists them and as the sources make them."""
    failures = []
    exports = {(e.dll, e.name): e for e in table}
    by_name = {e.name: e for e in table}
    listed = [(dll, name) for dll, name in MSI_CALLS.findall(lib.read(source, MSI_DEF))]
    for dll, name in listed:
        if (dll, name) not in exports:
            failures.append("%s: calls %s of %s, which %s does not export" % (MSI_DEF, name, dll, lib.DEF_FILES.get(dll, dll)))
    called = set()
    folder = os.path.join(source, MSI_SOURCES)
    for file in sorted(os.listdir(folder)):
        if not file.endswith(".cpp"):
            continue
        text = lib.read(source, os.path.join(MSI_SOURCES, file))
        for literal in re.findall(r'"([^"\n]+)"', text):
            if literal in by_name:
                called.add((by_name[literal].dll, literal))
        if "QSETUP_ISSTRINGENGLISH_SYMBOL" in text:
            called.update((e.dll, e.name) for e in table if e.name != e.plain)
    for dll, name in sorted(called - set(listed)):
        failures.append("%s: an action (kits/msi/qmsica/*.cpp) calls %s of %s, which no \"; calls:\" line names" % (MSI_DEF, name, dll))
    for dll, name in sorted(set(listed) - called):
        if (dll, name) in exports:
            failures.append("%s: names %s of %s, which no action (kits/msi/qmsica/*.cpp) calls" % (MSI_DEF, name, dll))
    for export in table:
        if export.name not in MSI_NOT_CALLED and (export.dll, export.name) not in set(listed):
            failures.append("%s: no action calls %s of %s" % (MSI_DEF, export.name, export.dll))
    return failures
