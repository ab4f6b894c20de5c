#!/usr/bin/env bash
# check-package.sh UNPACKED_DIR ISCC QRUNNER: in a throwaway Wine prefix, ISCC
# compiles quillet.iss as it is unpacked from the release zip (the DLLs and
# QuilletSetup.iss beside it), with QRUNNER standing in for the product's
# program, and the lines kits/innosetup/README.md gives to copy, beside the unpacked
# DLLs and include; those lines without the [Files] line of qsetup.dll must not
# compile, nor with a line that packs myqsetup.dll, or qsetup.dll under another
# name. The lines' installer runs silently: without /DIR= it installs into
# DefaultDirName and writes quill.ini; a folder with a ";" is refused with 7
# before anything is installed. innosetup.package runs it, on the unpacked zip.
set -uo pipefail
unpacked=$1 iscc=$2 qrunner=$3
root=$(cd "$(dirname "$0")/../../.." && pwd)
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
cp "$unpacked/qsetup.dll" "$unpacked/qfolder.dll" "$unpacked/qremove.dll" "$unpacked/QuilletSetup.iss" "$scratch/copied/"
cp "$qrunner" "$scratch/copied/qrunner.exe"
awk '/^```iss$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$root/kits/innosetup/README.md" |
  sed 's#C:\\build\\quillet#.#' >"$scratch/copied/copied.iss"
