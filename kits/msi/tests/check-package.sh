#!/usr/bin/env bash
# check-package.sh UNPACKED QRUNNER: the Windows Installer kit as the release
# zip unpacks it (msi.package runs it, on the unpacked zip): wixl builds the
# unpacked example with the lines of kits/msi/README.md, QRUNNER standing in for the
# product's program, its Binary rows are the unpacked DLLs, and the lines that
# kits/msi/README.md gives to copy build inside a product of their own.
set -uo pipefail
unpacked=$1 qrunner=$2
root=$(cd "$(dirname "$0")/../../.." && pwd)
source "$root/tests/lib/checks.sh"
source "$root/kits/msi/tests/msi-lib.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! command -v wixl >/dev/null || ! command -v msibuild >/dev/null; then
  fail "wixl or msibuild not found: tools/install-packages.sh installs the packages wixl and msitools"
  exit 1
fi
mkdir "$scratch/example"
cp "$unpacked"/* "$scratch/example/"
cp "$qrunner" "$scratch/example/qrunner.exe"
if docs_build "$scratch/example"; then
  msiinfo extract "$scratch/example/quillet.msi" Binary.QuilletActions >"$scratch/qmsica.dll" 2>/dev/null
  cmp -s "$scratch/qmsica.dll" "$unpacked/qmsica.dll" && ok "the unpacked example's Binary row QuilletActions is qmsica.dll" ||
    fail "the unpacked example's Binary row QuilletActions is not the unpacked qmsica.dll"
  for dll in qsetup.dll qremove.dll; do
    python3 -c 'import sys; sys.exit(open(sys.argv[2], "rb").read().find(open(sys.argv[1], "rb").read()) < 0)' \
      "$unpacked/$dll" "$scratch/qmsica.dll" && ok "the unpacked qmsica.dll carries the unpacked $dll" ||
      fail "the unpacked qmsica.dll does not carry the unpacked $dll"
  done
fi

# The lines to copy, inside the least a product needs around them.
mkdir "$scratch/copied"
cp "$unpacked/qmsica.dll" "$unpacked/qsetup.dll" "$unpacked/qremove.dll" "$unpacked/QuilletSetup.wxs" "$scratch/copied/"
cp "$qrunner" "$scratch/copied/qrunner.exe"
{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">'
  echo '<Product Id="*" Name="My Product" Language="1033" Version="1.0.0" Manufacturer="Me" UpgradeCode="0D2A55E1-3C64-4F0B-9B77-1E8C5A2F4D61">'
  echo '<Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>'
  echo '<Media Id="1" Cabinet="product.cab" EmbedCab="yes"/>'
  awk '/^```xml$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$root/kits/msi/README.md" |
    sed 's/PUT-GUID-HERE/5B3E9A7C-2D41-4E86-A0F2-7C6D8E1B3A95/'
  echo '<Feature Id="Main" Level="1"><ComponentRef Id="Program"/></Feature>'
  echo '</Product></Wix>'
} >"$scratch/copied/product.wxs"
if (cd "$scratch/copied" && limited 60 "wixl to build the lines kits/msi/README.md gives to copy" wixl -o product.msi product.wxs) \
     >"$scratch/copied.log" 2>&1 && [ -s "$scratch/copied/product.msi" ] &&
   [ "$(msiinfo export "$scratch/copied/product.msi" CustomAction | grep -c '^Quillet')" -eq 24 ]; then
  ok "the lines kits/msi/README.md gives to copy build a package with the 24 Quillet actions"
else
  cat "$scratch/copied.log"
  fail "the lines kits/msi/README.md gives to copy do not build"
fi
[ "$failures" -eq 0 ]
