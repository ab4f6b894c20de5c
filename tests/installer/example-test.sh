# Sourced first by the tests that run a kit's example installer under Wine
# (kits/<kit>/tests). It sources what they all use:
#   tests/lib/checks.sh      ok, fail, limited
#   prefix.sh                prefix_start, prefix_ready: prefix, drive, kind,
#                            wine_run, programs
#   machine-state.sh         sz_hex, key_lines, expect_file_line, state, expect_key
#   example-checks.sh        seed_machine, refused_name, expect_quill_ini,
#                            expect_exchange_kept, expect_footprint,
#                            expect_install_log, expect_removed; name, trimmed
# and gives:
#   example_test_start WORK  WORK made anew; wine_err, where Wine's own
#                            complaints go, kept out of the report
#   finish                   the test programs' own messages from wine_err,
#                            then the tally: exits 1 if a check failed, else 0.
#                            The closing line names $finish_label, or the
#                            prefix's kind where the script sets none.
_example_test_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$_example_test_root/tests/lib/checks.sh"
source "$_example_test_root/tests/installer/prefix.sh"
source "$_example_test_root/tests/installer/machine-state.sh"
source "$_example_test_root/tests/installer/example-checks.sh"

example_test_start() {
  work=$1
  rm -rf "$work"
  mkdir -p "$work"
  wine_err=$work/wine.err
  # Wine reads the command line's bytes as UTF-8 under this locale, whatever
  # the caller's.
  export LC_ALL=C.UTF-8
}

finish() {
  [ -f "${wine_err:-}" ] && grep -h -e '^box_watcher:' -e '^machine_state:' -e '^exchange_fixture:' "$wine_err"
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed (${finish_label:-${kind:-}})"; exit 1; }
  echo "all checks passed (${finish_label:-${kind:-}})"
  exit 0
}
