#!/usr/bin/env bash
# check-iscc-after-configure.sh SOURCE_DIR WORK_DIR
# The order a new checkout may take: the win32 preset configured before
# `npm ci` has put ISCC.exe into node_modules/, then npm ci. A copy of the
# sources without node_modules is configured; then ISCC.exe is put where npm
# ci puts it; the Inno tests that the configuration registered must then name
# that ISCC.exe, and innosetup.package too, without configuring again.
set -uo pipefail
source_dir=$1 work=$2
root=$(cd "$(dirname "$0")/../../.." && pwd)
# ok, fail, limited
source "$root/tests/lib/checks.sh"

rm -rf "$work"
mkdir -p "$work/source"
iscc=$source_dir/node_modules/innosetup/bin/ISCC.exe
# The sources as git has them (a release's tree without git: every file but
# build/ and node_modules/).
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    (cd "$source_dir" && xargs -0 tar -cf - --no-recursion) | tar -xf - -C "$work/source"
else
  tar -C "$source_dir" --exclude=./build --exclude=./node_modules -cf - . | tar -xf - -C "$work/source"
fi
rm -rf "$work/source/node_modules" "$work/source/build"
[ -f "$work/source/CMakeLists.txt" ] || { fail "no copy of the sources in $work/source"; exit 1; }

limited 240 "cmake --preset win32 in the copy without node_modules" \
  bash -c 'cd "$1" && cmake --preset win32' _ "$work/source" >"$work/configure.log" 2>&1
status=$?
[ "$status" -eq 0 ] && ok "the copy configured without node_modules" ||
  { tail -n 20 "$work/configure.log"; fail "the copy did not configure without node_modules ($status)"; exit 1; }

# npm ci, after the configuration: ISCC.exe where it puts it (the real one,
# or a stand-in file when this machine has none: only its path matters here).
mkdir -p "$work/source/node_modules/innosetup/bin"
if [ -f "$iscc" ]; then ln -s "$iscc" "$work/source/node_modules/innosetup/bin/ISCC.exe"
else : >"$work/source/node_modules/innosetup/bin/ISCC.exe"; fi

# Each test's command, as ctest would run it now.
limited 60 "ctest --show-only in the copy" ctest --test-dir "$work/source/build/win32" --show-only=json-v1 \
  >"$work/tests.json" 2>"$work/ctest.err" || { cat "$work/ctest.err"; fail "ctest could not list the copy's tests"; exit 1; }
python3 - "$work/tests.json" "$work/source/node_modules/innosetup/bin/ISCC.exe" >"$work/report.txt" <<'PYEOF'
import json, os, sys
tests = json.load(open(sys.argv[1]))["tests"]
expected = os.path.abspath(sys.argv[2])
for test in tests:
    name, command = test["name"], test.get("command", [])
    if not (name.startswith("innosetup.example.build") or name.startswith("innosetup.package")):
        continue
    named = [a for a in command if a.endswith("ISCC.exe") or "ISCC" in a.upper()]
    found = any(os.path.abspath(a) == expected and os.path.exists(a) for a in named)
    print(f"{name} {'names' if found else 'lacks'} ISCC.exe: {' '.join(named) or '(no ISCC argument)'}")
PYEOF
grep -q . "$work/report.txt" || fail "the copy registered no innosetup.example.build or innosetup.package test"
while read -r name verdict rest; do
  [ "$verdict" = names ] && ok "$name names the ISCC.exe that npm ci put there after the configuration" ||
    fail "$name $verdict $rest"
done <"$work/report.txt"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
