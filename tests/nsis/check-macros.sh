#!/usr/bin/env bash
# check-macros.sh BUILD MAKENSIS NSI INCLUDE_DIR BIN_DIR WORK_DIR
# Builds tests/nsis/macros.nsi as an ANSI or a Unicode installer (BUILD:
# ansi|unicode) with the include in INCLUDE_DIR and the DLLs in BIN_DIR, runs
# it silently in a throwaway Wine prefix of its own and checks its report:
# Quillet_lread32 from a file of 10,240 bytes with counts around what a text
# variable holds (the installer ends normally, R, the length of T and the file
# position agree, T holds the file's bytes), the whole file read in a loop, and
# every macro leaving the caller's stack as it was, on its success path and on
# its error path, with the answers of each. The prefix is of the kind that
# QUILLET_PREFIX_KIND names (win32 when unset): the Unicode installer's reads
# and QuilletFitsCodePage's answers depend on its code page.
set -uo pipefail
build=$1 makensis=$2 nsi=$3 include=$4 bin=$5 work=$6
root=$(cd "$(dirname "$0")/../.." && pwd)
case $build in
ansi) unicode=false ;;
unicode) unicode=true ;;
*) echo "check-macros.sh: BUILD is ansi or unicode, not $build" >&2; exit 2 ;;
esac
kind=${QUILLET_PREFIX_KIND:-win32}
case $kind in
win32 | win64) codepage=1252 ;;
win32-cp932 | win64-cp932) codepage=932 ;;
*) echo "check-macros.sh: QUILLET_PREFIX_KIND is a kind of tools/wine-prefix.sh, not $kind" >&2; exit 2 ;;
esac

rm -rf "$work"
mkdir -p "$work"
export LC_ALL=C.UTF-8

# ok, fail, limited
source "$root/tests/lib/checks.sh"
# prefix_start, prefix_ready: prefix, drive, wine_run
source "$root/tests/installer/prefix.sh"
finish() {
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed ($build installer)"; exit 1; }
  echo "all checks passed ($build installer)"
  exit 0
}

# Made while makensis works.
prefix_start "$work/prefix" "$kind"
dir=$drive/quillet-macros

[ -x "$makensis" ] || { fail "makensis not found ('$makensis'): tools/install-packages.sh installs the package nsis"; finish; }
limited 120 "makensis to build the $build macro test" "$makensis" -V2 -WX -DQUILLET_UNICODE=$unicode \
  -DQUILLET_BIN="$bin" -DQUILLET_INCLUDE="$include" -DOUTFILE="$work/macros.exe" "$nsi" >"$work/makensis.log" 2>&1
status=$?
if [ "$status" -eq 0 ] && [ -f "$work/macros.exe" ]; then
  ok "makensis built the $build macro test (no warnings)"
else
  cat "$work/makensis.log"
  fail "makensis exited with $status"
  finish
fi
prefix_ready || finish

# 10,240 bytes without a NUL, so that T holds every byte read: printable
# ASCII, tabs, CR LF, and characters above 0x7F. The Unicode installer gets
# them through the code page and FileWrite writes them back, so there each
# byte is a character of its own: under 1252 every letter of the code page,
# under 932 the half-width katakana (its lead bytes would pair with the next
# byte, and the length of T would no longer be the count of bytes read). The
# ANSI installer keeps bytes as they are: it gets the whole range.
alphabet=full
[ "$build" = unicode ] && [ "$codepage" = 932 ] && alphabet=single-byte-932
mkdir -p "$dir"
python3 - "$dir/data.bin" "$alphabet" <<'EOF'
import sys
if sys.argv[2] == "single-byte-932":
    alphabet = list(range(0x20, 0x7F)) + list(range(0xA1, 0xE0))
else:
    alphabet = [b for b in range(0x20, 0x100) if b != 0x7F and b not in (0x81, 0x8D, 0x8F, 0x90, 0x9D)]
data = bytearray()
i = 0
while len(data) < 10240:
    data += b"\r\n" if i % 97 == 96 else b"\t" if i % 89 == 88 else bytes([alphabet[(i * 7) % len(alphabet)]])
    i += 1
open(sys.argv[1], "wb").write(bytes(data[:10240]))
EOF
data=$dir/data.bin

limited 120 "the $build macro test installer to end" "${wine_run[@]}" "$work/macros.exe" /S \
  2>"$work/wine.err"
status=$?
# A read past a variable's buffer ends the installer with a page fault (5).
[ "$status" -eq 0 ] && ok "the installer ended normally" || fail "the installer exited with $status, not 0"
[ -f "$dir/report.txt" ] || { fail "no report.txt"; finish; }
tr -d '\r' <"$dir/report.txt" >"$work/report.txt"
grep -qx done "$work/report.txt" && ok "the installer wrote its whole report" || fail "the report stops early: $(tail -n 1 "$work/report.txt")"
expect() {  # LINE: the report holds it exactly
  if grep -qxF -- "$1" "$work/report.txt"; then ok "$1"; else fail "no line: $1 (the report has: $(grep -F -- "${1%%:*}:" "$work/report.txt"))"; fi
}

