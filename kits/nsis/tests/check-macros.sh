#!/usr/bin/env bash
# check-macros.sh BUILD MAKENSIS NSI INCLUDE_DIR BIN_DIR WORK_DIR
# Builds kits/nsis/tests/macros.nsi as an ANSI or a Unicode installer (BUILD:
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
root=$(cd "$(dirname "$0")/../../.." && pwd)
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

# The round trips' files (both builds read rt-text.bin a byte at a time and
# rt-pair.bin's first byte; the Unicode installer all): rt-text.bin, 3,000 bytes of
# text in the code page (under 932 kanji with a 0x5C second byte, hiragana,
# katakana, half-width katakana and ASCII, so that reads of any size cut
# double-byte characters; under 1252 its letters and ASCII), rt-pair.bin one
# double-byte character, rt-invalid.bin a byte between two letters that is no
# character of 932.
python3 - "$dir" "$codepage" <<'EOF'
import sys
folder, codepage = sys.argv[1], sys.argv[2]
if codepage == "932":
  pieces = ["\u8868\u793a", "\u30bd\u30d5\u30c8", "\u3055\u304f\u3089", "Quillet ", "\uff7f\uff8c\uff84",
            "\u80fd\u529b", "\r\n", "\u5341", "\u4e88\u7533"]
  encoding, pair, invalid = "cp932", "\u8868".encode("cp932"), b"A\xa0B"
else:
  pieces = ["caf\u00e9 ", "\u00c5ngstr\u00f6m", "\r\n", "na\u00efve ", "\u00df"]
  encoding, pair, invalid = "cp1252", b"ab", b"A\x81B"
data, i = b"", 0
while len(data) < 3000:
  data += pieces[i % len(pieces)].encode(encoding)
  i += 1
data = data[:2990]
data += b"x" * (3000 - len(data))
open(folder + "/rt-text.bin", "wb").write(data)
open(folder + "/rt-pair.bin", "wb").write(pair)
open(folder + "/rt-invalid.bin", "wb").write(invalid)
EOF

# Under Wine's heap checking: the bytes after each block are filled with a
# pattern, so that a buffer read past its end gives them back in a text, and a
# write past it is reported when the block is freed.
WINEDEBUG=warn+heap limited 120 "the $build macro test installer to end" "${wine_run[@]}" "$work/macros.exe" /S \
  2>"$work/wine.err"
status=$?
grep -q heap "$work/wine.err" && fail "Wine's heap checking reported: $(grep -m 3 heap "$work/wine.err" | tr "\n" " ")" ||
  ok "Wine's heap checking reported nothing"
# A read past a variable's buffer ends the installer with a page fault (5).
[ "$status" -eq 0 ] && ok "the installer ended normally" || fail "the installer exited with $status, not 0"
[ -f "$dir/report.txt" ] || { fail "no report.txt"; finish; }
tr -d '\r' <"$dir/report.txt" >"$work/report.txt"
grep -qx 'done' "$work/report.txt" && ok "the installer wrote its whole report" || fail "the report stops early: $(tail -n 1 "$work/report.txt")"
expect() {  # LINE: the report holds it exactly
  if grep -qxF -- "$1" "$work/report.txt"; then ok "$1"; else fail "no line: $1 (the report has: $(grep -F -- "${1%%:*}:" "$work/report.txt"))"; fi
}

# ---- reads: LABEL COUNT START; a read gives min(COUNT, what is left), and a
# COUNT below 0 or above 1,023 (what a text variable holds: NSIS_MAX_STRLEN
# 1024, its NUL included) is refused: R=-1, nothing read, the position kept.
grep -q '^data open: [0-9]' "$work/report.txt" && ok "data.bin opened" || fail "data.bin did not open: $(grep '^data open' "$work/report.txt")"
size=$(stat -c %s "$data")
rows=("1 1 0" "1023 1023 0" "1024 1024 0" "1025 1025 0" "2000 2000 0" "10000 10000 0" "0 0 0" "-5 -5 0"
      "tail 1023 $((size - 100))" "end 1023 $size")
for row in "${rows[@]}"; do
  read -r label count start <<<"$row"
  want=$count
  [ "$want" -gt $((size - start)) ] && want=$((size - start))
  if [ "$count" -lt 0 ] || [ "$count" -gt 1023 ]; then
    expect "read $label: R=-1 length=0 position=$start stack=sentinel,empty"
    want=0
  else
    expect "read $label: R=$want length=$want position=$((start + want)) stack=sentinel,empty"
  fi
  if [ -f "$dir/t-$label.txt" ] && cmp -s <(tail -c +$((start + 1)) "$data" | head -c "$want") "$dir/t-$label.txt"; then
    ok "read $label: T holds bytes $start to $((start + want)) of data.bin"
  else
    fail "read $label: T is not bytes $start to $((start + want)) of data.bin ($(stat -c %s "$dir/t-$label.txt" 2>/dev/null) bytes)"
  fi
