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
expect_log fail-getname.log "QuilletRollback: quill.ini [QUILL] DIR deleted again (it was absent)" \
  "QuilletRollback: deleted C:\\windows\\quill.ini again (it was absent)"

# quill.ini with a section of another program and DIR alone in [QUILL].
printf '[Other]\r\nKeep=this line\r\n[QUILL]\r\nDIR=C:\\OLD\\QLMCRTMP\\\r\nUSER=Ada\r\n' >"$drive/windows/quill.ini"
expect_rolled_back "an installation failing after GetName, quill.ini there before" fail-getname2.log \
  '^QuilletTestFailHere: the test fails the installation here$' \
  /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_FAIL_AFTER=GetName
expect_log fail-getname2.log "QuilletRollback: quill.ini [QUILL] DIR written back as it was" \
  "QuilletRollback: quill.ini [QUILL] PROC deleted again (it was absent)"

expect_rolled_back "an installation failing after EnumExchangeExt" fail-exchange.log \
  '^QuilletTestFailHere: the test fails the installation here$' \
  /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_FAIL_AFTER=EnumExchangeExt
expect_log fail-exchange.log "QuilletEnumExchangeExt: EnumExchangeExt(\"QuilletGuard\") returned 1"
moved=$(LC_ALL=C grep -ac '^QuilletRollback: value ".*" of HKLM\\Software\\Microsoft\\Exchange\\Client\\Extensions written back in its place' "$work/fail-exchange.log")
[ "$moved" -eq 14 ] && ok "the rollback wrote the 14 values back in their former order" ||
  fail "the rollback wrote $moved values back in order, not 14"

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
finish
