# The NSIS kit's part in the table of sharers (tests/installer/sharers-table.sh):
# its example, built as a Unicode installer, installed with /S /NAME= /D= and
# removed in place (uninstall.exe /S _?=FOLDER, which waits for the end and
# cannot delete itself: uninstall.exe and the folder are deleted after it, as
# a user would).
nsis_sharer_build() {  # VARIANT TREE
  mkdir -p "$work/nsis-$1"
  limited 120 "makensis to build the $1 NSIS example" "$makensis" -V2 -DQUILLET_UNICODE=true -DQUILLET_BIN="$bin" \
    -DQUILLET_QRUNNER="$qrunner" -DOUTFILE="$drive/nsis-$1.exe" "$2/kits/nsis/example/quillet.nsi" \
    >"$work/nsis-$1/makensis.log" 2>&1 || { cat "$work/nsis-$1/makensis.log"; return 1; }
}
nsis_sharer_install() {  # VARIANT FOLDER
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
