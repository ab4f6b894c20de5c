#!/usr/bin/env bash
# check-package.sh UNPACKED MAKENSIS QRUNNER TOOLS: the NSIS kit as the release
# zip unpacks it: the include has a macro for each export the two unpacked DLLs
# have (sources.exports checks which export each macro calls, in the source
# tree that the archive holds unchanged); makensis builds the unpacked example
# as it is, ANSI and Unicode, with QRUNNER standing in for the product's
# program; and the lines kits/nsis/README.md gives to copy build beside the
# unpacked DLLs and run silently (check-lines-to-copy.sh).
set -uo pipefail
unpacked=$1 makensis=$2 qrunner=$3 tools=$4
root=$(cd "$(dirname "$0")/../../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

for dll in qsetup qremove; do
  exports=$(python3 "$root/tools/pe_file.py" "$unpacked/$dll.dll" |
            sed -n 's/^  exports: //p' | sed 's/ (ordinal [0-9]*)//g' | tr -d ',')
  [ -n "$exports" ] || fail "no exports listed for the unpacked $dll.dll"
  for name in $exports; do
    macro=Quillet${name#\?}
    macro=${macro%%@@*}
    grep -qE "^!macro $macro( |\$)" "$unpacked/QuilletSetup.nsh" && echo "ok   QuilletSetup.nsh has the macro $macro for $name" ||
      fail "QuilletSetup.nsh has no macro $macro for $name"
  done
done

# The example builds where it was unpacked: the DLLs and the include beside it.
for unicode in false true; do
  if [ ! -x "$makensis" ]; then
    fail "makensis not found ('$makensis'): tools/install-packages.sh installs the package nsis"
    break
  fi
  if (cd "$unpacked" && "$makensis" -V2 -WX -DQUILLET_UNICODE=$unicode -DQUILLET_QRUNNER="$qrunner" \
        -DOUTFILE="$scratch/example-$unicode.exe" quillet.nsi) >"$scratch/makensis.log" 2>&1 &&
     [ -s "$scratch/example-$unicode.exe" ]; then
    echo "ok   makensis builds the unpacked quillet.nsi (Unicode $unicode) without a warning"
  else
    cat "$scratch/makensis.log"
    fail "makensis does not build the unpacked quillet.nsi (Unicode $unicode)"
  fi
done

# The lines to copy, built beside the unpacked DLLs, ANSI and Unicode, and run
# silently without /D= and with a folder holding a ";".
bash "$root/kits/nsis/tests/check-lines-to-copy.sh" "$unpacked" "$makensis" "$qrunner" "$tools" \
  "$scratch/lines-to-copy" || failures=$((failures + 1))

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
