# The table of sharers every engine kit runs (tests/installer/check-sharers.sh
# KIT ...): installations of the product that share its one footprint (.qx,
# QUILLET.ATT, QuilletGuard, the user's keys, extend.dat), made by the kit under
# test beside itself, beside every other kit, beside the product its previous
# release built, and removed in each order. After every step the footprint must
# be whole while any installation remains, with extend.dat's shared count equal
# to the installations of this release's kits (any variant but "previous"); once the last is removed the registry
# must be as before the row, byte for byte (machine_state's report; the
# publisher's HKCU key, which other products share, may stay), and extend.dat
# gone. quill.ini stays, as after
# any removal. Sourced after example-test.sh once prefix_ready has set drive
# and wine_run.
#
# Each kit that takes part has kits/<kit>/tests/sharer.sh, which defines for
# the kit <k> (its folder's name):
#   <k>_sharer_build VARIANT TREE   builds the kit's example installer from
#                                   TREE (a tree holding kits/ as that release
#                                   has it) as VARIANT (current, previous;
#                                   newer, the same example at the next build
#                                   number, sharers_newer_version, where the
#                                   kit's own rows use it); status 0 when built
#   <k>_sharer_install VARIANT FOLDER   installs it silently into FOLDER; its
#                                   status is the installer's exit code
#   <k>_sharer_remove FOLDER        removes the installation in FOLDER silently,
#                                   to its end; status 0 when it removed it
#   <k>_sharer_fail_removal FOLDER  (optional) a removal of FOLDER forced to
#                                   fail; status 0 when it failed, having shown
#                                   its log line, and changed nothing
#   <k>_sharer_rows                 (optional) rows only its engine has, in
#                                   the table's form
#   <k>_sharer_registered           (optional) defined when the engine keeps an
#                                   installation whose folder was deleted
#                                   registered: another kit's vanishes instead
#
# Steps of a row, one word each, its first character saying what it does:
#   +KIT:VARIANT:SLOT   install KIT's VARIANT into the row's folder SLOT
#   -SLOT               remove the installation in SLOT
#   ~SLOT               SLOT's folder deleted without its uninstaller, as a
#                       user may: its count must not keep the footprint
#   and an exclamation mark before SLOT: SLOT's removal forced to fail,
#                       which may change nothing
# The previous release's product removes the footprint whatever is installed
# (it cannot be changed): its rows remove it last.

sharers_table_rows() {  # KIT OTHER-KITS...
  local k=$1 e
  shift
  printf '%s\n' \
    "the same product in two folders|+$k:current:A +$k:current:B -A -B" \
    "the same product in two folders, the other order|+$k:current:A +$k:current:B -B -A" \
    "installed again into its folder: counted once|+$k:current:A +$k:current:A +$k:current:B -A -B"
  for e in "$@"; do
    printf '%s\n' \
      "$k beside $e, $k removed first|+$k:current:A +$e:current:B -A -B" \
      "$k beside $e, $e removed first|+$k:current:A +$e:current:B -B -A"
  done
  # An installation whose folder is deleted: one of a kit whose engine then
  # knows nothing of it (the Windows Installer keeps its product registered).
  local gone=$k
  if declare -F "${k}_sharer_registered" >/dev/null; then
    gone=
    for e in "$@"; do declare -F "${e}_sharer_registered" >/dev/null || { gone=$e; break; }; done
  fi
  printf '%s\n' \
    "the previous release's product installed first|+$k:previous:A +$k:current:B -B -A" \
    "the previous release's product installed after|+$k:current:A +$k:previous:B -A -B"
  [ -z "$gone" ] || printf '%s\n' "an installation gone without its uninstaller|+$gone:current:A +$k:current:B ~A -B"
  # The kit's own rows: what only its engine has (an upgrade, per-user installations).
  if declare -F "${k}_sharer_rows" >/dev/null; then
    "${k}_sharer_rows"
  fi
  if declare -F "${k}_sharer_fail_removal" >/dev/null; then
    printf '%s\n' "a removal failing beside another installation|+$k:current:A +$k:current:B !A -B -A"
  fi
}

# The version of the DLLs (the first line of CALLING.txt) at the next build
# number: the third field, which the Windows Installer's version comparison
# still reads, one up.
sharers_newer_version() {
  local major minor build revision
  IFS=. read -r major minor build revision < <(sed -n '1s/^Quillet setup support \([0-9.]*\):.*/\1/p' "$bin/../package/CALLING.txt")
  printf '%s.%s.%s.%s\n' "$major" "$minor" "$((build + 1))" "$revision"
}

# The footprint's parts, each present (whole) or absent (gone), in REPORT.
sharers_footprint() {  # REPORT
  local report=$1 key
  for key in 'HKCR\.qx' 'HKCR\QUILLET.ATT' 'HKCU\Software\Tarvolin\quill95\2.0\General'; do
    key_lines "$report" "$key" | grep -qxF "key $key present" && echo "$key present" || echo "$key absent"
  done
  key_lines "$report" "$exchange_key" | grep -q '^  value "QuilletGuard" ' && echo "QuilletGuard present" ||
    echo "QuilletGuard absent"
  [ -f "$drive/windows/extend.dat" ] && echo "extend.dat present" || echo "extend.dat absent"
}

