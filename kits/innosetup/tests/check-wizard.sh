#!/usr/bin/env bash
# check-wizard.sh BUILT_DIR TOOLS_DIR DRIVER WORK_DIR
# The example installer (built by build-example.sh into BUILT_DIR) run with
# its wizard, in a throwaway Wine prefix of its own, driven by DRIVER
# (wizard_driver.exe) as a user would: a name outside the English range
# (DelSpase's box), one the code page cannot spell (the example's box), then
# an accepted one; a folder outside the English alphabet (the example's box),
# then an accepted one; Install, Finish. Each refusal keeps its page: the next
# box can only come from that page. TOOLS_DIR holds machine_state.exe. Every
# run has a time limit that names what it was waiting for.
set -uo pipefail
built=$1 tools=$2 driver=$3 work=$4
root=$(cd "$(dirname "$0")/../../.." && pwd)
export LC_ALL=C.UTF-8
rm -rf "$work"
mkdir -p "$work"
instdir='C:\Program Files\Quillet Example'
# ok, fail, limited
source "$root/tests/lib/checks.sh"
# prefix_make: prefix, drive, wine_run
source "$root/tests/installer/prefix.sh"
# sz_hex
source "$root/tests/installer/machine-state.sh"

[ -s "$built/quillet-setup.exe" ] || { echo "FAIL no $built/quillet-setup.exe: the test innosetup.example.build makes it"; exit 1; }
prefix_make "$work/prefix" || exit 1

limited 150 "the installer's wizard to be finished by wizard_driver" "${wine_run[@]}" "$built/quillet-setup.exe" \
  '/LOG=C:\wizard.log' 2>/dev/null &
setup_pid=$!
limited 140 "wizard_driver.exe to go through the wizard" "${wine_run[@]}" "$driver" 20 \
  'page=Your name' 'type=Zoë Quill' 'click=&Next' box \
  'type=Жанна' 'click=&Next' box \
  $'type=\t  Ada King, Countess of Lovelace' 'click=&Next' \
  'page=Select Destination Location' 'type=C:\Programme\Überall' 'click=&Next' box \
  "type=$instdir" 'click=&Next' \
  'page=Ready to Install' 'click=&Install' 'click=&Finish' >"$work/driver.crlf" 2>"$work/driver.err"
driver_status=$?
wait "$setup_pid"
status=$?
tr -d '\r' <"$work/driver.crlf" >"$work/driver.txt"
cat >"$work/driver.expected" <<EXPECTED
page "Your name"
typed "Zoë Quill"
clicked "&Next"
box "Installing Quillet" "Please type the name using English alphabet only." owner none
typed "Жанна"
clicked "&Next"
box "Setup" "Please type the name using the English alphabet only: this Windows cannot pass Жанна to the setup." owner window
typed "	  Ada King, Countess of Lovelace"
clicked "&Next"
page "Select Destination Location"
typed "C:\\Programme\\Überall"
clicked "&Next"
box "Setup" "Please choose a folder whose name uses the English alphabet only: C:\\Programme\\Überall" owner window
typed "$instdir"
clicked "&Next"
page "Ready to Install"
clicked "&Install"
clicked "&Finish"
EXPECTED
if [ "$driver_status" -eq 0 ] && diff -u "$work/driver.expected" "$work/driver.txt"; then
  ok "the wizard showed DelSpase's box and the example's, kept each refused page, and took the name and folder"
else
  cat "$work/driver.err"
  fail "the wizard did not go as a user would see it (wizard_driver exited with $driver_status)"
fi
[ "$status" -eq 0 ] && ok "the installer exited with 0" || fail "the installer exited with $status"
[ -e "$drive/Programme" ] && fail "the refused folder was made" || ok "the refused folder was not made"
limited 60 "machine_state.exe to read the registry" "${wine_run[@]}" "$tools/machine_state.exe" state 2>/dev/null |
  tr -d '\r' >"$work/state.txt"
line="  value \"User\" REG_SZ $(sz_hex 'Ada King, Countess')"
grep -qxF -- "$line" "$work/state.txt" && ok "the user's name is the trimmed \"Ada King, Countess\"" ||
  fail "HKCU\\Software\\Tarvolin\\quill95\\2.0\\General has no User \"Ada King, Countess\""
tr -d '\r' <"$drive/windows/quill.ini" 2>/dev/null | grep -q '^DIR=.*QLMCRTMP\\$' && ok "quill.ini has its entries" ||
  fail "no DIR entry in quill.ini"
[ -f "$drive/Program Files/Quillet Example/install.log" ] && ok "install.log is in $instdir" || fail "no install.log in $instdir"
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
