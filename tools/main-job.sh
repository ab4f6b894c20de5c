#!/usr/bin/env bash
# The README's first command: installs what is missing, builds the two DLLs, the
# Windows Installer kit's qmsica.dll, the kits' folder rule qfolder.dll and qcall into out/, shows what each DLL
# exports and imports, and runs the demo: an installation and a removal in a
# throwaway Wine prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/install-packages.sh main
# The demo's prefix is made while the build runs; run-demo.sh removes it.
demo_prefix=$(mktemp -d /tmp/quillet-demo.XXXXXX)
bash demo/make-prefix.sh "$demo_prefix" &
prefix_job=$!
trap 'wait $prefix_job 2>/dev/null; bash tools/wine-prefix.sh destroy "$demo_prefix" >/dev/null 2>&1' EXIT
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j"$(nproc)" --target qsetup qremove qmsica qfolder qcall

mkdir -p out
for dll in qsetup qremove qmsica qfolder; do
  cp "build/win32/bin/$dll.dll" out/
  python3 tools/pe_file.py "out/$dll.dll"
done
cp build/win32/bin/qcall.exe out/

wait $prefix_job
DEMO_PREFIX=$demo_prefix bash demo/run-demo.sh out out/demo-transcript.txt
