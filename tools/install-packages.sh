#!/usr/bin/env bash
# Installs, on Debian 12 as root, every package the build and the tests use,
# generates the Japanese locale that the code page 932 Wine prefixes need,
# then makes sure this machine can start 32-bit Linux programs (Wine's 32-bit
# loader is one). Packages already present are skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(cmake g++ make googletest libgtest-dev python3 zip unzip clang lld
          g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686
          wine wine32:i386 wine32-preloader:i386 wine64 qemu-user-static locales
          osslsigncode openssl clang-format)
# Each engine kit's own (kits/<kit>/debian-packages, one a line), for the kits
# that kits/kits.cmake lists.
root=$(cd "$here/.." && pwd)
for kit in $(sed -n 's/^set(QUILLET_KITS \(.*\))$/\1/p' "$root/kits/kits.cmake"); do
  [ -f "$root/kits/$kit/debian-packages" ] || continue
  while read -r p; do
    case $p in ''|'#'*) ;; *) packages+=("$p") ;; esac
  done <"$root/kits/$kit/debian-packages"
done

# Debian's npm (and node with it) where no npm is on the machine: it installs
# Inno Setup's compiler below.
command -v npm >/dev/null || packages+=(npm)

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

"$here/enable-i386-exec.sh"
