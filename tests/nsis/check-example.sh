#!/usr/bin/env bash
# check-example.sh BUILD MAKENSIS NSI BIN_DIR QRUNNER TOOLS_DIR WORK_DIR
# Builds examples/nsis/quillet.nsi as an ANSI or a Unicode installer (BUILD:
# ansi|unicode) from the DLLs in BIN_DIR, then in a throwaway Wine prefix of
# its own: seeds the Exchange client's extension key with hostile values, runs
# the installer silently with a refused name (DelSpase's box answered by
# box_watcher.exe), with an accepted one, and the uninstaller, and checks the
# machine after each. TOOLS_DIR holds box_watcher.exe and machine_state.exe.
# Every run has a time limit that names what it was waiting for.
set -uo pipefail
build=$1 makensis=$2 nsi=$3 bin=$4 qrunner=$5 tools=$6 work=$7
root=$(cd "$(dirname "$0")/../.." && pwd)
case $build in
ansi) unicode=false ;;
unicode) unicode=true ;;
*) echo "check-example.sh: BUILD is ansi or unicode, not $build" >&2; exit 2 ;;
esac

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
drive=$prefix/drive_c
# Where a 32-bit installer puts programs: $PROGRAMFILES is Program Files (x86)
# on 64-bit Windows (and Wine's WoW64 moves a 32-bit process's Program Files
# there too).
case ${QUILLET_PREFIX_KIND:-win32} in
win64*) programs='Program Files (x86)' ;;
*) programs='Program Files' ;;
esac
instdir="C:\\$programs\\Quillet Example"
instdir_unix="$drive/$programs/Quillet Example"
# Wine reads the command line's bytes as UTF-8 under this locale, whatever the
# caller's.
export LC_ALL=C.UTF-8

prefix_pid=
cleanup() {
  [ -n "$prefix_pid" ] && wait "$prefix_pid" 2>/dev/null
  bash "$root/tools/wine-prefix.sh" destroy "$prefix" >/dev/null 2>&1
}
trap cleanup EXIT

# ok, fail, limited
source "$root/tests/lib/checks.sh"
# sz_hex, key_lines, expect_file_line, state, expect_key
source "$root/tests/lib/machine-state.sh"
finish() {
  [ -f "$wine_err" ] && grep -h -e '^box_watcher:' -e '^machine_state:' "$wine_err"
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed ($build installer)"; exit 1; }
  echo "all checks passed ($build installer)"
  exit 0
}

# In front of every Windows program: the prefix's own Wine.
wine_run=("$root/tools/wine-run.sh" "$prefix")
# Wine's own complaints on standard error are kept out of the report; the
# test programs' own messages are shown at the end.
wine_err=$work/wine.err


# The prefix is made while makensis works. wine-prefix.sh tries up to three
# times, longer in all than the test may take: the limit lets it try twice.
limited 300 "wine-prefix.sh to make the prefix" bash "$root/tools/wine-prefix.sh" create "$prefix" >"$work/prefix.log" 2>&1 &
prefix_pid=$!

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

wait "$prefix_pid"
status=$?
prefix_pid=
if [ "$status" -ne 0 ]; then
  cat "$work/prefix.log"
  fail "no Wine prefix (wine-prefix.sh create exited with $status)"
  finish
fi


limited 60 "machine_state.exe to seed the Exchange extension key" "${wine_run[@]}" "$tools/machine_state.exe" seed 2>>"$wine_err" ||
  fail "machine_state seed exited with $?"
state "$work/before.txt"
exchange_key='HKLM\Software\Microsoft\Exchange\Client\Extensions'
seeded=$(key_lines "$work/before.txt" "$exchange_key" | grep -c '^  value ')
[ "$seeded" -eq 11 ] && ok "the Exchange extension key holds the 11 seeded values" ||
  fail "the Exchange extension key holds $seeded values, not the 11 seeded"

# ---- a name outside the English range: DelSpase's box, answered OK; nothing installed
limited 90 "box_watcher.exe to find and answer the box 'Installing Quillet'" \
  "${wine_run[@]}" "$tools/box_watcher.exe" "Installing Quillet" 60 >"$work/box.crlf" 2>>"$wine_err" &
watcher_pid=$!
limited 90 "the installer given a refused name to end (its DelSpase box open until box_watcher answers)" \
  "${wine_run[@]}" "$work/quillet-setup.exe" /S "/NAME=Zoë Quill" "/D=$instdir" 2>>"$wine_err"