if [ -s "$scratch/copied/copied.iss" ]; then
  compile "the lines kits/innosetup/README.md gives to copy" "$scratch/copied" copied.iss "/O$(win "$scratch")" /Fcopied
  [ -s "$scratch/copied.exe" ] || fail "no installer from the lines kits/innosetup/README.md gives to copy"
  # Without the [Files] line of qsetup.dll: the include stops the compile.
  grep -v '^Source: .*qsetup\.dll' "$scratch/copied/copied.iss" >"$scratch/copied/no-files-line.iss"
  (cd "$scratch/copied" && limited 120 "ISCC to refuse the lines without qsetup.dll's [Files] line" \
    "$root/tools/wine-run.sh" "$prefix" "$iscc" "/O$(win "$scratch")" /Fno-files-line no-files-line.iss) \
    >"$scratch/iscc-no-files.log" 2>&1
  status=$?
  if [ "$status" -ne 0 ] && grep -q 'no \[Files\] line above the #include packs qsetup.dll' "$scratch/iscc-no-files.log" &&
     [ ! -e "$scratch/no-files-line.exe" ]; then
    echo "ok   without qsetup.dll's [Files] line the lines do not compile, and ISCC says why"
  else
    cat "$scratch/iscc-no-files.log"
    fail "without qsetup.dll's [Files] line ISCC exited with $status and did not name the missing line"
  fi
  # The line of qsetup.dll written otherwise: a file that only ends in
  # qsetup.dll, or qsetup.dll under another name, would make the installer
  # stop at its first call (ExtractTemporaryFile finds no qsetup.dll); the
  # include stops the compile, naming the line as ISCC read it. Another file
  # packed under the name qsetup.dll compiles. Each row: LABEL|LINE|refused or
  # compiles.
  cp "$scratch/copied/qsetup.dll" "$scratch/copied/myqsetup.dll"
  files_rows=(
    'a file named myqsetup.dll|Source: ".\myqsetup.dll"; Flags: dontcopy|refused'
    'qsetup.dll under another DestName|Source: ".\qsetup.dll"; DestName: "support.dll"; Flags: dontcopy|refused'
    'qsetup.dll installed, not dontcopy|Source: ".\qsetup.dll"; DestDir: "{app}"|refused'
    'another file under the DestName qsetup.dll|Source: ".\myqsetup.dll"; DestName: "qsetup.dll"; Flags: dontcopy|compiles'
    'dontcopy only as a folder of the path|Source: ".\dontcopy\qsetup.dll"; DestDir: "{app}"|refused'
    'dontcopy only in Excludes|Source: ".\qsetup.dll"; Excludes: "dontcopy"; DestDir: "{app}"|refused'
    'the parameters in another order and case|flags: ignoreversion DontCopy; source: ".\qsetup.dll"|compiles'
  )
  for row in "${files_rows[@]}"; do
    IFS='|' read -r label line expected <<<"$row"
    LINE=$line awk '/^Source: .*qsetup\.dll/ { print ENVIRON["LINE"]; next } { print }' \
      "$scratch/copied/copied.iss" >"$scratch/copied/row.iss"
    grep -qxF -- "$line" "$scratch/copied/row.iss" || { fail "$label: the row's line is not in its script"; continue; }
    rm -f "$scratch/row.exe"
    (cd "$scratch/copied" && limited 120 "ISCC to compile the lines with $label" \
      "$root/tools/wine-run.sh" "$prefix" "$iscc" "/O$(win "$scratch")" /Frow row.iss) >"$scratch/iscc-row.log" 2>&1
    status=$?
    left=$(find "$prefix/drive_c/users" -name 'QuilletSetup-*.iss' 2>/dev/null)
    if [ "$expected" = refused ]; then
      if [ "$status" -ne 0 ] && grep -qF "the [Files] line $line does not pack qsetup.dll under that name" "$scratch/iscc-row.log" &&
         [ ! -e "$scratch/row.exe" ] && [ -z "$left" ]; then
        echo "ok   $label: ISCC refuses the lines, naming the line: $(grep -m1 -o 'the \[Files\] line .* does not pack' "$scratch/iscc-row.log")"
      else
        cat "$scratch/iscc-row.log"
        fail "$label: ISCC exited with $status; expected a refusal naming the line $line, no installer, no copy of the script left in TEMP ('$left')"
      fi
    elif [ "$status" -eq 0 ] && [ -s "$scratch/row.exe" ]; then
      echo "ok   $label: the lines compile"
    else
      cat "$scratch/iscc-row.log"
      fail "$label: ISCC exited with $status; expected the lines to compile"
    fi
  done
  # Run silently: into DefaultDirName; a ";" folder refused before anything is installed.
  drive=$prefix/drive_c
  limited 120 "the lines' installer without /DIR= to end" "$root/tools/wine-run.sh" "$prefix" "$scratch/copied.exe" \
    /VERYSILENT /SUPPRESSMSGBOXES '/LOG=C:\copied.log' 2>/dev/null
  status=$?
  [ "$status" -eq 0 ] && echo "ok   the lines' installer without /DIR=: exit code 0" || fail "the lines' installer without /DIR= exited with $status"
  [ -f "$drive/Program Files/My Product/qrunner.exe" ] && echo "ok   it installed into C:\Program Files\My Product" ||
    fail "no qrunner.exe in C:\Program Files\My Product"
  tr -d '\r' <"$drive/windows/quill.ini" 2>/dev/null >"$scratch/quill.ini"
  grep -Eq '^PROC=C:\\[^\\]+\\[^\\]+\\qrunner\.exe$' "$scratch/quill.ini" && echo "ok   quill.ini names its qrunner.exe" ||
    fail "quill.ini does not name C:\...\qrunner.exe: $(tr '\n' ' ' <"$scratch/quill.ini")"
  limited 120 "the lines' installer given /DIR=C:\Prog;ram to end" "$root/tools/wine-run.sh" "$prefix" "$scratch/copied.exe" \
    /VERYSILENT /SUPPRESSMSGBOXES '/LOG=C:\copied-semicolon.log' '/DIR=C:\Prog;ram' 2>/dev/null
  status=$?
  [ "$status" -eq 7 ] && echo "ok   the lines' installer given /DIR=C:\Prog;ram: exit code 7" ||
    fail "the lines' installer given /DIR=C:\Prog;ram exited with $status, not 7"
  tr -d '\r' <"$drive/windows/quill.ini" 2>/dev/null | cmp -s - "$scratch/quill.ini" && [ ! -e "$drive/Prog;ram" ] &&
    echo "ok   nothing installed, quill.ini unchanged" || fail "the ; folder made a folder or changed quill.ini"
  grep -qF 'holds a ";"' "$drive/copied-semicolon.log" && echo "ok   the log says the folder holds a \";\"" ||
    fail "the log does not say the folder holds a \";\""
else
  fail "kits/innosetup/README.md has no \`\`\`iss block to copy"
fi
[ "$failures" -eq 0 ] || exit 1
