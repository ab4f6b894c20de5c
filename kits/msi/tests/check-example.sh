#!/usr/bin/env bash
# check-example.sh BIN QRUNNER TOOLS FIXTURES WORK: builds kits/msi/example/quillet.wxs
# with the lines of kits/msi/README.md, then in a Wine prefix of its own seeds the
# Exchange client's extension key with hostile and large values, installs the
# package silently, checks quill.ini, the key, the footprint and the log lines
# of every step, and removes it silently. TOOLS holds the installer test tools
# (tests/installer), FIXTURES exchange_fixture.exe. Every run has a time limit
# that names what it waited for.
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
source "$root/tests/installer/example-test.sh"
source "$root/kits/msi/tests/msi-lib.sh"
msi_example_start "$@" || finish

# ---- a hostile machine: machine_state's eleven values and three large ones
seed_large_values

# ---- the silent installation
# Wine's registry trace shows the order of EnumExchangeExt's writes, which
# Wine's listing of a key (sorted by name) hides.
WINEDEBUG=-all,trace+reg msiexec_stderr=$work/install.trace \
  msiexec_run 180 "installing silently" install.log /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name"
status=$?
[ "$status" -eq 0 ] && ok "the silent installation exited with 0" || fail "the silent installation exited with $status"
expect_quill_ini
expect_exchange_kept
# extend.dat is the product's own, made when it runs: here the test makes it.
printf 'Quillet extension data\r\n\x00\xff' >"$drive/windows/extend.dat"
expect_footprint
cmp -s "$qrunner" "$instdir_unix/qrunner.exe" && ok "qrunner.exe is the built one in $instdir" || fail "no built qrunner.exe in $instdir"
cmp -s "$bin/qremove.dll" "$instdir_unix/qremove.dll" && ok "qremove.dll is the built one in $instdir" || fail "no built qremove.dll in $instdir"

expect_log install.log \
  "QuilletCheckPlatform: CheckPlatform returned 0; QUILLET_PLATFORM = 0" \
  "QuilletCheckVersion: CheckVersion returned 4; QUILLET_VERSION = 4" \
  "QuilletIsStringEnglish: IsStringEnglish(\"$instdir\\\") returned 1; QUILLET_FOLDER_ENGLISH = 1" \
  "QuilletDelSpase: DelSpase returned 1; QUILLET_NAME_OK = 1, QUILLET_NAME_TRIMMED = \"$trimmed\"" \
  "QuilletGetName: GetName(\"$instdir\\;\") returned 1, the text cut to \"$instdir\\\"" \
  "QuilletGetName: quill.ini [QUILL] DIR=${short_dir}QLMCRTMP\\" \
  "QuilletGetName: quill.ini [QUILL] MACRO=${short_dir}QLMACRO\\" \
  "QuilletEnumExchangeExt: EnumExchangeExt(\"QuilletGuard\") returned 1"
for action in QuilletCheckPlatform QuilletCheckVersion QuilletIsStringEnglish QuilletDelSpase QuilletScheduleGetName \
              QuilletGetName QuilletScheduleEnumExchangeExt QuilletEnumExchangeExt; do
  expect_log install.log "$action: start" "$action: done"
done
LC_ALL=C grep -aq ': failed: ' "$work/install.log" && fail "an action failed: $(LC_ALL=C grep -a ': failed: ' "$work/install.log")" ||
  ok "no action logged a failure"
# Each action ran the package's copy of the DLL from a folder of its own, under
# the TEMP that machine_state put below a path with a quote and brackets.
expect_log_match install.log "^QuilletGetName: loaded qsetup\\.dll \\($(stat -c %s "$bin/qsetup.dll") bytes from the package\\) from C:\\\\users\\\\O'Brien \\(x86\\)\\\\Temp\\\\QuilletCA-[0-9-]+\\\\qsetup\\.dll\$" \
  "qsetup.dll loaded from a private folder under the user's TEMP"
# The thread that deleted QuilletGuard first: its deletes and writes in the
# extension key, as "delete NAME" and "set NAME" (long names cut alike in both).
awk '/:trace:reg:Nt(Delete|Set)ValueKey \(/ {
    thread = substr($0, 1, index($0, ":") - 1)
    op = ($0 ~ /NtDeleteValueKey/) ? "delete" : "set"
    s = $0; sub(/^[^(]*\(/, "", s)
    handle = s; sub(/,.*/, "", handle)
    name = s; sub(/^[^,]*,/, "", name)
    if (op == "delete") sub(/\)$/, "", name); else sub(/,[0-9]+,0x[0-9a-f]+,[0-9]+\)$/, "", name)
    if (mover == "" && op == "delete" && name == "L\"QuilletGuard\"") { mover = thread; key = handle }
    if (mover != "" && thread == mover && handle == key) print op, name
  }' "$work/install.trace" >"$work/moves.txt"
