#!/usr/bin/env bash
# check-rollback.sh BIN QRUNNER TOOLS FIXTURES WORK: the example built with
# force-failure.wxi, in a Wine prefix of its own. For each deferred step an
# installation (or removal) forced to fail right after it, and two steps whose
# export fails, must end with 1603, roll back, name the cause in the log and
# leave the machine byte for byte as the report before it: the product's
# registry keys and the extension key (machine_state), quill.ini, extend.dat
# and the installation folder.
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
source "$root/tests/installer/example-test.sh"
source "$root/kits/msi/tests/msi-lib.sh"
msi_example_start --failing "$@" || finish
seed_large_values

# expect_rolled_back WHAT LOG CAUSE-REGEX ARGS...: msiexec ARGS ends with 1603,
# its log has a line matching CAUSE-REGEX and the rollback's lines, and the
# report after it is the report before it.
expect_rolled_back() {
  local what=$1 log=$2 cause=$3 status
  shift 3
  report "$work/before-$log.txt"
  msiexec_run 180 "$what" "$log" "$@"
  status=$?
  [ "$status" -eq 67 ] && ok "$what: exit code 1603 (67 to the shell)" || fail "$what: exit code $status, not 1603 (67)"
  expect_log_match "$log" "$cause" "the cause"
  expect_log_match "$log" '^QuilletRollback: start$' "a rollback action ran"
  LC_ALL=C grep -aq '^QuilletRollback: failed' "$work/$log" &&
    fail "$what: a rollback action failed: $(LC_ALL=C grep -a '^QuilletRollback: failed' "$work/$log")"
  report "$work/after-$log.txt"
  # lost_key and lost_value: a value no value function can name, which no
  # rollback can write again; the report before is compared without it.
  if [ -n "${lost_key:-}" ]; then
    KEY="key $lost_key present" VALUE="  value \"$lost_value\" " awk '
      index($0, "key ") == 1 { inside = $0 == ENVIRON["KEY"] }
      !(inside && index($0, ENVIRON["VALUE"]) == 1)' "$work/before-$log.txt" >"$work/before-$log.kept"
    mv "$work/before-$log.kept" "$work/before-$log.txt"
  fi
  if diff -u "$work/before-$log.txt" "$work/after-$log.txt"; then
    ok "$what: the registry keys, quill.ini, extend.dat and the folder are byte for byte as before"
  else
    fail "$what: the machine is not as before (- before, + after)"
  fi
}

# quill.ini absent: the rollback of GetName deletes the file it made.
rm -f "$drive/windows/quill.ini"
expect_rolled_back "an installation failing after GetName, quill.ini absent before" fail-getname.log \
  '^QuilletTestFailHere: the test fails the installation here$' \
  /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_FAIL_AFTER=GetName
expect_log fail-getname.log "QuilletScheduleGetName: recorded quill.ini for the rollback (absent)" \
  "QuilletRollback: deleted C:\\windows\\quill.ini again (it was absent)"

# quill.ini with a section of another program and DIR alone in [QUILL].
printf '[Other]\r\nKeep=this line\r\n[QUILL]\r\nDIR=C:\\OLD\\QLMCRTMP\\\r\nUSER=Ada\r\n' >"$drive/windows/quill.ini"
expect_rolled_back "an installation failing after GetName, quill.ini there before" fail-getname2.log \
  '^QuilletTestFailHere: the test fails the installation here$' \
  /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_FAIL_AFTER=GetName
expect_log fail-getname2.log "QuilletRollback: wrote C:\\windows\\quill.ini back byte for byte ($(stat -c %s "$drive/windows/quill.ini") bytes)"

# quill.ini in another program's own form (LF lines, a blank line, spaces
# around "="), which the profile functions rewrite: it comes back byte for byte
# from a failure after GetName and from one at the end of the installation.
printf '[Other]\nKey = spaced value\n\n; a comment\n[QUILL]\nDIR = C:\\OLD\\QLMCRTMP\\\n' >"$drive/windows/quill.ini"
for at in GetName end; do
  expect_rolled_back "an installation failing after $at, quill.ini in LF lines with spaces" fail-lf-$at.log \
    '^QuilletTestFailHere: the test fails the installation here$' \
    /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_FAIL_AFTER=$at
  expect_log fail-lf-$at.log "QuilletRollback: wrote C:\\windows\\quill.ini back byte for byte ($(stat -c %s "$drive/windows/quill.ini") bytes)"
done

