# Sourced after tests/lib/checks.sh by every test script that makes a Wine
# prefix of its own: its set-up, its kind checked, its tear-down.
#
#   source "$root/tests/lib/checks.sh"
#   source "$root/tests/installer/prefix.sh"
#   prefix_start "$work/prefix" [KIND]  # makes it in the background; removed when the script exits
#   ...                                 # build the installer meanwhile
#   prefix_ready || finish              # waits, then checks it is KIND's Windows
#   "${wine_run[@]}" "$work/setup.exe" /S
#
# or prefix_make PREFIX [KIND], which is the two at once. KIND defaults to the
# one QUILLET_PREFIX_KIND names (tests/wine-matrix.cmake sets it to the kind
# the test was registered for), else win32. prefix_ready fails a check and
# returns 1 when the prefix could not be made (wine-prefix.sh's log is shown)
# or is not the Windows its kind stands for (code page, WoW64: see
# tests/lib/prefix-kind.sh), or when it is another kind than the test was
# registered for. prefix_start sets:
#   prefix    the prefix's folder (wine-prefix.sh's log goes to $prefix.log)
#   drive     its drive C:
#   kind      its kind
#   wine_run  the runner for a program in it: "${wine_run[@]}" PROGRAM ARGS...
#   programs  where a 32-bit installer puts programs, under drive C:
#             ("Program Files (x86)" on 64-bit Windows)
# It traps EXIT for the tear-down; a script with more to clean up sets its own
# trap after prefix_start and calls prefix_teardown from it.
_prefix_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# expect_prefix_kind
source "$_prefix_root/tests/lib/prefix-kind.sh"

prefix=
prefix_pid=
prefix_start() {
  prefix=$1
  kind=${2:-${QUILLET_PREFIX_KIND:-win32}}
  drive=$prefix/drive_c
  wine_run=("$_prefix_root/tools/wine-run.sh" "$prefix")
  case $kind in
  win64*) programs='Program Files (x86)' ;;
  *) programs='Program Files' ;;
  esac
  trap prefix_teardown EXIT
  # wine-prefix.sh tries up to three times, longer in all than a test may
  # take: the limit lets it try twice.
  limited 300 "wine-prefix.sh to make the $kind prefix" \
    bash "$_prefix_root/tools/wine-prefix.sh" create "$prefix" "$kind" >"$prefix.log" 2>&1 &
  prefix_pid=$!
}

prefix_ready() {
  local status=0
  if [ -n "$prefix_pid" ]; then
    wait "$prefix_pid"
    status=$?
    prefix_pid=
  fi
  if [ "$status" -ne 0 ]; then
    cat "$prefix.log"
    fail "no Wine prefix (wine-prefix.sh create exited with $status)"
    return 1
  fi
  if [ -n "${QUILLET_TEST_KIND:-}" ] && [ "$QUILLET_TEST_KIND" != "$kind" ]; then
    fail "the test is registered for the $QUILLET_TEST_KIND kind but made a $kind prefix"
    return 1
  fi
  expect_prefix_kind "$prefix" "$kind"
}

prefix_make() {
  prefix_start "$@"
  prefix_ready
}

prefix_teardown() {
  [ -n "$prefix_pid" ] && wait "$prefix_pid" 2>/dev/null
  [ -n "$prefix" ] && bash "$_prefix_root/tools/wine-prefix.sh" destroy "$prefix" "$kind" >/dev/null 2>&1
  return 0
}
