#!/usr/bin/env bash
# check-package.sh BUILD_DIR ZIP_NAME CC CXX FILE...: builds the release
# package with the `package` target and checks the archive: exactly the FILEs
# (the list the package target packs: the DLLs, qcall, the header, CALLING.txt
# and what each engine kit ships, kits/<kit>/kit.cmake) by their names, and
# SHA256SUMS; the sums matching every other file; each entry byte for byte the
# FILE it was made from (the DLLs as built, the includes and examples as they
# are in the source tree); a header that declares every export the two DLLs
# have and compiles as C and as C++; a CALLING.txt that names each export.
# Each kit's own checks of the unpacked archive are <kit>.package.
set -uo pipefail
build=$1 zip_name=$2 cc=$3 cxx=$4
shift 4
files=("$@")
root=$(cd "$(dirname "$0")/../.." && pwd)
zip=$build/$zip_name
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

rm -f "$zip"
cmake --build "$build" --target package >"$scratch/package.log" 2>&1 || { cat "$scratch/package.log"; fail "the package target"; }
[ -f "$zip" ] || { echo "FAIL no $zip"; exit 1; }

unzip -Z1 "$zip" | sort >"$scratch/listed"
{ for f in "${files[@]}"; do echo "${f##*/}"; done; echo SHA256SUMS; } | sort >"$scratch/expected"
if diff -u "$scratch/expected" "$scratch/listed"; then
  echo "ok   $zip_name lists exactly: $(tr '\n' ' ' <"$scratch/listed")"
else
  fail "$zip_name does not list exactly its files and SHA256SUMS"
fi

# SHA256SUMS names every other file once, and each sum is that file's.
mkdir "$scratch/unpacked"
unzip -q "$zip" -d "$scratch/unpacked"
sed 's/^[0-9a-f]\{64\}  //' "$scratch/unpacked/SHA256SUMS" | sort >"$scratch/summed"
grep -vx SHA256SUMS "$scratch/listed" | diff -u - "$scratch/summed" &&
  echo "ok   SHA256SUMS names every other file once" || fail "SHA256SUMS does not name exactly the other files"
grep -cvE '^[0-9a-f]{64}  [^/ ].*$' "$scratch/unpacked/SHA256SUMS" >/dev/null &&
  fail "SHA256SUMS has a line not in the form '<sha256>  <name>'"
(cd "$scratch/unpacked" && sha256sum --quiet --strict -c SHA256SUMS) &&
  echo "ok   every sum in SHA256SUMS matches its file" || fail "SHA256SUMS does not match the files"

# Each entry is the file it was made from: built, or the source tree's own.
for f in "${files[@]}"; do
  unzip -p "$zip" "${f##*/}" >"$scratch/${f##*/}"
  cmp -s "$scratch/${f##*/}" "$f" && echo "ok   ${f##*/} is ${f#"$root/"}" || fail "${f##*/} differs from ${f#"$root/"}"
done
unzip -p "$zip" CALLING.txt >"$scratch/CALLING.txt"
for dll in qsetup qremove; do
  exports=$(python3 "$root/tools/pe_file.py" "$build/bin/$dll.dll" |
            sed -n 's/^  exports: //p' | sed 's/ (ordinal [0-9]*)//g' | tr -d ',')
  [ -n "$exports" ] || fail "no exports listed for $dll.dll"
  for name in $exports; do
    # The decorated symbol is documented as a string; every other name is declared.
    if [ "${name:0:1}" = "?" ]; then
      grep -qF "\"$name\"" "$scratch/quillet_setup.h" && echo "ok   quillet_setup.h gives the symbol $name" ||
        fail "quillet_setup.h does not give the symbol $name"
    else
      grep -Eq "int __stdcall $name\(" "$scratch/quillet_setup.h" && echo "ok   quillet_setup.h declares $name as __stdcall" ||
        fail "quillet_setup.h does not declare $name"
    fi
    grep -qF "$name" "$scratch/CALLING.txt" || fail "CALLING.txt does not say how to call $name"
  done
done

# Each pointer type takes the declarations of its form without a cast, which
# both compilers refuse (with -Werror) when a type and a declaration disagree.
cat >"$scratch/use.c" <<'EOF'
#include "quillet_setup.h"
int main(void)
{
    QSETUP_SETUP_FORM setup[5];
    QSETUP_ISSTRINGENGLISH english = IsStringEnglish;
    QSETUP_OPENFILE32 open = OpenFile32;
    QSETUP_LCLOSE32 close = _lclose32;
    QSETUP_LREAD32 read = _lread32;
    QSETUP_LWRITE32 write = _lwrite32;
    QSETUP_LLSEEK32 seek = _llseek32;
    QREMOVE_HOOK hooks[2];
    setup[0] = GetName;
    setup[1] = EnumExchangeExt;
    setup[2] = DelSpase;
    setup[3] = CheckPlatform;
    setup[4] = CheckVersion;
    hooks[0] = UninstInitialize;
    hooks[1] = UninstUnInitialize;
    return setup[0] != 0 && english != 0 && open != 0 && close != 0 && read != 0 && write != 0 &&
           seek != 0 && hooks[0] != 0;
}
EOF
cp "$scratch/use.c" "$scratch/use.cpp"
"$cc" -std=c89 -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$scratch" "$scratch/use.c" && echo "ok   the header compiles as C" ||
  fail "the header does not compile as C"
"$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$scratch" "$scratch/use.cpp" && echo "ok   the header compiles as C++" ||
  fail "the header does not compile as C++"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
