#!/usr/bin/env python3
"""Makes the release zip so that two builds of one commit give the same bytes:
entries in the order of their names, each dated from the commit, each with
the same permissions and no extra fields, and a SHA256SUMS entry (last) with
the SHA-256 of every other entry.

usage: make_zip.py --output ZIP [--source-dir DIR] FILE...

Each entry is named after its file; a path is taken whole, whatever it holds
(a build folder named "a=b" included). The date is
SOURCE_DATE_EPOCH when set, else the committer date of the source folder's
checked-out commit (git log -1 --format=%ct), also in a checkout that belongs
to another user; outside a checkout, 1980-01-01.

The zip is unpacked on Windows, so an entry is refused, with one line naming
it and the reason and exit status 1, when its file is not a regular file or
its name could not be a file name there or in SHA256SUMS: two names that are
one name when letter case is ignored or after Unicode normalization, a control
character (DEL included), a character Windows does not allow in a file name, a
name that is not UTF-8, "." or "..", a final dot or space, a name Windows takes
for a device. So is a date the zip cannot hold (after 2107), and a checkout
whose commit git cannot read. Nothing is left at the output path then, nor any
partial file, also when SIGTERM, SIGHUP or SIGINT ends the run.
"""
import argparse
import codecs
import hashlib
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unicodedata
import zipfile

# The earliest date a zip entry can hold (1980-01-01 00:00:00 UTC).
ZIP_EPOCH = 315532800
# The latest (2107-12-31 23:59:58 UTC): the year is 7 bits counted from 1980,
# the seconds are counted in steps of two.
ZIP_LAST = 4354819198
SUMS = "SHA256SUMS"
# What Windows refuses in a file name besides the control characters.
WINDOWS_FORBIDDEN = set('<>:"/\\|?*')
# The names Windows takes for devices, in any case, whatever extension follows
# and with spaces before it ("NUL .txt" is NUL): the one list the installation
# folder rule also keeps out, read from its header, where the reasons are.
DEVICE_NAMES_H = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "kits", "common", "logic",
                              "device_names.h")


def read_devices(header):
    with open(header, encoding="utf-8") as f:
        text = f.read()

    def literals(name):
        found = re.search(r"\b%s\[\] = (.*);" % name, text)
        if not found:
            raise SystemExit("make_zip.py: %s holds no %s" % (header, name))
        return [codecs.decode(s, "unicode_escape") for s in re.findall(r'u?"((?:[^"\\]|\\.)*)"', found.group(1))]

    names = set(literals("kDeviceNames"))
    digits = "".join(literals("kDevicePortDigits"))
    return names | {port + digit for port in literals("kDevicePorts") for digit in digits}


DEVICES = read_devices(DEVICE_NAMES_H)
# The signals that end a run and can be caught: each removes the partial file.
ENDING_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)
# Members are read, hashed and compressed in pieces of this size.
CHUNK = 1 << 20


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


def same_name_key(name):
    # "é" as one character and as "e" with a combining accent are two names on
    # NTFS but one to the user, and one on a Mac that unpacks the zip.
    return windows_key(unicodedata.normalize("NFC", name))


def is_device(name):
    return windows_key(name.split(".", 1)[0].rstrip(" ")) in DEVICES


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
    if is_device(name):
        return "Windows takes its name for a device"
    if name[-1] in ". ":
        return "its name ends in a %s, which Windows drops" % ("dot" if name[-1] == "." else "space")
    return None


def checkout_of(folder):
    """The top folder of the git checkout holding FOLDER, or None."""
    folder = os.path.abspath(folder)
    while True:
        if os.path.exists(os.path.join(folder, ".git")):
            return folder
        parent = os.path.dirname(folder)
        if parent == folder:
            return None
        folder = parent


def commit_time(source_dir):
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value:
        try:
            return int(value)
        except ValueError:
            raise Refused("SOURCE_DATE_EPOCH %s is not a whole number of seconds" % shown(value))
    top = checkout_of(source_dir)
    if top is None:
        print("make_zip.py: no SOURCE_DATE_EPOCH and %s is in no git checkout; entries dated 1980-01-01"
              % shown(source_dir), file=sys.stderr)
        return ZIP_EPOCH
    # git refuses a checkout that belongs to another user ("dubious
    # ownership"), as in a container building a mounted tree; this build runs
    # the checkout's own scripts already, so it is trusted for this one read.
    command = ["git", "-c", "safe.directory=" + top, "-C", source_dir, "log", "-1", "--format=%ct"]
    try:
        result = subprocess.run(command, capture_output=True, text=True, errors="replace")
    except OSError as e:
        raise Refused("%s is a git checkout, and git cannot run (%s) to give its commit's date; "
                      "set SOURCE_DATE_EPOCH" % (shown(top), e.strerror))
    out = result.stdout.strip()
    if result.returncode != 0 or not out.isdigit():
        why = result.stderr.strip().splitlines()
        raise Refused("git gives no commit date for the checkout %s (%s); set SOURCE_DATE_EPOCH"
                      % (shown(top), why[-1] if why else "exit status %d" % result.returncode))
    return int(out)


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
    # What ZipFile.writestr(..., compresslevel=9) sets; ZipFile.open, which
    # streams, takes the level from here only.
    info._compresslevel = 9
    return info


