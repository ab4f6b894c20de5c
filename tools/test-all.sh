#!/usr/bin/env bash
# The README's second command (and CI's): installs what is missing, then
# configures, builds and tests every preset through its workflow preset
# (CMakePresets.json), warnings being errors in each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

bash tools/install-packages.sh all

echo "== native unit tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake --workflow --preset host

echo "== fuzz targets over the pure logic (libFuzzer, bounded time from the seed corpus)"
cmake --workflow --preset fuzz

# Before win32: its Wine suite also runs against these DLLs.
echo "== the two DLLs built with clang as a second compiler, and their binary checks"
cmake --workflow --preset win32-clang

echo "== 32-bit DLLs, binary checks, Wine tests (on both compilers' DLLs), qcall, demo, signing, package and its reproducibility"
cmake --workflow --preset win32
