#!/usr/bin/env bash
# in-kind.sh PREFIX KIND COMMAND...: runs COMMAND once the shared prefix PREFIX
# has shown that it is the Windows KIND stands for (prefix-kind.sh); fails
# without running it otherwise. tests/wine-matrix.cmake puts it in front of
# every test in a shared prefix whose program does not check that itself.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1 kind=$2
shift 2
# ok, fail, limited
source "$here/checks.sh"
# expect_prefix_kind
source "$here/prefix-kind.sh"
expect_prefix_kind "$prefix" "$kind" || exit 1
exec "$@"
