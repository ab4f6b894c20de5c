#!/usr/bin/env bash
# sign.sh --pkcs12 FILE --password-file FILE [--timestamp URL] PE-FILE...
# Signs each PE file in place with an Authenticode SHA-256 signature through
# osslsigncode (Debian package osslsigncode). The certificate and key come from
# the PKCS#12 file, its password from the first line of the password file (so
# it shows in no process list; a final CR of that line is dropped). With
# --timestamp, an RFC 3161 time-stamp server countersigns, so that the
# signature stays valid after the certificate expires.
#
# All or nothing: every file is signed into a copy beside it, and each copy is
# checked (it carries a signature, and without it is the file as it was); the
# originals are replaced only when every copy is ready, and a replacement that
# fails part way puts back the files already replaced. A symbolic link is
# refused (give its target), and so is a file named twice.
set -euo pipefail

usage() {
  echo "usage: $0 --pkcs12 FILE --password-file FILE [--timestamp URL] PE-FILE..." >&2
  exit 2
}

pkcs12= password_file= timestamp=
while [ $# -gt 0 ]; do
  case $1 in
  --pkcs12) [ $# -ge 2 ] || usage; pkcs12=$2; shift 2 ;;
  --password-file) [ $# -ge 2 ] || usage; password_file=$2; shift 2 ;;
  --timestamp) [ $# -ge 2 ] || usage; timestamp=$2; shift 2 ;;
  --) shift; break ;;
  -*) echo "$0: unknown option $1" >&2; usage ;;
  *) break ;;
  esac
done
[ -n "$pkcs12" ] && [ -n "$password_file" ] && [ $# -gt 0 ] || usage
command -v osslsigncode >/dev/null || { echo "$0: osslsigncode is missing (Debian package osslsigncode)" >&2; exit 1; }
refuse() { echo "$0: $*; no file was changed" >&2; exit 1; }
for f in "$pkcs12" "$password_file"; do
  [ -f "$f" ] && [ -r "$f" ] || refuse "cannot read $f"
done
declare -A named=()
for f in "$@"; do
  # Replacing a link would put a signed file in its place and leave the file
  # it points to unsigned.
  [ ! -L "$f" ] || refuse "$f is a symbolic link; give the file it points to ($(readlink -f -- "$f")) instead"
  [ -f "$f" ] && [ -r "$f" ] || refuse "cannot read $f"
  real=$(readlink -f -- "$f")
  [ -z "${named[$real]:-}" ] || refuse "$f names the same file as ${named[$real]}"
  named[$real]=$f
done

# Everything this run makes: the password's folder, the signed copies, the
# backups of the originals. The originals are replaced only after all of it
# exists; until then an exit removes it and changes nothing.
private=$(umask 077 && mktemp -d)
copies=() backups=() replaced=0
restore() {
  # Puts back the first $replaced originals from their backups; a backup that
  # cannot be moved back is kept and named, never removed.
  local i kept=0
  for ((i = replaced - 1; i >= 0; i--)); do
    if mv -f -T -- "${backups[$i]}" "${files[$i]}"; then
      echo "$0: put back ${files[$i]} as it was" >&2
    else
      echo "$0: could not put back ${files[$i]}: it is signed; the file as it was is ${backups[$i]}" >&2
      backups[$i]=
      kept=1
    fi
  done
  replaced=0
  return "$kept"
}
cleanup() {
  local status=$?
  if [ "$replaced" -gt 0 ]; then
    restore || status=1
  fi
  local f
  for f in "${copies[@]}" "${backups[@]}"; do
    [ -z "$f" ] || rm -f -- "$f"
  done
  rm -rf -- "$private"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# osslsigncode reads the whole file as the password; it gets the first line.
IFS= read -r password <"$password_file" || true
printf '%s' "${password%$'\r'}" >"$private/password"
unset password
options=(-pkcs12 "$pkcs12" -readpass "$private/password" -h sha256)
[ -z "$timestamp" ] || options+=(-ts "$timestamp")

files=("$@")
for f in "${files[@]}"; do
  # Beside the original, so that the replacement is a rename within one folder.
  copy=$(mktemp -- "$(dirname -- "$f")/.$(basename -- "$f").signing.XXXXXX") || refuse "cannot write beside $f"
  copies+=("$copy")
  rm -f -- "$copy" # osslsigncode will not write over an existing file
  if ! osslsigncode sign "${options[@]}" -in "$f" -out "$copy" >"$private/log" 2>&1; then
    cat "$private/log" >&2
    refuse "could not sign $f"
  fi
  # The copy carries a signature, and without it is the original without its
  # own (a signed file gets a new signature in place of the old one).
  rm -f "$private/unsigned-copy" "$private/unsigned-original" "$private/signature"
  osslsigncode remove-signature -in "$f" -out "$private/unsigned-original" >/dev/null 2>&1 ||
    cp -- "$f" "$private/unsigned-original"
  if ! osslsigncode extract-signature -in "$copy" -out "$private/signature" >/dev/null 2>&1 ||
     ! osslsigncode remove-signature -in "$copy" -out "$private/unsigned-copy" >/dev/null 2>&1 ||
     ! cmp -s "$private/unsigned-copy" "$private/unsigned-original"; then
    refuse "the signed copy of $f did not check out (no signature, or other bytes than $f)"
  fi
  chmod --reference="$f" -- "$copy"
done

# A backup of each original, mode and times kept, before any is replaced.
for f in "${files[@]}"; do
  backup=$(mktemp -- "$(dirname -- "$f")/.$(basename -- "$f").unsigned.XXXXXX") || refuse "cannot write beside $f"
  backups+=("$backup")
  cp -p -- "$f" "$backup" || refuse "could not keep a copy of $f"
done

# A signal between a rename and its count would leave a replaced file that
# the clean-up does not know to put back: the renames are not interrupted.
trap '' HUP INT TERM
for i in "${!files[@]}"; do
  if ! mv -f -T -- "${copies[$i]}" "${files[$i]}"; then
    echo "$0: could not replace ${files[$i]} by its signed copy" >&2
    restore && echo "$0: no file was changed" >&2
    exit 1
  fi
  copies[$i]=
  replaced=$((i + 1))
done
replaced=0
trap 'exit 1' HUP INT TERM
for f in "${files[@]}"; do echo "signed $f"; done
