#!/usr/bin/env bash
# check-refusals.sh BIN QRUNNER TOOLS FIXTURES WORK: the example refuses, in a
# Wine prefix of its own, an unsupported Windows, a name outside the English
# range (and one the code page cannot spell, and none), a folder outside it and
# a folder GetName cannot take: each at /qn (no box may wait: a box would hang
# the run until its deadline), the three kinds with the full UI (the boxes
# answered by box_watcher) and the name at /qb (the Installer's box only); each ends with 1603, logs its cause and installs
# nothing. The texts are the code page's: Latin letters under 1252, Japanese
# under 932.
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
source "$root/tests/installer/example-test.sh"
source "$root/kits/msi/tests/msi-lib.sh"
msi_example_start "$@" || finish
case $kind in
*cp932)
  refused_name='山田 太郎'     # every byte above 0x80 in code page 932
  unspellable_name='Zoë Quill' # no ë in 932 (a best fit would make it e)
  foreign_folder='C:\プログラム\Quillet\'
  ;;
*)
  refused_name='Zoë Quill'
  unspellable_name='Жанна'
  foreign_folder='C:\Programme\Überall\'
  ;;
esac
semicolon_folder='C:\Quillet;Example\'
code_page=$([ "${kind#*-}" = cp932 ] && echo 932 || echo 1252)
seed_machine
report "$work/before.txt"

# Windows 3.1 (Win32s) as Wine emulates it for msiexec.exe, which also runs the custom actions.
emulate_win31() {  # on|off
  local key='HKCU\Software\Wine\AppDefaults\msiexec.exe'
  if [ "$1" = on ]; then
    limited 60 "reg.exe to emulate Windows 3.1" "${wine_run[@]}" reg add "$key" /v Version /d win31 /f >/dev/null 2>>"$wine_err"
  else
    limited 60 "reg.exe to end the emulation" "${wine_run[@]}" reg delete "$key" /v Version /f >/dev/null 2>>"$wine_err"
  fi || fail "reg.exe could not set the emulated Windows ($1)"
}

# nothing_installed WHAT: the report is the one before, and no refused folder was made.
nothing_installed() {
  report "$work/after.txt"
  if cmp -s "$work/before.txt" "$work/after.txt" && [ ! -e "$drive/Programme" ] && [ ! -e "$drive/プログラム" ] &&
     [ ! -e "$drive/Quillet;Example" ]; then
    ok "$1: nothing installed, the machine as before"
  else
    diff -u "$work/before.txt" "$work/after.txt"
    fail "$1: the machine changed"
  fi
}

# ---- at /qn: each row is a name for the test, the log line (a regex) that
# gives the cause, then msiexec's arguments after /qn.
quiet_rows=(
  "a name outside the English range|^QuilletDelSpase: the name has a byte above 0x80: DelSpase would show its box \"Please type the name using English alphabet only\\.\", which nobody can answer at UI level 2; not called; QUILLET_NAME_OK = 0\$|QUILLET_NAME=$refused_name"
  "a name the code page cannot spell|^QuilletDelSpase: the name has a character that code page $code_page cannot spell: DelSpase is not called|QUILLET_NAME=$unspellable_name"
  "no name|^QuilletDelSpase: DelSpase returned 1; QUILLET_NAME_OK = 1, QUILLET_NAME_TRIMMED = \"\"\$|QUILLET_NAME="
  "a folder outside the English range|^QuilletIsStringEnglish: IsStringEnglish\\(\".*\"\\) returned 0; QUILLET_FOLDER_ENGLISH = 0\$|QUILLET_NAME=Ada|INSTALLDIR=$foreign_folder"
  "a folder with a semicolon|^QuilletScheduleGetName: GetName cannot take INSTALLDIR \"C:\\\\Quillet;Example\\\\\": it holds a \";\", where the setup's text ends the folder; QUILLET_FOLDER_OK = 0\$|QUILLET_NAME=Ada|INSTALLDIR=$semicolon_folder"
)
row_number=0
for row in "${quiet_rows[@]}"; do
  IFS='|' read -r -a fields <<<"$row"
  row_number=$((row_number + 1))
  msiexec_run 120 "given ${fields[0]} at /qn" "quiet-$row_number.log" /i 'C:\quillet.msi' /qn "${fields[@]:2}"
  status=$?
  [ "$status" -eq 67 ] && ok "/qn, ${fields[0]}: exit code 1603 (67 to the shell)" ||
    fail "/qn, ${fields[0]}: exit code $status, not 1603 (67)"
  expect_log_match "quiet-$row_number.log" "${fields[1]}" "the cause"
  nothing_installed "/qn, ${fields[0]}"
