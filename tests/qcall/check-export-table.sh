#!/usr/bin/env bash
# check-export-table.sh CMAKE EXPORT_TABLE_SCRIPT: the script that makes qcall's
# export table from the .def files writes one row per export, in order, with
# the DLL of its LIBRARY line and the call form of the comment line above it,
# whatever else a .def file holds; and it stops the build, naming the file and
# line, where an export has no call form, a form belongs to no export, or a
# .def file names no DLL (even after one that did).
set -uo pipefail
cmake=$1 script=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# ok, fail
source "$root/tests/lib/checks.sh"

# A .def file as an editor on Windows may leave it: CR LF, comments, blank
# lines, a quoted decorated name, an ordinal; and one whose export and
# internal name are joined by "=" without spaces.
printf 'LIBRARY "one.dll"\r\n; the exports\r\nEXPORTS\r\n\r\n    ; call form: setup-read\r\n    "?Odd@@YGHPAE@Z" = Odd@4\r\n    ; a remark between\r\n    ; call form: hook\r\n    Hook = Hook@12 @7\r\n' >"$scratch/one.def"
printf 'LIBRARY two.dll\nEXPORTS\n  ; call form: text\n  Plain\n  ; call form: hook\n  Joined=Joined@8\n' >"$scratch/two.def"
if "$cmake" -P "$script" "$scratch/table.inc" "$scratch/one.def" "$scratch/two.def" >"$scratch/out" 2>&1; then
  grep -v '^//' "$scratch/table.inc" >"$scratch/rows"
  printf '%s\n' '{"one.dll", "?Odd@@YGHPAE@Z", FormNamed("setup-read")},' \
    '{"one.dll", "Hook", FormNamed("hook")},' '{"two.dll", "Plain", FormNamed("text")},' \
    '{"two.dll", "Joined", FormNamed("hook")},' >"$scratch/want"
  diff "$scratch/want" "$scratch/rows" >"$scratch/diff" || { fail "the rows differ (< expected, > written):"; sed 's/^/    /' "$scratch/diff"; }
else
  fail "the table of two valid .def files was refused: $(cat "$scratch/out")"
fi

# name | pattern the message must match (grep -E) | .def file's text [| .def files before it]
refused() {
  local name=$1 pattern=$2
  printf '%b' "$3" >"$scratch/$name.def"
  if "$cmake" -P "$script" "$scratch/$name.inc" "${@:4}" "$scratch/$name.def" >"$scratch/out" 2>&1; then
    fail "$name: a table was written"
  elif ! tr -s ' \n' ' ' <"$scratch/out" | grep -Eq -- "$pattern"; then
    fail "$name: the message does not match $pattern: $(cat "$scratch/out")"
  else
    ok "$name refused"
  fi
}
refused no-form "no-form.def:5: an export has the call form" 'LIBRARY x.dll\nEXPORTS\n    ; call form: hook\n    First\n    Second\n'
refused two-forms "two-forms.def:4: a second call form" 'LIBRARY x.dll\nEXPORTS\n    ; call form: hook\n    ; call form: text\n    First\n'
refused form-after-last "form-after-last.def: a call form after the last export" 'LIBRARY x.dll\nEXPORTS\n    ; call form: hook\n    First\n    ; call form: hook\n'
refused no-library "no-library.def: no LIBRARY line" 'EXPORTS\n    ; call form: hook\n    First\n'
# Each file names its own DLL: a file without a LIBRARY line does not take the
# name of the file before it.
refused no-library-after-one "no-library-after-one.def: no LIBRARY line" 'EXPORTS\n    ; call form: hook\n    First\n' \
  "$scratch/two.def"
[ "$failures" -eq 0 ] || exit 1
echo "ok: the table's rows and every refusal"
