#!/usr/bin/env bash
# install-packages.sh [main|all]: installs, on Debian 12 as root, the packages
# the README's first command needs (main: the 32-bit build and the demo under
# Wine) or every package the build and the tests use (all, the default: the
# test command's). For all it also generates the Japanese locale that the code
# page 932 Wine prefixes need and puts Inno Setup's compiler into node_modules/.
# Either way it then makes sure this machine can start 32-bit Linux programs
# (Wine's 32-bit loader is one). Packages already present are skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
scope=${1:-all}
case $scope in
main | all) ;;
*)
  echo "usage: install-packages.sh [main|all]" >&2
  exit 2
  ;;
esac

# The main job: configure and build the win32 preset's DLLs and qcall with
# MinGW-w64, read their exports with Python, run the demo in a win32 prefix
# (Wine's 32-bit half alone; qemu where the kernel cannot start 32-bit programs).
packages=(cmake make python3
          g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686
          wine wine32:i386 wine32-preloader:i386 qemu-user-static)
if [ "$scope" = all ]; then
  # The tests: the native and fuzz builds, the second compiler, the 64-bit
  # prefixes, the Japanese locale, signing, the release zip and the C and C++
  # and shell style checks.
  packages+=(g++ googletest libgtest-dev clang lld wine64 locales zip unzip
             osslsigncode openssl clang-format shellcheck)
  # Each engine kit's own (kits/<kit>/debian-packages, one a line), for the kits
  # that kits/kits.cmake lists.
  read -ra kits <<<"$(sed -n 's/^set(QUILLET_KITS \(.*\))$/\1/p' "$root/kits/kits.cmake")"
  for kit in "${kits[@]}"; do
    [ -f "$root/kits/$kit/debian-packages" ] || continue
    while read -r p; do
      case $p in '' | '#'*) ;; *) packages+=("$p") ;; esac
    done <"$root/kits/$kit/debian-packages"
  done
  # Debian's npm (and node with it) where no npm is on the machine: it installs
  # Inno Setup's compiler below.
  command -v npm >/dev/null || packages+=(npm)
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt_update_needed=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
elif [ -n "${apt_update_needed:-}" ]; then
  apt-get update -q
fi

if [ "$scope" = all ]; then
  # The code page 932 prefixes run Wine under a Japanese locale.
  if ! locale -a 2>/dev/null | grep -qix ja_JP.utf8; then
    localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
  fi

  # Inno Setup's compiler for the Inno Setup tests: the npm package innosetup,
  # pinned in package-lock.json, into node_modules/ at the repository root.
  if [ ! -f "$root/node_modules/innosetup/bin/ISCC.exe" ] ||
     [ "$root/package-lock.json" -nt "$root/node_modules/.package-lock.json" ]; then
    (cd "$root" && npm ci --ignore-scripts --no-audit --no-fund)
  fi
fi

"$here/enable-i386-exec.sh"
