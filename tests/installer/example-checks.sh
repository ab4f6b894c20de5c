# Sourced after prefix.sh and machine-state.sh (example-test.sh sources all
# three) by the example installers' tests: the checks every kit's example
# must pass, run for the whole kit script. The caller sets work, tools, wine_err (machine-state.sh), instdir
# and instdir_unix (the installation folder as Windows and as the test see
# it); prefix.sh sets drive and wine_run.
#
#   seed_machine                the Exchange key seeded (machine_state seed):
#                               before.txt, exchange_key, seeded
#   expect_seeded COUNT WHAT    before.txt made anew; the Exchange key holds
#                               COUNT values (seeded)
#   refused_name WANT PROCESS COMMAND...
#                               COMMAND, given a name outside the English range,
#                               ends with WANT after DelSpase's box, which
#                               box_watcher answers and PROCESS (a grep pattern
#                               of its program's path) showed; nothing installed
#   expect_quill_ini            quill.ini's entries: the short paths Windows
#                               gives the folder (short_dir) and qrunner.exe;
#                               a copy kept in $work/quill.ini
#   expect_exchange_kept        installed.txt; the Exchange key holds every
#                               seeded value byte for byte and QuilletGuard
#   expect_footprint            the keys the removal hook deletes, as the
#                               example wrote them for the trimmed name
#   expect_install_log QSETUP   install.log as the example writes it, with
#                               the version of the qsetup.dll QSETUP
#   expect_removed              removed.txt; the registry as before.txt, with
#                               Software\Tarvolin kept, quill.ini as installed,
#                               extend.dat gone
_example_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
exchange_key='HKLM\Software\Microsoft\Exchange\Client\Extensions'
# The name the silent installation is given, and what DelSpase makes of it.
name=$'\t  Ada King, Countess of Lovelace'
trimmed='Ada King, Countess'

seed_machine() {
  limited 60 "machine_state.exe to seed the Exchange extension key" "${wine_run[@]}" "$tools/machine_state.exe" seed \
    2>>"$wine_err" || fail "machine_state seed exited with $?"
  expect_seeded 11 "the Exchange extension key holds the 11 seeded values"
}

expect_seeded() {
  state "$work/before.txt"
  seeded=$(key_lines "$work/before.txt" "$exchange_key" | grep -c '^  value ')
  [ "$seeded" -eq "$1" ] && ok "$2" || fail "the Exchange extension key holds $seeded values, not $1"
}

refused_name() {
  local want=$1 process=$2 status watcher_status watcher_pid
  shift 2
  limited 90 "box_watcher.exe to find and answer the box 'Installing Quillet'" \
    "${wine_run[@]}" "$tools/box_watcher.exe" "Installing Quillet" 60 >"$work/box.crlf" 2>>"$wine_err" &
  watcher_pid=$!
  limited 90 "the installer given a refused name to end (its DelSpase box open until box_watcher answers)" \
    "${wine_run[@]}" "$@" 2>>"$wine_err"
  status=$?
  wait "$watcher_pid"
  watcher_status=$?
  tr -d '\r' <"$work/box.crlf" >"$work/box.txt"
  [ "$status" -eq "$want" ] && ok "the installer refused the name: exit code $want" ||
    fail "the installer given \"Zoë Quill\" exited with $status, not $want (name refused)"
  [ "$watcher_status" -eq 0 ] && ok "box_watcher found the box and pressed OK" ||
    fail "box_watcher exited with $watcher_status"
  expect_file_line "$work/box.txt" 'caption "Installing Quillet"' "the box"
  expect_file_line "$work/box.txt" 'text "Please type the name using English alphabet only."' "the box"
  expect_file_line "$work/box.txt" 'owner none' "the box"
  expect_file_line "$work/box.txt" 'answered OK' "the box"
  if grep -q "^process $process\$" "$work/box.txt"; then
    ok "the box belongs to the installer: $(grep '^process ' "$work/box.txt")"
  else
    fail "the box does not belong to the installer: $(grep '^process ' "$work/box.txt")"
  fi
  state "$work/refused.txt"
  if diff -u "$work/before.txt" "$work/refused.txt"; then
    ok "after the refused name the registry is as before"
  else
    fail "the refused installation changed the registry"
  fi
  local path
  for path in "$instdir_unix" "$drive/windows/quill.ini" "$drive/windows/extend.dat"; do
    [ -e "$path" ] && fail "the refused installation made ${path#"$drive"/}" || ok "the refused installation made no ${path#"$drive"/}"
  done
}

