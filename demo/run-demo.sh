#!/usr/bin/env bash
# run-demo.sh [BIN_DIR [TRANSCRIPT]]: installs and removes Quillet in a
# throwaway Wine prefix with qcall and prints what each export did.
#   BIN_DIR     where qcall.exe, qsetup.dll and qremove.dll are (build/win32/bin)
#   TRANSCRIPT  where to keep qcall's whole transcript, trace included
# DEMO_PREFIX names a prefix that demo/make-prefix.sh has already made
# (tools/main-job.sh makes it while the build runs); it is removed afterwards.
# Otherwise the demo makes one of the kind DEMO_KIND (tools/wine-prefix.sh's
# kinds; default win32, a 32-bit Windows with code page 1252).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=$(cd "${1:-$root/build/win32/bin}" && pwd)
transcript=${2:-}

for f in qcall.exe qsetup.dll qremove.dll; do
  [ -f "$bin/$f" ] || { echo "run-demo.sh: $bin/$f is missing; build the win32 preset first" >&2; exit 2; }
done

prefix=${DEMO_PREFIX:-}
if [ -z "$prefix" ]; then
  prefix=$(mktemp -d /tmp/quillet-demo.XXXXXX)
  bash "$here/make-prefix.sh" "$prefix" "${DEMO_KIND:-win32}"
fi
scratch=$(mktemp -d)
log=$scratch/transcript errors=$scratch/errors
trap 'bash "$root/tools/wine-prefix.sh" destroy "$prefix" >/dev/null 2>&1; rm -rf "$scratch"' EXIT

# The version the script writes is the one in qsetup.dll's version resource,
# which the build took from project().
version=$(python3 "$root/tools/pe_file.py" "$bin/qsetup.dll" | sed -n 's/^  file version: //p')
[ -n "$version" ] || { echo "run-demo.sh: $bin/qsetup.dll has no version resource" >&2; exit 2; }
sed "s/@QUILLET_VERSION@/$version/g" "$here/install-and-remove.qcall" >"$scratch/install-and-remove.qcall"

# Wine's own services inherit qcall's standard error and complain into it
# when the prefix goes; qcall's messages are passed on, Wine's are not.
status=0
(cd "$scratch" && "$root/tools/wine-run.sh" "$prefix" "$bin/qcall.exe" --trace \
   --script install-and-remove.qcall) >"$log" 2>"$errors" || status=$?
grep -v -e '^wine:' -e ':err:' -e ':fixme:' -e '^qemu:' "$errors" >&2 || true
if [ -n "$transcript" ]; then cp "$log" "$transcript"; fi

# The report is qcall's transcript without the trace, except the writes that
# show what the trace is for: the order of the values EnumExchangeExt wrote
# back, which Wine's sorted listing hides.
echo
echo "Quillet $version install-and-remove demo (Wine prefix $prefix, kind $(cat "$prefix/quillet-kind"))"
awk '
  # The journal writes of EnumExchangeExt (the record of the value in
  # flight, written as the default value of the journal key) are not.
  /^  trace RegSetValueExA\([^,]*, null, 0, REG_BINARY, / { next }
  /^  trace RegSetValueEx[AW]\(/ {
    sub(/^  trace RegSetValueEx[AW]\([^,]*, /, "");
    sub(/, 0, REG_SZ, .*/, "");
    printf "  wrote back %d: %s\n", ++order, $0; next }
  /^  trace (RegDeleteKeyA|RegOpenKeyExA|RegDeleteValueA|DeleteFileA)\(/ && removal { print; next }
  /^  trace / { next }
  /^call / { order = 0; removal = /^call qremove\.dll!/ }
  { print }
' "$log"
if [ -n "$transcript" ]; then
  echo
  echo "The whole transcript, with every registry, profile and file call: $transcript"
fi
exit "$status"
