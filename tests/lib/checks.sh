# Sourced by the test scripts that drive programs under Wine: counted checks,
# and commands with a deadline whose failure names what they waited for.

failures=0
ok() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# names_in FOLDER: the names in FOLDER, dot files too, one a line, in byte
# order whatever the locale (ls's listing is for people, not for comparing).
names_in() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort; }

# limited SECONDS WHAT COMMAND...: the command's status; a command still
# running after SECONDS is ended and the failure names WHAT it was waiting for.
limited() {
  local seconds=$1 what=$2
  shift 2
  timeout -k 5 "$seconds" "$@"
  local status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    fail "timed out after $seconds s waiting for $what"
  fi
  return "$status"
}
