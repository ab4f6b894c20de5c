#!/usr/bin/env bash
# check-tables.sh BIN QRUNNER WORK: builds the example with the lines of
# kits/msi/internals.md and reads back what wixl and msibuild wrote: the CustomAction
# and InstallExecuteSequence rows of every Quillet action hold exactly the
# entry, type, sequence and condition that kits/msi/internals.md's table gives, and the
# Binary rows hold the built DLLs byte for byte.
set -uo pipefail
bin=$1 qrunner=$2 work=$3
root=$(cd "$(dirname "$0")/../../.." && pwd)
source "$root/tests/lib/checks.sh"
source "$root/kits/msi/tests/msi-lib.sh"
finish() {
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
  echo "all checks passed"
  exit 0
}
rm -rf "$work"
mkdir -p "$work"
build_example "$work/example" "$bin" "$qrunner" || finish
msi=$work/example/quillet.msi

# Rows as "ACTION<tab>ENTRY<tab>TYPE<tab>SEQUENCE<tab>CONDITION".
awk -F'|' '/^\| Quillet/ {
    for (i = 2; i <= 6; i++) { gsub(/^ +| +$/, "", $i) }
    print $2 "\t" $3 "\t" $4 "\t" $5 "\t" $6 }' "$root/kits/msi/internals.md" | LC_ALL=C sort >"$work/documented.txt"
msiinfo export "$msi" CustomAction | tail -n +4 | tr -d '\r' | LC_ALL=C sort >"$work/actions.txt"
msiinfo export "$msi" InstallExecuteSequence | tail -n +4 | tr -d '\r' | LC_ALL=C sort >"$work/sequence.txt"
# CustomAction: Action Type Source Target [ExtendedType]; sequence: Action Condition Sequence.
LC_ALL=C join -t $'\t' "$work/actions.txt" "$work/sequence.txt" |
  awk -F'\t' '$1 ~ /^Quillet/ { print $1 "\t" $4 "\t" $2 "\t" $NF "\t" $(NF-1) }' | LC_ALL=C sort >"$work/built.txt"
# A Quillet action in one table and not the other is a fault too.
for table in actions sequence; do
  grep -c '^Quillet' "$work/$table.txt" >"$work/$table.count"
done
[ "$(cat "$work/actions.count")" -eq "$(wc -l <"$work/documented.txt")" ] &&
  [ "$(cat "$work/sequence.count")" -eq "$(wc -l <"$work/documented.txt")" ] &&
  ok "both tables hold $(wc -l <"$work/documented.txt") Quillet actions, as documented" ||
  fail "the tables hold $(cat "$work/actions.count") custom actions and $(cat "$work/sequence.count") sequence rows named Quillet*, kits/msi/internals.md $(wc -l <"$work/documented.txt")"
if [ -s "$work/documented.txt" ] && diff -u "$work/documented.txt" "$work/built.txt"; then
  ok "every Quillet action has the entry, type, sequence and condition kits/msi/internals.md gives"
else
  fail "the built tables differ from kits/msi/internals.md's table (- documented, + built)"
fi
if awk -F'\t' '$1 ~ /^Quillet/ && $3 != "QuilletActions" { bad = 1 } END { exit bad }' "$work/actions.txt"; then
  ok "every Quillet action runs from the Binary row QuilletActions"
else
  fail "a Quillet action runs from another source: $(awk -F'\t' '$1 ~ /^Quillet/ && $3 != "QuilletActions"' "$work/actions.txt")"
fi
# The deferred steps come after the files and the registry values they need,
# each rollback row just before its step, the removal hooks before
# RemoveRegistryValues and RemoveFiles (Wine's rollback of a removal ends at
# its undo of RemoveFiles), the registry's rollback
# rows before WriteRegistryValues (they run after the Installer's own undo of
# it), the older version removed inside the installation script.
sequence_of() { awk -F'\t' -v a="$1" '$1 == a { print $NF }' "$work/sequence.txt"; }
order_rows=(
  "InstallFiles QuilletGetNameRollback QuilletGetName"
  "WriteRegistryValues QuilletEnumExchangeExtRollback QuilletEnumExchangeExt"
  "ProcessComponents QuilletUninstInitialize QuilletUninstUnInitializeUserRollback QuilletUninstUnInitializeUser QuilletUninstUnInitializeRollback QuilletUninstUnInitialize RemoveRegistryValues RemoveFiles"
  "InstallFiles QuilletRegistryUserRollback QuilletRegistryRollback WriteRegistryValues"
  "FindRelatedProducts CostFinalize LaunchConditions InstallInitialize RemoveExistingProducts QuilletScheduleRemoval"
  "CostFinalize QuilletIsStringEnglish QuilletScheduleGetName LaunchConditions InstallInitialize"
)
for row in "${order_rows[@]}"; do
  previous=0
  in_order=1
  for action in $row; do
    number=$(sequence_of "$action")
    if [ -z "$number" ] || [ "$number" -le "$previous" ]; then in_order=0; fi
    previous=${number:-99999}
  done
  [ "$in_order" -eq 1 ] && ok "in this order: $row" || fail "not in this order: $row"
