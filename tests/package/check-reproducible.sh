#!/usr/bin/env bash
# check-reproducible.sh SOURCE_DIR BUILD_DIR ZIP_NAME: builds the win32 preset
# a second time, from a copy of the source tree at another path, in a fresh
# build folder, under another time zone and umask, and compares the DLLs,
# qcall.exe and the release zip with those of BUILD_DIR byte for byte.
set -uo pipefail
source=$1 build=$2 zip_name=$3
scratch=$(mktemp -d /tmp/quillet-repro.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
# A folder name as a user's may be: a space, an "=" and a letter outside ASCII.
copy="$scratch/another checkout=2 Ω/of/quillet"
mkdir -p "$copy"

cmake --build "$build" --target package >"$scratch/first.log" 2>&1 || { cat "$scratch/first.log"; echo "FAIL the first build"; exit 1; }
# Both builds date the zip's entries from the same commit.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct)}

# The working tree as it is (tracked and new files, uncommitted changes
# included, ignored files such as build folders left out), so that both builds
# compile the same sources.
(cd "$source" && git ls-files -z --cached --others --exclude-standard |
   while IFS= read -r -d '' f; do [ -f "$f" ] && printf '%s\0' "$f"; done |
   tar --null -T - -cf -) | tar -xf - -C "$copy" || { echo "FAIL copying the source tree"; exit 1; }

(
  cd "$copy" && umask 077 && export TZ=Pacific/Kiritimati &&
  cmake --preset win32 >"$scratch/second.log" 2>&1 &&
  cmake --build --preset win32 -j2 --target package >>"$scratch/second.log" 2>&1
) || { tail -40 "$scratch/second.log"; echo "FAIL the second build"; exit 1; }

second=$copy/build/win32
failures=0
for f in bin/qsetup.dll bin/qremove.dll bin/qcall.exe "$zip_name"; do
  if cmp -s "$build/$f" "$second/$f"; then
    echo "ok   $(basename "$f") is the same in both builds ($(stat -c %s "$build/$f") bytes)"
  else
    echo "FAIL $(basename "$f") differs between $build and $second; first differing bytes (offset, octal):"
    cmp -l "$build/$f" "$second/$f" | head -5
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || { echo "$failures file(s) differ"; exit 1; }
