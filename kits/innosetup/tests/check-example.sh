#!/usr/bin/env bash
# check-example.sh KIND BUILT_DIR TOOLS_DIR QRUNNER WORK_DIR
# In a throwaway Wine prefix of the kind KIND (win32 or win64) runs the
# installers that ISCC built from kits/innosetup/example/quillet.iss into
# BUILT_DIR (build-example.sh): seeds the Exchange client's extension key with
# hostile values, runs the installer silently with a refused name (DelSpase's
# box answered by box_watcher.exe), with refused command lines, without a
# loadable qsetup.dll, with an accepted name, then the uninstaller, and checks
# the machine after each. TOOLS_DIR holds box_watcher.exe and machine_state.exe.
# What both kinds must agree on is kept in WORK_DIR/agree/. Every run has a
# time limit that names what it was waiting for.
set -uo pipefail
kind=$1 built=$2 tools=$3 qrunner=$4 work=$5
root=$(cd "$(dirname "$0")/../../.." && pwd)
case $kind in
win32 | win64) ;;
*) echo "check-example.sh: KIND is win32 or win64, not $kind" >&2; exit 2 ;;
esac

source "$root/tests/installer/example-test.sh"
example_test_start "$work"
finish_label="$kind prefix"
mkdir "$work/agree"
instdir='C:\Program Files\Quillet Example'

# wait_for SECONDS WHAT TEST...: polls TEST until it holds; a failure names WHAT.
wait_for() {
  local seconds=$1 what=$2 waited=0
  shift 2
  until "$@"; do
    if [ "$waited" -ge $((seconds * 10)) ]; then
      fail "timed out after $seconds s waiting for $what"
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
}
# The lines Inno's log got from the example's Log calls, without their times.
quillet_log() { tr -d '\r' <"$1" | sed -n 's/^.*  Quillet: //p'; }
# The same without the lines of the count of installations that share the
# footprint (its own test is the table of sharers): what went wrong, if anything.
quillet_trouble() {
  quillet_log "$1" | grep -vxE "the last installation sharing the footprint is removed|the footprint's count: [0-9]+|.* is no longer there: taken off the footprint's count"
}

for exe in quillet-setup.exe no-dll-setup.exe; do
  [ -s "$built/$exe" ] || { fail "no $built/$exe: the test innosetup.example.build makes it"; finish; }
done

prefix_start "$work/prefix" "$kind"
instdir_unix="$drive/Program Files/Quillet Example"
prefix_ready || finish
seed_machine

# ---- a name outside the English range: DelSpase's box, answered OK; nothing installed
# Inno's installer runs as quillet-setup.tmp, unpacked into a folder is-*.tmp of TEMP.
refused_name 7 '.*\\is-[^\\]*\.tmp\\quillet-setup\.tmp' "$built/quillet-setup.exe" /VERYSILENT /SUPPRESSMSGBOXES \
  '/LOG=C:\refused-box.log' "/NAME=Zoë Quill" "/DIR=$instdir"
grep -v '^process ' "$work/box.txt" >"$work/agree/box.txt"
if quillet_log "$drive/refused-box.log" | grep -qxF 'DelSpase refused the name'; then
  ok "the log says DelSpase refused the name"
else
  fail "the log does not say DelSpase refused the name"
fi

