#!/usr/bin/env bash
# check-size.sh QCALL MAX_BYTES: qcall.exe as it ships in the release zip is
# stripped (no COFF symbol table), carries no libstdc++ locale code (any
# <iostream>, <fstream>, <sstream> or <locale> use brings it, some 900 KB
# linked statically) and is at most MAX_BYTES long.
set -uo pipefail
qcall=$1 max=$2
# ok, fail
source "$(dirname "$0")/../lib/checks.sh"

size=$(stat -c %s "$qcall")
[ "$size" -le "$max" ] || fail "qcall.exe is $size bytes, more than $max"
# The COFF header follows the PE signature, whose offset is at 0x3C; its
# PointerToSymbolTable and NumberOfSymbols are 8 and 12 bytes into it.
pe=$(od -An -tu4 -j60 -N4 "$qcall" | tr -d ' ')
read -r table symbols < <(od -An -tu4 -j$((pe + 12)) -N8 "$qcall")
[ "$table" -eq 0 ] && [ "$symbols" -eq 0 ] || fail "qcall.exe is not stripped: $symbols symbols at offset $table"
# locale.o's own message, linked whenever a stream or a locale is.
grep -q 'locale::_S_normalize_category' "$qcall" && fail "qcall.exe links libstdc++'s locale code"

[ "$failures" -eq 0 ] || exit 1
echo "ok: $size bytes (at most $max), stripped, no locale code"