if awk 'NR % 2 == 1 { if ($1 != "delete") bad = 1; deleted = substr($0, 8) }
        NR % 2 == 0 { if ($1 != "set" || substr($0, 5) != deleted) bad = 1; if (seen[deleted]++) bad = 1 }
        END { exit bad || NR != 30 }' "$work/moves.txt" && [ "$(head -1 "$work/moves.txt")" = 'delete L"QuilletGuard"' ]; then
  ok "EnumExchangeExt moved the 15 values one at a time (each deleted and written straight back), QuilletGuard first"
else
  head -40 "$work/moves.txt"
  fail "Wine's trace does not show the 15 values moved one at a time, QuilletGuard first"
fi
left=$(find "$drive" -name 'QuilletCA-*' 2>/dev/null)
[ -z "$left" ] && ok "no QuilletCA-* folder is left behind" || fail "folders left behind: $left"

# ---- a repair in the Installer's default mode (omus), which rewrites the
# registry values: the user's name and every other value stay as installed
msiexec_run 180 "repairing silently" repair.log /i 'C:\quillet.msi' /qn REINSTALL=ALL REINSTALLMODE=omus
status=$?
[ "$status" -eq 0 ] && ok "the silent repair exited with 0" || fail "the silent repair exited with $status"
state "$work/repaired.txt"
if diff -u "$work/installed.txt" "$work/repaired.txt"; then
  ok "after the repair the registry is as installed, the name \"$trimmed\" kept"
else
  fail "the repair changed the registry (- installed, + repaired)"
fi

# ---- the silent removal
msiexec_run 180 "removing silently" remove.log /x 'C:\quillet.msi' /qn
status=$?
[ "$status" -eq 0 ] && ok "the silent removal exited with 0" || fail "the silent removal exited with $status"
expect_removed
for f in qrunner.exe qremove.dll; do
  [ -e "$instdir_unix/$f" ] && fail "$f is still in $instdir" || ok "$f is gone"
done
expect_log remove.log "QuilletUninstInitialize: UninstInitialize returned 0" "QuilletScheduleRemoval: done"
[ "$(LC_ALL=C grep -acxF 'QuilletUninstUnInitialize: UninstUnInitialize returned 0' "$work/remove.log")" -eq 2 ] &&
  ok "remove.log: UninstUnInitialize ran twice (as the user and as the system) and returned 0" ||
  fail "remove.log does not show UninstUnInitialize run twice"
LC_ALL=C grep -aq ': failed: ' "$work/remove.log" && fail "an action failed: $(LC_ALL=C grep -a ': failed: ' "$work/remove.log")" ||
  ok "no removal action logged a failure"

# ---- a folder on drive Q:, where every short path GetName writes begins with "Q"
mkdir -p "$work/q-drive"
ln -sfn "$work/q-drive" "$prefix/dosdevices/q:"
# The name begins with "#", which the Registry table would take for a number;
# the folder's braces are the Installer's formatting, which the log must show as they are;
# the extension value's name holds a tab, the separator of the deferred action's data.
msiexec_run 180 "installing silently into Q:" install-q.log /i 'C:\quillet.msi' /qn "QUILLET_NAME=#1 Ada" \
  'INSTALLDIR=Q:\Quillet {{Example}}\' $'QUILLET_EXCHANGE_VALUE=Quillet\tGuard'
status=$?
[ "$status" -eq 0 ] && ok "the installation into Q:\\Quillet {{Example}} exited with 0" ||
  fail "the installation into Q:\\Quillet {{Example}} exited with $status: $(LC_ALL=C grep -a ': failed: ' "$work/install-q.log")"
expect_log_match install-q.log '^QuilletGetName: quill\.ini \[QUILL\] DIR=Q:\\[^ ]+\\QLMCRTMP\\$' "DIR on drive Q:"
expect_log install-q.log "QuilletGetName: done" $'QuilletEnumExchangeExt: EnumExchangeExt("Quillet\tGuard") returned 1' \
  'QuilletIsStringEnglish: IsStringEnglish("Q:\Quillet {{Example}}\") returned 1; QUILLET_FOLDER_ENGLISH = 1'
state "$work/installed-q.txt"
expect_key "$work/installed-q.txt" 'HKCU\Software\Tarvolin\quill95\2.0\General' "  value \"User\" REG_SZ $(sz_hex '#1 Ada')"
msiexec_run 180 "repairing silently on Q:" repair-q.log /i 'C:\quillet.msi' /qn REINSTALL=ALL REINSTALLMODE=omus
state "$work/repaired-q.txt"
expect_key "$work/repaired-q.txt" 'HKCU\Software\Tarvolin\quill95\2.0\General' "  value \"User\" REG_SZ $(sz_hex '#1 Ada')"
msiexec_run 180 "removing silently from Q:" remove-q.log /x 'C:\quillet.msi' /qn
status=$?
[ "$status" -eq 0 ] && ok "the removal from Q:\\Quillet {{Example}} exited with 0" || fail "the removal from Q: exited with $status"
finish
