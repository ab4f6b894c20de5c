#!/usr/bin/env bash
# check-clean.sh WINE_RUN PREFIX QCALL: calls of the real DLLs that keep their
# call forms must come out clean with and without --trace: status 0, no
# warning line, nothing on standard error, a plain ASCII transcript. A false
# warning would teach a release engineer to ignore the true ones.
set -uo pipefail
wine_run=$1 prefix=$2 qcall=$3
cd "$(dirname "$0")" || exit 1
# ok, fail
source ../lib/checks.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

clean() {
  local name=$1 options
  shift
  for options in "" "--trace"; do
    # shellcheck disable=SC2086 # no options is no word
    "$wine_run" "$prefix" "$qcall" $options "$@" >"$scratch/out" 2>"$scratch/err"
    local got=$?
    grep -av -e '^wine:' -e ':err:' -e ':fixme:' "$scratch/err" >"$scratch/message"
    if [ "$got" -ne 0 ] || grep -q 'warning:' "$scratch/out" || [ -s "$scratch/message" ] ||
       LC_ALL=C grep -aq '[^ -~]' "$scratch/out" || ! grep -q '^call ' "$scratch/out"; then
      fail "$name ${options:-(no trace)}: status $got"
      sed 's/^/    /' "$scratch/out" "$scratch/message" | cat -v
    else
      ok "$name ${options:-(no trace)}: $(grep '^  result' "$scratch/out")"
    fi
  done
}

# OpenFile32 closes what OF_EXIST opened: its result is no handle left open.
clean exist-win.ini qsetup.dll OpenFile32 'C:\windows\win.ini' OF_EXIST
clean exist-missing qsetup.dll OpenFile32 'C:\windows\no such file.ini' OF_EXIST
# The handle OF_READ hands over belongs to the caller.
clean read-win.ini qsetup.dll OpenFile32 'C:\windows\win.ini' OF_READ
# Texts only read, and texts rewritten in place, shorter, with the rest of
# the buffer as it was.
clean is-english qsetup.dll '?IsStringEnglish@@YGHPAE@Z' '"caf\xE9"'
clean check-platform qsetup.dll CheckPlatform 0 7 '"untouched\x00 behind a NUL"'
clean exchange-absent-value qsetup.dll EnumExchangeExt 0 0 'NoSuchExtension'
clean delspase-cut qsetup.dll DelSpase 0 7 '"\t  Ada Lovelace, the first programmer"'
clean getname-cut qsetup.dll GetName 0 0 '"C:\\nowhere\\;Ada;Lovelace"'
[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
