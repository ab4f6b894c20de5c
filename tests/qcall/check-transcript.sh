#!/usr/bin/env bash
# check-transcript.sh WINE_RUN PREFIX QCALL SCRIPT EXPECTED STATUS [OPTION...]:
# runs the script with the options (--trace, say) and compares the transcript
# with the expected one, byte for byte, and qcall's exit status with STATUS.
# With QCALL_UPDATE=1 the expected transcript is rewritten instead.
set -uo pipefail
wine_run=$1 prefix=$2 qcall=$3 script=$4 expected=$5 want=$6
shift 6
cd "$(dirname "$0")" || exit 1
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
"$wine_run" "$prefix" "$qcall" "$@" --script "$script" >"$actual"
status=$?
if [ "${QCALL_UPDATE:-}" = 1 ]; then
  cp "$actual" "$expected"
  echo "wrote $expected (status $status)"
  exit 0
fi
if ! diff -u "$expected" "$actual"; then
  echo "FAIL: the transcript of $script differs from $expected (qcall status $status)"
  exit 1
fi
# Plain ASCII: printable bytes and LF, whatever bytes the script and the calls held.
if LC_ALL=C grep -an '[^ -~]' "$actual" >/dev/null; then
  echo "FAIL: the transcript holds bytes outside printable ASCII:"
  LC_ALL=C grep -an '[^ -~]' "$actual" | cat -v
  exit 1
fi
[ "$status" -eq "$want" ] || { echo "FAIL: qcall exited with $status, not $want"; exit 1; }
echo "ok: $(wc -l <"$actual") lines as expected"