# ---- silent command lines refused before anything is installed: each row is
# the exit code, the reason the log gives, then the arguments after
# /VERYSILENT /SUPPRESSMSGBOXES. Inno Setup is a Unicode program: it gets the
# command line as typed, and texts that the code page cannot spell (it would
# hand the DLLs "?" or a look-alike) are refused, not installed.
refused_rows=(
  "7|No name: give one with /NAME=.|/DIR=$instdir"
  "7|The name was refused.|/NAME= 	 |/DIR=$instdir"
  "7|The folder was refused.|/NAME=Ada|/DIR=C:\\Programme\\Überall"
  "7|The name was refused.|/NAME=Жанна|/DIR=$instdir"
  "7|The name was refused.|/NAME=Āda|/DIR=$instdir"
  "7|The folder was refused.|/NAME=Ada|/DIR=C:\\Программы\\Quillet"
)
: >"$work/agree/exit-codes.txt"
row=0
for line in "${refused_rows[@]}"; do
  IFS='|' read -r -a fields <<<"$line"
  want=${fields[0]} reason=${fields[1]}
  args=("${fields[@]:2}")
  row=$((row + 1))
  limited 60 "the installer given ${args[*]} to end" "${wine_run[@]}" "$built/quillet-setup.exe" \
    /VERYSILENT /SUPPRESSMSGBOXES "/LOG=C:\\refused-$row.log" "${args[@]}" 2>>"$wine_err"
  status=$?
  [ "$status" -eq "$want" ] && ok "${args[*]}: exit code $want" || fail "${args[*]}: exit code $status, not $want"
  quillet_log "$drive/refused-$row.log" | grep -qxF "$reason" && ok "${args[*]}: the log says \"$reason\"" ||
    fail "${args[*]}: the log does not say \"$reason\""
  echo "$status ${args[*]}" >>"$work/agree/exit-codes.txt"
done
limited 60 "the installer without a loadable qsetup.dll to end" "${wine_run[@]}" "$built/no-dll-setup.exe" \
  /VERYSILENT /SUPPRESSMSGBOXES '/LOG=C:\no-dll.log' /NAME=Ada "/DIR=$instdir" 2>>"$wine_err"
status=$?
[ "$status" -eq 1 ] && ok "the installer whose qsetup.dll cannot be loaded: exit code 1" ||
  fail "the installer whose qsetup.dll cannot be loaded exited with $status, not 1"
quillet_log "$drive/no-dll.log" | grep -qxF 'The setup support library qsetup.dll could not be loaded.' &&
  ok "its log says qsetup.dll could not be loaded" || fail "its log does not say qsetup.dll could not be loaded"
echo "$status no-dll" >>"$work/agree/exit-codes.txt"
state "$work/refused-rows.txt"
if cmp -s "$work/before.txt" "$work/refused-rows.txt" && [ ! -e "$instdir_unix" ] && [ ! -e "$drive/Programme" ] &&
   [ ! -e "$drive/Программы" ] && [ ! -e "$drive/windows/quill.ini" ] && [ ! -e "$drive/windows/extend.dat" ]; then
  ok "those runs and the one without its DLL installed nothing"
else
  fail "a refused command line or the installer without its DLL changed the registry or made a folder, quill.ini or extend.dat"
fi

# ---- the silent installation
# Wine's registry trace shows the order of the writes, which its sorted
# listing of a key's values hides.
limited 120 "the silent installation to end" env WINEDEBUG=-all,trace+reg,trace+loaddll "${wine_run[@]}" \
  "$built/quillet-setup.exe" /VERYSILENT /SUPPRESSMSGBOXES '/LOG=C:\install.log' "/NAME=$name" "/DIR=$instdir" \
  2>"$work/install.trace"
status=$?
[ "$status" -eq 0 ] && ok "the silent installation exited with 0" || fail "the silent installation exited with $status"

expect_quill_ini
# The short names Wine makes up differ between prefixes; the rest must agree.
if [ -f "$work/quill.ini" ]; then
  sed "s/$(printf '%s' "$short_dir" | sed 's/[\\.]/\\&/g')/SHORT\\\\/" "$work/quill.ini" >"$work/agree/quill.ini"
fi

# The Exchange key: every value it held, byte for byte, and QuilletGuard.
expect_exchange_kept
cp "$work/installed.txt" "$work/agree/installed.txt"

