# The Windows Installer kit's part in the table of sharers
# (tests/installer/sharers-table.sh). A package installs once on a machine
# (its ProductCode), so the example is built as three editions of its own
# (other UpgradeCodes and names), each installed into one folder; installed
# again into its folder is a repair (REINSTALL=ALL REINSTALLMODE=omus: Wine's
# msiexec has no /f). Its own rows: per-user (ALLUSERS="" MSIINSTALLPERUSER=1)
# beside per-machine in both orders, and a major upgrade (the example built
# at the next build number: the Installer compares only a version's first
# three fields, and finds no older version that differs in the fourth alone)
# beside another edition. A removal is forced
# to fail after UninstInitialize (force-failure.wxi): the Installer rolls the
# removal back. The previous release's package is its QuilletSetup.wxs and
# quillet.wxs with today's DLLs, as an edition of its own.
source "$root/kits/msi/tests/msi-lib.sh"
declare -A msi_sharer_package msi_sharer_lost
msi_sharer_runs=0

# The Installer keeps a product whose folder was deleted: the table deletes
# another kit's installation's folder instead.
msi_sharer_registered() { :; }

msi_sharer_rows() {
  printf '%s\n' \
    "per-user beside per-machine, per-user removed first|+msi:current:A +msi:peruser:B -B -A" \
    "per-user beside per-machine, per-machine removed first|+msi:current:A +msi:peruser:B -A -B" \
    "a major upgrade beside another installation, the upgraded one removed last|+msi:current:A +msi:current:B +msi:newer:A -B -A"
}

# msi_sharer_edition DIR NAME UPGRADE-CODE VERSION: DIR's example built again
# into DIR-NAME with another UpgradeCode and name, or (no code) another version.
msi_sharer_edition() {
  local dir=$1-$2 code=${3//-/}
  rm -rf "$dir"
  cp -r "$1" "$dir"
  rm -f "$dir/quillet.msi"
  sed -i "1s/^Quillet setup support [0-9.]*:/Quillet setup support $4:/" "$dir/CALLING.txt"
  if [ -n "$3" ]; then
    # Its own components for the files in its own folder (a component is
    # one set of resources on a machine); the registry's are shared.
    sed -i -e "s/6F0C2A4E-57B1-4C3A-9E51-2D8B7A3C1F90/$3/" \
      -e "s/Name=\"Quillet Example\" Language/Name=\"Quillet Edition $2\" Language/" \
      -e "s/0B5E8C1D-3F27-4A96-8D14-6E2C9F7B5A31/0B5E8C1D-3F27-4A96-8D14-${code:0:12}/" \
      -e "s/2C7A9E4F-1B38-4D65-A072-8F3E6D1C9B42/2C7A9E4F-1B38-4D65-A072-${code:0:12}/" "$dir/quillet.wxs"
  fi
  docs_build "$dir" >/dev/null || return 1
  if [ -n "$3" ]; then
    msibuild "$dir/quillet.msi" -q "DELETE FROM Upgrade" &&
      msibuild "$dir/quillet.msi" -q "INSERT INTO Upgrade (UpgradeCode, VersionMin, VersionMax, Attributes, ActionProperty) VALUES ('{$3}', '0.0.0', '$4', 256, 'QUILLET_OLDER_FOUND')" ||
      return 1
  fi
  cp "$dir/quillet.msi" "$drive/msi-$2.msi"
}

msi_sharer_build() {  # VARIANT TREE
  local dir=$work/msi-$1 version
  if [ "$1" = current ]; then
    build_example "$dir" "$bin" "$qrunner" "$msi_fixtures" >/dev/null || return 1
    cp "$dir/quillet.msi" "$drive/msi-current.msi"
    version=$(sed -n '1s/^Quillet setup support \([0-9.]*\):.*/\1/p' "$dir/CALLING.txt")
    msi_sharer_edition "$dir" other 3A9D4C2B-7E16-4F08-B5D3-9C1E8A6F2B47 "$version" &&
      msi_sharer_edition "$dir" third 5B2E7F10-9C3A-4D61-8E25-1F4A6B9C3D72 "$version" &&
      msi_sharer_edition "$dir" newer "" "$(sharers_newer_version)"
  else
    # The previous release's two sources, staged as build_example stages today's.
    build_example "$dir" "$bin" "$qrunner" >/dev/null || return 1
    cp "$2/kits/msi/QuilletSetup.wxs" "$2/kits/msi/example/quillet.wxs" "$dir/"
    version=$(sed -n '1s/^Quillet setup support \([0-9.]*\):.*/\1/p' "$dir/CALLING.txt")
    # Its release's building lines did not make the footprint's components permanent.
    msi_sharer_edition "$dir" previous 7C4D1E2F-3A5B-4C6D-8E9F-0A1B2C3D4E5F "$version" &&
      msibuild "$drive/msi-previous.msi" -q "UPDATE Component SET Attributes=4 WHERE Component='Registration' OR Component='UserSettings'" &&
      cp "$drive/msi-previous.msi" "$drive/msi-previous-release.msi"
  fi
}

# The first edition of today's package not installed now.
msi_sharer_free() {
  local package used
  for package in msi-current.msi msi-other.msi msi-third.msi; do
    used=0
    for installed in "${msi_sharer_package[@]}"; do [ "$installed" = "$package" ] && used=1; done
    [ "$used" -eq 0 ] && { echo "$package"; return; }
  done
  echo msi-none.msi
}

msi_sharer_install() {  # VARIANT FOLDER
  local package args=()
  msi_sharer_runs=$((msi_sharer_runs + 1))
  if [ -n "${msi_sharer_package[$2]:-}" ] && [ "$1" = current ]; then
    package=${msi_sharer_package[$2]}
    args=(/i "C:\\$package" /qn REINSTALL=ALL REINSTALLMODE=omus "INSTALLDIR=$2\\")
  else
    case $1 in
    previous) package=msi-previous-release.msi ;;
    newer) package=msi-newer.msi ;;
    *) package=$(msi_sharer_free) ;;
    esac
    args=(/i "C:\\$package" /qn "INSTALLDIR=$2\\" QUILLET_NAME=Ada)
    [ "$1" = peruser ] && args+=('ALLUSERS=""' MSIINSTALLPERUSER=1)
  fi
  msiexec_run 180 "/i $package into $2" "msi-$msi_sharer_runs.log" "${args[@]}"
  local status=$?
  # A newer version takes over its folder; an older one's package is gone.
  [ "$status" -eq 0 ] && msi_sharer_package[$2]=$package
  return "$status"
}