# quill.ini in the other forms the profile functions read and write: UTF-16LE
# with its byte-order mark (Wine keeps such a file UTF-16) and UTF-8 with one,
# [QUILL] first. GetName's keys are written through the profile functions as
# well, so its own write must not be taken for another program's: each comes
# back byte for byte, its former [QUILL] keys with it.
ini_lines='[QUILL]\r\nDIR=C:\\OLD\\QLMCRTMP\\\r\nPROC=C:\\OLD\\qrunner.exe\r\n[Other]\r\nKeep=this line\r\n'
for form in utf16 utf8bom; do
  case $form in
  utf16) { printf '\xff\xfe'; printf '%b' "$ini_lines" | iconv -f UTF-8 -t UTF-16LE; } >"$drive/windows/quill.ini" ;;
  utf8bom) { printf '\xef\xbb\xbf'; printf '%b' "$ini_lines"; } >"$drive/windows/quill.ini" ;;
  esac
  expect_rolled_back "an installation failing at its end, quill.ini in $form" fail-$form.log \
    '^QuilletTestFailHere: the test fails the installation here$' \
    /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_FAIL_AFTER=end
  expect_log "fail-$form.log" "QuilletRollback: wrote C:\\windows\\quill.ini back byte for byte ($(stat -c %s "$drive/windows/quill.ini") bytes)"
done

# Another program writes quill.ini between GetName and the failure after it:
# a comment and a line without "=" (which the profile functions pass over),
# or a section of its own with a DIR, spaced as they do not write it. The
# rollback puts back [QUILL] DIR and deletes PROC and MACRO, through the
# profile functions, and keeps the other program's lines (a line they rewrite
# may lose the blanks around "=": Wine rewrites the whole file).
# touched_after ADDED LINES...: the installation with QUILLET_TEST_TOUCH_INI_AFTER=ADDED.
touched_after() {
  local added=$1 status line kept
  shift
  printf '[Other]\r\nKeep=this line\r\n[QUILL]\r\nDIR=C:\\OLD\\QLMCRTMP\\\r\nUSER=Ada\r\n' >"$drive/windows/quill.ini"
  msiexec_run 180 "an installation whose quill.ini another program writes after GetName ($added)" "touched-$added.log" \
    /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_FAIL_AFTER=GetName "QUILLET_TEST_TOUCH_INI_AFTER=$added"
  status=$?
  [ "$status" -eq 67 ] && ok "quill.ini written after GetName ($added): exit code 1603 (67 to the shell)" ||
    fail "quill.ini written after GetName ($added): exit code $status, not 1603 (67)"
  expect_log "touched-$added.log" "QuilletTestTouchIniAfter: another program wrote quill.ini after GetName" \
    "QuilletTestFailHere: the test fails the installation here" \
    "QuilletRollback: another program changed quill.ini since the record: only [QUILL] DIR, PROC and MACRO are put back, the rest stays as it is now"
  kept=$(tr -d '\r' <"$drive/windows/quill.ini")
  for line in "$@" 'Keep=this line' 'USER=Ada' 'DIR=C:\\OLD\\QLMCRTMP\\'; do
    grep -qxE -- "$line" <<<"$kept" && ok "quill.ini written after GetName ($added): the rollback kept '$line'" ||
      fail "quill.ini written after GetName ($added): '$line' is gone: $(tr '\n' ' ' <<<"$kept")"
  done
  grep -q '^\(PROC\|MACRO\)=' <<<"$kept" && fail "quill.ini written after GetName ($added): GetName's PROC or MACRO stayed" ||
    ok "quill.ini written after GetName ($added): GetName's PROC and MACRO deleted again"
}
touched_after comment '; a comment of another program' 'A line without an equals sign'
touched_after elsewhere '\[Elsewhere\]' "DIR *= *another program's"

# The same over a quill.ini that already holds GetName's keys as it writes
# them (taken from the log of the first failure after GetName above): nothing
# is to be put back, so the rollback writes nothing, and the file is the
# recorded one with the other program's lines added, byte for byte (a keys
# rewrite would have the profile functions rewrite the whole file in their
# form, "DIR = ..." among it).
getname_value() {
  LC_ALL=C grep -a "^QuilletGetName: quill.ini \[QUILL\] $1=" "$work/fail-getname2.log" | head -n 1 | cut -d= -f2- | tr -d '\r'
}
printf '[QUILL]\r\nDIR=%s\r\nPROC=%s\r\nMACRO=%s\r\n' "$(getname_value DIR)" "$(getname_value PROC)" \
  "$(getname_value MACRO)" >"$drive/windows/quill.ini"
cp "$drive/windows/quill.ini" "$work/as-getname-writes.ini"
msiexec_run 180 "an installation whose quill.ini another program writes after GetName, the keys as GetName writes them" \
  touched-same.log /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_FAIL_AFTER=GetName \
  QUILLET_TEST_TOUCH_INI_AFTER=elsewhere
status=$?
[ "$status" -eq 67 ] && ok "quill.ini as GetName writes it, written after GetName: exit code 1603 (67 to the shell)" ||
  fail "quill.ini as GetName writes it, written after GetName: exit code $status, not 1603 (67)"
