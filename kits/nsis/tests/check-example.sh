#!/usr/bin/env bash
# check-example.sh BUILD MAKENSIS NSI BIN_DIR QRUNNER TOOLS_DIR WORK_DIR
# Builds kits/nsis/example/quillet.nsi as an ANSI or a Unicode installer (BUILD:
# ansi|unicode) from the DLLs in BIN_DIR, then in a throwaway Wine prefix of
# its own: seeds the Exchange client's extension key with hostile values, runs
# the installer silently with a refused name (DelSpase's box answered by
# box_watcher.exe), with an accepted one, and the uninstaller, and checks the
# machine after each. TOOLS_DIR holds box_watcher.exe and machine_state.exe.
# Every run has a time limit that names what it was waiting for.
set -uo pipefail
build=$1 makensis=$2 nsi=$3 bin=$4 qrunner=$5 tools=$6 work=$7
root=$(cd "$(dirname "$0")/../../.." && pwd)
case $build in
ansi) unicode=false ;;
unicode) unicode=true ;;
*) echo "check-example.sh: BUILD is ansi or unicode, not $build" >&2; exit 2 ;;
esac

source "$root/tests/installer/example-test.sh"
example_test_start "$work"
finish_label="$build installer"

# The prefix, of the kind QUILLET_PREFIX_KIND names, is made while makensis works.
prefix_start "$work/prefix"
instdir="C:\\$programs\\Quillet Example"
instdir_unix="$drive/$programs/Quillet Example"

# ---- makensis builds the example from the built DLLs
[ -x "$makensis" ] || { fail "makensis not found ('$makensis'): tools/install-packages.sh installs the package nsis"; finish; }
limited 120 "makensis to build the $build installer" "$makensis" -V2 -WX -DQUILLET_UNICODE=$unicode \
  -DQUILLET_BIN="$bin" -DQUILLET_QRUNNER="$qrunner" -DOUTFILE="$work/quillet-setup.exe" "$nsi" >"$work/makensis.log" 2>&1
status=$?
if [ "$status" -eq 0 ] && [ -f "$work/quillet-setup.exe" ]; then
  ok "makensis built the $build installer from $bin (no warnings)"
else
  cat "$work/makensis.log"
  fail "makensis exited with $status"
  finish
fi

# The same installer loading qsetup.dll from where it is not: every macro then
# answers "error", which the example turns into its exit code 6.
limited 120 "makensis to build the $build installer without its DLL" "$makensis" -V2 -WX -DQUILLET_UNICODE=$unicode \
  -DQUILLET_BIN="$bin" -DQUILLET_QRUNNER="$qrunner" '-DQUILLET_SETUP_DLL=$PLUGINSDIR\absent\qsetup.dll' \
  -DOUTFILE="$work/no-dll-setup.exe" "$nsi" >"$work/makensis-no-dll.log" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/makensis-no-dll.log"
  fail "makensis exited with $status for the installer without its DLL"
fi

prefix_ready || finish

seed_machine

# ---- a name outside the English range: DelSpase's box, answered OK; nothing installed
refused_name 4 '.*\\quillet-setup\.exe' "$work/quillet-setup.exe" /S "/NAME=Zoë Quill" "/D=$instdir"

# ---- silent command lines refused before anything is installed: each row is
# the exit code, then the arguments after /S.
refused_rows=(
  "4|/D=$instdir"
  "4|/NAME= 	 |/D=$instdir"
  "5|/NAME=Ada|/D=C:\\Programme\\Überall"
)
# A Unicode installer gets the command line as typed, and texts that the code
# page cannot spell (System would hand the DLLs "?" or a best-fit letter) must
# be refused, not installed. An ANSI installer only ever sees what the code
# page made of them.
if [ "$build" = unicode ]; then
  refused_rows+=(
    "4|/NAME=Жанна|/D=$instdir"
    "4|/NAME=Āda|/D=$instdir"
    "5|/NAME=Ada|/D=C:\\Программы\\Quillet"
  )
fi
for row in "${refused_rows[@]}"; do
  IFS='|' read -r -a fields <<<"$row"
  want=${fields[0]}
  args=("${fields[@]:1}")
  limited 60 "the installer given /S ${args[*]} to end" "${wine_run[@]}" "$work/quillet-setup.exe" /S "${args[@]}" 2>>"$wine_err"
  status=$?
  [ "$status" -eq "$want" ] && ok "/S ${args[*]}: exit code $want" || fail "/S ${args[*]}: exit code $status, not $want"
