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
"""
import argparse
import hashlib
import os
import subprocess
import sys
import time
import zipfile

# The earliest date a zip entry can hold (1980-01-01 00:00:00 UTC).
ZIP_EPOCH = 315532800


def commit_time(source_dir):
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value:
        return int(value)
    try:
        out = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout.strip()
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        print("make_zip.py: no SOURCE_DATE_EPOCH and no git commit in %s; entries dated 1980-01-01"
              % source_dir, file=sys.stderr)
        return ZIP_EPOCH


def entry(name, epoch):
    info = zipfile.ZipInfo(name, date_time=time.gmtime(max(epoch, ZIP_EPOCH))[:6])
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3  # Unix, so that the permissions below are what unzip applies
    info.external_attr = 0o100644 << 16  # a regular file, rw-r--r--
    return info


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("--source-dir", default=".")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    members = {}
    for path in args.files:
        name = os.path.basename(path)
        if name in members or name == "SHA256SUMS":
            parser.error("two entries named %s" % name)
        members[name] = path

    epoch = commit_time(args.source_dir)
    sums = []
    partial = args.output + ".part"
    with zipfile.ZipFile(partial, "w") as archive:
        for name in sorted(members):
            with open(members[name], "rb") as f:
                data = f.read()
            archive.writestr(entry(name, epoch), data, compresslevel=9)
            sums.append("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name))
        archive.writestr(entry("SHA256SUMS", epoch), "".join(sums).encode("ascii"), compresslevel=9)
    os.replace(partial, args.output)
    print("%s: %d files and SHA256SUMS, dated %s UTC" % (
        args.output, len(members), time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(max(epoch, ZIP_EPOCH)))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
