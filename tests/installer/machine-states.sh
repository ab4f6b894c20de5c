# The machine states every kit's folder test runs (kits/nsis, kits/innosetup,
# kits/msi: tests/check-folders.sh), sourced with folder-table.sh and run
# after it: folders the rule takes but the engine cannot make, each over an
# installed product's good quill.ini. No row may end with 0 or touch
# quill.ini: GetName writes an empty short path for a folder that is not
# there, so a kit calls it only once the folder and qrunner.exe are.
#
#   machine_states_run CODES
#     CODES: a regex of the exit codes the kit documents for an installation
#     whose files could not be made (its own check right before GetName, or
#     the engine's own failure before it). Uses kit_install from the kit;
#     machine_state_row is set while it runs, for a kit_install that checks
#     its engine's log. A kit may set machine_states_skip (a regex of row
#     names its engine cannot run, with the reason beside it).

# "name|folder|make" rows; make is what the row sets up on drive C: first.
machine_states_rows() {
  printf '%s\n' \
    'dangling link|C:\Dangling|ln -s "$drive/no such target" "$drive/Dangling"' \
    'dangling link below|C:\Dangling\Quillet|ln -s "$drive/no such target" "$drive/Dangling"' \
    'a file in the way|C:\AFile\Quillet|printf x >"$drive/AFile"' \
    'a file for the folder|C:\AFile|printf x >"$drive/AFile"' \
    'a drive that is not there|Q:\Quillet|:'
}

machine_states_run() {
  local codes=$1 name folder make status runs=0 seeded="$work/seeded-quill.ini"
  printf '[QUILL]\r\nDIR=C:\\PROGRA~1\\QUILLE~1\\QLMCRTMP\\\r\nPROC=C:\\PROGRA~1\\QUILLE~1\\qrunner.exe\r\nMACRO=C:\\PROGRA~1\\QUILLE~1\\QLMACRO\\\r\n' \
    >"$seeded"
  mkdir -p "$work/cwd"
  while IFS='|' read -r name folder make; do
    if [ -n "${machine_states_skip:-}" ] && [[ $name =~ $machine_states_skip ]]; then
      continue
    fi
    runs=$((runs + 1))
    cp "$seeded" "$drive/windows/quill.ini"
    eval "$make" || fail "$name: could not set up the row ($make)"
    local before after
    before=$(find "$drive" "$work/cwd" -name qrunner.exe 2>/dev/null | sort)
    pushd "$work/cwd" >/dev/null || fail "no $work/cwd"
    machine_state_row=1 kit_install "$folder"
    status=$?
    popd >/dev/null || fail "popd"
    [[ $status =~ ^($codes)$ ]] && ok "$name ${folder}: exit code $status ($codes)" ||
      fail "$name ${folder}: exit code $status, not $codes"
    cmp -s "$seeded" "$drive/windows/quill.ini" && ok "$name: quill.ini byte for byte as it was" ||
      fail "$name changed quill.ini: $(tr -d '\r' <"$drive/windows/quill.ini" | tr '\n' ' ')"
    after=$(find "$drive" "$work/cwd" -name qrunner.exe 2>/dev/null | sort)
    [ "$before" = "$after" ] && ok "$name: no qrunner.exe installed anywhere" ||
      fail "$name installed $(comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after") | head -n 3)"
    rm -rf "$drive/Dangling" "$drive/AFile"
  done < <(machine_states_rows)
  [ "$runs" -gt 0 ] || fail "the machine states table ran no row"
}