# extend.dat's shared count in REPORT, or "none".
sharers_count() {  # REPORT
  local line
  line=$(key_lines "$1" 'HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs' |
    grep -i '^  value "C:\\windows\\extend.dat" REG_DWORD ' | head -n 1)
  [ -n "$line" ] || { echo none; return; }
  line=${line##* }
  echo $((16#${line:6:2}${line:4:2}${line:2:2}${line:0:2}))
}

# The unix path of a folder on drive C:.
sharers_unix() { local rest=${1#C:\\}; printf '%s/%s' "$drive" "$(printf '%s' "$rest" | tr '\\' /)"; }

sharers_table_run() {  # KIT OTHER-KITS...
  local kit=$1 row=0 name steps step k variant slot folder status
  local -A installed_by folder_of
  while IFS='|' read -r name steps; do
    row=$((row + 1))
    installed_by=()
    state "$work/row$row-before.txt"
    local current_count=0 check_whole
    for step in $steps; do
      check_whole=1
      case $step in
      +*)
        IFS=: read -r k variant slot <<<"${step#+}"
        folder="C:\\Sharers-row$row-$slot"
        folder_of[$slot]=$folder
        "${k}_sharer_install" "$variant" "$folder"
        status=$?
        [ "$status" -eq 0 ] && ok "$name: $k ($variant) installed into $folder" ||
          fail "$name: $k ($variant) into $folder exited with $status"
        # The product's first run makes extend.dat where the installer did not:
        # after the row's first installation only; later ones find it there
        # (a step that deleted it while an installation remained fails).
        [ "${#installed_by[@]}" -gt 0 ] || [ -f "$drive/windows/extend.dat" ] ||
          printf 'QuilletGuard extension data\r\n' >"$drive/windows/extend.dat"
        installed_by[$slot]="$k:$variant"
        ;;
      -*)
        slot=${step#-}
        IFS=: read -r k variant <<<"${installed_by[$slot]}"
        "${k}_sharer_remove" "${folder_of[$slot]}" && ok "$name: $k ($variant) in ${folder_of[$slot]} removed" ||
          fail "$name: $k ($variant) in ${folder_of[$slot]} was not removed"
        unset "installed_by[$slot]"
        ;;
      '!'*)
        slot=${step#!}
        IFS=: read -r k variant <<<"${installed_by[$slot]}"
        state "$work/row$row-before-failing.txt"
        "${k}_sharer_fail_removal" "${folder_of[$slot]}" &&
          ok "$name: the removal of ${folder_of[$slot]} failed as forced" ||
          fail "$name: the removal of ${folder_of[$slot]} did not fail as forced"
        state "$work/row$row-after-failing.txt"
        # The count as it was (the engine's own rollback may write a value the
        # installations share back with the removed one's data).
        local count_keys=('HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs'
          'HKLM\Software\Tarvolin\Quillet Setup\Sharers')
        { key_lines "$work/row$row-before-failing.txt" "${count_keys[0]}"
          key_lines "$work/row$row-before-failing.txt" "${count_keys[1]}"; } >"$work/count-before.txt"
        { key_lines "$work/row$row-after-failing.txt" "${count_keys[0]}"
          key_lines "$work/row$row-after-failing.txt" "${count_keys[1]}"; } >"$work/count-after.txt"
        diff -u "$work/count-before.txt" "$work/count-after.txt" &&
          ok "$name: the failed removal left the count and the sharers as they were" ||
          fail "$name: the failed removal changed the count or the sharers"
        ;;
      '~'*)
        slot=${step#'~'}
        rm -rf "$(sharers_unix "${folder_of[$slot]}")"
        unset "installed_by[$slot]"
        ok "$name: ${folder_of[$slot]} deleted without its uninstaller"
        check_whole=0
        ;;
      esac
      state "$work/row$row-step.txt"
      sharers_footprint "$work/row$row-step.txt" >"$work/footprint.txt"
      current_count=0
      for slot in "${!installed_by[@]}"; do
        [[ ${installed_by[$slot]} == *:previous ]] || current_count=$((current_count + 1))
      done
      if [ "${#installed_by[@]}" -gt 0 ]; then
        if grep -q ' absent$' "$work/footprint.txt"; then
          fail "$name, after $step: ${#installed_by[@]} installation(s) remain but the footprint is not whole: $(grep ' absent$' "$work/footprint.txt" | tr '\n' ' ')"
        else
          ok "$name, after $step: the footprint is whole for the ${#installed_by[@]} installation(s) left"
        fi
        local count
        count=$(sharers_count "$work/row$row-step.txt")
        # A folder deleted without its uninstaller is taken off at the next join or leave.
        [ "$check_whole" -eq 0 ] && count=$current_count
        [ "$current_count" -eq 0 ] && [ "$count" = none ] && count=0
        [ "$count" = "$current_count" ] && ok "$name, after $step: extend.dat's shared count is $current_count" ||
          fail "$name, after $step: extend.dat's shared count is $count, not $current_count"
      elif [ "$check_whole" -eq 1 ]; then
        # The publisher's HKCU key, which other products share, may stay or go.
        grep -vxF -e 'key HKCU\Software\Tarvolin present' -e 'key HKCU\Software\Tarvolin absent' \
          "$work/row$row-before.txt" >"$work/row$row-expected.txt"
        grep -vxF -e 'key HKCU\Software\Tarvolin present' -e 'key HKCU\Software\Tarvolin absent' \
          "$work/row$row-step.txt" >"$work/row$row-last.txt"
        if diff -u "$work/row$row-expected.txt" "$work/row$row-last.txt"; then
          ok "$name: the last removed, the registry is as before the row, byte for byte"
        else
          fail "$name: the last removed, the registry differs from before the row"
        fi
        [ -e "$drive/windows/extend.dat" ] && fail "$name: extend.dat is still there" || ok "$name: extend.dat is gone"
      fi
    done
    # A row that failed leaves the next one a clean machine all the same.
    for slot in "${!folder_of[@]}"; do rm -rf "$(sharers_unix "${folder_of[$slot]}")"; done
    folder_of=()
  done < <(sharers_table_rows "$@")
  [ "$row" -gt 0 ] || fail "the table of sharers ran no row"
}