msi_sharer_remove() {  # FOLDER
  local package=${msi_sharer_package[$1]:-}
  msi_sharer_runs=$((msi_sharer_runs + 1))
  [ -n "$package" ] || { fail "no package is installed in $1"; return 1; }
  if [ -n "${msi_sharer_lost[$1]:-}" ]; then
    # Wine's rollback of a failed removal leaves the product unregistered
    # (ProductState -1): installed again, as an administrator would, to be removed.
    msiexec_run 180 "/i $package into $1 again" "msi-$msi_sharer_runs-again.log" /i "C:\\$package" /qn \
      "INSTALLDIR=$1\\" QUILLET_NAME=Ada || return 1
    unset 'msi_sharer_lost[$1]'
  fi
  # Wine's msiexec takes INSTALLDIR from the Directory table again on a
  # removal (Windows takes an installed component's folder as installed):
  # the folder is given, or its files would stay.
  msiexec_run 180 "/x $package" "msi-$msi_sharer_runs.log" /x "C:\\$package" /qn "INSTALLDIR=$1\\" || return 1
  unset 'msi_sharer_package[$1]'
}

msi_sharer_fail_removal() {  # FOLDER
  local package=${msi_sharer_package[$1]:-} status log
  msi_sharer_runs=$((msi_sharer_runs + 1))
  log=msi-$msi_sharer_runs.log
  msiexec_run 180 "/x $package forced to fail" "$log" /x "C:\\$package" /qn "INSTALLDIR=$1\\" \
    QUILLET_TEST_FAIL_AFTER=UninstInitialize
  status=$?
  if LC_ALL=C grep -aq 'QuilletTestFailHere: the test fails the installation here' "$work/$log"; then
    ok "the forced failure ran: $(LC_ALL=C grep -a -m1 'QuilletTestFailHere' "$work/$log" | cut -c1-120)"
  else
    fail "no line 'QuilletTestFailHere' in $log"
    return 1
  fi
  msi_sharer_lost[$1]=1
  [ "$status" -ne 0 ]
}