# quill.ini in the forms the profile functions read, each under an installed
# product's keys and another program's section, a folder the rule takes:
# UTF-16LE with its byte-order mark, UTF-8 with one, LF lines with blanks
# around "=" and a comment. Each must install (exit code 0) with [QUILL] DIR,
# PROC and MACRO the short paths of the folder, as GetName documents, and the
# other program's line kept; a UTF-16 file stays UTF-16.
#
#   machine_states_ini_run FOLDER
#     FOLDER: where the rows install (no space: Wine would quote /D=).
#     Uses kit_install and kit_installed from the kit, and tools, drive,
#     wine_run from the test.
machine_states_ini_run() {
  local folder=$1 form status text unix short_dir short_proc line
  unix=$(folder_table_unix "$folder")
  for form in utf16 utf8bom lf-comment; do
    case $form in
    utf16) { printf '\xff\xfe'; printf '[Other]\r\nKeep=this line\r\n[QUILL]\r\nDIR=C:\\OLD\\QLMCRTMP\\\r\n' |
      iconv -f UTF-8 -t UTF-16LE; } >"$drive/windows/quill.ini" ;;
    utf8bom) { printf '\xef\xbb\xbf'; printf '[Other]\r\nKeep=this line\r\n[QUILL]\r\nDIR=C:\\OLD\\QLMCRTMP\\\r\n'; } \
      >"$drive/windows/quill.ini" ;;
    lf-comment) printf '[Other]\nKeep=this line\n\n; a comment\n[QUILL]\nDIR = C:\\OLD\\QLMCRTMP\\\n' \
      >"$drive/windows/quill.ini" ;;
    esac
    pushd "$work/cwd" >/dev/null || fail "no $work/cwd"
    kit_install "$folder"
    status=$?
    popd >/dev/null || fail "popd"
    [ "$status" -eq 0 ] && ok "quill.ini in $form: exit code 0" || { fail "quill.ini in $form: exit code $status, not 0"; continue; }
    short_dir=$(limited 60 "machine_state.exe for a short path" "${wine_run[@]}" "$tools/machine_state.exe" short \
      "$folder\\" 2>>"$wine_err" | tr -d '\r')
    short_proc=$(limited 60 "machine_state.exe for a short path" "${wine_run[@]}" "$tools/machine_state.exe" short \
      "$folder\\qrunner.exe" 2>>"$wine_err" | tr -d '\r')
    if [ "$form" = utf16 ]; then
      [ "$(head -c 2 "$drive/windows/quill.ini" | od -An -tx1 | tr -d ' ')" = fffe ] &&
        ok "quill.ini in utf16: still UTF-16LE with its byte-order mark" || fail "quill.ini in utf16: no longer UTF-16LE"
      text=$(tail -c +3 "$drive/windows/quill.ini" | iconv -f UTF-16LE -t UTF-8 | tr -d '\r')
    else
      text=$(sed '1s/^\xef\xbb\xbf//' "$drive/windows/quill.ini" | tr -d '\r')
    fi
    for line in 'Keep=this line' "DIR=${short_dir}QLMCRTMP\\" "PROC=$short_proc" "MACRO=${short_dir}QLMACRO\\"; do
      grep -qxF -- "$line" <<<"$text" && ok "quill.ini in $form: $line" ||
        fail "quill.ini in $form: no line $line: $(tr '\n' ' ' <<<"$text")"
    done
    kit_installed "$folder" "$unix"
  done
}

