#!/usr/bin/env bash
# build-example.sh ISCC BIN_DIR QRUNNER OUT_DIR
# In a throwaway Wine prefix of its own, Inno Setup's compiler ISCC builds
# into OUT_DIR, from the DLLs in BIN_DIR and QRUNNER:
#   quillet-setup.exe  kits/innosetup/example/quillet.iss
#   no-dll-setup.exe   the same, with a qsetup.dll cut short, so that Windows
#                      cannot load it
#   probe.exe          kits/innosetup/tests/probe.iss (the include's helpers)
#   lines-setup.exe    the lines kits/innosetup/README.md gives to copy, beside
#                      the include and the DLLs (innosetup.folders runs it)
# and copies the DLLs beside them; and runs the ISCC command that
# kits/innosetup/README.md gives under Wine, as it is written. Each compile must succeed without a
# warning; each has a time limit that names what it was waiting for.
set -uo pipefail
iscc=$1 bin=$2 qrunner=$3 out=$4
root=$(cd "$(dirname "$0")/../../.." && pwd)
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C.UTF-8

rm -rf "$out"
mkdir -p "$out/broken"
# ok, fail, limited
source "$root/tests/lib/checks.sh"
# prefix_make: prefix, wine_run
source "$root/tests/installer/prefix.sh"
# Wine sees the Unix file system as drive Z:.
win() { printf 'Z:%s' "$1" | tr / '\\'; }

if [ ! -f "$iscc" ]; then
  fail "no ISCC.exe at '$iscc': tools/install-packages.sh installs it with npm ci"
  exit 1
fi
prefix_make "$out/prefix" || exit 1

cp "$bin/qsetup.dll" "$bin/qremove.dll" "$out/"
# The first 1024 bytes of qsetup.dll: its headers promise sections that are not there.
head -c 1024 "$bin/qsetup.dll" >"$out/broken/qsetup.dll"

compile() {  # compile WHAT LOG ISCC-ARGUMENTS...
  local what=$1 log=$2
  shift 2
  limited 120 "ISCC to build $what" "${wine_run[@]}" "$iscc" "$@" >"$log" 2>&1
  local status=$?
  if [ "$status" -eq 0 ] && grep -q '^Successful compile' "$log" && ! grep -qi 'warning' "$log"; then
    ok "ISCC built $what without a warning"
  else
    cat "$log"
    fail "ISCC exited with $status building $what"
  fi
}
example=$(win "$root/kits/innosetup/example/quillet.iss")
compile "the example from $bin" "$out/iscc-example.log" "/DQUILLET_BIN=$(win "$bin")" \
  "/DQUILLET_QRUNNER=$(win "$qrunner")" "/O$(win "$out")" /Fquillet-setup "$example"
compile "the example with a qsetup.dll that cannot be loaded" "$out/iscc-no-dll.log" "/DQUILLET_BIN=$(win "$bin")" \
  "/DQUILLET_QRUNNER=$(win "$qrunner")" "/DQUILLET_SETUP_DLL=$(win "$out/broken/qsetup.dll")" \
  "/O$(win "$out")" /Fno-dll-setup "$example"
compile "the probe of the include" "$out/iscc-probe.log" "/DQUILLET_BIN=$(win "$bin")" \
  "/DINCLUDE_DIR=$(win "$root/kits/innosetup")" "/O$(win "$out")" /Fprobe "$(win "$here/probe.iss")"
mkdir "$out/lines"
cp "$bin/qsetup.dll" "$bin/qfolder.dll" "$bin/qremove.dll" "$root/kits/innosetup/QuilletSetup.iss" "$out/lines/"
cp "$qrunner" "$out/lines/qrunner.exe"
awk '/^```iss$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$root/kits/innosetup/README.md" |
  sed 's#C:\\build\\quillet#.#' >"$out/lines/lines.iss"
compile "the lines kits/innosetup/README.md gives to copy" "$out/iscc-lines.log" "/O$(win "$out")" /Flines-setup \
  "$(win "$out/lines/lines.iss")"
for exe in quillet-setup.exe no-dll-setup.exe probe.exe lines-setup.exe; do
  [ -s "$out/$exe" ] || fail "no $exe in $out"
done

# The command kits/innosetup/README.md gives "Under Wine", run as written from the
# repository root, with wine in this prefix. It names the win32 preset's
# folder; a build elsewhere stands in for it. It writes quillet-setup.exe
# there, which goes again once it is checked.
docs_command=$(awk '/^Under Wine/ { found = 1 } found && /^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside' \
  "$root/kits/innosetup/README.md")
build_dir=$(cd "$bin/.." && pwd)
if [ -z "$docs_command" ]; then
  fail "kits/innosetup/README.md has no sh block after \"Under Wine\""
else
  [ "$build_dir" = "$root/build/win32" ] || docs_command=${docs_command//\$PWD\/build\/win32/$build_dir}
  rm -f "$build_dir/quillet-setup.exe"
  limited 120 "the docs' ISCC command to end" env WINEPREFIX="$prefix" WINEDEBUG=-all \
    bash -c 'cd "$1" && eval "$2"' _ "$root" "$docs_command" >"$out/iscc-docs.log" 2>&1
  status=$?
  if [ "$status" -eq 0 ] && grep -q '^Successful compile' "$out/iscc-docs.log" && [ -s "$build_dir/quillet-setup.exe" ]; then
    ok "the ISCC command kits/innosetup/README.md gives under Wine builds $build_dir/quillet-setup.exe as written"
  else
    cat "$out/iscc-docs.log"
    fail "the ISCC command kits/innosetup/README.md gives under Wine exited with $status"
  fi
  rm -f "$build_dir/quillet-setup.exe"
fi
# The example says which version it installs: qsetup.dll's own.
version=$(python3 "$root/tools/pe_file.py" "$bin/qsetup.dll" | sed -n 's/^  file version: //p')
setup_version=$(python3 "$root/tools/pe_file.py" "$out/quillet-setup.exe" 2>/dev/null | sed -n 's/^  file version: //p')
[ -n "$version" ] && [ "$setup_version" = "$version" ] && ok "quillet-setup.exe carries qsetup.dll's version $version" ||
  fail "quillet-setup.exe carries the version '$setup_version', qsetup.dll '$version'"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