expect_log touched-same.log "QuilletTestTouchIniAfter: another program wrote quill.ini after GetName"
printf "[Elsewhere]\r\nDIR = another program's\r\n" >>"$work/as-getname-writes.ini"
cmp "$work/as-getname-writes.ini" "$drive/windows/quill.ini" &&
  ok "quill.ini as GetName writes it: the rollback wrote nothing, the other program's lines byte for byte" ||
  fail "quill.ini as GetName writes it: not the recorded file with the other program's lines"
LC_ALL=C grep -aq '^QuilletRollback: quill.ini \[QUILL\]' "$work/touched-same.log" &&
  fail "the rollback rewrote keys that were as they were: $(LC_ALL=C grep -a '^QuilletRollback: quill.ini \[QUILL\]' "$work/touched-same.log")" ||
  ok "the rollback wrote no key that was as it was"

# 8,000 sections ahead of [QUILL] (over 32 KB of section names): the record
# holds the whole file, and DIR comes back.
awk 'BEGIN { for (i = 0; i < 8000; ++i) printf "[S%d]\r\nk=v\r\n", i; printf "[QUILL]\r\nDIR=C:\\OLD\\QLMCRTMP\\\r\n" }' \
  >"$drive/windows/quill.ini"
expect_rolled_back "an installation failing at its end, [QUILL] after 8,000 sections" fail-sections.log \
  '^QuilletTestFailHere: the test fails the installation here$' \
  /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_FAIL_AFTER=end
expect_log fail-sections.log "QuilletRollback: wrote C:\\windows\\quill.ini back byte for byte ($(stat -c %s "$drive/windows/quill.ini") bytes)"
printf '[Other]\r\nKeep=this line\r\n[QUILL]\r\nDIR=C:\\OLD\\QLMCRTMP\\\r\nUSER=Ada\r\n' >"$drive/windows/quill.ini"

# Another program holds quill.ini with no sharing while the record is taken:
# the installation fails there, before anything changes, naming the cause.
rm -f "$drive/held.flag"
limited 150 "exchange_fixture.exe holding quill.ini" "${wine_run[@]}" "$fixtures/exchange_fixture.exe" hold \
  'C:\windows\quill.ini' 'C:\held.flag' 2>>"$wine_err" &
holder=$!
for ((i = 0; i < 600; ++i)); do [ -e "$drive/held.flag" ] && break; sleep 0.1; done
if [ -e "$drive/held.flag" ]; then
  report "$work/before-held.txt"
  msiexec_run 180 "installing over a quill.ini held without sharing" held.log /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name"
  status=$?
  [ "$status" -eq 67 ] && ok "quill.ini held without sharing: exit code 1603 (67 to the shell)" ||
    fail "quill.ini held without sharing: exit code $status, not 1603 (67)"
  expect_log held.log \
    "QuilletScheduleGetName: failed: C:\\windows\\quill.ini cannot be read whole (error 32): its state before the step cannot be recorded"
  LC_ALL=C grep -aq '^QuilletGetName: start$' "$work/held.log" && fail "GetName ran although quill.ini could not be recorded" ||
    ok "GetName did not run: quill.ini could not be recorded"
  rm -f "$drive/held.flag"
  wait "$holder" || fail "exchange_fixture hold exited with $?"
  report "$work/after-held.txt"
  diff -u "$work/before-held.txt" "$work/after-held.txt" && ok "quill.ini held without sharing: the machine is byte for byte as before" ||
    fail "quill.ini held without sharing: the machine is not as before (- before, + after)"
else
  fail "exchange_fixture did not hold quill.ini within 60 s (no C:\\held.flag)"
  kill "$holder" 2>/dev/null
fi

# Another program writes quill.ini between the record and GetName: GetName is
# not called (the record would be stale), and the rollback leaves that
# program's write as it is, quill.ini not rewritten.
report "$work/before-touched.txt"
msiexec_run 180 "an installation whose quill.ini another program writes before GetName" touched.log \
  /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_TOUCH_INI=1
status=$?
[ "$status" -eq 67 ] && ok "quill.ini written before GetName: exit code 1603 (67 to the shell)" ||
  fail "quill.ini written before GetName: exit code $status, not 1603 (67)"
expect_log touched.log "QuilletTestTouchIni: another program wrote quill.ini" \
  "QuilletRollback: another program changed quill.ini since the record: only [QUILL] DIR, PROC and MACRO are put back, the rest stays as it is now"
expect_log_match touched.log '^QuilletGetName: failed: quill\.ini changed since it was recorded for the rollback \(recorded [0-9]+-[0-9a-f]{16}, now [0-9]+-[0-9a-f]{16}\): another program wrote it during the installation; GetName not called$' \
  "GetName refused a quill.ini changed since its record"
