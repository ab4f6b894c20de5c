#!/usr/bin/env bash
# check-lines-to-copy.sh FOLDER MAKENSIS QRUNNER TOOLS_DIR WORK_DIR
# The lines kits/nsis/README.md gives to copy, as they are, built beside the DLLs and
# the include in FOLDER (the unpacked release zip) with "Unicode false" and
# "Unicode true", QRUNNER standing in for the product's program, and run
# silently in a throwaway Wine prefix of their own, as a release engineer's
# installer would be:
# - without /D=: installed into InstallDir ("$PROGRAMFILES\My Product"), the
#   uninstaller there, quill.ini naming that folder, nothing put into the
#   current directory;
# - with a folder that holds a ";" (over the installed product): 5, nothing
#   installed, quill.ini as it was;
# - the uninstaller: the files and the folder gone.
# TOOLS_DIR holds machine_state.exe. Every run has a time limit that names
# what it was waiting for.
set -uo pipefail
folder=$1 makensis=$2 qrunner=$3 tools=$4 work=$5
root=$(cd "$(dirname "$0")/../../.." && pwd)
source "$root/tests/installer/example-test.sh"
example_test_start "$work"
finish_label="lines to copy"
prefix_start "$work/prefix"

[ -x "$makensis" ] || { fail "makensis not found ('$makensis'): tools/install-packages.sh installs the package nsis"; exit 1; }
awk '/^```nsis$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$root/kits/nsis/README.md" |
  sed 's#C:\\build\\quillet#.#' >"$work/lines.nsi"
grep -q '^Unicode false$' "$work/lines.nsi" || fail "the lines kits/nsis/README.md gives to copy do not begin with Unicode false"
for build in ansi unicode; do
  mkdir "$work/$build"
  cp "$folder/qsetup.dll" "$folder/qfolder.dll" "$folder/qremove.dll" "$folder/QuilletSetup.nsh" "$work/$build/"
  cp "$qrunner" "$work/$build/qrunner.exe"
done
cp "$work/lines.nsi" "$work/ansi/lines.nsi"
sed 's/^Unicode false$/Unicode true/' "$work/lines.nsi" >"$work/unicode/lines.nsi"

prefix_ready || exit 1
# $PROGRAMFILES of a 32-bit installer.
instdir="C:\\$programs\\My Product"
instdir_unix="$drive/$programs/My Product"

for build in ansi unicode; do
  # The installer is whatever OutFile the lines name.
  if (cd "$work/$build" && limited 120 "makensis to build the $build lines" "$makensis" -V2 -WX lines.nsi) \
       >"$work/makensis-$build.log" 2>&1 && installer=$(find "$work/$build" -maxdepth 1 -name '*.exe' ! -name qrunner.exe | LC_ALL=C sort | head -n 1) &&
     [ -s "$installer" ]; then
    ok "the lines kits/nsis/README.md gives to copy build an $build installer without a warning"
  else
    cat "$work/makensis-$build.log"
    fail "the lines kits/nsis/README.md gives to copy do not build an $build installer"
    continue
  fi
  # Run from a folder of its own, as from installation media: nothing may land there.
  mkdir -p "$drive/media-$build"
  cp "$installer" "$drive/media-$build/$build.exe"
  rm -f "$drive/windows/quill.ini"
  limited 90 "the $build lines run silently without /D= to end" env WINEPREFIX="$prefix" \
    bash -c 'cd "$1" && shift && exec "$@"' _ "$drive/media-$build" "${wine_run[@]}" "C:\\media-$build\\$build.exe" /S \
    2>>"$wine_err"
  status=$?
  [ "$status" -eq 0 ] && ok "$build, no /D=: exit code 0" || fail "$build, no /D=: exit code $status, not 0"
  cmp -s "$qrunner" "$instdir_unix/qrunner.exe" && ok "$build, no /D=: qrunner.exe is in $instdir" ||
    fail "$build, no /D=: no qrunner.exe in $instdir"
  [ -f "$instdir_unix/uninstall.exe" ] && ok "$build, no /D=: uninstall.exe is in $instdir" ||
    fail "$build, no /D=: no uninstall.exe in $instdir"
  left=$(find "$drive/media-$build" -mindepth 1 -maxdepth 1 ! -name "$build.exe" -printf '%f ')
  [ -z "$left" ] && ok "$build, no /D=: nothing was put beside the installer" || fail "$build, no /D=: beside the installer: $left"
  for stray in qrunner.exe uninstall.exe; do
    [ -e "$drive/$stray" ] && fail "$build, no /D=: $stray in the root of C:" || ok "$build, no /D=: no $stray in the root of C:"
  done
  short_dir=$(limited 60 "machine_state.exe for a short path" "${wine_run[@]}" "$tools/machine_state.exe" \
    short "$instdir\\" 2>>"$wine_err" | tr -d '\r')
  [ -f "$drive/windows/quill.ini" ] && cp "$drive/windows/quill.ini" "$work/quill-$build.ini"
  expect_file_line "$drive/windows/quill.ini" "DIR=${short_dir:-(no short path)}QLMCRTMP\\" "quill.ini ($build)"
  expect_file_line "$drive/windows/quill.ini" "PROC=${short_dir:-(no short path)}qrunner.exe" "quill.ini ($build)"

  # Over the installed product, a folder that holds a ";": 5, nothing installed.
  limited 90 "the $build lines given /D=C:\\Semi;colon to end" "${wine_run[@]}" "C:\\media-$build\\$build.exe" /S \
    '/D=C:\Semi;colon' 2>>"$wine_err"
  status=$?
  [ "$status" -eq 5 ] && ok "$build, /D=C:\\Semi;colon: exit code 5" || fail "$build, /D=C:\\Semi;colon: exit code $status, not 5"
  [ -e "$drive/Semi;colon" ] && fail "$build, /D=C:\\Semi;colon: the folder was made" || ok "$build, /D=C:\\Semi;colon: no folder made"
  cmp -s "$work/quill-$build.ini" "$drive/windows/quill.ini" && ok "$build, /D=C:\\Semi;colon: quill.ini unchanged" ||
    fail "$build, /D=C:\\Semi;colon changed quill.ini: $(tr -d '\r' <"$drive/windows/quill.ini" | tr '\n' ' ')"

  # The uninstaller, run in place so that it is waited for; it cannot delete
  # itself then, and the folder stays with it.
  printf '@"%s\\uninstall.exe" /S _?=%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$instdir" "$instdir" >"$drive/uninstall-$build.bat"
  limited 90 "the $build uninstaller to end" "${wine_run[@]}" cmd /c "C:\\uninstall-$build.bat" 2>>"$wine_err"
  status=$?
  [ "$status" -eq 0 ] && ok "$build: the uninstaller exited with 0" || fail "$build: the uninstaller exited with $status"
  [ -e "$instdir_unix/qrunner.exe" ] && fail "$build: qrunner.exe is still there" || ok "$build: qrunner.exe is gone"
  rm -rf "$instdir_unix"
done

finish
