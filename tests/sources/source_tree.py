"""What the source checks and their checks-can-fail twins share: the tracked
files of a tree, a copy of them to mutate, a check's run over a tree, the
main routine of a check that lists its failures, and the twins' edits and
expectations."""
import os
import shutil
import subprocess
import sys


def tracked_files(source):
    out = subprocess.run(["git", "-C", source, "ls-files", "-z"], capture_output=True, check=True).stdout
    return [name for name in out.decode().split("\0") if name]


def existing_tracked_files(source):
    """The tracked files still in the working tree (a deletion not yet committed is left out)."""
    return [f for f in tracked_files(source) if os.path.isfile(os.path.join(source, f))]


def copy_files(source, files, tree):
    for name in files:
        os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
        shutil.copyfile(os.path.join(source, name), os.path.join(tree, name))


def run_check(check, tree, files):
    """CHECK's exit status over TREE and the text of each of its FAIL lines."""
    result = subprocess.run([sys.executable, check, tree] + files, capture_output=True, text=True)
    return result.returncode, [l[len("FAIL "):] for l in result.stdout.splitlines() if l.startswith("FAIL ")]


def copy_passing(check, source, files, tree):
    """Copies FILES into TREE and says whether CHECK passes there, as it must
    before a mutation of the copy can show anything."""
    copy_files(source, files, tree)
    status, fails = run_check(check, tree, files)
    if status != 0:
        print("FAIL the copied tree does not pass: %s" % "; ".join(fails))
        return False
    print("ok   the copied tree passes")
    return True


def check_main(check, passed):
    """A check's command line: SOURCE_DIR [FILE...]. CHECK(source, files)
    gives (failures, count); each failure is printed as a FAIL line, and
    PASSED(count) is the line printed when there is none."""
    source = sys.argv[1]
    files = sys.argv[2:] or tracked_files(source)
    failures, found = check(source, files)
    for failure in failures:
        print("FAIL %s" % failure)
    if not failures:
        print("ok   %s" % passed(found))
    return 1 if failures else 0


def edit(path, change):
    """Writes CHANGE(text) over the file; returns the text it had."""
    with open(path, encoding="utf-8") as f:
        original = f.read()
    with open(path, "w", encoding="utf-8") as f:
        f.write(change(original))
    return original


class Expectations:
    """A twin's mutations, each of which must make the check fail with a
    failure naming each wanted text. CHECK(tree, files) runs in this process
    (it reads the mutated copy afresh at each call); the copy's first pass,
    copy_passing, runs it as its test does."""

    def __init__(self, check, files):
        self.check, self.files, self.problems = check, files, 0

    def expect(self, label, tree, wanted):
        fails, _ = self.check(tree, self.files)
        missing = [w for w in wanted if not any(w in f for f in fails)]
        if fails and not missing:
            print("ok   %s fails" % label)
        else:
            print("FAIL %s: no failure naming %s; failures %s" % (label, missing, fails))
            self.problems += 1
