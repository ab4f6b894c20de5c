# Sourced by the installer tests after checks.sh: the registry as the test
# program machine_state.exe reports it, and checks over those reports. The
# caller sets wine_run (the prefix's runner), tools (where machine_state.exe
# is), wine_err (where Wine's complaints go) and work (its scratch folder).

# The registry data of a REG_SZ value holding TEXT: UTF-16LE and a terminator.
sz_hex() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n'; printf '0000'; }
# The lines of one key in a machine_state report, its "key" line included.
# (The key comes through the environment: awk -v would read its backslashes as escapes.)
key_lines() { KEY="key $2 " awk 'index($0, "key ") == 1 { inside = index($0, ENVIRON["KEY"]) == 1 } inside' "$1"; }

# expect_file_line FILE LINE WHAT: FILE (CR LF or LF) holds LINE whole.
expect_file_line() {  # FILE LINE WHAT
  if tr -d '\r' <"$1" | grep -qxF -- "$2"; then ok "$3: $2"; else fail "$3: no line $2"; fi
}

# state FILE: the registry as machine_state reports it, in LF lines (the test
# programs' lines end in CR LF, their runtime's text mode).
state() {
  limited 60 "machine_state.exe to read the registry" "${wine_run[@]}" "$tools/machine_state.exe" state >"$1.crlf" 2>>"$wine_err" ||
    fail "machine_state state exited with $?"
  tr -d '\r' <"$1.crlf" >"$1"
}

# expect_key FILE KEY [VALUE-LINE...]: the report FILE holds KEY with each VALUE-LINE.
expect_key() {
  local file=$1 key=$2
  shift 2
  key_lines "$file" "$key" >"$work/key.txt"
  if ! grep -qxF "key $key present" "$work/key.txt"; then
    fail "$key is not there"
    return
  fi
  local line missing=0
  for line in "$@"; do
    grep -qxF -- "$line" "$work/key.txt" || { fail "$key: no $line"; missing=1; }
  done
  [ "$missing" -eq 0 ] && ok "$key is there$([ $# -gt 0 ] && echo " with the value$([ $# -gt 1 ] && echo s) written")"
}