status=$?
wait "$watcher_pid"
watcher_status=$?
tr -d '\r' <"$work/box.crlf" >"$work/box.txt"
[ "$status" -eq 4 ] && ok "the installer refused the name: exit code 4" ||
  fail "the installer given \"Zoë Quill\" exited with $status, not 4 (name refused)"
[ "$watcher_status" -eq 0 ] && ok "box_watcher found the box and pressed OK" ||
  fail "box_watcher exited with $watcher_status"
expect_file_line "$work/box.txt" 'caption "Installing Quillet"' "the box"
expect_file_line "$work/box.txt" 'text "Please type the name using English alphabet only."' "the box"
expect_file_line "$work/box.txt" 'owner none' "the box"
expect_file_line "$work/box.txt" 'answered OK' "the box"
if grep -q '^process .*\\quillet-setup\.exe$' "$work/box.txt"; then
  ok "the box belongs to the installer: $(grep '^process ' "$work/box.txt")"
else
  fail "the box does not belong to quillet-setup.exe: $(grep '^process ' "$work/box.txt")"
fi
state "$work/refused.txt"
if diff -u "$work/before.txt" "$work/refused.txt"; then
  ok "after the refused name the registry is as before"
else
  fail "the refused installation changed the registry"
fi
for path in "$instdir_unix" "$drive/windows/quill.ini" "$drive/windows/extend.dat"; do
  [ -e "$path" ] && fail "the refused installation made ${path#$drive/}" || ok "the refused installation made no ${path#$drive/}"
done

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
name=$'\t  Ada King, Countess of Lovelace'
trimmed='Ada King, Countess'
# Wine's registry trace shows the order of the writes, which its sorted
# listing of a key's values hides.
limited 120 "the silent installation to end" env WINEDEBUG=-all,trace+reg,trace+loaddll "${wine_run[@]}" \
  "$work/quillet-setup.exe" /S "/NAME=$name" "/D=$instdir" 2>"$work/install.trace"
status=$?
[ "$status" -eq 0 ] && ok "the silent installation exited with 0" || fail "the silent installation exited with $status"

# quill.ini: the short paths of the folder, as Windows gives them to another program
short_dir=$(limited 60 "machine_state.exe for a short path" "${wine_run[@]}" "$tools/machine_state.exe" short "$instdir\\" 2>>"$wine_err" | tr -d '\r')
short_proc=$(limited 60 "machine_state.exe for a short path" "${wine_run[@]}" "$tools/machine_state.exe" short "$instdir\\qrunner.exe" 2>>"$wine_err" | tr -d '\r')
case $short_dir in
*' '* | '') fail "no short path for $instdir: '$short_dir'" ;;
*) ok "the short path of $instdir is $short_dir" ;;
esac
if [ -f "$drive/windows/quill.ini" ]; then
  expect_file_line "$drive/windows/quill.ini" '[QUILL]' "quill.ini"
  expect_file_line "$drive/windows/quill.ini" "DIR=${short_dir}QLMCRTMP\\" "quill.ini"
  expect_file_line "$drive/windows/quill.ini" "PROC=$short_proc" "quill.ini"
  expect_file_line "$drive/windows/quill.ini" "MACRO=${short_dir}QLMACRO\\" "quill.ini"
  cp "$drive/windows/quill.ini" "$work/quill.ini"
else
  fail "no quill.ini in the Windows directory"
fi

# The Exchange key: every value it held, byte for byte, and QuilletGuard.
state "$work/installed.txt"
guard_line="  value \"QuilletGuard\" REG_SZ $(sz_hex "4.0;$instdir\\qguard.dll;1;00000100000000")"
{ key_lines "$work/before.txt" "$exchange_key"; echo "$guard_line"; } | LC_ALL=C sort >"$work/exchange.expected"
key_lines "$work/installed.txt" "$exchange_key" | LC_ALL=C sort >"$work/exchange.installed"
if diff -u "$work/exchange.expected" "$work/exchange.installed"; then
  ok "the Exchange extension key holds its 11 values byte for byte and QuilletGuard"
else
  fail "the Exchange extension key after the installation is not its former values and QuilletGuard"
fi

# EnumExchangeExt's run as the trace shows it: the values moved one at a
# time, each deleted and written straight back, QuilletGuard first and the
# others in their former order (Wine's listing, as machine_state lists them).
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
expect_key "$work/installed.txt" 'HKCR\.qx' "  value \"\" REG_SZ $(sz_hex 'QUILLET.ATT')"
expect_key "$work/installed.txt" 'HKCR\QUILLET.ATT' "  value \"\" REG_SZ $(sz_hex 'Quillet attachment')"
expect_key "$work/installed.txt" 'HKCR\QUILLET.ATT\DefaultIcon' "  value \"\" REG_SZ $(sz_hex "$instdir\\qrunner.exe,1")"
expect_key "$work/installed.txt" 'HKCR\QUILLET.ATT\shell\open\command' \
  "  value \"\" REG_SZ $(sz_hex "\"$instdir\\qrunner.exe\" \"%1\"")"
