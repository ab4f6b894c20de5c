#!/usr/bin/env python3
"""Shows that check_shell.py can fail: a copy of the tracked tree passes;
then, one at a time, each fault below must fail it, naming the file (and,
for shellcheck's findings, the code): findings in a program, a test, a
sourced library and a file whose other findings are let stand; a wrong #!,
wrong options in a program and in a test, options set by a library; a line
of the exceptions that finds nothing, gives no reason or names no script;
.shellcheckrc without one of its choices.

usage: check_shell_mutations.py SHELLCHECK SOURCE_DIR
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_shell  # noqa: E402
import source_tree  # noqa: E402


def append(text):
    return lambda original: original + text


def replace(old, new):
    return lambda original: original.replace(old, new, 1) if old in original else None


# (what, the file changed, how, what a FAIL line must hold)
MUTATIONS = [
    ("ls | grep in a program", "tools/sign.sh",
     append('n=$(ls "$HOME" | grep -c x)\necho "$n"\n'), "tools/sign.sh:"),
    ("an unquoted expansion in a test", "tests/binary/check-signing.sh",
     append("rm -f $scratch/left\n"), "tests/binary/check-signing.sh:"),
    ("an unused variable in a sourced library", "tests/lib/checks.sh",
     append("unused_here=1\n"), "tests/lib/checks.sh:"),
    ("another finding in a file whose findings of one kind are let stand", "tests/installer/prefix.sh",
     append("rm -rf $work/left\n"), "tests/installer/prefix.sh:"),
    ("#!/bin/sh for #!/usr/bin/env bash", "demo/run-demo.sh",
     replace("#!/usr/bin/env bash", "#!/bin/sh"), "demo/run-demo.sh:1: starts with #!/bin/sh"),
    ("set -eu in a program", "tools/wine-run.sh",
     replace("set -euo pipefail", "set -eu"), "tools/wine-run.sh:"),
    ("set -euo pipefail in a test", "tests/qcall/check-list.sh",
     replace("set -uo pipefail", "set -euo pipefail"), "tests/qcall/check-list.sh:"),
    ("set -e in a sourced library", "tests/lib/checks.sh",
     lambda original: "set -e\n" + original, "a sourced file sets shell options"),
    ("an exception that finds nothing", check_shell.EXCEPTIONS,
     append("tools/sign.sh SC2086 seeded\n"), "SC2086 of tools/sign.sh finds nothing"),
    ("an exception without its reason", check_shell.EXCEPTIONS,
     append("tools/wine-run.sh SC2086\n"), "not 'FILE SC1234[,SC5678] why'"),
    ("an exception for a file that is no script", check_shell.EXCEPTIONS,
     append("tools/pe_file.py SC2086 seeded\n"), "tools/pe_file.py is no tracked shell script"),
    ("an exception for a file that is not there", check_shell.EXCEPTIONS,
     append("tools/no-such-script.sh SC2086 seeded\n"), "there is no file tools/no-such-script.sh"),
    (".shellcheckrc without its reason to let A && ok || fail stand", ".shellcheckrc",
     replace("disable=SC2015\n", ""), "SC2015"),
]


def main():
    shellcheck, source = sys.argv[1], sys.argv[2]
    tracked = source_tree.existing_tracked_files(source)
    scripts = check_shell.shell_scripts(source, tracked)
    # With a file that is no script, for an exception to name.
    copied = scripts + [".shellcheckrc", check_shell.EXCEPTIONS, "tools/pe_file.py"]
    problems = 0
    with tempfile.TemporaryDirectory() as tree:
        source_tree.copy_files(source, copied, tree)
        for name in scripts:
            os.chmod(os.path.join(tree, name), os.stat(os.path.join(source, name)).st_mode)
        failures, _, _ = check_shell.check(shellcheck, tree, scripts)
        if failures:
            print("FAIL the copied tree does not pass: %s" % "; ".join(failures))
            return 1
        print("ok   the copied tree passes")
        for label, name, mutate, expected in MUTATIONS:
            path = os.path.join(tree, name)
            with open(path, encoding="utf-8") as f:
                original = f.read()
            mutated = mutate(original)
            if mutated is None or mutated == original:
                print("FAIL %s: %s has nothing to change" % (label, name))
                problems += 1
                continue
            with open(path, "w", encoding="utf-8") as f:
                f.write(mutated)
            # The file changed alone, or the file a seeded exception names
            # (shellcheck over the whole tree takes long on a loaded machine).
            if name in scripts:
                some = [name]
            else:
                some = [n for n in tracked if n in mutated and n not in original] or ["tools/sign.sh"]
            failures, _, _ = check_shell.check(shellcheck, tree, some)
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
            hits = [f for f in failures if expected in f]
            if hits:
                print("ok   %s fails: %s" % (label, hits[0]))
            else:
                print("FAIL %s passes, or fails without '%s': %s" % (label, expected, "; ".join(failures) or "no failure"))
                problems += 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
