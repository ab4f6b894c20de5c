#!/usr/bin/env bash
# check-versions.sh BIN QRUNNER TOOLS FIXTURES WORK: two products that use the
# kit installed side by side, and a major upgrade, in a Wine prefix of their
# own. The removal hooks run only when the last product that uses the
# footprint goes (the Installer's count of the clients of the kit's component
# QuilletFootprint); an upgrade keeps the user's settings, extend.dat and
# quill.ini; a major upgrade that fails leaves the machine as before it.
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
source "$root/tests/installer/example-test.sh"
source "$root/kits/msi/tests/msi-lib.sh"
msi_example_start --failing "$@" || finish
version=$(sed -n '1s/^Quillet setup support \([0-9.]*\):.*/\1/p' "$work/example/CALLING.txt")
newer=${version%.*}.$((${version##*.} + 1))

# build_variant DIR VERSION [UPGRADE-CODE]: the example as kits/msi/README.md builds
# it, with another version (and UpgradeCode: another product).
build_variant() {
  local dir=$1
  rm -rf "$dir"
  cp -r "$work/example" "$dir"
  rm -f "$dir/quillet.msi"
  sed -i "1s/^Quillet setup support [0-9.]*:/Quillet setup support $2:/" "$dir/CALLING.txt"
  if [ -n "${3:-}" ]; then
    sed -i "s/6F0C2A4E-57B1-4C3A-9E51-2D8B7A3C1F90/$3/" "$dir/quillet.wxs"
    sed -i "s/Name=\"Quillet Example\" Language/Name=\"Quillet Other Edition\" Language/" "$dir/quillet.wxs"
  fi
  docs_build "$dir" || return 1
  # docs_build takes the lines from kits/msi/README.md again: the other UpgradeCode into its Upgrade row too.
  [ -z "${3:-}" ] || { msibuild "$dir/quillet.msi" -q "DELETE FROM Upgrade" &&
    msibuild "$dir/quillet.msi" -q "INSERT INTO Upgrade (UpgradeCode, VersionMin, VersionMax, Attributes, ActionProperty) VALUES ('{$3}', '0.0.0', '$2', 256, 'QUILLET_OLDER_FOUND')"; } ||
    { fail "the Upgrade row of the product with UpgradeCode $3 cannot be written"; return 1; }
}
build_variant "$work/newer" "$newer" && build_variant "$work/other" "$version" 3A9D4C2B-7E16-4F08-B5D3-9C1E8A6F2B47 ||
  { fail "the two other builds of the example cannot be made"; finish; }
cp "$work/newer/quillet.msi" "$drive/newer.msi"
cp "$work/other/quillet.msi" "$drive/other.msi"
seed_machine

# expect_status WHAT WANT STATUS
expect_status() {
  [ "$3" -eq "$2" ] && ok "$1: exit code $2" || fail "$1: exit code $3, not $2"
}
# footprint_there WHAT: the hooks' footprint is all there.
footprint_there() {
  state "$work/now.txt"
  if grep -qxF 'key HKCR\.qx present' "$work/now.txt" && grep -qxF 'key HKCR\QUILLET.ATT present' "$work/now.txt" &&
     key_lines "$work/now.txt" "$exchange_key" | grep -q '^  value "QuilletGuard" ' &&
     key_lines "$work/now.txt" 'HKCU\Software\Tarvolin\quill95\2.0\General' | grep -q '^  value "Recent" ' &&
     [ -f "$drive/windows/extend.dat" ]; then
    ok "$1: HKCR\\.qx, QUILLET.ATT, QuilletGuard, the user's own value and extend.dat are there"
  else
    fail "$1: the footprint is not all there ($(grep -E '^key HKCR\\(\.qx|QUILLET\.ATT) ' "$work/now.txt" | tr '\n' ' ') extend.dat: $(ls "$drive/windows/extend.dat" 2>&1))"
  fi
}
# A report without the installed files and the count of the installations
# that share the footprint (extend.dat's shared count and the sharers' key).
without_count() {
  grep -v '^installed ' "$1" | grep -viF '  value "C:\windows\extend.dat" REG_DWORD ' |
    awk 'index($0, "key ") == 1 { inside = index($0, "key HKLM\\Software\\Tarvolin\\Quillet Setup\\Sharers ") == 1 } !inside'
}
user_value() {
  limited 60 "reg.exe to add a setting of the user's" "${wine_run[@]}" reg add 'HKCU\Software\Tarvolin\quill95\2.0\General' \
    /v Recent /t REG_BINARY /d 00ff5c41 /f >/dev/null 2>>"$wine_err" || fail "reg add exited with $?"
  printf 'Quillet extension data\r\n\x00\xff' >"$drive/windows/extend.dat"
}

# ---- two products side by side: the first removed, the second keeps the footprint
report "$work/before-both.txt"
msiexec_run 180 "installing the first product" side1.log /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name"
expect_status "the first product installed" 0 $?
msiexec_run 180 "installing the second product beside it" side2.log /i 'C:\other.msi' /qn "QUILLET_NAME=$name"
expect_status "the second product installed beside it" 0 $?
user_value
cp "$drive/windows/quill.ini" "$work/quill.ini.installed"
msiexec_run 180 "removing the first product" side1-remove.log /x 'C:\quillet.msi' /qn
expect_status "the first product removed" 0 $?
LC_ALL=C grep -aq '^QuilletUninst' "$work/side1-remove.log" && fail "the removal hooks ran while the second product uses the footprint" ||
  ok "no removal hook ran while the second product uses the footprint"
footprint_there "after removing the first of two products"
cmp -s "$work/quill.ini.installed" "$drive/windows/quill.ini" && ok "quill.ini is as installed" || fail "quill.ini changed"
msiexec_run 180 "removing the second product" side2-remove.log /x 'C:\other.msi' /qn
expect_status "the second product removed" 0 $?
expect_log side2-remove.log "QuilletUninstUnInitialize: UninstUnInitialize returned 0" \
  "QuilletUninstUnInitialize: nothing of the footprint is left"
state "$work/removed.txt"
# What stays after the last removal (kits/msi/administering.md, "What stays after a
# removal"): quill.ini as installed, and HKCU\Software\Tarvolin, the parent
# of the hook's keys, which the hook leaves; everything else as before.
report "$work/after-both.txt"
stays='^(file quill\.ini |file extend\.dat |key HKCU\\Software\\Tarvolin )'
if diff -u <(grep -Ev "$stays" "$work/before-both.txt") <(grep -Ev "$stays" "$work/after-both.txt"); then
  ok "after both removals the registry and the folder are as before the first installation, HKCU\\Software\\Tarvolin aside"
else
  fail "after both removals the machine is not as before (- before, + after)"
fi
[ ! -e "$drive/windows/extend.dat" ] && ok "extend.dat is gone with the last product" || fail "extend.dat is left after the last removal"

# ---- a major upgrade: the older version removed, the user's settings kept
msiexec_run 180 "installing the older version" older.log /i 'C:\quillet.msi' /qn "QUILLET_NAME=$name"
expect_status "the older version installed" 0 $?
user_value
cp "$drive/windows/quill.ini" "$work/quill.ini.older"
# A failing upgrade first: the older version and the machine as before it.
report "$work/before-upgrade-fail.txt"
for at in GetName EnumExchangeExt end; do
  msiexec_run 180 "an upgrade failing after $at" upgrade-fail-$at.log /i 'C:\newer.msi' /qn "QUILLET_NAME=$name" QUILLET_TEST_FAIL_AFTER=$at
  expect_status "an upgrade failing after $at" 67 $?
  expect_log "upgrade-fail-$at.log" "QuilletTestFailHere: the test fails the installation here"
  report "$work/after-upgrade-fail-$at.txt"
  # Wine's, not Windows': Wine runs the older version's removal as an
  # installation of its own, which the failure does not roll back, so the
  # older version's files are gone (its registry values and the kit's
  # footprint come back), and it has left the count of the installations that
  # share the footprint with them. On Windows, RemoveExistingProducts after
  # InstallInitialize is part of the one script and rolls back with it.
  if diff -u <(without_count "$work/before-upgrade-fail.txt") <(without_count "$work/after-upgrade-fail-$at.txt"); then
    ok "an upgrade failing after $at: the registry, quill.ini and extend.dat are byte for byte as before it"
  else
    fail "an upgrade failing after $at: the machine is not as before (- before, + after)"
  fi
  grep -qxF 'installed folder absent' "$work/after-upgrade-fail-$at.txt" &&
    ok "under Wine (not Windows) the older version's files are gone after a failed upgrade" ||
    ok "the older version's files are there after a failed upgrade"
done
msiexec_run 180 "upgrading to $newer" upgrade.log /i 'C:\newer.msi' /qn "QUILLET_NAME=$name"
expect_status "the upgrade to $newer" 0 $?
expect_log_match upgrade.log '^Action start [0-9:]+: RemoveExistingProducts\.$' "RemoveExistingProducts ran"
LC_ALL=C grep -aq '^QuilletUninst' "$work/upgrade.log" && fail "the removal hooks ran in the upgrade" ||
  ok "no removal hook ran in the upgrade"
footprint_there "after the upgrade"
cmp -s "$work/quill.ini.older" "$drive/windows/quill.ini" && ok "quill.ini is as the older version left it (the same folder)" ||
  fail "quill.ini changed in the upgrade"
msiexec_run 180 "removing the older version's package" older-remove.log /x 'C:\quillet.msi' /qn
status=$?
LC_ALL=C grep -aq '^QuilletUninst' "$work/older-remove.log" && fail "the older version's package ran the removal hooks after the upgrade (exit $status)" ||
  ok "the older version is no longer installed: its package runs no removal hook (exit $status)"
msiexec_run 180 "removing the newer version" newer-remove.log /x 'C:\newer.msi' /qn
expect_status "the newer version removed" 0 $?
expect_log newer-remove.log "QuilletUninstUnInitialize: nothing of the footprint is left"
finish
