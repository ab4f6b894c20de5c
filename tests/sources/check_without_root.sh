#!/usr/bin/env bash
# check_without_root.sh SOURCE_DIR: the README's "Without root" step 3 run
# after step 2 alone (the DLLs built, not the Wine test program) fails saying
# what is missing and how to build it, not with Wine's bare c0000135.
set -uo pipefail
source_dir=$1
# ok, fail
source "$source_dir/tests/lib/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The ctest command of step 3 runs the group's test program through
# tools/wine-run.sh; here the program is where the build would put it, not
# built.
mkdir -p "$work/bin"
for program in "$work/bin/qtests.exe" "$work/bin/other.exe"; do
  "$source_dir/tools/wine-run.sh" "$work/prefix" "$program" --gtest_filter=x >"$work/out.txt" 2>&1
  status=$?
  [ "$status" -ne 0 ] && ok "wine-run.sh with no $(basename "$program") fails ($status)" ||
    fail "wine-run.sh with no $(basename "$program") exited with 0"
  grep -qF "no $program" "$work/out.txt" && grep -qF 'cmake --build --preset win32' "$work/out.txt" &&
    ok "it names $(basename "$program") and how to build it" || fail "it says: $(cat "$work/out.txt")"
done
grep -qF 'GoogleTest' "$work/out.txt" && fail "the message for other.exe speaks of GoogleTest"
"$source_dir/tools/wine-run.sh" "$work/prefix" "$work/bin/qtests.exe" >"$work/out.txt" 2>&1
grep -qF 'GoogleTest' "$work/out.txt" && ok "for qtests.exe it says that GoogleTest's sources are needed" ||
  fail "for qtests.exe it does not say that GoogleTest's sources are needed"
# The README's step 3 says it needs the whole build.
sed -n '/^## Without root/,/^## /p' "$source_dir/README.md" | grep -F 'wine.qsetup' | grep -qF 'cmake --build --preset win32' &&
  ok "README's step 3 names the build it needs" || fail "README's step 3 does not name the build it needs"
[ "$failures" -eq 0 ] || exit 1