report "$work/after-touched.txt"
printf '[Touched]\r\nBy=another program\r\n' >"$work/touched.bytes"
expected_ini="$(grep '^file quill.ini ' "$work/before-touched.txt")$(od -An -v -tx1 "$work/touched.bytes" | tr -d ' \n')"
if diff -u <(grep -v '^file quill.ini ' "$work/before-touched.txt") <(grep -v '^file quill.ini ' "$work/after-touched.txt") &&
   [ "$(grep '^file quill.ini ' "$work/after-touched.txt")" = "$expected_ini" ]; then
  ok "quill.ini written before GetName: the machine as before, quill.ini with the other program's lines added and nothing else"
else
  fail "quill.ini written before GetName: the machine is not as before with the other program's lines"
fi
printf '[Other]\r\nKeep=this line\r\n[QUILL]\r\nDIR=C:\\OLD\\QLMCRTMP\\\r\nUSER=Ada\r\n' >"$drive/windows/quill.ini"

# Another program deletes qrunner.exe between InstallFiles and GetName: the
# step refuses without calling GetName (it would write an empty PROC), and
# quill.ini is as it was.
expect_rolled_back "an installation whose qrunner.exe is gone before GetName" deleted-program.log \
  '^QuilletGetName: failed: ".*\\qrunner\.exe" is not there \(is qrunner\.exe installed into INSTALLDIR\?\): GetName would write empty paths into quill\.ini; not called$' \
  /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_DELETE_PROGRAM=1
expect_log deleted-program.log "QuilletTestDeleteProgram: another program deleted qrunner.exe"
LC_ALL=C grep -aq '^QuilletGetName: GetName(' "$work/deleted-program.log" && fail "GetName ran over a folder without qrunner.exe" ||
  ok "GetName did not run over a folder without qrunner.exe"

# The product's own values already on the machine (an earlier installation's
# QuilletGuard, another program's .qx, the user's name): the Registry table
# overwrites them, and a failure after any later step puts them back. Wine's
# undo of WriteRegistryValues deletes what the table wrote; the kit's rows
# before it (QuilletRegistryRollback, QuilletRegistryUserRollback) run after it.
reg_run() {
  limited 60 "reg.exe to $1" "${wine_run[@]}" reg "${@:2}" /f >/dev/null 2>>"$wine_err" || fail "reg ${*:2} exited with $?"
}
reg_run "seed QuilletGuard" add "$exchange_key" /v QuilletGuard /t REG_SZ /d '4.0;C:\Earlier\qguard.dll;1;00000100000000'
reg_run "seed .qx" add 'HKCR\.qx' /ve /t REG_SZ /d Other.Program
reg_run "seed the user's name" add 'HKCU\Software\Tarvolin\quill95\2.0\General' /v User /t REG_SZ /d 'Earlier User'
for at in GetName WriteRegistryValues EnumExchangeExt end; do
  expect_rolled_back "an installation failing after $at over the product's own values" fail-own-$at.log \
    '^QuilletTestFailHere: the test fails the installation here$' \
    /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_FAIL_AFTER=$at
done
expect_log fail-own-end.log \
  "QuilletRollback: value \"QuilletGuard\" of HKLM\\Software\\Microsoft\\Exchange\\Client\\Extensions written back (86 bytes)" \
  "QuilletRollback: value \"User\" of HKCU\\Software\\Tarvolin\\quill95\\2.0\\General written back (26 bytes)"
# QUILLET_EXCHANGE_VALUE is a property a user may pass: naming another value,
# the Registry table still overwrites QuilletGuard, which comes back all the
# same.
expect_rolled_back "an installation failing after WriteRegistryValues, QUILLET_EXCHANGE_VALUE=Zeta" fail-own-zeta.log \
  '^QuilletTestFailHere: the test fails the installation here$' \
  /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_FAIL_AFTER=WriteRegistryValues QUILLET_EXCHANGE_VALUE=Zeta
expect_log fail-own-zeta.log \
  "QuilletRollback: value \"QuilletGuard\" of HKLM\\Software\\Microsoft\\Exchange\\Client\\Extensions written back (86 bytes)"
reg_run "take QuilletGuard away" delete "$exchange_key" /v QuilletGuard
reg_run "take .qx away" delete 'HKCR\.qx'
reg_run "take the user's keys away" delete 'HKCU\Software\Tarvolin'

# A text stored without its terminator: written back with its 8 bytes, not 10.
limited 60 "exchange_fixture.exe to add Unterminated" "${wine_run[@]}" "$fixtures/exchange_fixture.exe" unterminated \
  2>>"$wine_err" || fail "exchange_fixture unterminated exited with $?"
# Wine's registry trace shows the order of the rollback's calls, which Wine's
# listing of the key (sorted by name) hides.
WINEDEBUG=-all,trace+reg msiexec_stderr=$work/fail-exchange.trace \
  expect_rolled_back "an installation failing after EnumExchangeExt" fail-exchange.log \
  '^QuilletTestFailHere: the test fails the installation here$' \
  /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_FAIL_AFTER=EnumExchangeExt
