# Sourced after checks.sh by every test that runs in a Wine prefix:
#   expect_prefix_kind PREFIX [KIND]
# runs prefix_kind.exe in PREFIX, as every test program runs there
# (tools/wine-run.sh), and fails unless the prefix is the Windows KIND stands
# for: its ANSI code page and whether a 32-bit process runs under WoW64. KIND
# defaults to the kind the test was registered for (QUILLET_TEST_KIND, set by
# ctest), else to QUILLET_PREFIX_KIND, else win32. The program is
# QUILLET_KIND_PROBE (ctest sets it); run by hand without it, the check says
# it was not made.
_prefix_kind_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
expect_prefix_kind() {
  local prefix=$1 kind=${2:-${QUILLET_TEST_KIND:-${QUILLET_PREFIX_KIND:-win32}}}
  local probe=${QUILLET_KIND_PROBE:-} report status
  if [ -z "$probe" ]; then
    if [ -n "${QUILLET_TEST_KIND:-}" ]; then
      fail "QUILLET_KIND_PROBE is not set: the prefix's kind cannot be checked"
      return 1
    fi
    echo "note the prefix is not checked to be $kind: QUILLET_KIND_PROBE (build/win32/tests/lib/prefix_kind.exe) is not set"
    return 0
  fi
  report=$(set -o pipefail; limited 60 "prefix_kind.exe to report the $kind prefix" \
    "$_prefix_kind_root/tools/wine-run.sh" "$prefix" "$probe" "$kind" 2>/dev/null | tr -d '\r')
  status=$?
  if [ "$status" -eq 0 ]; then
    ok "$report"
  else
    fail "${report:-prefix_kind.exe exited with $status}"
    return 1
  fi
}
