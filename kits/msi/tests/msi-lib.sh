# Sourced by the Windows Installer tests after tests/lib/checks.sh (the
# tests that install the example: after tests/installer/example-test.sh):
# building the example the way kits/msi/README.md says, and running msiexec under Wine.
#
#   msi_example_start [--failing] BIN QRUNNER TOOLS FIXTURES WORK
#       the start of a test that installs the example in a Wine prefix of its
#       own: sets bin, qrunner, tools (tests/installer's tools), fixtures
#       (exchange_fixture.exe and fail_action.dll) and work
#       (example_test_start), starts the prefix, builds the example (with
#       --failing, with FIXTURES' force-failure action) while it is made, and
#       puts it at C:\quillet.msi; sets instdir and instdir_unix. Returns 1
#       after a failed check.
#   seed_large_values
#       seed_machine's eleven values and exchange_fixture's three larger than
#       any fixed buffer in the extension key; before.txt
#   build_example DIR BIN QRUNNER [FAILURES_DIR]
#       stages the files of the release zip in DIR (the three DLLs from BIN,
#       CALLING.txt, QuilletSetup.wxs, quillet.wxs) and QRUNNER, and runs the
#       lines of kits/msi/README.md's "Building" there; DIR/quillet.msi.
#       With FAILURES_DIR the example also includes its force-failure.wxi and
#       fail_action.dll (a deferred action that fails after the step
#       QUILLET_TEST_FAIL_AFTER names).
#   msiexec_run SECONDS WHAT LOG ARGS...
#       msiexec ARGS /l*v C:\LOG in the prefix (prefix.sh), limited; its status.
#       The log, in UTF-8 with LF lines, is $work/LOG. Wine's messages go to
#       $wine_err, or to $msiexec_stderr when it is set.
_msi_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

msi_example_start() {
  local failing=
  [ "$1" = --failing ] && { failing=1; shift; }
  bin=$1 qrunner=$2 tools=$3 fixtures=$4
  example_test_start "$5"
  prefix_start "$work/prefix"
  build_example "$work/example" "$bin" "$qrunner" ${failing:+"$fixtures"} || return 1
  prefix_ready || return 1
  cp "$work/example/quillet.msi" "$drive/quillet.msi"
  instdir="C:\\$programs\\Quillet Example"
  instdir_unix="$drive/$programs/Quillet Example"
}

seed_large_values() {
  seed_machine
  limited 60 "exchange_fixture.exe to add the large values" "${wine_run[@]}" "$fixtures/exchange_fixture.exe" large \
    2>>"$wine_err" || fail "exchange_fixture large exited with $?"
  expect_seeded 14 "the extension key holds 14 values, 3 of them larger than any fixed buffer"
}

build_example() {
  local dir=$1 bin=$2 qrunner=$3 failures=${4:-}
  rm -rf "$dir"
  mkdir -p "$dir"
  # CALLING.txt as the build makes it for the zip (package/), beside bin/.
  cp "$bin/qmsica.dll" "$bin/qsetup.dll" "$bin/qremove.dll" "$bin/../package/CALLING.txt" \
    "$_msi_root/kits/msi/QuilletSetup.wxs" "$_msi_root/kits/msi/example/quillet.wxs" "$dir/" ||
    { fail "the files of the example cannot be staged"; return 1; }
  cp "$qrunner" "$dir/qrunner.exe"
  if [ -n "$failures" ]; then
    cp "$failures/fail_action.dll" "$_msi_root/kits/msi/tests/force-failure.wxi" "$dir/"
    sed -i 's#^  </Product>#    <?include force-failure.wxi ?>\n  </Product>#' "$dir/quillet.wxs"
    grep -q 'force-failure.wxi' "$dir/quillet.wxs" || { fail "force-failure.wxi could not be included"; return 1; }
  fi
  docs_build "$dir"
}

