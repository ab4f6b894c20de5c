#!/usr/bin/env bash
# check-list.sh WINE_RUN PREFIX QCALL OBJDUMP: qcall --list names, one a line,
# every export of the two DLLs beside qcall.exe, each under the DLL that
# exports it, and nothing else; status 0 and nothing on standard error.
set -uo pipefail
wine_run=$1 prefix=$2 qcall=$3 objdump=$4
bin=$(dirname "$qcall")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$wine_run" "$prefix" "$qcall" --list >"$scratch/list" 2>"$scratch/err"
status=$?
# ok, fail
source "$(dirname "$0")/../lib/checks.sh"
[ "$status" -eq 0 ] || fail "qcall --list exited with $status, not 0"
grep -v -e '^wine:' -e ':err:' -e ':fixme:' "$scratch/err" >"$scratch/message"
[ -s "$scratch/message" ] && fail "qcall --list wrote to standard error: $(head -n 3 "$scratch/message")"
grep -Evx '(qsetup|qremove)\.dll [^ ]+' "$scratch/list" >"$scratch/odd" && fail "lines that are not DLL EXPORT: $(cat "$scratch/odd")"
[ "$(sort -u "$scratch/list" | wc -l)" -eq "$(wc -l <"$scratch/list")" ] || fail "a line is listed twice"

# The export table of each DLL, by objdump's "[Ordinal] Name" rows.
for dll in qsetup.dll qremove.dll; do
  "$objdump" -p "$bin/$dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[[[:space:]]*[0-9]*\] //p' |
    sed "s/^/$dll /" >>"$scratch/exports"
done
[ -s "$scratch/exports" ] || fail "objdump found no exports in $bin"
if ! diff <(sort "$scratch/exports") <(sort "$scratch/list") >"$scratch/diff"; then
  fail "qcall --list (>) and the DLLs' export tables (<) differ:"
  sed 's/^/    /' "$scratch/diff"
fi
[ "$failures" -eq 0 ] || exit 1
echo "ok: $(wc -l <"$scratch/list") call forms, each an export of its DLL"