done
# The checks run in the UI sequence too, with the same numbers and conditions,
# before the launch conditions there.
msiinfo export "$msi" InstallUISequence | tail -n +4 | tr -d '\r' | LC_ALL=C sort >"$work/ui.txt"
awk -F'\t' '$1 ~ /^Quillet/ { print $1 "\t" $5 "\t" $4 }' "$work/documented.txt" | grep -E $'\t10[1-5]0$' |
  sed 's/\tNOT Installed OR REINSTALL\t/\tNOT Installed\t/' |
  LC_ALL=C sort >"$work/ui.expected"
grep '^Quillet' "$work/ui.txt" >"$work/ui.built"
if [ "$(wc -l <"$work/ui.expected")" -eq 5 ] && diff -u "$work/ui.expected" "$work/ui.built"; then
  ok "the InstallUISequence holds the five checks with their numbers and conditions"
else
  fail "the InstallUISequence does not hold the five checks as the execute sequence does"
fi
ui_launch=$(awk -F'\t' '$1 == "LaunchConditions" { print $NF }' "$work/ui.txt")
[ "${ui_launch:-0}" -gt 1050 ] && ok "the UI sequence evaluates the launch conditions at $ui_launch, after the checks" ||
  fail "the UI sequence evaluates the launch conditions at ${ui_launch:-no number}, before the checks"

# The version is the build's, from the one place it is written.
version=$(sed -n 's/^project(quillet_setup VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
built_version=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" { print $2 }')
[ -n "$version" ] && [ "$built_version" = "$version" ] && ok "ProductVersion is the build's version $version" ||
  fail "ProductVersion is '$built_version', the build's version '$version'"

# The properties the execute sequence takes from the user: a managed or
# elevated installation passes on only the secure ones.
secure=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "SecureCustomProperties" { print $2 }')
for property in INSTALLDIR QUILLET_NAME QUILLET_EXCHANGE_VALUE; do
  case ";$secure;" in
  *";$property;"*) ok "SecureCustomProperties names $property" ;;
  *) fail "SecureCustomProperties ('$secure') does not name $property" ;;
  esac
done

# The kit's msibuild lines touch only its own rows: the example's property rows
# keep the type wixl gave them (51 + 2048).
for action in ExampleNameValue ExampleNameValueEscaped; do
  type=$(awk -F'\t' -v a="$action" '$1 == a { print $2 }' "$work/actions.txt")
  [ "$type" = 2099 ] && ok "the example's own $action keeps type 2099" || fail "the example's own $action has type '$type', not 2099"
done
# The footprint's component, one GUID for every product, in a hidden feature of
# its own; the Upgrade row of the example's major upgrade.
msiinfo export "$msi" Component | tr -d '\r' | grep -q $'^QuilletFootprint\t{8D3F6B2A-41C7-4E59-9A06-5C2E7B1D4F83}\t' &&
  ok "the component QuilletFootprint has the kit's fixed GUID" || fail "no component QuilletFootprint with the kit's GUID"
msiinfo export "$msi" FeatureComponents | tr -d '\r' | grep -qx $'QuilletFootprint\tQuilletFootprint' &&
  ok "the feature QuilletFootprint holds the component" || fail "the feature QuilletFootprint does not hold the component"
msiinfo export "$msi" Upgrade | tr -d '\r' | grep -q $'^{6F0C2A4E-57B1-4C3A-9E51-2D8B7A3C1F90}\t0.0.0\t'"$version"$'\t\t256\t\tQUILLET_OLDER_FOUND$' &&
  ok "the Upgrade row finds versions below $version" || fail "no Upgrade row for versions below $version: $(msiinfo export "$msi" Upgrade | tail -n +4)"

msiinfo extract "$msi" Binary.QuilletActions >"$work/qmsica.dll" 2>/dev/null
cmp -s "$work/qmsica.dll" "$bin/qmsica.dll" && ok "the Binary row QuilletActions is the built qmsica.dll" ||
  fail "the Binary row QuilletActions is not the built qmsica.dll"
# qsetup.dll and qremove.dll are resources of qmsica.dll, not rows of their own.
quillet_rows=$(msiinfo export "$msi" Binary | tail -n +4 | tr -d '\r' | cut -f1 | grep '^Quillet' | grep -v '^QuilletTest' | tr '\n' ' ')
[ "$quillet_rows" = "QuilletActions " ] && ok "the kit's one Binary row is QuilletActions" ||
  fail "the kit's Binary rows are '$quillet_rows', not QuilletActions alone"
for dll in qsetup.dll qremove.dll; do
  python3 -c 'import sys; sys.exit(open(sys.argv[2], "rb").read().find(open(sys.argv[1], "rb").read()) < 0)' "$bin/$dll" "$work/qmsica.dll" &&
    ok "the package's qmsica.dll carries the built $dll byte for byte" || fail "the package's qmsica.dll does not carry the built $dll"
done
finish
