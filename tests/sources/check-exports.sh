#!/usr/bin/env bash
# check-exports.sh SCRIPT WINE_RUN PREFIX QCALL SOURCE_DIR: asks qcall under
# Wine for its call forms (qcall --list) and runs SCRIPT (check_exports.py or
# its mutations) over the source tree with that list.
set -uo pipefail
script=$1 wine_run=$2 prefix=$3 qcall=$4 source=$5
list=$(mktemp)
trap 'rm -f "$list"' EXIT
"$wine_run" "$prefix" "$qcall" --list >"$list" || { echo "FAIL qcall --list exited with $?"; exit 1; }
python3 "$(dirname "$0")/$script" "$source" --qcall-list "$list"
