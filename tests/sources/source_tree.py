"""What the source checks and their checks-can-fail twins share: the tracked
files of a tree, a copy of them to mutate, and a check's run over a tree."""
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
