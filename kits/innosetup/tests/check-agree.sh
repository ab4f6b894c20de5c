#!/usr/bin/env bash
# check-agree.sh DIR32 DIR64: the 32-bit and the 64-bit (WoW64) runs of
# check-example.sh left the same results: the box, the exit code of each
# refused command line and of a failed installation, the registry after the
# installation and after the removal, the order of EnumExchangeExt's writes,
# quill.ini (short names aside) and install.log.
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
# ok, fail
source "$root/tests/lib/checks.sh"
for f in box.txt exit-codes.txt installed.txt order.txt quill.ini install.log removed.txt; do
  for dir in "$1" "$2"; do
    [ -s "$dir/$f" ] || fail "no $dir/$f: its run did not get that far"
  done
done
[ "$failures" -eq 0 ] || exit 1
if diff -r -u "$1" "$2"; then
  ok "the 32-bit and the 64-bit Windows agree: $(ls "$1" | tr '\n' ' ')"
else
  fail "the 32-bit and the 64-bit Windows differ"
  exit 1
fi
