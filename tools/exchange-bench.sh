#!/usr/bin/env bash
# exchange-bench.sh [BUILD_DIR [RUNS [RUNS_AT_50000]]]: the figures of
# docs/benchmark.md in one command. Builds qsetup and the benchmark of the
# tree as it is (BUILD_DIR: build/win32 by default), runs the benchmark in a
# throwaway win32 prefix, and destroys the prefix whatever the benchmark
# answered. Some 3 to 5 minutes on a 2-core machine with the default turns
# (7 at 1,000 and 10,000 values, 3 at 50,000).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/win32}
room=$(mktemp -d "${TMPDIR:-/tmp}/exchange-bench.XXXXXX")
prefix=$room/prefix
cleanup() {
  "$here/tools/wine-prefix.sh" destroy "$prefix" >/dev/null 2>&1 || true
  rm -rf "$room"
}
trap cleanup EXIT
cmake --build "$build" --target qsetup exchange_bench >/dev/null
"$here/tools/wine-prefix.sh" create "$prefix" win32 >/dev/null
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $(wine --version)"
"$here/tools/wine-run.sh" "$prefix" "$build/bin/exchange_bench.exe" "${2:-7}" "${3:-3}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
