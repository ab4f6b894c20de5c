#!/usr/bin/env bash
# check-prefix-kind.sh PREFIX KIND: the check that a prefix is its kind can
# fail. In PREFIX, the shared prefix of KIND, each of the four kinds is named
# in turn: for every other kind, in-kind.sh must refuse to run its command and
# expect_prefix_kind must fail with the probe's reason; for KIND, both must
# pass and the command run. Were either made to pass always, every test would
# still pass in a prefix of the wrong kind.
set -uo pipefail
prefix=$1 kind=$2
here=$(cd "$(dirname "$0")" && pwd)
# ok, fail
source "$here/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for named in win32 win64 win32-cp932 win64-cp932; do
  marker=$work/ran-$named
  out=$(bash "$here/in-kind.sh" "$prefix" "$named" touch "$marker" 2>&1)
  status=$?
  if [ "$named" = "$kind" ]; then
    if [ "$status" -eq 0 ] && [ -e "$marker" ]; then
      ok "in-kind.sh $named ran its command in the $kind prefix"
    else
      fail "in-kind.sh $named did not run its command in the $kind prefix (status $status): $out"
    fi
  elif [ -e "$marker" ]; then
    fail "in-kind.sh $named ran its command in the $kind prefix (status $status): $out"
  elif [ "$status" -eq 0 ]; then
    fail "in-kind.sh $named answered 0 in the $kind prefix: $out"
  elif grep -q "this is not a $named prefix" <<<"$out"; then
    ok "in-kind.sh $named refused the $kind prefix"
  else
    fail "in-kind.sh $named refused the $kind prefix without the probe's reason: $out"
  fi

  # In a shell of its own, so that its counted failure is not this script's.
  out=$(bash -c 'source "$1/checks.sh" && source "$1/prefix-kind.sh" || exit
                 expect_prefix_kind "$2" "$3"; echo "answered $? with $failures failed"' _ "$here" "$prefix" "$named")
  if [ "$named" = "$kind" ]; then
    expected="answered 0 with 0 failed" reason="ok   the $named prefix: "
  else
    expected="answered 1 with 1 failed" reason="FAIL this is not a $named prefix: "
  fi
  if grep -qx "$expected" <<<"$out" && grep -qF "$reason" <<<"$out"; then
    ok "expect_prefix_kind $named in the $kind prefix: $expected"
  else
    fail "expect_prefix_kind $named in the $kind prefix: expected '$expected' and '$reason...', got: $out"
  fi
done
[ "$failures" -eq 0 ] || exit 1
