#!/usr/bin/env bash
# check-package.sh UNPACKED_DIR ISCC QRUNNER: in a throwaway Wine prefix, ISCC
# compiles quillet.iss as it is unpacked from the release zip (the DLLs and
# QuilletSetup.iss beside it), with QRUNNER standing in for the product's
# program, and the lines docs/innosetup.md gives to copy, beside the unpacked
# DLLs and include. package.contents runs it.
set -uo pipefail
unpacked=$1 iscc=$2 qrunner=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
export LC_ALL=C.UTF-8
scratch=$(mktemp -d)
# ok, fail, limited
source "$root/tests/lib/checks.sh"
# prefix_make: prefix, wine_run
source "$root/tests/installer/prefix.sh"
win() { printf 'Z:%s' "$1" | tr / '\\'; }

[ -f "$iscc" ] || { echo "FAIL no ISCC.exe at '$iscc': tools/install-packages.sh installs it with npm ci"; exit 1; }
prefix_start "$scratch/prefix"
trap 'prefix_teardown; rm -rf "$scratch"' EXIT
prefix_ready || exit 1

compile() {  # compile WHAT FOLDER SCRIPT ISCC-ARGUMENTS...: run from FOLDER, as a user would
  local what=$1 folder=$2 script=$3
  shift 3
  (cd "$folder" && limited 120 "ISCC to build $what" "${wine_run[@]}" "$iscc" "$@" "$script") \
    >"$scratch/iscc.log" 2>&1
  local status=$?
  if [ "$status" -eq 0 ] && grep -q '^Successful compile' "$scratch/iscc.log" && ! grep -qi 'warning' "$scratch/iscc.log"; then
    echo "ok   ISCC builds $what without a warning"
  else
    cat "$scratch/iscc.log"
    fail "ISCC exited with $status building $what"
  fi
}
compile "the unpacked quillet.iss" "$unpacked" quillet.iss "/DQUILLET_QRUNNER=$(win "$qrunner")" \
  "/O$(win "$scratch")" /Fexample
[ -s "$scratch/example.exe" ] || fail "no installer from the unpacked quillet.iss"

mkdir "$scratch/copied"
cp "$unpacked/qsetup.dll" "$unpacked/qremove.dll" "$unpacked/QuilletSetup.iss" "$scratch/copied/"
cp "$qrunner" "$scratch/copied/qrunner.exe"
awk '/^```iss$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$root/docs/innosetup.md" |
  sed 's#C:\\build\\quillet#.#' >"$scratch/copied/copied.iss"
if [ -s "$scratch/copied/copied.iss" ]; then
  compile "the lines docs/innosetup.md gives to copy" "$scratch/copied" copied.iss "/O$(win "$scratch")" /Fcopied
  [ -s "$scratch/copied.exe" ] || fail "no installer from the lines docs/innosetup.md gives to copy"
else
  fail "docs/innosetup.md has no \`\`\`iss block to copy"
fi
[ "$failures" -eq 0 ] || exit 1