expect_key "$work/installed.txt" 'HKCU\Software\Tarvolin\quill95\2.0\General' "  value \"User\" REG_SZ $(sz_hex "$trimmed")"
expect_key "$work/installed.txt" 'HKCU\Software\Tarvolin\quill95\2.0\Guard' "  value \"Enabled\" REG_SZ $(sz_hex 1)"
expect_key "$work/installed.txt" 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuilletExample'
if [ -f "$drive/windows/extend.dat" ]; then ok "extend.dat is in the Windows directory"; else fail "no extend.dat"; fi

# The files and the log, written and read back through the file exports.
cmp -s "$qrunner" "$instdir_unix/qrunner.exe" && ok "qrunner.exe is in $instdir" || fail "qrunner.exe is not the built one in $instdir"
[ -f "$instdir_unix/uninstall.exe" ] && ok "uninstall.exe is in $instdir" || fail "no uninstall.exe in $instdir"
# The example takes its version from qsetup.dll's version resource, as the test does here.
version=$(python3 "$(dirname "$0")/../../tools/pe_file.py" "$bin/qsetup.dll" | sed -n 's/^  file version: //p')
printf '%s\r\n' "Quillet Example ${version:-(no version resource)} installed for $trimmed" "Windows: platform 0, version 4" \
  "quill.ini: $instdir\\" "Exchange extensions in order: 1" >"$work/log.expected"
if cmp -s "$work/log.expected" "$instdir_unix/install.log"; then
  ok "install.log holds the trimmed name, the platform, the text GetName cut and EnumExchangeExt's 1"
else
  diff -u "$work/log.expected" "$instdir_unix/install.log" | cat -A
  fail "install.log is not as the script wrote it"
fi

# ---- over the installed product, folders that GetName cannot record: each
# refused with 5 before anything is installed, quill.ini as the installation
# left it (GetName would have cut the folder at the ";", or left PROC empty
# for a path past MAX_PATH, and answered 1).
long_folder="C:\\$(printf 'L%.0s' $(seq 1 250))"
for folder in 'C:\Semi;colon' 'C:\Semi;colon\Quillet' "$long_folder"; do
  limited 60 "the installer given /D=${folder:0:40} to end" "${wine_run[@]}" "$work/quillet-setup.exe" /S /NAME=Ada \
    "/D=$folder" 2>>"$wine_err"
  status=$?
  [ "$status" -eq 5 ] && ok "/D=${folder:0:40}: exit code 5" || fail "/D=${folder:0:40}: exit code $status, not 5"
  cmp -s "$work/quill.ini" "$drive/windows/quill.ini" && ok "/D=${folder:0:40}: quill.ini unchanged" ||
    fail "/D=${folder:0:40} changed quill.ini: $(tr -d '\r' <"$drive/windows/quill.ini" | tr '\n' ' ')"
done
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
state "$work/removed.txt"
# All as before the installation, Software\Tarvolin kept although empty.
sed 's/^key HKCU\\Software\\Tarvolin absent$/key HKCU\\Software\\Tarvolin present/' "$work/before.txt" >"$work/removed.expected"
if diff -u "$work/removed.expected" "$work/removed.txt"; then
  ok "after removal the registry is as before, with Software\\Tarvolin kept: the Exchange values byte for byte, no QuilletGuard, no footprint"
else
  fail "the registry after removal differs from before the installation"
fi
cmp -s "$work/quill.ini" "$drive/windows/quill.ini" && ok "quill.ini stays as the installation left it" ||
  fail "quill.ini changed or went at removal"
[ -e "$drive/windows/extend.dat" ] && fail "extend.dat is still there" || ok "extend.dat is gone"
for f in qrunner.exe install.log; do
  [ -e "$instdir_unix/$f" ] && fail "$f is still in $instdir" || ok "$f is gone"
done
# An uninstaller run in place cannot delete itself; the folder stays with it.
left=$(ls -A "$instdir_unix" 2>/dev/null | tr '\n' ' ')
[ "$left" = "uninstall.exe " ] && ok "only the running uninstall.exe stays in $instdir" || fail "$instdir holds: $left"

finish
