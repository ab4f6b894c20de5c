# The NSIS kit's part in the table of sharers (tests/installer/sharers-table.sh):
# its example, built as a Unicode installer, installed with /S /NAME= /D= and
# removed in place (uninstall.exe /S _?=FOLDER, which waits for the end and
# cannot delete itself: uninstall.exe and the folder are deleted after it, as
# a user would). Its own row: two versions side by side, the newer variant
# being the example with the next build number and an uninstall entry of its
# own, as a product installed beside its older version has; built when the
# row first needs it.
nsis_sharer_rows() {
  printf '%s\n' "two versions side by side in two folders|+nsis:current:A +nsis:newer:B -A -B"
}
nsis_sharer_build() {  # VARIANT TREE
  local script=$2/kits/nsis/example/quillet.nsi
  mkdir -p "$work/nsis-$1"
  if [ "$1" = newer ]; then
    rm -rf "$work/nsis-newer/kit"
    cp -r "$2/kits/nsis" "$work/nsis-newer/kit" || return 1
    script=$work/nsis-newer/kit/example/quillet.nsi
    sed -i -e "s/^!define PRODUCT_VERSION .*/!define PRODUCT_VERSION \"$(sharers_newer_version)\"/" \
      -e 's/^\(!define UNINSTALL_KEY ".*\)"$/\1 ${PRODUCT_VERSION}"/' "$script"
    grep -q '^!define UNINSTALL_KEY ".* ${PRODUCT_VERSION}"$' "$script" ||
      { fail "the NSIS example's version and uninstall key cannot be changed"; return 1; }
  fi
  limited 120 "makensis to build the $1 NSIS example" "$makensis" -V2 -DQUILLET_UNICODE=true -DQUILLET_BIN="$bin" \
    -DQUILLET_QRUNNER="$qrunner" -DOUTFILE="$drive/nsis-$1.exe" "$script" \
    >"$work/nsis-$1/makensis.log" 2>&1 || { cat "$work/nsis-$1/makensis.log"; return 1; }
}
nsis_sharer_install() {  # VARIANT FOLDER
  [ -f "$drive/nsis-$1.exe" ] || nsis_sharer_build "$1" "$root" || { fail "the $1 NSIS example was not built"; return 1; }
  limited 120 "the $1 NSIS example given /D=$2 to end" "${wine_run[@]}" "C:\\nsis-$1.exe" /S /NAME=Ada "/D=$2" \
    2>>"$wine_err"
}
nsis_sharer_remove() {  # FOLDER
  local status
  limited 120 "the NSIS uninstaller in $1 to end" "${wine_run[@]}" "$1\\uninstall.exe" /S "_?=$1" 2>>"$wine_err"
  status=$?
  rm -f "$(sharers_unix "$1")/uninstall.exe"
  rmdir "$(sharers_unix "$1")" 2>/dev/null
  [ "$status" -eq 0 ] && [ ! -e "$(sharers_unix "$1")" ]
}