done
limited 60 "the installer without its DLL to end" "${wine_run[@]}" "$work/no-dll-setup.exe" /S /NAME=Ada "/D=$instdir" 2>>"$wine_err"
status=$?
[ "$status" -eq 6 ] && ok "the installer whose qsetup.dll cannot be loaded: exit code 6" ||
  fail "the installer whose qsetup.dll cannot be loaded exited with $status, not 6"
state "$work/refused-rows.txt"
if cmp -s "$work/before.txt" "$work/refused-rows.txt" && [ ! -e "$instdir_unix" ] && [ ! -e "$drive/Programme" ] &&
   [ ! -e "$drive/Программы" ] &&
   [ ! -e "$drive/windows/quill.ini" ]; then
  ok "those runs and the one without its DLL installed nothing"
else
  fail "a refused command line or the installer without its DLL changed the registry or made a folder or quill.ini"
fi

# ---- the silent installation
# Wine's registry trace shows the order of the writes, which its sorted
# listing of a key's values hides.
# NSIS takes /D= unquoted to the end of the command line and ignores a quoted
# one, and Wine quotes an argument that holds a space: cmd runs the line as a
# user types it.
cp "$work/quillet-setup.exe" "$drive/quillet-setup.exe"
printf '@C:\\quillet-setup.exe /S "/NAME=%s" /D=%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$name" "$instdir" \
  >"$drive/install-quillet.bat"
limited 120 "the silent installation to end" env WINEDEBUG=-all,trace+reg,trace+loaddll "${wine_run[@]}" \
  cmd /c 'C:\install-quillet.bat' 2>"$work/install.trace"
status=$?
[ "$status" -eq 0 ] && ok "the silent installation exited with 0" || fail "the silent installation exited with $status"

expect_quill_ini
# The Exchange key: every value it held, byte for byte, and QuilletGuard.
expect_exchange_kept