# ---- reads: LABEL COUNT START; a read gives min(COUNT, 1023, what is left).
# 1,023 is what a text variable holds (NSIS_MAX_STRLEN 1024, its NUL
# included); the position moves by what was read.
grep -q '^data open: [0-9]' "$work/report.txt" && ok "data.bin opened" || fail "data.bin did not open: $(grep '^data open' "$work/report.txt")"
size=$(stat -c %s "$data")
rows=("1 1 0" "1023 1023 0" "1024 1024 0" "1025 1025 0" "2000 2000 0" "10000 10000 0" "0 0 0" "-5 -5 0"
      "tail 2000 $((size - 100))" "end 2000 $size")
for row in "${rows[@]}"; do
  read -r label count start <<<"$row"
  want=$count
  [ "$want" -gt 1023 ] && want=1023
  [ "$want" -lt 0 ] && want=0
  [ "$want" -gt $((size - start)) ] && want=$((size - start))
  expect "read $label: R=$want length=$want position=$((start + want)) stack=sentinel,empty"
  if [ -f "$dir/t-$label.txt" ] && cmp -s <(tail -c +$((start + 1)) "$data" | head -c "$want") "$dir/t-$label.txt"; then
    ok "read $label: T holds bytes $start to $((start + want)) of data.bin"
  else
    fail "read $label: T is not bytes $start to $((start + want)) of data.bin ($(stat -c %s "$dir/t-$label.txt" 2>/dev/null) bytes)"
  fi
done
# 10 reads of 1,023 bytes, one of the last 10, one at the end.
expect "whole: reads=12 last=0"
cmp -s "$data" "$dir/whole.txt" && ok "reads of 10,000 in a loop gave the whole file" ||
  fail "reads of 10,000 in a loop did not give the whole file ($(stat -c %s "$dir/whole.txt" 2>/dev/null) bytes)"

# ---- every macro on its success path
expect 'ok GetName: R=1 I=7 T=C:\quillet-macros\ stack=sentinel,empty'
expect 'ok EnumExchangeExt: I=7 T=NoSuchValue stack=sentinel,empty'
grep -qx 'ok EnumExchangeExt result: [01]' "$work/report.txt" && ok "EnumExchangeExt answered 0 or 1" ||
  fail "EnumExchangeExt answered $(sed -n 's/^ok EnumExchangeExt result: //p' "$work/report.txt")"
expect 'ok DelSpase: R=1 T=Ada King, Countess stack=sentinel,empty'
expect 'ok CheckPlatform: R=0 I=7 T=text stack=sentinel,empty'
expect 'ok CheckVersion: R=4 I=7 T=text stack=sentinel,empty'
expect 'ok IsStringEnglish: R=1 stack=sentinel,empty'
expect 'ok OpenFile32: H=handle stack=sentinel,empty'
expect 'ok _lwrite32: R=7 stack=sentinel,empty'
expect 'ok _llseek32: R=0 stack=sentinel,empty'
expect 'ok _lread32: R=7 T=written stack=sentinel,empty'
expect 'ok _lclose32: R=0 stack=sentinel,empty'
expect 'ok UninstInitialize: R=0 stack=sentinel,empty'
expect 'ok UninstUnInitialize: R=0 stack=sentinel,empty'
expect 'ok FitsCodePage: R=1 stack=sentinel,empty'
[ "$(cat "$dir/written-ok.txt" 2>/dev/null)" = written ] && ok "written-ok.txt holds what _lwrite32 wrote" ||
  fail "written-ok.txt does not hold 'written'"

# ---- every macro on its error path: "error", the variables as they were,
# the stack as it was.
expect 'error GetName: R=error I=7 T=C:\quillet-macros\;after the semicolon stack=sentinel,empty'
expect 'error EnumExchangeExt: I=7 T=NoSuchValue stack=sentinel,empty'
expect 'error EnumExchangeExt result: error'
expect 'error DelSpase: R=error T=   Ada King, Countess of Lovelace stack=sentinel,empty'
expect 'error CheckPlatform: R=error I=7 T=text stack=sentinel,empty'
expect 'error CheckVersion: R=error I=7 T=text stack=sentinel,empty'
expect 'error IsStringEnglish: R=error stack=sentinel,empty'
expect 'error OpenFile32: H=error stack=sentinel,empty'
expect 'error _lwrite32: R=error stack=sentinel,empty'
expect 'error _llseek32: R=error stack=sentinel,empty'
expect 'error _lread32: R=error T= stack=sentinel,empty'
expect 'error _lclose32: R=error stack=sentinel,empty'
expect 'error UninstInitialize: R=error stack=sentinel,empty'
expect 'error UninstUnInitialize: R=error stack=sentinel,empty'
expect 'error FitsCodePage: R=1 stack=sentinel,empty'
# QuilletFitsCodePage in the Unicode installer, on each path: LABEL and the
# answer under code page 1252 and under 932.
if [ "$build" = unicode ]; then
  for row in "latin 1 0" "kanji 0 1" "half-width 0 1" "hiragana 0 1" "cyrillic 0 1" "macron 0 0" "hangul 0 0" \
             "emoji 0 0" "kanji-and-hangul 0 0"; do
    read -r label under1252 under932 <<<"$row"
    want=$under1252
    [ "$codepage" = 932 ] && want=$under932
    for phase in ok error; do
      expect "$phase FitsCodePage $label: R=$want stack=sentinel,empty"
    done
  done
fi
[ -e "$dir/written-error.txt" ] && fail "OpenFile32 made written-error.txt without its DLL" ||
  ok "without its DLL OpenFile32 made no file"

finish
