#!/usr/bin/env bash
# check-sharers.sh KIT BIN_DIR QRUNNER TOOLS_DIR WORK_DIR MAKENSIS ISCC MSI_FIXTURES
# The table of sharers (sharers-table.sh) for the kit KIT, in a throwaway Wine
# prefix of the kind the matrix names: every kit with a tests/sharer.sh builds
# its example from the built DLLs in BIN_DIR, and KIT's example is also built
# as the previous release's kit had it (kits/ from that release's last commit,
# with the same DLLs: what a product built with it does at removal is its
# script's), then the rows run. MAKENSIS and ISCC are the engines' compilers
# (ISCC runs in the prefix); MSI_FIXTURES holds the Windows Installer kit's
# test action that forces a failure (fail_action.dll).
set -uo pipefail
kit=$1 bin=$2 qrunner=$3 tools=$4 work=$5 makensis=$6 iscc=$7 msi_fixtures=${8:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
# A kit configured before the Inno Setup kit gets no ISCC path, and ctest
# drops the empty argument: where npm ci puts it.
[ $# -eq 7 ] && { msi_fixtures=$7 iscc=; }
[ -n "$iscc" ] || iscc=$root/node_modules/innosetup/bin/ISCC.exe
# The last commit of the kits' previous release (its version is in this commit's project()).
previous_release=4b8e2798960bb81d3b8e6a9f75eda2837e0f21e2
source "$root/tests/installer/example-test.sh"
source "$root/tests/installer/sharers-table.sh"
example_test_start "$work"
finish_label="$kit table of sharers, ${QUILLET_PREFIX_KIND:-win32}"
prefix_start "$work/prefix"

kits=()
for adapter in "$root"/kits/*/tests/sharer.sh; do
  source "$adapter"
  kits+=("$(basename "$(dirname "$(dirname "$adapter")")")")
done
[[ " ${kits[*]} " == *" $kit "* ]] || { fail "kits/$kit/tests/sharer.sh is not there"; finish; }
mkdir -p "$work/previous"
if git -C "$root" archive "$previous_release" kits | tar -x -C "$work/previous"; then
  ok "the previous release's kits taken from its last commit, ${previous_release:0:10}"
else
  fail "git cannot give the previous release's kits (commit $previous_release): the test needs the repository's history"
  finish
fi
prefix_ready || finish
seed_machine

for k in "${kits[@]}"; do
  "${k}_sharer_build" current "$root" && ok "$k's example built" || { fail "$k's example was not built"; finish; }
done
"${kit}_sharer_build" previous "$work/previous" && ok "$kit's example built as the previous release had it" ||
  { fail "$kit's example was not built as the previous release had it"; finish; }

others=()
for k in "${kits[@]}"; do [ "$k" = "$kit" ] || others+=("$k"); done
sharers_table_run "$kit" "${others[@]}"
finish
