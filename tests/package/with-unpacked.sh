#!/usr/bin/env bash
# with-unpacked.sh ZIP COMMAND...: runs COMMAND with the release zip unpacked
# into a folder of its own, which <unpacked> in COMMAND stands for, and removes
# the folder afterwards. Each kit's package check (<kit>.package) runs behind
# it, on the zip that package.contents made and checked.
set -uo pipefail
zip=$1
shift
[ -f "$zip" ] || { echo "FAIL no $zip: package.contents makes it"; exit 1; }
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked" || { echo "FAIL $zip does not unpack"; exit 1; }
command=()
for arg in "$@"; do command+=("${arg//<unpacked>/$unpacked}"); done
"${command[@]}"