# docs_build DIR: the lines of kits/msi/README.md's "Building", run in DIR (which
# holds CALLING.txt), make DIR/quillet.msi.
docs_build() {
  local dir=$1 version
  awk '/^## Building/ { section = 1 } section && /^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside' \
    "$_msi_root/kits/msi/README.md" >"$dir/build.sh"
  # The kit's three lines touch only its own rows; the example's fourth adds its Upgrade row, its
  # fifth makes its footprint's components permanent.
  if [ "$(grep -c "^msibuild quillet\.msi -q \"UPDATE CustomAction SET .* WHERE Source='QuilletActions' AND " "$dir/build.sh")" -ne 3 ] ||
     [ "$(grep -c '^msibuild quillet\.msi ' "$dir/build.sh")" -ne 5 ] ||
     ! grep -q '^msibuild quillet\.msi -q "INSERT INTO Upgrade ' "$dir/build.sh" ||
     ! grep -q '^msibuild quillet\.msi -q "UPDATE Component SET Attributes=20 ' "$dir/build.sh" || ! grep -q '^wixl ' "$dir/build.sh"; then
    fail "kits/msi/README.md's \"Building\" does not give a wixl line, the kit's three msibuild lines (on its own rows), the example's Upgrade row and its permanent components"
    return 1
  fi
  version=$(sed -n '1s/^Quillet setup support \([0-9.]*\):.*/\1/p' "$dir/CALLING.txt")
  if (cd "$dir" && limited 120 "wixl and msibuild to build the example" bash -e build.sh) >"$dir/build.log" 2>&1 &&
     [ -s "$dir/quillet.msi" ]; then
    ok "the lines of kits/msi/README.md built quillet.msi (version $version) in ${dir##*/}"
  else
    cat "$dir/build.log"
    fail "the lines of kits/msi/README.md did not build quillet.msi in $dir"
    return 1
  fi
}

msiexec_run() {
  local seconds=$1 what=$2 log=$3
  shift 3
  rm -f "$drive/$log"
  limited "$seconds" "msiexec $what to end" "${wine_run[@]}" msiexec "$@" /l*v "C:\\$log" 2>>"${msiexec_stderr:-$wine_err}"
  local status=$?
  # Wine's msiexec writes its log in UTF-16 when the first line is, else ANSI.
  if [ -f "$drive/$log" ]; then
    if head -c2 "$drive/$log" | od -An -tx1 | grep -q 'ff fe'; then
      iconv -f UTF-16 -t UTF-8 "$drive/$log" | tr -d '\r' >"$work/$log"
    else
      tr -d '\r' <"$drive/$log" >"$work/$log"
    fi
  else
    : >"$work/$log"
  fi
  return "$status"
}

# expect_log LOG LINE...: each LINE is a whole line of the log.
expect_log() {
  local log=$1 line
  shift
  for line in "$@"; do
    LC_ALL=C grep -aqxF -- "$line" "$work/$log" && ok "$log: $line" || fail "$log has no line: $line"
  done
}

# expect_log_match LOG REGEX WHAT: a line of the log matches REGEX.
expect_log_match() {
  LC_ALL=C grep -aqE -- "$2" "$work/$1" && ok "$1: $3 ($(LC_ALL=C grep -a -m1 -E -- "$2" "$work/$1" | cut -c1-160))" || fail "$1 has no line for $3 ($2)"
}

# report FILE: what the tests compare before and after: machine_state's
# registry report, quill.ini's and extend.dat's bytes, and the files of the
# installation folder with their bytes' sums.
report() {
  state "$1.registry"
  {
    cat "$1.registry"
    local f
    for f in quill.ini extend.dat; do
      if [ -e "$drive/windows/$f" ]; then
        echo "file $f $(od -An -v -tx1 "$drive/windows/$f" | tr -d ' \n')"
      else
        echo "file $f absent"
      fi
    done
    if [ -d "$instdir_unix" ]; then
      (cd "$instdir_unix" && find . -type f | LC_ALL=C sort | while read -r f; do echo "installed $f $(sha256sum <"$f" | cut -c1-64)"; done)
    else
      echo "installed folder absent"
    fi
  } >"$1"
}