done
# 10 reads of 1,023 bytes, one of the last 10, one at the end.
expect "whole: reads=12 last=0"
cmp -s "$data" "$dir/whole.txt" && ok "reads of 1,023 in a loop gave the whole file" ||
  fail "reads of 1,023 in a loop did not give the whole file ($(stat -c %s "$dir/whole.txt" 2>/dev/null) bytes)"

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
# ---- a byte at a time, both builds: the loop of reads of 1 goes on over
# every double-byte character to the end of the file, and the copy is the file.
# A read of 1 on a lead byte under 932: the ANSI installer's variable holds the
# byte; the Unicode installer's cannot, and reads the whole character (R=2).
grep -qE "^rt read 1: reads=[0-9]+ last=0 sum=3000\$" "$work/report.txt" && ok "rt read 1: 3000 bytes, then the end" ||
  fail "rt read 1: $(grep "^rt read 1:" "$work/report.txt"), not sum=3000 then last=0"
cmp -s "$dir/rt-text.bin" "$dir/rt-text-1.txt" && ok "rt read 1: the copy is the file, byte for byte" ||
  fail "rt read 1: rt-text-1.txt differs from rt-text.bin ($(cmp "$dir/rt-text.bin" "$dir/rt-text-1.txt" 2>&1 | head -n 1))"
if [ "$build" = unicode ] && [ "$codepage" = 932 ]; then
  expect "rt read pair-1: R=2 length=1 position=2 stack=sentinel,empty"
else
  expect "rt read pair-1: R=1 length=1 position=1 stack=sentinel,empty"
fi
# ---- round trips through every macro that takes a text (Unicode installer):
# 1,023 characters that take 2,046 bytes under 932 come back whole.
if [ "$build" = unicode ]; then
  if [ "$codepage" = 932 ]; then bytes=2 char='\u8868'; else bytes=1 char='\u00e9'; fi
  expect "rt CheckPlatform: same=1 length=1023 R=0 stack=sentinel,empty"
  expect "rt CheckVersion: same=1 length=1023 R=4 stack=sentinel,empty"
  expect "rt EnumExchangeExt: same=1 length=1023 R=0 stack=sentinel,empty"
  expect "rt GetName: same=1 length=619 R=1 stack=sentinel,empty"
  expect "rt DelSpase: same=1 length=18 R=1 stack=sentinel,empty"
  expect "rt IsStringEnglish: same=1 length=1023 R=0 stack=sentinel,empty"
  expect "rt _lwrite32: same=1 length=540 R=$((540 * bytes)) stack=sentinel,empty"
  written=$dir/rt-$(python3 -c "print('$char' * 8)").txt
  [ -f "$written" ] && ok "OpenFile32 made the file named in the character: $(basename "$written")" ||
    fail "no file $(basename "$written"): $(find "$dir" -maxdepth 1 -name 'rt-*' -printf '%f ')"
  [ "$(stat -c %s "$written" 2>/dev/null)" = $((540 * bytes)) ] && ok "_lwrite32 wrote all $((540 * bytes)) bytes" ||
    fail "_lwrite32 wrote $(stat -c %s "$written" 2>/dev/null) bytes, not $((540 * bytes))"
  for row in "written|$written|rt-written-copy.txt|$((540 * bytes))" "max|$dir/rt-text.bin|rt-text-max.txt|3000" \
             "7|$dir/rt-text.bin|rt-text-7.txt|3000"; do
    IFS='|' read -r label source copy sum <<<"$row"
    grep -qE "^rt read $label: reads=[0-9]+ last=0 sum=$sum\$" "$work/report.txt" && ok "rt read $label: $sum bytes, then the end" ||
      fail "rt read $label: $(grep "^rt read $label:" "$work/report.txt"), not sum=$sum then last=0"
    cmp -s "$source" "$dir/$copy" && ok "rt read $label: the copy is the file, byte for byte" ||
      fail "rt read $label: $copy differs from $(basename "$source") ($(cmp "$source" "$dir/$copy" 2>&1 | head -n 1))"
  done
  if [ "$codepage" = 932 ]; then
    # Both bytes make one character. A byte that is no character: refused.
    expect "rt read pair-2: R=2 length=1 position=2 stack=sentinel,empty"
    expect "rt read invalid: R=-1 length=0 position=0 stack=sentinel,empty"
  else
    expect "rt read pair-2: R=2 length=2 position=2 stack=sentinel,empty"
    expect "rt read invalid: R=3 length=3 position=3 stack=sentinel,empty"
  fi
fi
# ---- QuilletFolderProblem, in both builds: a kanji whose second byte is "|"
# or "\" read alone is no such character under 932, and no character of 1252.
for row in plain:ok semicolon:refused bar:refused relative:refused root:refused plain-without-qfolder:refused; do
  expect "folder ${row%%:*}: ${row#*:} stack=sentinel,empty"
done
if [ "$codepage" = 932 ]; then expect "folder kanji: ok stack=sentinel,empty"; else expect "folder kanji: refused stack=sentinel,empty"; fi
[ -e "$dir/written-error.txt" ] && fail "OpenFile32 made written-error.txt without its DLL" ||
  ok "without its DLL OpenFile32 made no file"

finish
