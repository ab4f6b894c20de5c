# The installation folder table every kit's folder test runs (kits/nsis,
# kits/innosetup, kits/msi: tests/check-folders.sh), sourced after
# example-test.sh once prefix_ready has set kind, drive and wine_run. Each
# row is a folder as a user gives it on the engine's command line (/D=,
# /DIR=, INSTALLDIR=), over an installed product's good quill.ini: a refused
# row must end with the kit's refusal code, quill.ini byte for byte as it
# was and no qrunner.exe anywhere; the installed row (the longest folder the
# rule takes, in bytes of the prefix's code page) must install, with quill.ini
# naming the folder and the kit's uninstaller beside qrunner.exe. The rule
# itself is kits/common/logic/folder_rule.h; its unit table holds every case,
# this one what each engine does to a folder before the rule sees it.
#
#   folder_table_run REFUSAL IGNORED
#     REFUSAL: the kit's refusal code as the shell sees it. IGNORED: a regex
#     of the refused rows whose folder the engine itself drops before the
#     kit's check (each kit says why), or "": those must install correctly
#     into the kit's default folder, $kit_default, which is then removed.
#     A kit whose engine refuses some rows itself, before the kit's check,
#     sets kit_engine_refuses (a regex of row names) and kit_engine_codes (a
#     regex of the engine's exit codes): those rows may end with either code,
#     and must change nothing all the same.
#     The kit defines:
#       kit_install FOLDER        runs the installer silently given FOLDER,
#                                 from the current directory; its status is
#                                 the installer's exit code
#       kit_installed FOLDER UNIX the kit's own checks after the installed row
#     and may set folder_table_ascii=1 for bound rows of ASCII letters only.

# "name|want|folder" rows for the prefix's code page.
folder_table_rows() {
  local l120 l121 k40 k38
  l120=$(printf 'L%.0s' $(seq 1 120))
  l121=${l120}L
  k40=$(printf '表%.0s' $(seq 1 40)) # 0x95 0x5C in code page 932: its second byte is "\"
  k38=${k40:2}
  printf '%s\n' \
    'device path|refused|\\.\C:\dev' \
    'dot|refused|C:\.' \
    'dot-dot|refused|C:\..' \
    'sub then dot-dot|refused|C:\sub\..' \
    'relative|refused|Quillet' \
    'relative upwards|refused|..\Quillet' \
    'rooted without a drive|refused|\Quillet' \
    'drive-relative|refused|C:Quillet' \
    'network share|refused|\\server\share\Quillet' \
    'semicolon|refused|C:\Semi;colon' \
    'slash inside|refused|C:\x/y' \
    'colon past the drive|refused|C:\x:stream' \
    'NT namespace|refused|\??\C:\Quillet' \
    'long UNC path|refused|\\?\UNC\server\share\Quillet' \
    'device name and extension|refused|C:\aux.txt' \
    'console output|refused|C:\x\CONOUT$' \
    'console input and extension|refused|C:\x\conin$.txt' \
    'clock device|refused|C:\CLOCK$' \
    'port zero|refused|C:\LPT0\Quillet' \
    'superscript port|refused|C:\COM¹'
  # The bound: 245 bytes, so that FOLDER\uninstall.exe is 259. Names stay
  # below 255 bytes of UTF-8, which Wine's Unix side takes as one file name.
  if [ "${kind#*-}" = cp932 ] && [ "${folder_table_ascii:-0}" != 1 ]; then
    # 245 bytes and 125 characters; 246 bytes and 126 characters.
    printf '%s\n' "246 bytes|refused|C:\\$k40\\$k40\\${k40}a" "245 bytes|installed|C:\\$k40\\$k40\\$k40" \
      "242 bytes|installed|C:\\$k40\\$k40\\${k38}a"
  else
    printf '%s\n' "246 bytes|refused|C:\\$l120\\${l121}L" "245 bytes|installed|C:\\$l120\\$l121" \
      "242 bytes|installed|C:\\$l120\\${l120:2}"
  fi
  # A long folder every engine takes: 240 bytes.
  printf '%s\n' "240 bytes|installed|C:\\$l120\\${l120:4}"
}

# The unix path of a folder on drive C:.
folder_table_unix() {
  local rest=${1#C:\\}
  printf '%s/%s' "$drive" "$(printf '%s' "$rest" | tr '\\' /)"
}

folder_table_run() {
  local refusal=$1 ignored=$2 name want folder status runs=0 seeded="$work/seeded-quill.ini"
  printf '[QUILL]\r\nDIR=C:\\PROGRA~1\\QUILLE~1\\QLMCRTMP\\\r\nPROC=C:\\PROGRA~1\\QUILLE~1\\qrunner.exe\r\nMACRO=C:\\PROGRA~1\\QUILLE~1\\QLMACRO\\\r\n' \
    >"$seeded"
  mkdir -p "$work/cwd"
  while IFS='|' read -r name want folder; do
    runs=$((runs + 1))
    if [ "$want" = refused ] && [ -n "$ignored" ] && [[ $name =~ $ignored ]]; then
      want=default
    fi
    cp "$seeded" "$drive/windows/quill.ini"
    pushd "$work/cwd" >/dev/null || fail "no $work/cwd"
    kit_install "$folder"
    status=$?
    popd >/dev/null || fail "popd"
    local codes=$refusal
    if [ -n "${kit_engine_refuses:-}" ] && [[ $name =~ $kit_engine_refuses ]]; then
      want=refused codes="$kit_engine_codes|$refusal"
    fi
    if [ "$want" = refused ]; then
      [[ $status =~ ^($codes)$ ]] && ok "$name ${folder:0:40}: exit code $status ($codes)" ||
        fail "$name ${folder:0:40}: exit code $status, not $codes"
      cmp -s "$seeded" "$drive/windows/quill.ini" && ok "$name: quill.ini byte for byte as it was" ||
        fail "$name changed quill.ini: $(tr -d '\r' <"$drive/windows/quill.ini" | tr '\n' ' ')"
      local installed
      installed=$(find "$drive" "$work/cwd" -name qrunner.exe 2>/dev/null | head -n 3)
      [ -z "$installed" ] && ok "$name: no qrunner.exe installed anywhere" || fail "$name installed $installed"
    else
      [ "$status" -eq 0 ] && ok "$name: exit code 0" || fail "$name ${folder:0:40}: exit code $status, not 0"
      [ "$want" = default ] && folder=$kit_default
      local unix
      unix=$(folder_table_unix "$folder")
      [ -f "$unix/qrunner.exe" ] && ok "$name: qrunner.exe is in the folder" || fail "$name: no qrunner.exe in the folder"
      instdir=$folder
      instdir_unix=$unix
      expect_quill_ini
      kit_installed "$folder" "$unix"
      [ "$want" = default ] && rm -rf "$unix"
    fi
  done < <(folder_table_rows)
  [ "$runs" -gt 0 ] || fail "the folder table ran no row"
}