# The rollback's calls in the extension key (the thread that last wrote the
# first value it logs), as "delete NAME" and "set NAME": each value deleted and
# written straight back, one at a time, in the order of the record, so that on
# Windows the key ends in its former order. ASCII names only are compared with
# the log (the trace escapes the others).
first=$(LC_ALL=C grep -a -m1 -o '^QuilletRollback: value "[^"]*" of HKLM\\Software\\Microsoft\\Exchange\\Client\\Extensions written back in its place' \
  "$work/fail-exchange.log" | sed 's/^QuilletRollback: value "\(.*\)" of .*/\1/')
FIRST="L\"$first\"" awk '/:trace:reg:Nt(Delete|Set)ValueKey \(/ {
    thread = substr($0, 1, index($0, ":") - 1)
    op = ($0 ~ /NtDeleteValueKey/) ? "delete" : "set"
    s = $0; sub(/^[^(]*\(/, "", s)
    handle = s; sub(/,.*/, "", handle)
    name = s; sub(/^[^,]*,/, "", name)
    if (op == "delete") sub(/\)$/, "", name); else sub(/,[0-9]+,(0x[0-9a-f]+|\(nil\)),[0-9]+\)$/, "", name)
    ops[++n] = thread " " handle " " op " " name
    if (op == "set" && name == ENVIRON["FIRST"]) { last = thread; key = handle }
  }
  END { for (i = 1; i <= n; ++i) { split(ops[i], f, " "); if (f[1] == last && f[2] == key) print substr(ops[i], length(f[1]) + length(f[2]) + 3) } }' \
  "$work/fail-exchange.trace" >"$work/rollback-calls.txt"
if awk 'NR % 2 == 1 { if ($1 != "delete") bad = 1; deleted = substr($0, 8) }
        NR % 2 == 0 { if ($1 != "set" || substr($0, 5) != deleted) bad = 1; if (seen[deleted]++) bad = 1 }
        END { exit bad || NR != 30 }' "$work/rollback-calls.txt"; then
  ok "the rollback deleted each of the 15 values and wrote it straight back, one at a time"
else
  head -30 "$work/rollback-calls.txt"
  fail "Wine's trace does not show the rollback deleting each of the 15 values and writing it straight back"
fi
LC_ALL=C grep -a -o '^QuilletRollback: value "[ -~]*" of HKLM\\Software\\Microsoft\\Exchange\\Client\\Extensions written back in its place' \
  "$work/fail-exchange.log" | sed 's/^QuilletRollback: value "\(.*\)" of .*/L"\1"/' | grep -v '[?\\]' >"$work/record-order.txt"
awk '$1 == "set" { print substr($0, 5) }' "$work/rollback-calls.txt" | grep -xFf "$work/record-order.txt" >"$work/set-order.txt"
if [ "$(wc -l <"$work/record-order.txt")" -ge 5 ] && diff -u "$work/record-order.txt" "$work/set-order.txt"; then
  ok "the rollback wrote the values back in the record's order ($(wc -l <"$work/record-order.txt") ASCII names compared)"
else
  fail "the rollback's writes are not in the record's order (- record, + calls)"
fi
expect_log fail-exchange.log "QuilletEnumExchangeExt: EnumExchangeExt(\"QuilletGuard\") returned 1"
moved=$(LC_ALL=C grep -ac '^QuilletRollback: value ".*" of HKLM\\Software\\Microsoft\\Exchange\\Client\\Extensions written back in its place' "$work/fail-exchange.log")
[ "$moved" -eq 15 ] && ok "the rollback wrote the 15 values back in their former order" ||
  fail "the rollback wrote $moved values back in order, not 15"
expect_log fail-exchange.log \
  "QuilletRollback: value \"Unterminated\" of HKLM\\Software\\Microsoft\\Exchange\\Client\\Extensions written back in its place (8 bytes)"

# A 10 MB value: the EnumExchangeExt step's record holds each value's name,
# type, size and digest, and the rollback reads the data from the key, so
# neither the record nor the log grows with the value (each held 20 MB of
# hexadecimal digits when the record carried the data).
limited 60 "exchange_fixture.exe to add Huge" "${wine_run[@]}" "$fixtures/exchange_fixture.exe" huge \
  2>>"$wine_err" || fail "exchange_fixture huge exited with $?"
expect_rolled_back "an installation failing after EnumExchangeExt over a 10 MB value" fail-huge.log \
  '^QuilletTestFailHere: the test fails the installation here$' \
  /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_FAIL_AFTER=EnumExchangeExt
expect_log fail-huge.log \
  "QuilletRollback: value \"Huge\" of HKLM\\Software\\Microsoft\\Exchange\\Client\\Extensions written back in its place (10485760 bytes)"
