# The Inno Setup kit's part in the table of sharers
# (tests/installer/sharers-table.sh): its example, compiled by ISCC in the
# test's prefix, installed with /VERYSILENT /NAME= /DIR= and removed by
# unins000.exe, which hands the removal to a copy of itself in TEMP: the
# removal is over when that copy's log says "Log closed." and the folder is
# gone. A removal is forced to fail with qremove.dll held open by another
# program: the uninstaller stops before it removes anything (exit code 1).
# Its own row: two versions side by side, the newer variant being the example
# with the next build number and an AppId of its own (its own uninstall
# entry), as a product installed beside its older version has; built when the
# row first needs it.
innosetup_sharer_runs=0
innosetup_sharer_rows() {
  printf '%s\n' "two versions side by side in two folders|+innosetup:current:A +innosetup:newer:B -B -A"
}
innosetup_sharer_build() {  # VARIANT TREE
  local script=$2/kits/innosetup/example/quillet.iss
  mkdir -p "$work/innosetup-$1"
  if [ "$1" = newer ]; then
    rm -rf "$work/innosetup-newer/kit"
    cp -r "$2/kits/innosetup" "$work/innosetup-newer/kit" || return 1
    script=$work/innosetup-newer/kit/example/quillet.iss
    sed -i -e "s/^#define ProductVersion .*/#define ProductVersion \"$(sharers_newer_version)\"/" \
      -e 's/^AppId=QuilletExample$/AppId=QuilletExample {#ProductVersion}/' "$script"
    grep -qxF 'AppId=QuilletExample {#ProductVersion}' "$script" ||
      { fail "the Inno Setup example's version and AppId cannot be changed"; return 1; }
  fi
  limited 180 "ISCC to build the $1 Inno Setup example" "${wine_run[@]}" "$iscc" "/DQUILLET_BIN=Z:$bin" \
    "/DQUILLET_QRUNNER=Z:$qrunner" "/OZ:$drive" "/Finno-$1" "Z:$script" \
    >"$work/innosetup-$1/iscc.log" 2>&1 || { cat "$work/innosetup-$1/iscc.log"; return 1; }
  [ -f "$drive/inno-$1.exe" ]
}
innosetup_sharer_install() {  # VARIANT FOLDER
  [ -f "$drive/inno-$1.exe" ] || innosetup_sharer_build "$1" "$root" ||
    { fail "the $1 Inno Setup example was not built"; return 1; }
  innosetup_sharer_runs=$((innosetup_sharer_runs + 1))
  limited 120 "the $1 Inno Setup example given /DIR=$2 to end" "${wine_run[@]}" "C:\\inno-$1.exe" /VERYSILENT \
    /SUPPRESSMSGBOXES "/LOG=C:\\inno-install-$innosetup_sharer_runs.log" /NAME=Ada "/DIR=$2" 2>>"$wine_err"
}
# innosetup_sharer_wait LOG WHAT: the uninstaller's copy has closed LOG.
innosetup_sharer_wait() {
  local waited=0
  until tr -d '\r' <"$drive/$1" 2>/dev/null | grep -q 'Log closed\.$'; do
    [ "$waited" -ge 600 ] && { fail "timed out after 60 s waiting for $2 to close its log C:\\$1"; return 1; }
    sleep 0.1
    waited=$((waited + 1))
  done
}
innosetup_sharer_remove() {  # FOLDER
  local log unix waited=0
  innosetup_sharer_runs=$((innosetup_sharer_runs + 1))
  log="inno-remove-$innosetup_sharer_runs.log"
  unix=$(sharers_unix "$1")
  limited 120 "the Inno Setup uninstaller in $1 to end" "${wine_run[@]}" "$1\\unins000.exe" /VERYSILENT \
    /SUPPRESSMSGBOXES "/LOG=C:\\$log" 2>>"$wine_err" || return 1
  innosetup_sharer_wait "$log" "the uninstaller of $1" || return 1
  while [ -e "$unix" ]; do
    [ "$waited" -ge 300 ] && { fail "timed out after 30 s waiting for the uninstaller to remove $1"; return 1; }
    sleep 0.1
    waited=$((waited + 1))
  done
}
innosetup_sharer_fail_removal() {  # FOLDER
  local log status release hold_pid waited=0
  innosetup_sharer_runs=$((innosetup_sharer_runs + 1))
  log="inno-remove-$innosetup_sharer_runs.log"
  release="C:\\release-$innosetup_sharer_runs"
  limited 90 "machine_state.exe to hold $1\\qremove.dll until $release exists" "${wine_run[@]}" \
    "$tools/machine_state.exe" hold "$1\\qremove.dll" "$release" 60 >"$work/hold.txt" 2>>"$wine_err" &
  hold_pid=$!
  until grep -q held "$work/hold.txt" 2>/dev/null; do
    [ "$waited" -ge 300 ] && { fail "timed out after 30 s waiting for machine_state.exe to hold qremove.dll"; break; }
    sleep 0.1
    waited=$((waited + 1))
  done
  limited 120 "the Inno Setup uninstaller in $1, qremove.dll held, to end" "${wine_run[@]}" "$1\\unins000.exe" \
    /VERYSILENT /SUPPRESSMSGBOXES "/LOG=C:\\$log" 2>>"$wine_err"
  status=$?
  innosetup_sharer_wait "$log" "the uninstaller of $1, qremove.dll held"
  : >"$(sharers_unix "$release")"
  wait "$hold_pid"
  local line
  line=$(tr -d '\r' <"$drive/$log" | grep -o 'Quillet: qremove.dll could not be called: .*' | head -n 1)
  [ -n "$line" ] && ok "the forced failure ran: $line" || fail "no line 'Quillet: qremove.dll could not be called' in C:\\$log"
  [ "$status" -eq 1 ] && [ -n "$line" ]
}
