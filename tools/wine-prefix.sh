#!/usr/bin/env bash
# wine-prefix.sh create|destroy PREFIX [KIND]
# A throwaway Wine prefix for one test run: Wine's null graphics driver
# (message boxes and windows work, nothing needs a display) and a persistent
# wineserver, so that every test process after the first starts fast.
#
# KIND is the Windows the prefix stands for (default: the kind named by
# QUILLET_PREFIX_KIND, so that a script that makes its own prefix can be run in
# each kind unchanged; without it win32):
#   win32        32-bit Windows, ANSI code page 1252
#   win64        64-bit Windows (the 32-bit programs run under WoW64), code page 1252
#   win32-cp932  32-bit Windows, code page 932 (Japanese)
#   win64-cp932  64-bit Windows, code page 932
# The kind is kept in the prefix (file quillet-kind), where wine-run.sh reads it.
set -euo pipefail
action=$1
prefix=$2
kind=${3:-${QUILLET_PREFIX_KIND:-win32}}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine-kind.sh
source "$here/wine-kind.sh"
wine_kind_environment "$kind"
export WINEPREFIX=$prefix WINEDEBUG=-all
# No Mono or Gecko install prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

discard() {
  wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}

# Runs one step under a time limit, saying which step overran.
step() {
  local limit=$1
  shift
  timeout "$limit" "$@" </dev/null >/dev/null 2>&1 && return 0
  echo "wine-prefix.sh: '$*' did not finish within $limit s ($kind prefix)" >&2
  return 1
}

# One attempt; fails when a step does not finish in time. A prefix settles in
# 10-80 s here, so the limits leave room for a loaded machine without letting a
# stuck attempt eat the whole test run.
create_once() {
  step 120 wineboot -i || return 1
  step 30 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f || return 1
  # A crashing test program ends; no debugger is started that would hold the
  # caller's output open.
  step 30 wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f || return 1
  step 45 wineserver -w || return 1
  # The server must not hold the caller's output open, or ctest waits for it.
  wineserver -p </dev/null >/dev/null 2>&1
  # The first process in a new prefix waits for its services to settle; pay
  # for that here rather than in the first test.
  step 60 wine cmd /c exit || return 1
  echo "$kind" >"$prefix/quillet-kind"
}

case $action in
create)
  # Under qemu a new prefix now and then never settles (its services keep the
  # server waiting): start over with a fresh one rather than hang the run.
  for attempt in 1 2 3; do
    discard
    if create_once; then
      exit 0
    fi
    echo "wine-prefix.sh: the $kind prefix $prefix did not settle (attempt $attempt)" >&2
  done
  discard
  exit 1
  ;;
destroy)
  discard
  ;;
*)
  echo "usage: $0 create|destroy PREFIX [win32|win64|win32-cp932|win64-cp932]" >&2
  exit 2
  ;;
esac