record=$(LC_ALL=C grep -a -o '^QuilletScheduleEnumExchangeExt: recorded the extension key for the rollback ([0-9]* characters)' \
  "$work/fail-huge.log" | grep -o '[0-9][0-9]*')
if [ -n "$record" ] && [ "$record" -lt 65536 ]; then
  ok "the extension key's record with a 10 MB value in it: $record characters"
else
  fail "the extension key's record with a 10 MB value in it: ${record:-no line} characters, not under 65,536"
fi
log_size=$(stat -c %s "$work/fail-huge.log")
[ "$log_size" -lt 1048576 ] && ok "the verbose log of the installation over a 10 MB value: $log_size bytes" ||
  fail "the verbose log of the installation over a 10 MB value is $log_size bytes, not under 1 MB"
limited 60 "exchange_fixture.exe to delete Huge" "${wine_run[@]}" "$fixtures/exchange_fixture.exe" drop-huge \
  2>>"$wine_err" || fail "exchange_fixture drop-huge exited with $?"

# Another program writes "Internet Mail" (new data of the same type and size,
# so that only the digest tells) and deletes "Empty" between the extension
# key's record and the rollback (QuilletTestChangeValues, after EnumExchangeExt).
# The rollback keeps the newer data and writes the value back in its place; the
# deleted value cannot come back from a digest: logged, the rollback failed,
# the other values put back all the same.
changed=$work/changed-values.txt
report "$work/before-changed.txt"
msiexec_run 180 "an installation failing after EnumExchangeExt while another program changes the key" changed.log \
  /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_FAIL_AFTER=EnumExchangeExt QUILLET_TEST_CHANGE_VALUES=1
status=$?
[ "$status" -eq 67 ] && ok "an installation failing after another program changed the extension key: exit code 1603 (67 to the shell)" ||
  fail "an installation failing after another program changed the extension key: exit code $status, not 1603 (67)"
expect_log changed.log \
  "QuilletTestChangeValues: another program wrote Internet Mail and deleted Empty" \
  "QuilletRollback: value \"Internet Mail\" of HKLM\\Software\\Microsoft\\Exchange\\Client\\Extensions changed since the record (another program wrote it): kept with its data as it is now" \
  "QuilletRollback: value \"Internet Mail\" of HKLM\\Software\\Microsoft\\Exchange\\Client\\Extensions written back in its place (66 bytes)" \
  "QuilletRollback: value \"Empty\" of HKLM\\Software\\Microsoft\\Exchange\\Client\\Extensions is missing: it cannot be written back (the record holds its digest, not its data)" \
  "QuilletRollback: failed: not everything of the record could be put back (see the lines above)"
moved=$(LC_ALL=C grep -ac '^QuilletRollback: value ".*" of HKLM\\Software\\Microsoft\\Exchange\\Client\\Extensions written back in its place' "$work/changed.log")
[ "$moved" -eq 14 ] && ok "the rollback wrote the 14 values still there back in their former order" ||
  fail "the rollback wrote $moved values back in order, not the 14 still there"
