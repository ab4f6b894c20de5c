#!/usr/bin/env bash
# stage-second-compiler.sh CLANG_BUILD_DIR GCC_BIN_DIR STAGE_DIR: puts the Wine
# test programs (and the test DLLs they load) beside the qsetup.dll and
# qremove.dll built by clang (preset win32-clang), so that LoadLibraryA, which
# searches the program's own folder first, loads those. The clang build is
# brought up to date first.
set -uo pipefail
clang_build=$1 gcc_bin=$2 stage=$3

if [ ! -f "$clang_build/CMakeCache.txt" ]; then
  echo "FAIL no clang build in $clang_build: run 'cmake --workflow --preset win32-clang' first"
  exit 1
fi
cmake --build "$clang_build" --target qsetup qremove || { echo "FAIL building the clang DLLs"; exit 1; }

rm -rf "$stage"
mkdir -p "$stage"
for f in "$gcc_bin"/*.exe "$gcc_bin"/*.dll; do
  case $(basename "$f") in
  qsetup.dll | qremove.dll) cp "$clang_build/bin/$(basename "$f")" "$stage/" ;;
  *) cp "$f" "$stage/" ;;
  esac
done
for dll in qsetup.dll qremove.dll; do
  # Same bytes as the gcc build would mean the suite ran on the gcc DLLs again.
  if [ ! -f "$stage/$dll" ] || cmp -s "$stage/$dll" "$gcc_bin/$dll"; then
    echo "FAIL $stage/$dll is not the clang-built $dll"
    exit 1
  fi
done
echo "ok   the Wine test programs staged in $stage beside the clang-built DLLs"