done

emulate_win31 on
msiexec_run 120 "on Windows 3.1 at /qn" quiet-platform.log /i 'C:\quillet.msi' /qn QUILLET_NAME=Ada
status=$?
[ "$status" -eq 67 ] && ok "/qn, Windows 3.1: exit code 1603 (67 to the shell)" || fail "/qn, Windows 3.1: exit code $status, not 1603 (67)"
expect_log quiet-platform.log "QuilletCheckPlatform: CheckPlatform returned 2; QUILLET_PLATFORM = 2"
nothing_installed "/qn, Windows 3.1"

# ---- with the full UI: the boxes come and are answered; each box_watcher
# waits for its own caption. "Install Failed" is the caption Wine's msiexec
# gives a launch condition's message when the package has no dialogs of its own.
# ui_refusal WHAT LOG INSTALLER-TEXT NAME-BOX(yes|no) ARGS...: with the full UI,
# or with the basic one when ARGS hold /qb; the lines name the UI level run.
ui_refusal() {
  local what=$1 log=$2 text=$3 name_box=$4 status name_pid='' failed_pid ui="full UI" arg
  shift 4
  for arg in "$@"; do
    [ "$arg" = /qb ] && ui="basic UI (/qb)"
  done
  if [ "$name_box" = yes ]; then
    limited 120 "box_watcher.exe to answer DelSpase's box 'Installing Quillet' ($what)" \
      "${wine_run[@]}" "$tools/box_watcher.exe" "Installing Quillet" 90 >"$work/$log.name-box" 2>>"$wine_err" &
    name_pid=$!
  fi
  limited 120 "box_watcher.exe to answer the Installer's box 'Install Failed' ($what)" \
    "${wine_run[@]}" "$tools/box_watcher.exe" "Install Failed" 90 >"$work/$log.failed-box" 2>>"$wine_err" &
  failed_pid=$!
  msiexec_run 150 "$what with the $ui (its boxes open until box_watcher answers)" "$log" /i 'C:\quillet.msi' "$@"
  status=$?
  [ -n "$name_pid" ] && { wait "$name_pid" || fail "$what: box_watcher found no box 'Installing Quillet'"; }
  wait "$failed_pid" || fail "$what: box_watcher found no box 'Install Failed'"
  [ "$status" -eq 67 ] && ok "$ui, $what: exit code 1603 (67 to the shell)" ||
    fail "$ui, $what: exit code $status, not 1603 (67)"
  if [ "$name_box" = yes ]; then
    tr -d '\r' <"$work/$log.name-box" >"$work/$log.name-box.txt"
    expect_file_line "$work/$log.name-box.txt" 'text "Please type the name using English alphabet only."' "$ui, $what, DelSpase's box"
    expect_file_line "$work/$log.name-box.txt" 'owner none' "$ui, $what, DelSpase's box"
    expect_log "$log" "QuilletDelSpase: the name has a byte above 0x80: DelSpase shows its box at UI level 5" \
      "QuilletDelSpase: DelSpase returned 0; QUILLET_NAME_OK = 0, QUILLET_NAME_TRIMMED = \"\""
  fi
  tr -d '\r' <"$work/$log.failed-box" >"$work/$log.failed-box.txt"
  expect_file_line "$work/$log.failed-box.txt" "text \"$text\"" "$ui, $what, the Installer's box"
  nothing_installed "$ui, $what"
}
ui_refusal "Windows 3.1" ui-platform.log "Quillet Example needs Windows 95, Windows NT 4.0 or later." no QUILLET_NAME=Ada
emulate_win31 off
ui_refusal "a name outside the English range" ui-name.log 'Give your name in English letters: QUILLET_NAME="...".' yes \
  "QUILLET_NAME=$refused_name"
# At /qb (basic UI: a progress bar, no dialog of the product's) the Installer
# shows its own box for the launch condition, and DelSpase's box must not come:
# nobody could answer it there (box_watcher waits only for the Installer's; a
# box of DelSpase's would hold the run until its deadline).
ui_refusal "a name outside the English range" qb-name.log 'Give your name in English letters: QUILLET_NAME="...".' no \
  /qb "QUILLET_NAME=$refused_name"
expect_log qb-name.log \
  "QuilletDelSpase: the name has a byte above 0x80: DelSpase would show its box \"Please type the name using English alphabet only.\", which nobody can answer at UI level 3; not called; QUILLET_NAME_OK = 0"
ui_refusal "a folder with a semicolon" ui-folder.log "Choose another installation folder: the installation log says why this one was refused." no \
  QUILLET_NAME=Ada "INSTALLDIR=$semicolon_folder"
finish