expect_quill_ini() {
  local short_proc
  short_dir=$(limited 60 "machine_state.exe for a short path" "${wine_run[@]}" "$tools/machine_state.exe" short \
    "$instdir\\" 2>>"$wine_err" | tr -d '\r')
  short_proc=$(limited 60 "machine_state.exe for a short path" "${wine_run[@]}" "$tools/machine_state.exe" short \
    "$instdir\\qrunner.exe" 2>>"$wine_err" | tr -d '\r')
  case $short_dir in
  *' '* | '') fail "no short path for $instdir: '$short_dir'" ;;
  *) ok "the short path of $instdir is $short_dir" ;;
  esac
  if [ -f "$drive/windows/quill.ini" ]; then
    expect_file_line "$drive/windows/quill.ini" '[QUILL]' "quill.ini"
    expect_file_line "$drive/windows/quill.ini" "DIR=${short_dir}QLMCRTMP\\" "quill.ini"
    expect_file_line "$drive/windows/quill.ini" "PROC=$short_proc" "quill.ini"
    expect_file_line "$drive/windows/quill.ini" "MACRO=${short_dir}QLMACRO\\" "quill.ini"
    cp "$drive/windows/quill.ini" "$work/quill.ini"
  else
    fail "no quill.ini in the Windows directory"
  fi
}

expect_exchange_kept() {
  state "$work/installed.txt"
  local guard_line
  guard_line="  value \"QuilletGuard\" REG_SZ $(sz_hex "4.0;$instdir\\qguard.dll;1;00000100000000")"
  { key_lines "$work/before.txt" "$exchange_key"; echo "$guard_line"; } | LC_ALL=C sort >"$work/exchange.expected"
  key_lines "$work/installed.txt" "$exchange_key" | LC_ALL=C sort >"$work/exchange.installed"
  if diff -u "$work/exchange.expected" "$work/exchange.installed"; then
    ok "the Exchange extension key holds its $seeded values byte for byte and QuilletGuard"
  else
    fail "the Exchange extension key after the installation is not its former values and QuilletGuard"
  fi
}

expect_footprint() {
  local file=$work/installed.txt
  expect_key "$file" 'HKCR\.qx' "  value \"\" REG_SZ $(sz_hex 'QUILLET.ATT')"
  expect_key "$file" 'HKCR\QUILLET.ATT' "  value \"\" REG_SZ $(sz_hex 'Quillet attachment')"
  expect_key "$file" 'HKCR\QUILLET.ATT\DefaultIcon' "  value \"\" REG_SZ $(sz_hex "$instdir\\qrunner.exe,1")"
  expect_key "$file" 'HKCR\QUILLET.ATT\shell\open\command' \
    "  value \"\" REG_SZ $(sz_hex "\"$instdir\\qrunner.exe\" \"%1\"")"
  expect_key "$file" 'HKCU\Software\Tarvolin\quill95\2.0\General' "  value \"User\" REG_SZ $(sz_hex "$trimmed")"
  expect_key "$file" 'HKCU\Software\Tarvolin\quill95\2.0\Guard' "  value \"Enabled\" REG_SZ $(sz_hex 1)"
  if [ -f "$drive/windows/extend.dat" ]; then ok "extend.dat is in the Windows directory"; else fail "no extend.dat"; fi
}

expect_install_log() {
  # The example takes its version from qsetup.dll's version resource, as the test does here.
  local version
  version=$(python3 "$_example_root/tools/pe_file.py" "$1" | sed -n 's/^  file version: //p')
  printf '%s\r\n' "Quillet Example ${version:-(no version resource)} installed for $trimmed" \
    "Windows: platform 0, version 4" "quill.ini: $instdir\\" "Exchange extensions in order: 1" >"$work/log.expected"
  if cmp -s "$work/log.expected" "$instdir_unix/install.log"; then
    ok "install.log holds the trimmed name, the platform, the text GetName cut and EnumExchangeExt's 1"
  else
    diff -u "$work/log.expected" "$instdir_unix/install.log" | cat -A
    fail "install.log is not as the script wrote it"
  fi
}

expect_removed() {
  state "$work/removed.txt"
  # All as before the installation, Software\Tarvolin kept although empty.
  sed 's/^key HKCU\\Software\\Tarvolin absent$/key HKCU\\Software\\Tarvolin present/' "$work/before.txt" \
    >"$work/removed.expected"
  if diff -u "$work/removed.expected" "$work/removed.txt"; then
    ok "after removal the registry is as before, with Software\\Tarvolin kept: the Exchange values byte for byte, no QuilletGuard, no footprint"
  else
    fail "the registry after removal differs from before the installation"
  fi
  cmp -s "$work/quill.ini" "$drive/windows/quill.ini" && ok "quill.ini stays as the installation left it" ||
    fail "quill.ini changed or went at removal"
  [ -e "$drive/windows/extend.dat" ] && fail "extend.dat is still there" || ok "extend.dat is gone"
}