# EnumExchangeExt's run as the trace shows it, on the key handle of its first
# delete: every value deleted and written back, the writes QuilletGuard first,
# then the others in the order they were deleted in (their former order),
# whether the deletes all come first or each just before its write.
values=$((seeded + 1))
write_order() {  # TRACE: "deleted NAME" and "wrote NAME" lines of the rewrite
  awk -v values="$values" '
    /:trace:reg:Nt(Delete|Set)ValueKey \(/ {
      op = ($0 ~ /NtDeleteValueKey/) ? "deleted" : "wrote"
      s = $0; sub(/^[^(]*\(/, "", s)
      handle = s; sub(/,.*/, "", handle)
      name = s; sub(/^[^,]*,/, "", name)
      if (op == "deleted") sub(/\)$/, "", name); else sub(/,[0-9]+,0x[0-9a-f]+,[0-9]+\)$/, "", name)
      if (op == "deleted" && !started) { started = 1; key = handle }
      if (!started || handle != key || writes == values) next
      if (op == "deleted" && deletes == values) next
      if (op == "wrote") writes++; else deletes++
      print op, name
    }' "$1"
}
write_order "$work/install.trace" >"$work/order.txt"
cp "$work/order.txt" "$work/agree/order.txt"
sed -n 's/^deleted //p' "$work/order.txt" >"$work/deleted.txt"
{ echo 'L"QuilletGuard"'; grep -vxF 'L"QuilletGuard"' "$work/deleted.txt"; } >"$work/wrote.expected"
sed -n 's/^wrote //p' "$work/order.txt" >"$work/wrote.txt"
if [ "$(sort -u "$work/deleted.txt" | wc -l)" -eq "$values" ] && diff -u "$work/wrote.expected" "$work/wrote.txt"; then
  ok "EnumExchangeExt deleted the $values values and wrote them back QuilletGuard first, the others in their former order"
else
  cat "$work/order.txt"
  fail "the trace does not show the $values values deleted and written back QuilletGuard first"
fi
# qsetup.dll ran from Inno's temporary folder under the TEMP that
# machine_state set: a path with a quote and brackets. (Wine's trace doubles
# every backslash.)
tmp_prefix='Loaded L"C:\\users\\O'"'"'Brien (x86)\\Temp\\is-'
if grep -F 'trace:loaddll:' "$work/install.trace" | grep -F -- "$tmp_prefix" | grep -qF '\\qsetup.dll" at'; then
  ok "qsetup.dll was loaded from Inno's temporary folder under C:\users\O'Brien (x86)\Temp"
else
  grep 'trace:loaddll:.*qsetup' "$work/install.trace"
  fail "qsetup.dll was not loaded from a temporary folder under C:\users\O'Brien (x86)\Temp"
fi
# Inno unloads qsetup.dll and deletes its temporary folder when it ends.
wait_for 30 "Inno's temporary folder to be deleted after the installation" \
  bash -c '! ls -d "$1"/is-*.tmp >/dev/null 2>&1' _ "$drive/users/O'Brien (x86)/Temp" &&
  ok "the installer's temporary folder, qsetup.dll with it, is gone"

# The footprint the removal hook deletes, as the script made it.
expect_footprint

# The files and the log, written and read back through the file exports.
cmp -s "$qrunner" "$instdir_unix/qrunner.exe" && ok "qrunner.exe is in $instdir" || fail "qrunner.exe is not the built one in $instdir"
cmp -s "$built/qremove.dll" "$instdir_unix/qremove.dll" && ok "qremove.dll is in $instdir" ||
  fail "qremove.dll is not the built one in $instdir"
[ -f "$instdir_unix/unins000.exe" ] && ok "the uninstaller is in $instdir" || fail "no unins000.exe in $instdir"
expect_install_log "$built/qsetup.dll"
[ -f "$work/log.expected" ] && cmp -s "$work/log.expected" "$instdir_unix/install.log" &&
  cp "$instdir_unix/install.log" "$work/agree/install.log"

# ---- over the installed product, folders that GetName cannot record: each
# refused with 7 before anything is installed, the log saying why, quill.ini as
# the installation left it (GetName would have cut the folder at the ";" and
# answered 1). A folder past MAX_PATH Inno refuses itself, with 1, before the
# script is asked.
row=0
for folder in 'C:\Prog;ram' 'C:\Prog;ram\Quillet'; do
  row=$((row + 1))
  limited 60 "the installer given /DIR=${folder:0:40} to end" "${wine_run[@]}" "$built/quillet-setup.exe" \
    /VERYSILENT /SUPPRESSMSGBOXES "/LOG=C:\\folder-$row.log" /NAME=Ada "/DIR=$folder" 2>>"$wine_err"
  status=$?
  [ "$status" -eq 7 ] && ok "/DIR=${folder:0:40}: exit code 7" || fail "/DIR=${folder:0:40}: exit code $status, not 7"
  echo "$status folder-$row" >>"$work/agree/exit-codes.txt"
  quillet_log "$drive/folder-$row.log" | grep -qxF "The folder was refused." &&
    ok "/DIR=${folder:0:40}: the log says \"The folder was refused.\"" || fail "/DIR=${folder:0:40}: the log does not say \"The folder was refused.\""
  cmp -s "$work/quill.ini" "$drive/windows/quill.ini" && ok "/DIR=${folder:0:40}: quill.ini unchanged" ||
    fail "/DIR=${folder:0:40} changed quill.ini: $(tr -d '\r' <"$drive/windows/quill.ini" | tr '\n' ' ')"
done
reason="The installation folder C:\\Prog;ram holds a \";\", where the setup's text ends the folder."
quillet_log "$drive/folder-1.log" | grep -qxF "$reason" && ok "the log gives the reason: $reason" ||
  fail "the log does not give the reason: $reason"
state "$work/refused-folders.txt"
cmp -s "$work/installed.txt" "$work/refused-folders.txt" && [ ! -e "$drive/Prog;ram" ] &&
  ok "the refused folders changed no registry value and made no folder" ||
  fail "a refused folder changed the registry or made a folder"

# ---- the silent uninstaller. Inno's uninstaller hands the removal to a copy
# of itself in TEMP and ends at once; the copy's log ends with "Log closed."
limited 120 "the silent uninstaller to end" env WINEDEBUG=-all,trace+reg,trace+loaddll "${wine_run[@]}" \
  "$instdir\\unins000.exe" /VERYSILENT /SUPPRESSMSGBOXES '/LOG=C:\uninstall.log' 2>"$work/uninstall.trace"
status=$?
[ "$status" -eq 0 ] && ok "the silent uninstaller exited with 0" || fail "the silent uninstaller exited with $status"
wait_for 60 "the uninstaller's copy in TEMP to close its log C:\\uninstall.log" \
  bash -c 'tr -d "\r" <"$1" 2>/dev/null | grep -q "Log closed\.$"' _ "$drive/uninstall.log"
wait_for 30 "the uninstaller to remove $instdir" bash -c '[ ! -e "$1" ]' _ "$instdir_unix" &&
  ok "$instdir is gone, qremove.dll, qrunner.exe, install.log and the uninstaller with it"
[ -e "$instdir_unix" ] && fail "$instdir still holds: $(ls -A "$instdir_unix" | tr '\n' ' ')"
quillet_log "$drive/uninstall.log" | grep -qxF "the last installation sharing the footprint is removed" &&
  ok "the uninstaller logged: the last installation sharing the footprint is removed" ||
  fail "the uninstaller did not log that the last installation sharing the footprint is removed"
quillet_trouble "$drive/uninstall.log" >"$work/uninstall-quillet.txt"
[ -s "$work/uninstall-quillet.txt" ] && fail "the uninstaller logged: $(tr '\n' ' ' <"$work/uninstall-quillet.txt")" ||
  ok "the uninstaller logged no failure of a hook or of deleting qremove.dll"
# The hooks ran from the installed qremove.dll.
grep -F 'trace:loaddll:' "$work/uninstall.trace" | grep -qF 'Quillet Example\\qremove.dll" at' &&
  ok "the uninstaller loaded qremove.dll from $instdir" || fail "the uninstaller did not load $instdir\\qremove.dll"
# Inno leaves its own uninstaller copy in TEMP to be deleted at the next
# restart; nothing of the installation may wait for it.
limited 60 "reg.exe to read PendingFileRenameOperations" "${wine_run[@]}" reg query \
  'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations >"$work/pending.txt" 2>/dev/null
if grep -qiE 'Quillet Example|qremove' "$work/pending.txt"; then
  fail "the uninstaller left files of $instdir to be deleted at the next restart: $(tr -d '\r' <"$work/pending.txt")"
else
  ok "nothing of $instdir waits for the next restart"
fi
expect_removed
cp "$work/removed.txt" "$work/agree/removed.txt"

# ---- an installation whose steps after the files fail: a folder where the
# log goes. Inno has finished the installation by then and would end with 0;
# the example ends with 10 and says why.
mkdir -p "$instdir_unix/install.log"
limited 120 "the installation with a folder in the log's place to end" "${wine_run[@]}" "$built/quillet-setup.exe" \
  /VERYSILENT /SUPPRESSMSGBOXES '/LOG=C:\log-failed.log' /NAME=Ada "/DIR=$instdir" 2>>"$wine_err"
status=$?
[ "$status" -eq 10 ] && ok "the installation whose log cannot be created: exit code 10" ||
  fail "the installation whose log cannot be created exited with $status, not 10"
reason="Quillet Example is installed, but its setup did not finish: The installation log $instdir\\install.log could not be created."
quillet_log "$drive/log-failed.log" | grep -qxF "$reason" && ok "its log says: $reason" || fail "its log does not say: $reason"
echo "$status log-failed" >>"$work/agree/exit-codes.txt"
# It is installed, and shares the footprint with the installations below:
# removed first, so that each of them is the last.
rm -rf "$instdir_unix/install.log"
limited 120 "the uninstaller of the installation whose log failed to end" "${wine_run[@]}" "$instdir\\unins000.exe" \
  /VERYSILENT /SUPPRESSMSGBOXES '/LOG=C:\uninstall-log-failed.log' 2>>"$wine_err"
wait_for 60 "the uninstaller's copy in TEMP to close its log C:\\uninstall-log-failed.log" \
  bash -c 'tr -d "\r" <"$1" 2>/dev/null | grep -q "Log closed\.$"' _ "$drive/uninstall-log-failed.log"
wait_for 30 "the uninstaller to remove $instdir" bash -c '[ ! -e "$1" ]' _ "$instdir_unix" &&
  ok "the installation whose log failed is removed"

# ---- removals where qremove.dll cannot be called: held open by another
# program (sharing nothing, so that Windows can neither load nor delete it),
# and deleted before the uninstaller runs. Held, the uninstaller stops before
# it removes anything, itself and its uninstall entry kept, and run again once
# the holder has let go it removes everything. Deleted, Inno's own uninstaller
# ends with 0; the example's must say in its log what it did not remove. A
# read-only qremove.dll is called and deleted all the same.
# The uninstall entry Inno wrote for the installation, as a 32-bit program sees it.
uninstall_entry() { # FILE: 0 when the entry is there, its UninstallString in FILE
  "${wine_run[@]}" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuilletExample_is1' \
    /v UninstallString /reg:32 >"$1" 2>>"$wine_err"
}
# held_checks FOLDER FOLDER_UNIX STATUS: the uninstaller met a qremove.dll held
# open and ended with STATUS. It must have stopped before removing anything,
# saying why and to run it again; run again once the holder has let go, it
# removes everything.
held_checks() {
  local folder=$1 folder_unix=$2 status=$3 left
  [ "$status" -ne 0 ] && ok "qremove.dll held: the uninstaller stopped, exit code $status" ||
    fail "qremove.dll held: the uninstaller exited with 0, as if it had removed the product"
  grep -qxF "$folder\\qremove.dll cannot be loaded: another program may hold it open. Nothing was removed. Close that program, then run the uninstaller again." \
    "$work/uninstall-held.txt" && ok "qremove.dll held: the log says nothing was removed and to run the uninstaller again" ||
    fail "qremove.dll held: the log does not say to run the uninstaller again ($(tr '\n' '|' <"$work/uninstall-held.txt"))"
  grep -q '^not removed: ' "$work/uninstall-held.txt" && fail "qremove.dll held: the log lists things not removed, as if it had removed the rest"
  left=$(ls -A "$folder_unix" | tr '\n' ' ')
  [ "$left" = "install.log qremove.dll qrunner.exe unins000.dat unins000.exe " ] &&
    ok "qremove.dll held: $folder still holds everything, the uninstaller with it: $left" ||
    fail "qremove.dll held: $folder holds '$left', not the installation and its uninstaller"
  state "$work/refused-held.txt"
  cmp -s "$work/installed-held.txt" "$work/refused-held.txt" && [ -e "$drive/windows/extend.dat" ] &&
    ok "qremove.dll held: the registry and extend.dat are as installed" ||
    fail "qremove.dll held: the uninstaller changed the registry or removed extend.dat ($(diff "$work/installed-held.txt" "$work/refused-held.txt" | head -n 4 | tr '\n' '|'))"
  uninstall_entry "$work/entry-held.txt" && grep -qF "$folder\\unins000.exe" "$work/entry-held.txt" &&
    ok "qremove.dll held: the uninstall entry is still there and names $folder\\unins000.exe" ||
    fail "qremove.dll held: no uninstall entry naming $folder\\unins000.exe ($(tr -d '\r' <"$work/entry-held.txt" | tr '\n' '|'))"
  # The other program lets go; the same uninstaller, run again, removes all.
  touch "$drive/release-held"
  wait "$holder_pid"
  limited 120 "the uninstaller run again once qremove.dll was let go to end" "${wine_run[@]}" "$folder\\unins000.exe" \
    /VERYSILENT /SUPPRESSMSGBOXES '/LOG=C:\uninstall-held-again.log' 2>>"$wine_err"
  status=$?
  wait_for 60 "the uninstaller's copy in TEMP to close its log C:\\uninstall-held-again.log" \
    bash -c 'tr -d "\r" <"$1" 2>/dev/null | grep -q "Log closed\.$"' _ "$drive/uninstall-held-again.log"
  wait_for 30 "the uninstaller run again to remove $folder" bash -c '[ ! -e "$1" ]' _ "$folder_unix"
  quillet_trouble "$drive/uninstall-held-again.log" >"$work/uninstall-held-again.txt"
  if [ "$status" -eq 0 ] && [ ! -e "$folder_unix" ] && [ ! -e "$drive/windows/extend.dat" ] &&
     ! grep -q '^not removed: ' "$work/uninstall-held-again.txt"; then
    ok "qremove.dll let go: the uninstaller run again ended with 0, $folder and extend.dat are gone, nothing is said not removed"
  else
    fail "qremove.dll let go: the uninstaller run again exited with $status; $folder $([ -e "$folder_unix" ] && echo is still there || echo is gone), extend.dat $([ -e "$drive/windows/extend.dat" ] && echo is still there || echo is gone), the log says $(tr '\n' '|' <"$work/uninstall-held-again.txt")"
  fi
  state "$work/after-held.txt"
  key_lines "$work/after-held.txt" 'HKCR\.qx' | grep -qxF 'key HKCR\.qx absent' &&
    key_lines "$work/after-held.txt" 'HKCU\Software\Tarvolin\quill95' | grep -qxF 'key HKCU\Software\Tarvolin\quill95 absent' &&
    ok "qremove.dll let go: the end-of-removal hook ran (HKCR\.qx and quill95 are gone)" ||
    fail "qremove.dll let go: the footprint is still in the registry"
  uninstall_entry "$work/entry-held-again.txt" && fail "qremove.dll let go: the uninstall entry is still there" ||
    ok "qremove.dll let go: the uninstall entry is gone"
}
footprint=('HKEY_CLASSES_ROOT\.qx' 'HKEY_CLASSES_ROOT\QUILLET.ATT' 'HKEY_CURRENT_USER\Software\Tarvolin\quill95'
  'the value QuilletGuard of HKEY_LOCAL_MACHINE\Software\Microsoft\Exchange\Client\Extensions' 'C:\windows\extend.dat')
for case in held missing read-only; do
  folder="C:\\Quillet ${case^}"
  folder_unix="$drive/Quillet ${case^}"
  limited 120 "the installation into $folder to end" "${wine_run[@]}" "$built/quillet-setup.exe" \
    /VERYSILENT /SUPPRESSMSGBOXES "/LOG=C:\\install-$case.log" /NAME=Ada "/DIR=$folder" 2>>"$wine_err"
  status=$?
  [ "$status" -eq 0 ] || { fail "the installation into $folder exited with $status"; continue; }
  holder_pid=
  rm -f "$drive/release-$case"
  if [ "$case" = held ]; then
    limited 90 "machine_state.exe to hold $folder\\qremove.dll until C:\\release-$case exists" "${wine_run[@]}" \
      "$tools/machine_state.exe" hold "$folder\\qremove.dll" "C:\\release-$case" 60 >"$work/hold.txt" 2>>"$wine_err" &
    holder_pid=$!
    wait_for 30 "machine_state.exe to hold qremove.dll open" bash -c 'grep -q held "$1" 2>/dev/null' _ "$work/hold.txt"
    state "$work/installed-$case.txt"
  elif [ "$case" = missing ]; then
    rm -f "$folder_unix/qremove.dll"
  else
    # Wine shows a file without write permission as FILE_ATTRIBUTE_READONLY.
    chmod a-w "$folder_unix/qremove.dll"
  fi
  limited 120 "the uninstaller with qremove.dll $case to end" "${wine_run[@]}" "$folder\\unins000.exe" \
    /VERYSILENT /SUPPRESSMSGBOXES "/LOG=C:\\uninstall-$case.log" 2>>"$wine_err"
  status=$?
  wait_for 60 "the uninstaller's copy in TEMP to close its log C:\\uninstall-$case.log" \
    bash -c 'tr -d "\r" <"$1" 2>/dev/null | grep -q "Log closed\.$"' _ "$drive/uninstall-$case.log"
  quillet_trouble "$drive/uninstall-$case.log" >"$work/uninstall-$case.txt"
  if [ "$case" = held ]; then
    held_checks "$folder" "$folder_unix" "$status"
    continue
  fi
  [ "$status" -eq 0 ] && ok "qremove.dll $case: the uninstaller exited with 0 (Inno's own code)" ||
    fail "qremove.dll $case: the uninstaller exited with $status"
  if [ "$case" = read-only ]; then
    # Read-only, it is loaded, called, and deleted all the same.
    [ -s "$work/uninstall-$case.txt" ] && fail "qremove.dll read-only: the log says $(tr '\n' '|' <"$work/uninstall-$case.txt")" ||
      ok "qremove.dll read-only: the log says nothing was left"
    [ -e "$folder_unix" ] && fail "qremove.dll read-only: $folder is still there: $(ls -A "$folder_unix" | tr '\n' ' ')" ||
      ok "qremove.dll read-only: $folder is gone, qremove.dll with it"
    [ -e "$drive/windows/extend.dat" ] && fail "qremove.dll read-only: extend.dat is still there" ||
      ok "qremove.dll read-only: the end-of-removal hook ran (extend.dat is gone)"
    continue
  fi
  grep -q '^qremove.dll could not be called: ' "$work/uninstall-$case.txt" &&
    ok "qremove.dll $case: the log says it could not be called" || fail "qremove.dll $case: the log does not say it could not be called"
  expected=("${footprint[@]}")
  for item in "${expected[@]}"; do
    grep -qxF "not removed: $item" "$work/uninstall-$case.txt" && ok "qremove.dll $case: the log says not removed: $item" ||
      fail "qremove.dll $case: the log does not say not removed: $item ($(tr '\n' '|' <"$work/uninstall-$case.txt"))"
  done
  [ "$(grep -c '^not removed: ' "$work/uninstall-$case.txt")" -eq "${#expected[@]}" ] &&
    ok "qremove.dll $case: nothing else is said not removed" || fail "qremove.dll $case: more is said not removed"
  state "$work/after-$case.txt"
  expect_key "$work/after-$case.txt" 'HKCR\.qx' "  value \"\" REG_SZ $(sz_hex 'QUILLET.ATT')"
  [ -e "$drive/windows/extend.dat" ] && ok "qremove.dll $case: extend.dat is there, as the log says" ||
    fail "qremove.dll $case: extend.dat is gone, though the log says not removed"
  [ -e "$folder_unix" ] && fail "qremove.dll missing: $folder is still there: $(ls -A "$folder_unix" | tr '\n' ' ')" ||
    ok "qremove.dll missing: $folder is gone"
done

finish