report "$work/after-changed.txt"
new_data=$(printf '4.0;changed by another program;1' | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n')0000
NEW="$new_data" awk 'index($0, "  value \"Internet Mail\" REG_SZ ") == 1 { $0 = "  value \"Internet Mail\" REG_SZ " ENVIRON["NEW"] }
  index($0, "  value \"Empty\" ") != 1' "$work/before-changed.txt" >"$changed"
if ! cmp -s "$work/before-changed.txt" "$changed" && diff -u "$changed" "$work/after-changed.txt"; then
  ok "another program's change kept: the machine as before but for Internet Mail's new data and Empty deleted"
else
  fail "after another program's change the machine is not as before with Internet Mail's new data and Empty deleted (- expected, + after)"
fi
limited 60 "machine_state.exe to seed Internet Mail and Empty again" "${wine_run[@]}" "$tools/machine_state.exe" seed \
  2>>"$wine_err" || fail "machine_state seed exited with $?"
expect_seeded 15 "the extension key holds its 15 values again"

# quill.ini cannot be written: GetName is not called (its box would wait).
chmod a-w "$drive/windows/quill.ini"
expect_rolled_back "an installation whose quill.ini is read-only" readonly.log \
  '^QuilletGetName: failed: C:\\windows\\quill\.ini is read-only: GetName would show its box "Error in QUILL\.INI", which nobody can answer in a deferred action; not called$' \
  /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name"
grep -q '^QuilletGetName: GetName(' "$work/readonly.log" && fail "GetName was called with quill.ini read-only" ||
  ok "GetName was not called with quill.ini read-only"
chmod u+w "$drive/windows/quill.ini"

# A value whose name holds a NUL: EnumExchangeExt refuses the key, returns 0.
limited 60 "exchange_fixture.exe to add Hid\\0den" "${wine_run[@]}" "$fixtures/exchange_fixture.exe" nul-name \
  2>>"$wine_err" || fail "exchange_fixture nul-name exited with $?"
expect_rolled_back "an installation over a value the key refuses (a NUL in its name)" nul-name.log \
  '^QuilletEnumExchangeExt: failed: EnumExchangeExt returned 0: the extension key was not put in order' \
  /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name"
expect_log nul-name.log \
  "QuilletScheduleEnumExchangeExt: a value of HKLM\\Software\\Microsoft\\Exchange\\Client\\Extensions has a NUL in its name: the rollback will write the other values back without reordering them"
limited 60 "exchange_fixture.exe to delete Hid\\0den" "${wine_run[@]}" "$fixtures/exchange_fixture.exe" drop-nul-name \
  2>>"$wine_err" || fail "exchange_fixture drop-nul-name exited with $?"

# The removal: installed, the product's data file made and a setting of the
# user's own added, then a removal failing after the hooks.
msiexec_run 180 "installing silently" install.log /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name"
status=$?
[ "$status" -eq 0 ] && ok "the installation before the removal exited with 0" || fail "the installation exited with $status"
printf 'Quillet extension data\r\n\x00\xff' >"$drive/windows/extend.dat"
limited 60 "reg.exe to add a setting of the user's" "${wine_run[@]}" reg add 'HKCU\Software\Tarvolin\quill95\2.0\General' \
  /v Recent /t REG_BINARY /d 00ff5c41 /f >/dev/null 2>>"$wine_err" || fail "reg add exited with $?"
# A removal failing after each of its steps before RemoveFiles.
for at in UninstInitialize UninstUnInitializeUser RemoveRegistryValues; do
  expect_rolled_back "a removal failing after $at" fail-removal-$at.log \
    '^QuilletTestFailHere: the test fails the installation here$' \
    /x 'C:\quillet.msi' /qn QUILLET_TEST_FAIL_AFTER=$at
  # Wine no longer counts the product installed after a removal rolled back.
  msiexec_run 180 "installing silently again" install-$at.log /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name"
  status=$?
  [ "$status" -eq 0 ] && ok "installed again after the removal failing after $at" || fail "the installation exited with $status"
done
expect_rolled_back "a removal failing after the removal hooks" fail-removal.log \
  '^QuilletTestFailHere: the test fails the installation here$' \
  /x 'C:\quillet.msi' /qn QUILLET_TEST_FAIL_AFTER=removal
expect_log fail-removal.log "QuilletUninstUnInitialize: UninstUnInitialize returned 0" \
  "QuilletRollback: wrote C:\\windows\\extend.dat again (26 bytes)" \
  "QuilletUninstUnInitialize: nothing of the footprint is left" \
  "QuilletRollback: value \"Recent\" of HKCU\\Software\\Tarvolin\\quill95\\2.0\\General written back (4 bytes)"
# Wine's msiexec writes the registry values of its own Registry table back
# before the custom rollback actions run, so under Wine the keys are there
# again when they run; the user's own value "Recent" only the record brings back.

# The same with a value whose name holds a NUL in the extension key and in the
# user's key: every other value of both still comes back, QuilletGuard with the
# data it has now (changed since the installation: Windows' rollback of
# RemoveRegistryValues, which has not run, brings nothing back, and Wine's
# would bring the installed data). Wine's msiexec no longer counts the product
# installed after a removal rolled back: it is installed again first.
msiexec_run 180 "installing silently again" install2.log /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name"
status=$?
[ "$status" -eq 0 ] && ok "the installation before the second removal exited with 0" || fail "the installation exited with $status"
for target in nul-name user-nul-name; do
  limited 60 "exchange_fixture.exe to add Hid\\0den ($target)" "${wine_run[@]}" "$fixtures/exchange_fixture.exe" "$target" \
    2>>"$wine_err" || fail "exchange_fixture $target exited with $?"
done
limited 60 "reg.exe to change QuilletGuard" "${wine_run[@]}" reg add 'HKLM\Software\Microsoft\Exchange\Client\Extensions' \
  /v QuilletGuard /t REG_SZ /d '4.0;C:\Changed\qguard.dll;1;00000100000001' /f >/dev/null 2>>"$wine_err" ||
  fail "reg add QuilletGuard exited with $?"
lost_key='HKCU\Software\Tarvolin\quill95\2.0\General' lost_value='Hid\u0000den' \
  expect_rolled_back "a removal failing after the removal hooks, a NUL in a value's name" fail-removal-nul.log \
  '^QuilletTestFailHere: the test fails the installation here$' \
  /x 'C:\quillet.msi' /qn QUILLET_TEST_FAIL_AFTER=removal
expect_log fail-removal-nul.log \
  "QuilletRollback: value \"Recent\" of HKCU\\Software\\Tarvolin\\quill95\\2.0\\General written back (4 bytes)" \
  "QuilletRollback: value \"QuilletGuard\" of HKLM\\Software\\Microsoft\\Exchange\\Client\\Extensions written back (86 bytes)"

# Wine's, not Windows': a removal failing after RemoveFiles rolls nothing back.
# Wine's rollback begins with its undo of RemoveFiles, which fails (it kept no
# copy of the files it deleted) and ends the rollback before any other row:
# the files, the Registry table's values and the kit's records stay removed,
# whatever the kit's rows' numbers. Windows' rollback script restores them all.
lost_key='' lost_value=''
for target in drop-nul-name; do
  limited 60 "exchange_fixture.exe to delete Hid\\0den ($target)" "${wine_run[@]}" "$fixtures/exchange_fixture.exe" "$target" \
    2>>"$wine_err" || fail "exchange_fixture $target exited with $?"
done
msiexec_run 180 "installing silently again" install3.log /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name"
status=$?
[ "$status" -eq 0 ] && ok "the installation before the removal failing after RemoveFiles exited with 0" ||
  fail "the installation exited with $status"
# A repair runs GetName again; one failing after it and one failing at its end
# (quill.ini without [QUILL], in LF lines, before them). On Windows the
# rollback puts quill.ini back byte for byte. Wine's, not Windows': Wine runs no
# rollback at all for a failed repair (no rollback row runs), so there quill.ini
# keeps the [QUILL] keys GetName wrote, in the profile functions' form; the
# registry and the folder are as before either way (a repair rewrites the
# values they had).
printf '[Other]\nKey = spaced value\n' >"$drive/windows/quill.ini"
for at in GetName end; do
  report "$work/before-repair-$at.txt"
  msiexec_run 180 "a repair failing after $at" fail-repair-$at.log /i 'C:\quillet.msi' /qn REINSTALL=ALL REINSTALLMODE=omus \
    QUILLET_TEST_FAIL_AFTER=$at
  status=$?
  [ "$status" -eq 67 ] && ok "a repair failing after $at: exit code 1603 (67 to the shell)" ||
    fail "a repair failing after $at: exit code $status, not 1603 (67)"
  expect_log fail-repair-$at.log "QuilletTestFailHere: the test fails the installation here" "QuilletGetName: done"
  report "$work/after-repair-$at.txt"
  if diff -u <(grep -v '^file quill.ini ' "$work/before-repair-$at.txt") <(grep -v '^file quill.ini ' "$work/after-repair-$at.txt"); then
    ok "a repair failing after $at: the registry keys, extend.dat and the folder are byte for byte as before"
  else
    fail "a repair failing after $at: the machine is not as before (- before, + after)"
  fi
  if LC_ALL=C grep -aqx 'QuilletRollback: start' "$work/fail-repair-$at.log"; then
    cmp -s "$work/before-repair-$at.txt" "$work/after-repair-$at.txt" && ok "a repair failing after $at: quill.ini byte for byte as before" ||
      fail "a repair failing after $at: the rollback ran and quill.ini is not as before"
  elif tr -d '\r' <"$drive/windows/quill.ini" | grep -qx 'Key=spaced value' && tr -d '\r' <"$drive/windows/quill.ini" | grep -q '^DIR='; then
    ok "under Wine (not Windows) a failed repair rolls nothing back: quill.ini keeps [Other] and the keys GetName wrote"
  else
    fail "a repair failing after $at: no rollback ran and quill.ini lost [Other]"
  fi
  printf '[Other]\nKey = spaced value\n' >"$drive/windows/quill.ini"
done
report "$work/before-removefiles.txt"
msiexec_run 180 "a removal failing after RemoveFiles" fail-removefiles.log /x 'C:\quillet.msi' /qn QUILLET_TEST_FAIL_AFTER=RemoveFiles
status=$?
[ "$status" -eq 67 ] && ok "a removal failing after RemoveFiles: exit code 1603 (67 to the shell)" ||
  fail "a removal failing after RemoveFiles: exit code $status, not 1603 (67)"
expect_log fail-removefiles.log "QuilletTestFailHere: the test fails the installation here"
report "$work/after-removefiles.txt"
if [ "$(LC_ALL=C grep -ac '^QuilletRollback: start$' "$work/fail-removefiles.log")" -eq 0 ] &&
   grep -qxF 'installed folder absent' "$work/after-removefiles.txt" && ! cmp -s "$work/before-removefiles.txt" "$work/after-removefiles.txt"; then
  ok "under Wine (not Windows) a removal failing after RemoveFiles rolls nothing back: no rollback row ran, the folder is gone"
else
  fail "a removal failing after RemoveFiles: Wine's loss is no longer as kits/msi/administering.md describes it (update the page)"
fi
finish
