#!/usr/bin/env bash
# check-folders.sh BUILT_DIR TOOLS_DIR QRUNNER WORK_DIR
# The installation folder table (tests/installer/folder-table.sh) through the
# lines kits/innosetup/README.md gives to copy (BUILT_DIR/lines-setup.exe, which
# innosetup.example.build compiles), each row given as /DIR=FOLDER to a
# silent installation in a throwaway Wine prefix of the kind the matrix
# names. The lines, not the example: the example also refuses a folder outside
# the English alphabet, which would hide the bound in code page 932.
set -uo pipefail
# QRUNNER ($3) goes unused: the folder table finds qrunner.exe where the installer put it.
built=$1 tools=$2 work=$4
root=$(cd "$(dirname "$0")/../../.." && pwd)
source "$root/tests/installer/example-test.sh"
source "$root/tests/installer/folder-table.sh"
source "$root/tests/installer/machine-states.sh"
example_test_start "$work"
finish_label="Inno Setup folder table"
[ -s "$built/lines-setup.exe" ] || { fail "no $built/lines-setup.exe: the test innosetup.example.build makes it"; finish; }
prefix_make "$work/prefix" || finish
cp "$built/lines-setup.exe" "$drive/lines.exe"

row=0
kit_install() {
  row=$((row + 1))
  limited 120 "the lines' installer given /DIR=${1:0:40} to end" "${wine_run[@]}" 'C:\lines.exe' /VERYSILENT \
    /SUPPRESSMSGBOXES "/LOG=C:\\folder-$row.log" "/DIR=$1" 2>>"$wine_err"
  local status=$?
  # A refusal names its reason in the log, from PrepareToInstall.
  if [ "$status" -eq 7 ] && ! grep -aq 'The installation folder' "$drive/folder-$row.log"; then
    fail "/DIR=${1:0:40}: exit code 7 without the folder's reason in the log"
  fi
  return "$status"
}
kit_installed() {
  local f
  for f in unins000.exe unins000.dat qremove.dll; do
    [ -f "$2/$f" ] && ok "$f is in the folder" || fail "no $f in ${1:0:40}"
  done
}
# Inno Setup refuses some folders itself (measured under Wine): a path it
# does not take for full (\\.\, \??\, \\?\UNC\, a . or .. name, a ":" past
# the drive, a device name CON to LPT9 or CONIN$, CONOUT$; a share it cannot
# reach) with exit code 1 ("You must enter a full path with drive letter"), and a
# folder of more than 240 characters with 1 or 3 ("The folder name or path is
# too long."). Under code page 932 the bound rows are 121 to 126 characters:
# the kit's rule decides them, in bytes.
engine_rows='device path|dot|dot-dot|sub then dot-dot|network share|colon past the drive|NT namespace|long UNC path'
engine_rows+='|device name and extension|console output|console input and extension'
kit_engine_refuses="^($engine_rows)\$"
[ "${kind#*-}" = cp932 ] || kit_engine_refuses="^($engine_rows|246 bytes|245 bytes|242 bytes)\$"
kit_engine_codes='1|3'
folder_table_run 7 ''

# A folder Inno cannot make fails its own installation, which it undoes
# (exit code 3 when found while preparing, 4 while installing), before
# ssPostInstall: GetName never runs.
machine_states_run '3|4'
machine_states_ini_run 'C:\QuilletIniForms'
# A quill.ini GetName cannot write (held, read-only) ends with 10: the lines
# read the three keys back after GetName (GetCustomSetupExitCode).
machine_states_write_run 10 'C:\QuilletIniWrite'

finish
