"""The NSIS kit's include: one macro "Quillet" + the export's own name each,
which calls that export in its DLL, exactly (the macros that call no export are
HELPERS)."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "sources"))
import check_exports as lib  # noqa: E402

NSIS_INCLUDE = "kits/nsis/QuilletSetup.nsh"
PLACES = [NSIS_INCLUDE]
# Macros of the NSIS include that call no export.
NSIS_HELPERS = {"QuilletSetupExtract", "QuilletRemoveExtract", "QuilletFitsCodePage", "QuilletFolderProblem",
                "QuilletInstallFolderProblem", "QuilletProductMissing", "QuilletNameWritten",
                "QuilletJoinFootprint", "QuilletLeaveFootprint"}


def check(source, table):
    """Each public macro names the export it calls; the DLL comes from the call's first argument."""
    failures, listed = [], []
    plain = {e.name: e.plain for e in table}
    for match in re.finditer(r"^!macro (Quillet\w+)[^\n]*\n(.*?)^!macroend", lib.read(source, NSIS_INCLUDE), re.M | re.S):
        macro, body = match.group(1), match.group(2)
        if macro in NSIS_HELPERS:
            continue
        call = (re.search(r'_QuilletSetupForm\s+"?([^"\s]+)', body)
                or re.search(r'_QuilletCall\s+"\$\{QUILLET_\w+_DLL\}"\s+"?([^"\s]+)', body))
        dll = ("qremove.dll" if "QUILLET_REMOVE_DLL" in body
               else "qsetup.dll" if "QUILLET_SETUP_DLL" in body or "_QuilletSetupForm" in body else None)
        if not call:
            failures.append("%s: macro %s calls no export" % (NSIS_INCLUDE, macro))
            continue
        symbol = call.group(1)
        if macro != "Quillet" + plain.get(symbol, symbol):
            failures.append("%s: macro %s calls %s" % (NSIS_INCLUDE, macro, symbol))
        listed.append((dll, symbol))
    return failures + lib.compare(NSIS_INCLUDE, listed, table, "no macro calls it")
