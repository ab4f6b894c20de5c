#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM [ARGS...]: the emulator that ctest puts in front of
# every cross-built test program. The prefix's kind (wine-prefix.sh) decides
# the architecture and the ANSI code page.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=$1
shift
# A program the build has not made: Wine would only say c0000135.
if [[ ${1:-} == */* ]] && [ ! -e "$1" ]; then
  case ${1##*/} in
  qtests.exe)
    echo "wine-run.sh: no $1: the Wine test program is not built. Build the whole win32 preset" \
      "(cmake --build --preset win32), not only qsetup and qremove; it needs GoogleTest's sources" \
      "(/usr/src/googletest, package googletest), without which the configuration leaves it out and says so." >&2 ;;
  *)
    echo "wine-run.sh: no $1: the build has not made it. Build the whole preset first (cmake --build --preset win32)." >&2 ;;
  esac
  exit 2
fi
if [ ! -r "$WINEPREFIX/quillet-kind" ]; then
  echo "wine-run.sh: $WINEPREFIX is not a prefix made by wine-prefix.sh (no quillet-kind)" >&2
  exit 2
fi
# shellcheck source=wine-kind.sh
source "$here/wine-kind.sh"
wine_kind_environment "$(cat "$WINEPREFIX/quillet-kind")"
export WINEDEBUG=${WINEDEBUG:--all}
# Plain output: the transcript is read from a pipe, not a console.
export GTEST_COLOR=no
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