# EnumExchangeExt's run as the trace shows it: the values moved one at a
# time, each deleted and written straight back, QuilletGuard first and the
# others in their former order (Wine's listing, as machine_state lists them).
# The journal's writes on its own key between them are passed over.
move_order() {  # TRACE: "moved NAME" for each delete followed by the write of that name, "broken NAME" otherwise
  awk '
    /:trace:reg:Nt(Delete|Set)ValueKey \(/ {
      op = ($0 ~ /NtDeleteValueKey/) ? "deleted" : "wrote"
      s = $0; sub(/^[^(]*\(/, "", s)
      handle = s; sub(/,.*/, "", handle)
      name = s; sub(/^[^,]*,/, "", name)
      if (op == "deleted") sub(/\)$/, "", name); else sub(/,[0-9]+,0x[0-9a-f]+,[0-9]+\)$/, "", name)
      if (op == "deleted" && !started) { started = 1; key = handle }
      if (!started || done) next
      # The run writes the record of each value to its journal key (the
      # default value, L"") before the delete: not a move, and not the end.
      if (handle != key && op == "wrote" && name == "L\"\"") next
      if (handle != key) { done = 1; next }
      if (op == "deleted") {
        if (pending != "") { print "broken", pending; done = 1; next }
        pending = name
      } else {
        if (name != pending) { if (pending != "") print "broken", pending; done = 1; next }
        print "moved", name; pending = ""
      }
    }
    END { if (pending != "" && !done) print "broken", pending }' "$1"
}
# Wine's trace spells a name L"Pen \d83d\dd8b", machine_state "Pen \uD83D\uDD8B".
move_order "$work/install.trace" >"$work/order.txt"
sed -n 's/^moved L//p' "$work/order.txt" | sed -E 's/\\([0-9a-f]{4})/\\u\U\1/g' >"$work/moved.txt"
{ echo '"QuilletGuard"'; key_lines "$work/before.txt" "$exchange_key" | sed -n 's/^  value \("[^"]*"\) .*/\1/p'; } \
  >"$work/moved.expected"
if [ "$(wc -l <"$work/moved.txt")" -eq 12 ] && ! grep -q '^broken' "$work/order.txt" \
   && diff -u "$work/moved.expected" "$work/moved.txt"; then
  ok "EnumExchangeExt moved the 12 values one at a time, QuilletGuard first, the others in their former order"
else
  cat "$work/order.txt"
  fail "the trace does not show the 12 values moved one at a time, QuilletGuard first"
fi
# The DLLs ran from the plug-ins folder that machine_state's TEMP put under a
# path with a quote and brackets, which System's own call syntax cannot carry.
# (Wine's trace doubles every backslash.)
plugins_prefix='Loaded L"C:\\users\\O'"'"'Brien (x86)\\Temp\\ns'
if grep -F 'trace:loaddll:' "$work/install.trace" | grep -F -- "$plugins_prefix" | grep -qF '\\qsetup.dll" at'; then
  ok "qsetup.dll was loaded from the plug-ins folder under C:\users\O'Brien (x86)\Temp"
else
  grep 'trace:loaddll:.*qsetup' "$work/install.trace"
  fail "qsetup.dll was not loaded from a plug-ins folder under C:\users\O'Brien (x86)\Temp"
fi
# Each call unloads its DLL, so the plug-ins directory goes with the installer.
grep -q 'NtSetValueKey ([^,]*,L"PendingFileRenameOperations"' "$work/install.trace" &&
  fail "the installer left files to be deleted at the next restart" ||
  ok "the installer left nothing to be deleted at the next restart"

# The footprint the removal hook deletes, as the script made it.
expect_footprint
expect_key "$work/installed.txt" 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuilletExample'

# The files and the log, written and read back through the file exports.
cmp -s "$qrunner" "$instdir_unix/qrunner.exe" && ok "qrunner.exe is in $instdir" || fail "qrunner.exe is not the built one in $instdir"
[ -f "$instdir_unix/uninstall.exe" ] && ok "uninstall.exe is in $instdir" || fail "no uninstall.exe in $instdir"
expect_install_log "$bin/qsetup.dll"

# ---- over the installed product, folders that GetName cannot record: each
# refused with 5 before anything is installed, quill.ini as the installation
# left it (GetName would have cut the folder at the ";", or left PROC empty
# for a path past MAX_PATH, and answered 1); and a dangling link, which the
# rule takes but NSIS cannot make: File fails, and the section ends with 8
# before GetName (which would write empty short paths).
long_folder="C:\\$(printf 'L%.0s' $(seq 1 250))"
ln -s "$drive/no such target" "$drive/Dangling"
for row in '5|C:\Semi;colon' '5|C:\Semi;colon\Quillet' "5|$long_folder" '8|C:\Dangling'; do
  want=${row%%|*} folder=${row#*|}
  limited 60 "the installer given /D=${folder:0:40} to end" "${wine_run[@]}" "$work/quillet-setup.exe" /S /NAME=Ada \
    "/D=$folder" 2>>"$wine_err"
  status=$?
  [ "$status" -eq "$want" ] && ok "/D=${folder:0:40}: exit code $want" ||
    fail "/D=${folder:0:40}: exit code $status, not $want"
  cmp -s "$work/quill.ini" "$drive/windows/quill.ini" && ok "/D=${folder:0:40}: quill.ini unchanged" ||
    fail "/D=${folder:0:40} changed quill.ini: $(tr -d '\r' <"$drive/windows/quill.ini" | tr '\n' ' ')"
done
rm -f "$drive/Dangling"
state "$work/refused-folders.txt"
cmp -s "$work/installed.txt" "$work/refused-folders.txt" && [ ! -e "$drive/Semi;colon" ] && [ ! -e "$drive/${long_folder:3}" ] &&
  ok "the refused folders changed no registry value and made no folder" ||
  fail "a refused folder changed the registry or made a folder"

# ---- the uninstaller, run in place (_?=) so that it is waited for
# NSIS takes the folder after "_?=" unquoted to the end of the command line,
# and Wine quotes an argument that holds a space: cmd runs the line as written.
printf '@"%s\\uninstall.exe" /S _?=%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$instdir" "$instdir" >"$drive/uninstall-quillet.bat"
limited 120 "the silent uninstaller to end" env WINEDEBUG=-all,trace+reg "${wine_run[@]}" \
  cmd /c 'C:\uninstall-quillet.bat' 2>"$work/uninstall.trace"
status=$?
[ "$status" -eq 0 ] && ok "the silent uninstaller exited with 0" || fail "the silent uninstaller exited with $status"
grep -q 'NtSetValueKey ([^,]*,L"PendingFileRenameOperations"' "$work/uninstall.trace" &&
  fail "the uninstaller left files to be deleted at the next restart" ||
  ok "the uninstaller left nothing to be deleted at the next restart"
expect_removed
for f in qrunner.exe install.log; do
  [ -e "$instdir_unix/$f" ] && fail "$f is still in $instdir" || ok "$f is gone"
done
# An uninstaller run in place cannot delete itself; the folder stays with it.
left=$(ls -A "$instdir_unix" 2>/dev/null | tr '\n' ' ')
[ "$left" = "uninstall.exe " ] && ok "only the running uninstall.exe stays in $instdir" || fail "$instdir holds: $left"

finish
