#!/usr/bin/env bash
# check-folders.sh BUILD MAKENSIS INCLUDE_DIR BIN_DIR QRUNNER TOOLS_DIR WORK_DIR
# The installation folder table (tests/installer/folder-table.sh) through the
# lines kits/nsis/README.md gives to copy, built as an ANSI or a Unicode installer
# (BUILD) beside the include and the built DLLs, each row given as /D=FOLDER
# to a silent installation in a throwaway Wine prefix of the kind the matrix
# names. The lines, not the example: the example also refuses a folder outside
# the English alphabet, which would hide the bound in code page 932.
set -uo pipefail
build=$1 makensis=$2 include=$3 bin=$4 qrunner=$5 tools=$6 work=$7
root=$(cd "$(dirname "$0")/../../.." && pwd)
case $build in
ansi) unicode=false ;;
unicode) unicode=true ;;
*) echo "check-folders.sh: BUILD is ansi or unicode, not $build" >&2; exit 2 ;;
esac
source "$root/tests/installer/example-test.sh"
source "$root/tests/installer/folder-table.sh"
source "$root/tests/installer/machine-states.sh"
example_test_start "$work"
finish_label="$build folder table"
prefix_start "$work/prefix"

[ -x "$makensis" ] || { fail "makensis not found ('$makensis'): tools/install-packages.sh installs the package nsis"; finish; }
mkdir "$work/lines"
cp "$bin/qsetup.dll" "$bin/qfolder.dll" "$bin/qremove.dll" "$include/QuilletSetup.nsh" "$work/lines/"
cp "$qrunner" "$work/lines/qrunner.exe"
awk '/^```nsis$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$root/kits/nsis/README.md" |
  sed -e 's#C:\\build\\quillet#.#' -e "s/^Unicode false\$/Unicode $unicode/" -e 's/^OutFile .*/OutFile "lines.exe"/' \
  >"$work/lines/lines.nsi"
if (cd "$work/lines" && limited 120 "makensis to build the $build lines" "$makensis" -V2 -WX lines.nsi) \
     >"$work/makensis.log" 2>&1 && [ -s "$work/lines/lines.exe" ]; then
  ok "the lines kits/nsis/README.md gives to copy build an $build installer"
else
  cat "$work/makensis.log"
  fail "the lines kits/nsis/README.md gives to copy do not build an $build installer"
  finish
fi
prefix_ready || finish
cp "$work/lines/lines.exe" "$drive/lines.exe"

kit_install() {
  limited 90 "the $build lines given /D=${1:0:40} to end" "${wine_run[@]}" 'C:\lines.exe' /S "/D=$1" 2>>"$wine_err"
}
kit_installed() {
  [ -f "$2/uninstall.exe" ] && ok "uninstall.exe, the longest name installed, is in the folder" ||
    fail "no uninstall.exe in ${1:0:40}"
}
# NSIS drops a /D= that is no full path of a drive or a share it can reach
# (its own check, before .onInit) and would install into InstallDir; the
# lines judge the /D= folder as typed too, so every refused row ends with 5.
# A folder NSIS cannot make ends with 5 (a /D= NSIS ignored) or 8 (nothing
# copied, GetName not called).
folder_table_run 5 ''

machine_states_run '5|8'
machine_states_ini_run 'C:\QuilletIniForms'
# A quill.ini GetName cannot write (held, read-only) ends with 9: the lines
# read the three keys back after GetName.
machine_states_write_run 9 'C:\QuilletIniWrite'

finish
