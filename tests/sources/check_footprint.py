#!/usr/bin/env python3
"""The footprint's names as the kits' scripts, their examples and CALLING.txt
spell them, held to their one definition, common/footprint.h. The scripts keep
plain literals that a release engineer can copy line by line; this check is
what ties them to the C++ side.

Two rules:
- each place listed in RESTATED spells its name as footprint.h defines it, and
  is still there (a file that stops restating a name must be taken off the
  list, not pass unseen);
- every key of the footprint's owners that a kit script spells in a literal
  (below Software\\Tarvolin, Software\\Quillet or Software\\Microsoft\\Exchange,
  or a SharedDLLs key), and every .ini or .dat file it names in the Windows
  directory, is a name of footprint.h, or a key below the product's per-user
  key.

usage: check_footprint.py SOURCE_DIR [FILE...]
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_numbers  # noqa: E402
import source_tree  # noqa: E402

FOOTPRINT = "common/footprint.h"

NSH = "kits/nsis/QuilletSetup.nsh"
ISS = "kits/innosetup/QuilletSetup.iss"
WXS = "kits/msi/QuilletSetup.wxs"
NSIS_EXAMPLE = "kits/nsis/example/quillet.nsi"
INNO_EXAMPLE = "kits/innosetup/example/quillet.iss"
MSI_EXAMPLE = "kits/msi/example/quillet.wxs"
CALLING = "package/CALLING.txt.in"

# The scripts whose literals the second rule reads.
SCRIPTS = [NSH, ISS, WXS, NSIS_EXAMPLE, INNO_EXAMPLE, MSI_EXAMPLE]

# (macro of footprint.h, file, pattern): group 1 of every match is the name as
# the file spells it. Line breaks read as spaces (check_numbers.joined), and
# spaces after a backslash are dropped, so a path wrapped in prose reads whole.
RESTATED = [
    ("QUILLET_SHARED_COUNT_KEY", NSH, r'!define QUILLET_SHARED_COUNT_KEY "([^"]*)"'),
    ("QUILLET_SHARERS_KEY", NSH, r'!define QUILLET_SHARERS_KEY "([^"]*)"'),
    ("QUILLET_SETUP_KEY", NSH, r'!define QUILLET_SETUP_KEY "([^"]*)"'),
    ("QUILLET_MSI_FOOTPRINT_VALUE", NSH, r'ReadRegStr \S+ HKLM "\$\{QUILLET_SETUP_KEY\}" (\S+)'),
    ("QUILLET_PUBLISHER_KEY", NSH, r'DeleteRegKey /ifempty HKLM "([^"$]*)"'),
    ("QUILLET_DATA_FILE", NSH, r'"\$\{QUILLET_SHARED_COUNT_KEY\}" "\$WINDIR\\([^"]*)"'),
    ("QUILLET_CONFIG_FILE", NSH, r'ReadINIStr \S+ "\$WINDIR\\([^"]*)"'),
    ("QUILLET_CONFIG_SECTION", NSH, r'ReadINIStr \S+ "\$WINDIR\\[^"]*" (\S+)'),
    ("QUILLET_CONFIG_TEMP_DIR", NSH, r'QUILL DIR\s+\$\{IfThen\} \$2 != "\$1\\([^"]*)"'),
    ("QUILLET_PRODUCT_EXE", NSH, r'QUILL PROC\s+\$\{IfThen\} \$2 != "\$1\\([^"]*)"'),
    ("QUILLET_CONFIG_MACRO_DIR", NSH, r'QUILL MACRO\s+\$\{IfThen\} \$2 != "\$1\\([^"]*)"'),
    ("QUILLET_PRODUCT_EXE", NSH, r'Push `\$\{FOLDER\}\\([^`]*)`'),

    ("QUILLET_SHARED_COUNT_KEY", ISS, r"QuilletSharedCountKey = '([^']*)'"),
    ("QUILLET_SHARERS_KEY", ISS, r"QuilletSharersKey = '([^']*)'"),
    ("QUILLET_SETUP_KEY", ISS, r"QuilletSetupKey = '([^']*)'"),
    ("QUILLET_MSI_FOOTPRINT_VALUE", ISS, r"RegValueExists\(HKLM32, QuilletSetupKey, '([^']*)'\)"),
    ("QUILLET_PUBLISHER_KEY", ISS, r"RegDeleteKeyIfEmpty\(HKLM32, '([^']*)'\)"),
    ("QUILLET_DATA_FILE", ISS, r"QuilletSharedCountKey, ExpandConstant\('\{win\}\\([^']*)'\)"),
    ("QUILLET_CONFIG_FILE", ISS, r"IniFile := ExpandConstant\('\{win\}\\([^']*)'\)"),
    ("QUILLET_CONFIG_FILE", ISS, r"GetIniString\('[^']*', '[^']*', '', ExpandConstant\('\{win\}\\([^']*)'\)\)"),
    ("QUILLET_CONFIG_SECTION", ISS, r"GetIniString\('([^']*)'"),
    ("QUILLET_CONFIG_TEMP_DIR", ISS, r"GetIniString\('[^']*', 'DIR', '', IniFile\), Short \+ '([^']*)'\)"),
    ("QUILLET_PRODUCT_EXE", ISS, r"GetIniString\('[^']*', 'PROC', '', IniFile\), Short \+ '([^']*)'\)"),
    ("QUILLET_CONFIG_MACRO_DIR", ISS, r"GetIniString\('[^']*', 'MACRO', '', IniFile\), Short \+ '([^']*)'\)"),
    ("QUILLET_PRODUCT_EXE", ISS, r"not FileExists\(AddBackslash\(Folder\) \+ '([^']*)'\)"),
    ("QUILLET_FILE_TYPE_KEY", ISS, r"QuilletNotRemoved\(Result, 'HKEY_CLASSES_ROOT\\(\.[^']*)'\)"),
    ("QUILLET_FILE_CLASS_KEY", ISS, r"QuilletNotRemoved\(Result, 'HKEY_CLASSES_ROOT\\(QUILLET[^']*)'\)"),
    ("QUILLET_USER_KEY", ISS, r"QuilletNotRemoved\(Result, 'HKEY_CURRENT_USER\\([^']*)'\)"),
    ("QUILLET_GUARD_VALUE", ISS, r"QuilletNotRemoved\(Result, 'the value (\S+) of HKEY_LOCAL_MACHINE\\"),
    ("QUILLET_EXTENSIONS_KEY", ISS, r"QuilletNotRemoved\(Result, 'the value \S+ of HKEY_LOCAL_MACHINE\\([^']*)'\)"),

    ("QUILLET_GUARD_VALUE", WXS, r'<Property Id="QUILLET_EXCHANGE_VALUE" Value="([^"]*)"'),
    ("QUILLET_SETUP_KEY", WXS, r'<Component Id="QuilletFootprint"[^>]*>\s*<RegistryValue Root="HKLM" Key="([^"]*)"'),
    ("QUILLET_MSI_FOOTPRINT_VALUE", WXS,
     r'<Component Id="QuilletFootprint"[^>]*>\s*<RegistryValue Root="HKLM" Key="[^"]*" Name="([^"]*)"'),

    ("QUILLET_EXTENSIONS_KEY", NSIS_EXAMPLE, r'!define EXCHANGE_KEY "([^"]*)"'),
    ("QUILLET_GUARD_VALUE", NSIS_EXAMPLE, r'WriteRegStr HKLM "\$\{EXCHANGE_KEY\}" "([^"]*)"'),
    ("QUILLET_FILE_TYPE_KEY", NSIS_EXAMPLE, r'WriteRegStr HKCR "(\.[^"]*)" "" "[^"]*"'),
    ("QUILLET_FILE_CLASS_KEY", NSIS_EXAMPLE, r'WriteRegStr HKCR "\.[^"]*" "" "([^"]*)"'),
    ("QUILLET_FILE_CLASS_KEY", NSIS_EXAMPLE, r'WriteRegStr HKCR "(?!\.)([^"\\]+)(?:\\[^"]*)?" "" "'),
    ("QUILLET_DATA_FILE", NSIS_EXAMPLE, r'FileOpen \S+ "\$WINDIR\\([^"]*)"'),

    ("QUILLET_EXTENSIONS_KEY", INNO_EXAMPLE, r'Root: HKLM; Subkey: "([^"]*)"; ValueType: string; ValueName: "[^"]*"'),
    ("QUILLET_GUARD_VALUE", INNO_EXAMPLE, r'Root: HKLM; Subkey: "[^"]*"; ValueType: string; ValueName: "([^"]*)"'),
    ("QUILLET_FILE_TYPE_KEY", INNO_EXAMPLE, r'Root: HKCR; Subkey: "(\.[^"]*)"'),
    ("QUILLET_FILE_CLASS_KEY", INNO_EXAMPLE, r'Root: HKCR; Subkey: "\.[^"]*"; ValueType: string; ValueData: "([^"]*)"'),
    ("QUILLET_FILE_CLASS_KEY", INNO_EXAMPLE, r'Root: HKCR; Subkey: "(?!\.)([^"\\]+)(?:\\[^"]*)?"'),
    ("QUILLET_DATA_FILE", INNO_EXAMPLE, r"SaveStringToFile\(ExpandConstant\('\{win\}\\([^']*)'\)"),
    ("QUILLET_GUARD_VALUE", INNO_EXAMPLE, r"Guard := '([^']*)'"),

    ("QUILLET_EXTENSIONS_KEY", MSI_EXAMPLE, r'<RegistryValue Root="HKLM" Key="([^"]*)" Name="[^"]*"'),
    ("QUILLET_GUARD_VALUE", MSI_EXAMPLE, r'<RegistryValue Root="HKLM" Key="[^"]*" Name="([^"]*)"'),
    ("QUILLET_FILE_TYPE_KEY", MSI_EXAMPLE, r'<RegistryValue Root="HKCR" Key="(\.[^"]*)"'),
    ("QUILLET_FILE_CLASS_KEY", MSI_EXAMPLE, r'<RegistryValue Root="HKCR" Key="\.[^"]*" Type="string" Value="([^"]*)"'),
    ("QUILLET_FILE_CLASS_KEY", MSI_EXAMPLE, r'<RegistryValue Root="HKCR" Key="(?!\.)([^"\\]+)(?:\\[^"]*)?"'),

    ("QUILLET_CONFIG_SECTION", CALLING, r"in section \[([^\]]*)\] of \S+ \(Windows directory\)"),
    ("QUILLET_CONFIG_FILE", CALLING, r"in section \[[^\]]*\] of (\S+) \(Windows directory\)"),
    ("QUILLET_CONFIG_TEMP_DIR", CALLING, r"the short paths of directory\\(\S+), directory\\\S+\s+and directory\\\S+\."),
    ("QUILLET_PRODUCT_EXE", CALLING, r"the short paths of directory\\\S+, directory\\(\S+)\s+and directory\\"),
    ("QUILLET_CONFIG_MACRO_DIR", CALLING, r"the short paths of directory\\\S+, directory\\\S+\s+and directory\\(\S+)\."),
    ("QUILLET_EXTENSIONS_KEY", CALLING, r"the name of a value of HKLM\\(\S+ ?\S*),"),
    ("QUILLET_GUARD_VALUE", CALLING, r'"(\S+)" for this product'),
    ("QUILLET_EXCHANGE_JOURNAL_KEY", CALLING, r"is kept in HKLM\\(.+?) until it is back"),
    ("QUILLET_FILE_TYPE_KEY", CALLING, r"deletes HKCR (\S+) and \S+ with its DefaultIcon"),
    ("QUILLET_FILE_CLASS_KEY", CALLING, r"deletes HKCR \S+ and (\S+) with its DefaultIcon"),
    ("QUILLET_USER_KEY", CALLING, r"HKCU (\S+) with its 2\.0"),
    ("QUILLET_GUARD_VALUE", CALLING, r"the value (\S+) of the Exchange extension key"),
    ("QUILLET_DATA_FILE", CALLING, r"and (\S+) in the Windows directory"),
]

# Keys a kit script may name below a footprint key: the product's own keys.
PARENTS = ["QUILLET_USER_KEY"]

DEFINE = re.compile(r'^#define (QUILLET_\w+) ((?:\s*(?:"(?:[^"\\]|\\.)*"|QUILLET_\w+))+)\s*$', re.M)
PART = re.compile(r'"((?:[^"\\]|\\.)*)"|(QUILLET_\w+)')
LITERAL = re.compile(r'"([^"\r\n]*)"|\'([^\'\r\n]*)\'')
REGISTRY_PATH = re.compile(r"(?i)\bSoftware\\(?:Tarvolin|Quillet|Microsoft\\Exchange|.*SharedDLL).*")
WINDOWS_FILE = re.compile(r"(?i)(?:\$WINDIR|\{win\})\\([^\\]*)$")


def facts(source):
    """Each macro of footprint.h with the name it stands for (C escapes read)."""
    with open(os.path.join(source, FOOTPRINT), encoding="utf-8") as f:
        text = f.read()
    names = {}
    for m in DEFINE.finditer(text):
        value = ""
        for part in PART.finditer(m.group(2)):
            if part.group(1) is not None:
                value += re.sub(r"\\(.)", r"\1", part.group(1))
            else:
                value += names[part.group(2)]
        names[m.group(1)] = value
    return names


def spelt(text):
    return re.sub(r"\\\s+", "\\\\", text.strip())


def check(source, files):
    """(failures, count of spellings compared)."""
    names = facts(source)
    failures, found = [], 0
    for macro in sorted({macro for macro, _, _ in RESTATED} | set(PARENTS)):
        if macro not in names:
            failures.append("%s defines no %s" % (FOOTPRINT, macro))
    if failures:
        return failures, found

    texts = {}
    for path in set(p for _, p, _ in RESTATED) | set(SCRIPTS):
        if path in files and os.path.isfile(os.path.join(source, path)):
            with open(os.path.join(source, path), encoding="utf-8", errors="replace") as f:
                texts[path] = f.read()

    for macro, path, restatement in RESTATED:
        if path not in texts:
            continue
        text, lines = check_numbers.joined(texts[path])
        matches = list(re.finditer(restatement, text))
        if not matches:
            failures.append("%s no longer states %s (/%s/): restate it there or take it off RESTATED"
                            % (path, macro, restatement))
        for m in matches:
            found += 1
            if spelt(m.group(1)) != names[macro]:
                failures.append("%s:%d: \"%s\" spells %s as \"%s\"; %s defines it as \"%s\""
                                % (path, lines[m.start()], m.group(0), macro, spelt(m.group(1)), FOOTPRINT,
                                   names[macro]))

    keys = {v for k, v in names.items() if k.endswith("_KEY")}
    files_named = {v.lower() for k, v in names.items() if k.endswith("_FILE")}
    for path in SCRIPTS:
        if path not in texts:
            continue
        for number, line in enumerate(texts[path].splitlines(), 1):
            for m in LITERAL.finditer(line):
                literal = m.group(1) if m.group(1) is not None else m.group(2)
                key = REGISTRY_PATH.search(literal)
                if key:
                    found += 1
                    path_named = key.group(0)
                    if path_named not in keys and not any(path_named.startswith(names[p] + "\\") for p in PARENTS):
                        failures.append("%s:%d: the key \"%s\" is no name of %s (nor below %s)"
                                        % (path, number, path_named, FOOTPRINT, ", ".join(PARENTS)))
                named = WINDOWS_FILE.search(literal)
                if named and re.search(r"(?i)\.(ini|dat)$", named.group(1)):
                    found += 1
                    if named.group(1) not in {names[k] for k in names if k.endswith("_FILE")}:
                        failures.append("%s:%d: the file \"%s\" in the Windows directory is no name of %s%s"
                                        % (path, number, named.group(1), FOOTPRINT,
                                           " (spelt in another case)" if named.group(1).lower() in files_named
                                           else ""))
    return failures, found


def main():
    return source_tree.check_main(
        check, lambda found: "%d spellings in the kits' scripts and CALLING.txt agree with %s" % (found, FOOTPRINT))


if __name__ == "__main__":
    sys.exit(main())
