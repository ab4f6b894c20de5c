#!/usr/bin/env bash
# check-folders.sh BIN QRUNNER TOOLS FIXTURES WORK: the installation folder
# table (tests/installer/folder-table.sh) through the example package, each
# row given as INSTALLDIR=FOLDER\ to msiexec /qn in a throwaway Wine prefix of
# the kind the matrix names. A refused row must end with 1603 (67 to the
# shell) and QuilletScheduleGetName's log line must give the rule's reason.
# The bound rows are ASCII: the example also refuses a folder outside the
# English alphabet (QUILLET_FOLDER_ENGLISH), and the rule's bound in code page
# 932 is held by its unit table and the NSIS and Inno Setup folder tests,
# which run the same code (kits/common/folder_judge.cpp).
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
source "$root/tests/installer/example-test.sh"
source "$root/kits/msi/tests/msi-lib.sh"
source "$root/tests/installer/folder-table.sh"
source "$root/tests/installer/machine-states.sh"
msi_example_start "$@" || finish
folder_table_ascii=1

row=0
kit_install() {
  row=$((row + 1))
  msiexec_run 120 "given INSTALLDIR=${1:0:40}\\ at /qn" "folder-$row.log" /i 'C:\quillet.msi' /qn QUILLET_NAME=Ada \
    "INSTALLDIR=$1\\"
  local status=$?
  if [ "$status" -eq 67 ] && [ -z "${machine_state_row:-}" ]; then
    LC_ALL=C grep -aq '^QuilletScheduleGetName: GetName cannot take INSTALLDIR ".*": it .*; QUILLET_FOLDER_OK = 0$' \
      "$work/folder-$row.log" && ok "INSTALLDIR=${1:0:40}\\: the log gives the folder rule's reason" ||
      fail "INSTALLDIR=${1:0:40}\\: 1603 without the folder rule's reason in the log"
  fi
  return "$status"
}
# After an installed row the product is removed again: a second /i of an
# installed product is maintenance, which runs none of the kit's steps.
kit_installed() {
  grep -q '^QuilletGetName: quill.ini \[QUILL\] PROC=' "$work/folder-$row.log" &&
    ok "QuilletGetName ran on the folder" || fail "QuilletGetName did not log quill.ini for ${1:0:40}"
  msiexec_run 120 "the removal after ${1:0:40}" "removal-$row.log" /x 'C:\quillet.msi' /qn
  local status=$?
  [ "$status" -eq 0 ] && ok "removed again: exit code 0" || fail "the removal after ${1:0:40} exited with $status"
}
folder_table_run 67 ''

# A folder the Installer cannot make fails its InstallFiles, which it rolls
# back, before QuilletGetName (which would refuse it too: the folder or
# qrunner.exe is not there). Wine's msiexec does not end when a file stands
# where a folder of INSTALLDIR should be (seen: still running after 120 s).
machine_states_skip='^a file in the way$'
machine_states_run '67'
machine_states_ini_run 'C:\QuilletIniForms'

finish