# quill.ini that GetName cannot write, or that another program changed
# between two installations, under an installed product's good keys:
#   held         another program holds it open, sharing nothing
#   read-only    the file's read-only attribute set (and immutable)
#   binary       bytes that are no text (NULs, a lone 0xFF, no line ends)
#   changed      another program's key added to [QUILL] and [Other], and
#                DIR changed, after an installation: a second one
# GetName answers 1 whatever happened and shows its box when a write fails
# (box_watcher.exe answers it here; its line is the proof that the failure
# ran). A held or read-only file ends with the kit's documented code and
# quill.ini byte for byte as it was; binary and changed end either so or
# with 0 and the three keys as GetName writes them, the other program's
# keys kept.
#
#   machine_states_write_run CODE FOLDER
#     CODE: the kit's exit code for a quill.ini that could not be written.
#     FOLDER: where the rows install (no space). Uses kit_install and
#     kit_installed from the kit, and tools, drive, wine_run from the test.
machine_states_write_run() {
  local code=$1 folder=$2 ini="$drive/windows/quill.ini" state status short_dir short_proc line
  local seeded="$work/seeded-quill.ini" before="$work/before-quill.ini" hold_pid watcher_pid watcher_status waited
  local release="C:\\release-quill-ini" text
  short_dir=''
  for state in held read-only binary changed; do
    case $state in
    binary) printf 'QUILL\x00\xff\x00DIR=\x01\x02\x80\x81\x00\x00\xfe' >"$ini" ;;
    changed) printf '[Other]\r\nKeep=this line\r\n[QUILL]\r\nDIR=C:\\ELSEWHERE\\QLMCRTMP\\\r\nPROC=%s\r\nExtra=another program\r\nMACRO=%s\r\n' \
      "$short_proc" "${short_dir}QLMACRO\\" >"$ini" ;;
    *) cp "$seeded" "$ini" ;;
    esac
    cp "$ini" "$before"
    hold_pid='' watcher_pid=''
    rm -f "$drive/release-quill-ini"
    case $state in
    held)
      limited 120 "machine_state.exe to hold quill.ini until $release exists" "${wine_run[@]}" \
        "$tools/machine_state.exe" hold 'C:\windows\quill.ini' "$release" 100 >"$work/hold.txt" 2>>"$wine_err" &
      hold_pid=$!
      waited=0
      until grep -q held "$work/hold.txt" 2>/dev/null; do
        [ "$waited" -ge 300 ] && { fail "timed out after 30 s waiting for machine_state.exe to hold quill.ini"; break; }
        sleep 0.1
        waited=$((waited + 1))
      done ;;
    read-only)
      # The attribute Windows shows (Wine keeps it as the file's mode), and
      # immutable: Wine run as root would write over the mode.
      chmod a-w "$ini"
      chattr +i "$ini" || fail "quill.ini read-only: chattr +i could not make it unwritable" ;;
    esac
    if [ "$state" = held ] || [ "$state" = read-only ]; then
      limited 90 "box_watcher.exe to answer GetName's box (quill.ini $state)" "${wine_run[@]}" \
        "$tools/box_watcher.exe" "Internal Error" 80 >"$work/box.crlf" 2>>"$wine_err" &
      watcher_pid=$!
    fi
    pushd "$work/cwd" >/dev/null || fail "no $work/cwd"
    kit_install "$folder"
    status=$?
    popd >/dev/null || fail "popd"
    if [ -n "$hold_pid" ]; then
      : >"$drive/release-quill-ini"
      wait "$hold_pid"
    fi
    [ "$state" = read-only ] && chattr -i "$ini"
    chmod u+w "$ini"
    if [ -n "$watcher_pid" ]; then
      wait "$watcher_pid"
      watcher_status=$?
      text=$(tr -d '\r' <"$work/box.crlf" | grep '^text ' | tr '\n' ' ')
      [ "$watcher_status" -eq 0 ] && [[ $text == *'Error in QUILL.INI'* ]] &&
        ok "quill.ini $state: GetName's write failed, its box answered: $text" ||
        fail "quill.ini $state: no GetName box answered (box_watcher exit code $watcher_status, $text)"
    fi
    if [ -z "$short_dir" ]; then
      short_dir=$(limited 60 "machine_state.exe for a short path" "${wine_run[@]}" "$tools/machine_state.exe" short \
        "$folder\\" 2>>"$wine_err" | tr -d '\r')
      short_proc=$(limited 60 "machine_state.exe for a short path" "${wine_run[@]}" "$tools/machine_state.exe" short \
        "$folder\\qrunner.exe" 2>>"$wine_err" | tr -d '\r')
    fi
    if [ "$status" -eq "$code" ] && [ "$state" != changed ]; then
      ok "quill.ini $state: exit code $code"
      cmp -s "$before" "$ini" && ok "quill.ini $state: byte for byte as it was" ||
        fail "quill.ini $state: changed, with exit code $code: $(tr -d '\r' <"$ini" | tr '\n' ' ')"
    elif [ "$status" -eq 0 ] && [ "$state" != held ] && [ "$state" != read-only ]; then
      ok "quill.ini $state: exit code 0"
      text=$(tr -d '\r' <"$ini" | tr '\0' '\n')
      for line in "DIR=${short_dir}QLMCRTMP\\" "PROC=$short_proc" "MACRO=${short_dir}QLMACRO\\"; do
        grep -aqxF -- "$line" <<<"$text" && ok "quill.ini $state: $line" ||
          fail "quill.ini $state: exit code 0 without the line $line: $(tr '\n' ' ' <<<"$text")"
      done
      if [ "$state" = changed ]; then
        for line in 'Keep=this line' 'Extra=another program'; do
          grep -aqxF -- "$line" <<<"$text" && ok "quill.ini changed: the other program's $line kept" ||
            fail "quill.ini changed: the other program's $line lost: $(tr '\n' ' ' <<<"$text")"
        done
      fi
    else
      fail "quill.ini $state: exit code $status, not $code$([ "$state" = held ] || [ "$state" = read-only ] || echo ' or 0')"
    fi
    [ "$state" = changed ] || kit_installed "$folder" "$(folder_table_unix "$folder")"
  done
}