def members_of(paths):
    """{name: path} for the files, or Refused naming the first bad entry."""
    members = {}
    seen = {same_name_key(SUMS): SUMS}
    for path in paths:
        name = os.path.basename(path)
        problem = name_problem(name)
        if problem is None:
            if not os.path.exists(path):
                problem = "there is no such file"
            elif not os.path.isfile(path):
                problem = "it is %s, not a regular file" % ("a directory" if os.path.isdir(path) else "a special file")
            elif same_name_key(name) in seen:
                other = seen[same_name_key(name)]
                how = ("when letter case is ignored" if windows_key(name) == windows_key(other)
                       else "after Unicode normalization (NFC)")
                problem = ("its name is the zip's own %s %s" % (SUMS, how) if other == SUMS
                           else "two entries named %s" % shown(name) if other == name
                           else "its name and %s are one name %s%s" % (
                               shown(other), how, "" if how.startswith("when") else
                               " (%s and %s)" % (ascii(name), ascii(other))))
        if problem:
            raise Refused("entry %s (from %s): %s" % (shown(name), shown(path), problem))
        seen[same_name_key(name)] = name
        members[name] = path
    return members


class Stopped(BaseException):
    """A signal ended the run."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


# The signals that came while the zip was being written. The handler only
# notes them; the writing stops at the next piece, never inside zipfile, whose
# clean-up could not end an archive left in the middle of a member.
pending = []


def note(signum, frame):
    pending.append(signum)


def stop_if_signalled():
    if pending:
        raise Stopped(pending[0])


def add_member(archive, name, path, date, sums):
    """Streams PATH into the archive as NAME: a member of any size takes a
    piece's memory, not the whole file's."""
    def refused(e):
        return Refused("entry %s (from %s): %s" % (shown(name), shown(path), e.strerror))
    info = entry(name, date)
    digest = hashlib.sha256()
    try:
        f = open(path, "rb")
    except OSError as e:
        raise refused(e)
    with f:
        # The size decides the zip64 fields before the data is written.
        info.file_size = os.fstat(f.fileno()).st_size
        with archive.open(info, "w") as member:
            while True:
                stop_if_signalled()
                try:
                    piece = f.read(CHUNK)
                except OSError as e:
                    raise refused(e)
                if not piece:
                    break
                digest.update(piece)
                member.write(piece)
    sums.append("%s  %s\n" % (digest.hexdigest(), name))


def write_zip(output, members, date):
    sums = []
    # The archive is written beside its final name and renamed into place, so
    # that a failure, or a signal that can be caught, leaves no file at the
    # output path and no partial one.
    folder = os.path.dirname(os.path.abspath(output))
    handlers = {signum: signal.signal(signum, note) for signum in ENDING_SIGNALS}
    try:
        try:
            handle, partial = tempfile.mkstemp(prefix=".%s." % os.path.basename(output), suffix=".part", dir=folder)
        except OSError as e:
            raise Refused("cannot write beside %s: %s" % (shown(output), e.strerror))
        try:
            try:
                with os.fdopen(handle, "wb") as raw, zipfile.ZipFile(raw, "w") as archive:
                    for name in sorted(members):
                        add_member(archive, name, members[name], date, sums)
                    archive.writestr(entry(SUMS, date), "".join(sums).encode("utf-8"))
                # mkstemp makes the file 0600: the zip gets the mode any new
                # file gets under the umask.
                os.chmod(partial, 0o666 & ~current_umask())
                stop_if_signalled()
                os.replace(partial, output)
            except OSError as e:
                # The user knows the output's name, not the temporary one.
                raise Refused("cannot write %s: %s" % (shown(output), e.strerror))
        except BaseException:
            try:
                os.unlink(partial)
            except FileNotFoundError:
                pass
            raise
    finally:
        # A signal that comes after the rename is let go: the zip is whole.
        for signum, handler in handlers.items():
            signal.signal(signum, handler)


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
    except Stopped as e:
        print("make_zip.py: stopped by %s; no zip written at %s" % (signal.Signals(e.signum).name, shown(args.output)),
              file=sys.stderr)
        # Ends by the signal itself, so that the caller sees how it ended.
        signal.signal(e.signum, signal.SIG_DFL)
        os.kill(os.getpid(), e.signum)
        return 128 + e.signum
    except OSError as e:
        print("make_zip.py: %s: %s; no zip written" % (shown(e.filename or args.output), e.strerror),
              file=sys.stderr)
        return 1
    print("%s: %d files and %s, dated %s UTC" % (
        args.output, len(members), SUMS, time.strftime("%Y-%m-%d %H:%M:%S", date)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
