#!/usr/bin/env bash
# check-make-zip.sh MAKE_ZIP: runs package/make_zip.py on files in a folder
# whose path holds a space, an "=" and non-ASCII letters, as a checkout or
# build folder may, and checks the archive: each entry named after its file,
# in the order of the names, SHA256SUMS last and matching, and the same bytes
# from files of other modification times and permissions.
set -uo pipefail
make_zip=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

dir="$scratch/build=release 2 Ωmega"
mkdir -p "$dir"
printf 'MZ qsetup' >"$dir/qsetup.dll"
printf '/* header */\n' >"$dir/quillet_setup.h"
printf 'calling\r\n' >"$dir/CALLING.txt"
files=("$dir/quillet_setup.h" "$dir/qsetup.dll" "$dir/CALLING.txt")

export SOURCE_DATE_EPOCH=1700000000
python3 "$make_zip" --output "$scratch/first.zip" "${files[@]}" >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "make_zip.py refused the files in '$dir'"; }
touch -d '2001-02-03 04:05:06' "${files[@]}"
chmod 600 "${files[@]}"
python3 "$make_zip" --output "$scratch/second.zip" "${files[@]}" >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "make_zip.py refused the files the second time"; }

listed=$(unzip -Z1 "$scratch/first.zip" 2>/dev/null | tr '\n' ' ')
[ "$listed" = "CALLING.txt qsetup.dll quillet_setup.h SHA256SUMS " ] && echo "ok   entries: $listed" ||
  fail "entries '$listed', expected 'CALLING.txt qsetup.dll quillet_setup.h SHA256SUMS '"
mkdir "$scratch/unpacked"
if unzip -q "$scratch/first.zip" -d "$scratch/unpacked" 2>/dev/null &&
   (cd "$scratch/unpacked" && sha256sum --quiet --strict -c SHA256SUMS) &&
   cmp -s "$scratch/unpacked/qsetup.dll" "$dir/qsetup.dll"; then
  echo "ok   each entry holds its file's bytes, and SHA256SUMS matches them"
else
  fail "the entries or SHA256SUMS do not match the files"
fi
cmp -s "$scratch/first.zip" "$scratch/second.zip" && echo "ok   other file times and permissions give the same bytes" ||
  fail "other file times or permissions changed the archive"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
