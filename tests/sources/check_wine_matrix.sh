#!/usr/bin/env bash
# check_wine_matrix.sh CMAKE MATRIX GROUPS: the configuration's check of the
# Wine matrix passes on the groups this build registered (GROUPS, written by
# tests/wine-matrix.cmake), and fails, saying why, with each fault of
# check_wine_matrix.cmake seeded in.
set -uo pipefail
cmake=$1 matrix=$2 groups=$3
here=$(cd "$(dirname "$0")" && pwd)
# ok, fail
source "$here/../lib/checks.sh"
run() { "$cmake" -DMATRIX="$matrix" -DGROUPS="$groups" -DSEED="$1" -P "$here/check_wine_matrix.cmake" 2>&1; }

if out=$(run ""); then ok "the matrix as it stands passes"; else fail "the matrix as it stands fails: $out"; fi
if out=$(run no-program); then
  ok "no-program: the matrix passes without the Wine test program's groups"
else
  fail "no-program: the matrix fails without the Wine test program's groups: $out"
fi
# seed | what the message must say (grep -E)
for row in "no-group|the row wine.qsetup.no-such-group names no registered group" \
           "no-reason|names no group or gives no reason" \
           "bad-kind|names the kind 'win64-cp1252', which is none of" \
           "kind-dropped|the group wine.qsetup.getname is registered in .* but not in win64-cp932" \
           "two-rows|the group demo.install-and-remove has two rows" \
           "left-out-in|leaves the group demo.install-and-remove out of the kind win32-cp932" \
           "no-kind|the row of wine.qsetup.getname leaves out no kind: it needs no row"; do
  seed=${row%%|*} pattern=${row#*|}
  if out=$(run "$seed"); then
    fail "$seed: the check passed"
  elif tr -s ' \n' ' ' <<<"$out" | grep -Eq -- "$pattern"; then
    ok "$seed: refused ($pattern)"
  else
    fail "$seed: the message does not say '$pattern': $out"
  fi
done
[ "$failures" -eq 0 ] || exit 1
