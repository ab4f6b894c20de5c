#!/usr/bin/env bash
# make-prefix.sh PREFIX [KIND]: the demo's throwaway prefix, made as the tests
# make theirs (tools/wine-prefix.sh starts over when a new prefix never
# settles). KIND is one of wine-prefix.sh's kinds (default win32).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$root/tools/wine-prefix.sh" create "$1" "${2:-win32}"
