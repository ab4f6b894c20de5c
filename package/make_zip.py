#!/usr/bin/env python3
"""Makes the release zip so that two builds of one commit give the same bytes:
entries in the order of their names, each dated from the commit, each with
the same permissions and no extra fields, and a SHA256SUMS entry (last) with
the SHA-256 of every other entry.

usage: make_zip.py --output ZIP [--source-dir DIR] FILE...

Each entry is named after its file; a path is taken whole, whatever it holds
(a build folder named "a=b" included). The date is
SOURCE_DATE_EPOCH when set, else the committer date of the source folder's
checked-out commit (git log -1 --format=%ct).

The zip is unpacked on Windows, so an entry is refused, with one line naming
it and the reason and exit status 1, when its file is not a regular file or
its name could not be a file name there or in SHA256SUMS: two names that are
one name when letter case is ignored, a control character, a character
Windows does not allow in a file name, a name that is not UTF-8, "." or "..",
a final dot or space, a device name. So is a date the zip cannot hold (after
2107). Nothing is left at the output path then, nor any partial file.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile

# The earliest date a zip entry can hold (1980-01-01 00:00:00 UTC).
ZIP_EPOCH = 315532800
# The latest (2107-12-31 23:59:58 UTC): the year is 7 bits counted from 1980,
# the seconds are counted in steps of two.
ZIP_LAST = 4354819198
SUMS = "SHA256SUMS"
# What Windows refuses in a file name besides the control characters, and the
# names it takes for devices whatever extension follows.
WINDOWS_FORBIDDEN = set('<>:"/\\|?*')
DEVICE_NAME = re.compile(r"(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\..*)?$", re.IGNORECASE)


class Refused(Exception):
    pass


def shown(name):
    """The name on one line: non-UTF-8 bytes and control characters escaped."""
    raw = os.fsencode(name)
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        return repr(raw)[1:]
    return "'%s'" % "".join(c if c.isprintable() else "\\x%02x" % ord(c) if ord(c) < 0x100
                            else "\\u%04x" % ord(c) for c in text)


def windows_key(name):
    # NTFS compares names through a table of single-letter upper cases: "ß"
    # stays "ß" there, where Python's upper() would make it "SS".
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in name)


def name_problem(name):
    """Why NAME cannot be an entry's name, or None."""
    try:
        os.fsencode(name).decode("utf-8")
    except UnicodeDecodeError:
        return "its name is not valid UTF-8"
    if name == "":
        return "the path ends in a folder, not a file"
    if name in (".", ".."):
        return "'%s' names a folder, not a file" % name
    for c in name:
        if ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 or c in "\u2028\u2029":
            return "its name holds the control character U+%04X" % ord(c)
        if c in WINDOWS_FORBIDDEN:
            return "its name holds '%s', which Windows does not allow in a file name" % c
    if name[-1] in ". ":
        return "its name ends in a %s, which Windows drops" % ("dot" if name[-1] == "." else "space")
    if DEVICE_NAME.match(name):
        return "Windows takes its name for a device"
    return None


def commit_time(source_dir):
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value:
        try:
            return int(value)
        except ValueError:
            raise Refused("SOURCE_DATE_EPOCH %s is not a whole number of seconds" % shown(value))
    try:
        out = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout.strip()
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        print("make_zip.py: no SOURCE_DATE_EPOCH and no git commit in %s; entries dated 1980-01-01"
              % source_dir, file=sys.stderr)
        return ZIP_EPOCH


def zip_date(epoch):
    if epoch > ZIP_LAST:
        raise Refused("the date %d (SOURCE_DATE_EPOCH or the commit's) is after 2107-12-31 23:59:58 UTC, "
                      "the last date a zip entry can hold" % epoch)
    # Earlier dates are held as the first date a zip entry has; the seconds go
    # down to the even second the entry holds.
    return time.gmtime(max(epoch, ZIP_EPOCH) // 2 * 2)


def entry(name, date):
    info = zipfile.ZipInfo(name, date_time=date[:6])
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3  # Unix, so that the permissions below are what unzip applies
    info.external_attr = 0o100644 << 16  # a regular file, rw-r--r--
    return info


def members_of(paths):
    """{name: path} for the files, or Refused naming the first bad entry."""
    members = {}
    seen = {windows_key(SUMS): SUMS}
    for path in paths:
        name = os.path.basename(path)
        problem = name_problem(name)
        if problem is None:
            if not os.path.exists(path):
                problem = "there is no such file"
            elif not os.path.isfile(path):
                problem = "it is %s, not a regular file" % ("a directory" if os.path.isdir(path) else "a special file")
            elif windows_key(name) in seen:
                other = seen[windows_key(name)]
                problem = ("its name is the zip's own %s when letter case is ignored" % SUMS if other == SUMS
                           else "two entries named %s" % shown(name) if other == name
                           else "its name and %s are one name when letter case is ignored" % shown(other))
        if problem:
            raise Refused("entry %s (from %s): %s" % (shown(name), shown(path), problem))
        seen[windows_key(name)] = name
        members[name] = path
    return members


def write_zip(output, members, date):
    sums = []
    # The archive is written beside its final name and renamed into place, so
    # that a failure leaves no file at the output path and no partial one.
    folder = os.path.dirname(os.path.abspath(output))
    handle, partial = tempfile.mkstemp(prefix=".%s." % os.path.basename(output), suffix=".part", dir=folder)
    try:
        with os.fdopen(handle, "wb") as raw, zipfile.ZipFile(raw, "w") as archive:
            for name in sorted(members):
                try:
                    with open(members[name], "rb") as f:
                        data = f.read()
                except OSError as e:
                    raise Refused("entry %s (from %s): %s" % (shown(name), shown(members[name]), e.strerror))
                archive.writestr(entry(name, date), data, compresslevel=9)
                sums.append("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name))
            archive.writestr(entry(SUMS, date), "".join(sums).encode("utf-8"), compresslevel=9)
        os.chmod(partial, 0o666 & ~current_umask())
        os.replace(partial, output)
    except BaseException:
        os.unlink(partial)
        raise


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("--source-dir", default=".")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    try:
        members = members_of(args.files)
        date = zip_date(commit_time(args.source_dir))
        write_zip(args.output, members, date)
    except Refused as e:
        print("make_zip.py: %s; no zip written" % e, file=sys.stderr)
        return 1
    except OSError as e:
        print("make_zip.py: %s: %s; no zip written" % (shown(e.filename or args.output), e.strerror),
              file=sys.stderr)
        return 1
    print("%s: %d files and %s, dated %s UTC" % (
        args.output, len(members), SUMS, time.strftime("%Y-%m-%d %H:%M:%S", date)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
