#!/usr/bin/env python3
"""Fails on every tracked shell script that is not in the tree's shell style
(docs/style.md), naming the file and the line:
  - a script run as a program starts with #!/usr/bin/env bash, and its first
    command is `set -uo pipefail` in a test (under tests/ or kits/*/tests/)
    and `set -euo pipefail` everywhere else; a sourced library (no #!) sets
    no shell option, it runs under its caller's;
  - shellcheck, with the tree's .shellcheckrc, finds nothing but what
    tests/sources/shell-exceptions.txt lets stand, each line of which must
    still find something in its file.
A shell script is a tracked .sh file or a tracked file whose #! names a shell.
shellcheck's findings change between its versions, so the check runs only
with the one the tree was checked with (Debian 12's shellcheck 0.9) and
fails, saying so, with any other.

usage: check_shell.py SHELLCHECK SOURCE_DIR [FILE...]   (the files: git ls-files by default)
"""
import json
import os
import re
import subprocess
import sys

import source_tree

VERSION = (0, 9)
EXCEPTIONS = "tests/sources/shell-exceptions.txt"
SHEBANG = "#!/usr/bin/env bash"
SHELLS = re.compile(r"^#!\s*(\S*/)?(env\s+)?(sh|bash|dash|ksh|zsh)\b")
TEST_OPTIONS = "set -uo pipefail"
JOB_OPTIONS = "set -euo pipefail"


def first_line(path):
    with open(path, "rb") as f:
        return f.readline(200).decode("utf-8", "replace").rstrip("\r\n")


def shell_scripts(source, files):
    return [name for name in files
            if name.endswith(".sh") or SHELLS.match(first_line(os.path.join(source, name)))]


def is_test(name):
    return name.startswith("tests/") or re.match(r"kits/[^/]+/tests/", name) is not None


def options_problems(source, name):
    """The shebang and shell options of NAME, as the style wants them."""
    with open(os.path.join(source, name), encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    if not lines or not lines[0].startswith("#!"):
        # A sourced library: its caller's options hold; a set of its own
        # would change them for the rest of the caller.
        return ["%s:%d: a sourced file sets shell options (%s); it runs under its caller's"
                % (name, number, line.strip())
                for number, line in enumerate(lines, 1) if re.match(r"set\s+[-+][a-z]*[euo]", line)]
    problems = []
    if lines[0] != SHEBANG:
        problems.append("%s:1: starts with %s, not %s" % (name, lines[0], SHEBANG))
    wanted = TEST_OPTIONS if is_test(name) else JOB_OPTIONS
    number, command = next(((n, l.strip()) for n, l in enumerate(lines[1:], 2)
                            if l.strip() and not l.lstrip().startswith("#")), (len(lines), "nothing"))
    if command != wanted:
        problems.append("%s:%d: its first command is %s, not %s (%s)"
                        % (name, number, command, wanted, "a test" if is_test(name) else "not a test"))
    return problems


def read_exceptions(source):
    """{file: set of codes} from EXCEPTIONS, and the problems of its lines."""
    exceptions, problems = {}, []
    path = os.path.join(source, EXCEPTIONS)
    if not os.path.exists(path):
        return exceptions, problems
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split(None, 2)
            codes = fields[1].split(",") if len(fields) > 1 else []
            if len(fields) < 3 or not all(re.fullmatch(r"SC\d{4}", c) for c in codes):
                problems.append("%s:%d: not 'FILE SC1234[,SC5678] why': %s" % (EXCEPTIONS, number, line.strip()))
            elif fields[0] in exceptions:
                problems.append("%s:%d: a second line for %s" % (EXCEPTIONS, number, fields[0]))
            else:
                exceptions[fields[0]] = (number, set(codes))
    return exceptions, problems


def shellcheck_version(shellcheck):
    try:
        out = subprocess.run([shellcheck, "--version"], capture_output=True, text=True).stdout
    except OSError as error:
        return None, str(error)
    match = re.search(r"version: (\d+)\.(\d+)", out)
    return (tuple(int(g) for g in match.groups()) if match else None), out.strip()


def check(shellcheck, source, files):
    version, said = shellcheck_version(shellcheck)
    if version != VERSION:
        return ["%s is not shellcheck %d.%d (it says: %s); tools/install-packages.sh installs Debian's shellcheck"
                % (shellcheck, VERSION[0], VERSION[1], said or "nothing")], 0, 0
    scripts = shell_scripts(source, files)
    failures = []
    for name in scripts:
        failures += options_problems(source, name)
    exceptions, problems = read_exceptions(source)
    failures += problems
    # A check of some files judges the lines of those files alone.
    for name in [n for n in exceptions if n not in files]:
        if os.path.exists(os.path.join(source, name)):
            del exceptions[name]
        else:
            failures.append("%s:%d: there is no file %s" % (EXCEPTIONS, exceptions.pop(name)[0], name))
    for name, (number, _) in exceptions.items():
        if name not in scripts:
            failures.append("%s:%d: %s is no tracked shell script" % (EXCEPTIONS, number, name))
    # From the tree's root, so that every script finds the tree's .shellcheckrc
    # and its sourced files as the configuration says.
    if not scripts:
        return failures, 0, 0
    result = subprocess.run([shellcheck, "--format=json1", "--"] + scripts, cwd=source,
                            capture_output=True, text=True)
    if result.returncode not in (0, 1):
        return failures + ["shellcheck failed (%d): %s" % (result.returncode, result.stderr.strip())], len(scripts), 0
    found = {}
    let_stand = 0
    for comment in json.loads(result.stdout)["comments"]:
        code = "SC%d" % comment["code"]
        found.setdefault(comment["file"], set()).add(code)
        if code in exceptions.get(comment["file"], (0, set()))[1]:
            let_stand += 1
            continue
        failures.append("%s:%d:%d: %s %s: %s" % (comment["file"], comment["line"], comment["column"], code,
                                                 comment["level"], comment["message"]))
    for name, (number, codes) in exceptions.items():
        for code in sorted(codes - found.get(name, set())):
            failures.append("%s:%d: %s of %s finds nothing there: take it off the list"
                            % (EXCEPTIONS, number, code, name))
    return failures, len(scripts), let_stand


def main():
    shellcheck, source = sys.argv[1], sys.argv[2]
    files = sys.argv[3:] or source_tree.existing_tracked_files(source)
    failures, checked, let_stand = check(shellcheck, source, files)
    for failure in failures:
        print("FAIL %s" % failure)
    if not failures:
        print("ok   %d shell scripts are in the tree's style: their #! and options, and shellcheck %d.%d with "
              ".shellcheckrc (%d findings let stand by %s)" % (checked, VERSION[0], VERSION[1], let_stand, EXCEPTIONS))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
