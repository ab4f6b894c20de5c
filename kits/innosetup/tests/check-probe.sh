#!/usr/bin/env bash
# check-probe.sh KIND BUILT_DIR WORK_DIR
# Runs probe.exe (kits/innosetup/tests/probe.iss, built by build-example.sh into
# BUILT_DIR) in a throwaway Wine prefix of the kind KIND and compares what the
# include's helpers answered with what that code page must give:
#   win32        code page 1252: a Japanese text does not fit, and reaches
#                IsStringEnglish as "???", which passes
#   win32-cp932  code page 932: the same Japanese text fits, and
#                IsStringEnglish refuses it; "café" does not fit, and
#                reaches the DLL as the look-alike "cafe", which passes
# The decorated export answers 1 and 0 through QuilletIsStringEnglish, again
# and again; the setup call form's helper gives back the text as the DLL left
# it without touching the variable it was copied from; the file helpers hand
# _lread32 a buffer as large as the count and give back exactly the bytes read,
# and answer -1 for a count no buffer can be made for (2147483647), reading
# nothing.
set -uo pipefail
kind=$1 built=$2 work=$3
root=$(cd "$(dirname "$0")/../../.." && pwd)

rm -rf "$work"
mkdir -p "$work"
# ok, fail, limited
source "$root/tests/lib/checks.sh"
# prefix_make: prefix, drive, wine_run
source "$root/tests/installer/prefix.sh"

case $kind in
win32)
  judged='fits ascii 1
english ascii 1
fits latin 1
english latin 0
fits japanese 0
english japanese 1
fits macron 0
english macron 1
fits cyrillic 0
english cyrillic 1
fits empty 1
english empty 1
fits latin-last 1
english latin-last 0
fits japanese-last 0
english japanese-last 1'
  latin=1 japanese=0
  cafe='caf\u00E9'
  repeated=20
  ;;
win32-cp932)
  judged='fits ascii 1
english ascii 1
fits latin 0
english latin 1
fits japanese 1
english japanese 0
fits macron 0
english macron 1
fits cyrillic 1
english cyrillic 0
fits empty 1
english empty 1
fits latin-last 0
english latin-last 1
fits japanese-last 1
english japanese-last 0'
  latin=0 japanese=1
  cafe='cafe'
  repeated=60
  ;;
*) echo "check-probe.sh: KIND is win32 or win32-cp932, not $kind" >&2; exit 2 ;;
esac
printf '%s\n' "$judged" "english repeated $repeated" 'DelSpase 1 7 "Ada King, Countess"' \
  'DelSpase source "\u0009  Ada King, Countess of Lovelace"' "platform 0 version 4 7 \"$cafe\"" \
  'open 1' 'write 7' 'seek 0' 'read 3 3 "ab\u0000"' 'read 4 4 "cdef"' 'read 0 0 ""' \
  'seek 0' 'read -1 0 ""' 'read 0 0 ""' 'read -1 0 ""' 'read -1 0 ""' 'read 7 7 "ab\u0000cdef"' 'close 0' \
  'folder program-files 1' 'folder server 0' 'folder semicolon 0' 'folder relative 0' 'folder root 0' 'folder bar 0' \
  'folder colon 0' 'folder dots 0' 'folder long 0' 'folder long-enough 1' "folder kanji-245 $japanese" 'folder kanji-246 0' \
  "folder latin $latin" "folder japanese $japanese" \
  'done' >"$work/expected.txt"

[ -s "$built/probe.exe" ] || { echo "FAIL no $built/probe.exe: the test innosetup.example.build makes it"; exit 1; }
prefix_make "$work/prefix" "$kind" || exit 1
# Under Wine's heap checking, which reports a block whose bytes past its end
# were written (a buffer the include made one byte short) when it is freed.
WINEDEBUG=warn+heap limited 60 "probe.exe to end" "${wine_run[@]}" "$built/probe.exe" /VERYSILENT /SUPPRESSMSGBOXES \
  '/LOG=C:\probe.log' '/OUT=C:\probe.txt' 2>"$work/wine.err"
status=$?
grep -q heap "$work/wine.err" && fail "Wine's heap checking reported: $(grep -m 3 heap "$work/wine.err" | tr "\n" " ")"
# InitializeSetup answers False once it has written its lines: Inno's exit code 1.
[ "$status" -eq 1 ] || fail "probe.exe exited with $status, not 1"
tr -d '\r' <"$drive/probe.txt" >"$work/probe.txt" 2>/dev/null
if diff -u "$work/expected.txt" "$work/probe.txt"; then
  echo "ok   the include's helpers answered as code page $([ "$kind" = win32 ] && echo 1252 || echo 932) must:"
  sed 's/^/       /' "$work/probe.txt"
else
  fail "the include's helpers did not answer as expected in the $kind prefix"
fi
[ "$failures" -eq 0 ] || exit 1
