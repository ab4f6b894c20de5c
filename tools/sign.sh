#!/usr/bin/env bash
# sign.sh --pkcs12 FILE --password-file FILE [--timestamp URL] PE-FILE...
# Signs each PE file in place with an Authenticode SHA-256 signature through
# osslsigncode (Debian package osslsigncode). The certificate and key come from
# the PKCS#12 file, its password from the first line of the password file (so
# it shows in no process list). With --timestamp, an RFC 3161 time-stamp
# server countersigns, so that the signature stays valid after the
# certificate expires. Nothing is changed unless every file could be signed.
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
for f in "$pkcs12" "$password_file" "$@"; do
  [ -f "$f" ] && [ -r "$f" ] || { echo "$0: cannot read $f" >&2; exit 1; }
done

options=(-pkcs12 "$pkcs12" -readpass "$password_file" -h sha256)
[ -z "$timestamp" ] || options+=(-ts "$timestamp")

# Every file is signed into a copy beside it first; the originals are replaced
# only when all copies are signed.
signed=()
cleanup() { [ ${#signed[@]} -eq 0 ] || rm -f "${signed[@]}"; }
trap cleanup EXIT
for f in "$@"; do
  out=$(mktemp "$f.signing.XXXXXX")
  rm -f "$out" # osslsigncode will not write over an existing file
  signed+=("$out")
  if ! osslsigncode sign "${options[@]}" -in "$f" -out "$out" >"$out.log" 2>&1; then
    cat "$out.log" >&2
    rm -f "$out.log"
    echo "$0: could not sign $f; no file was changed" >&2
    exit 1
  fi
  rm -f "$out.log"
done
i=0
for f in "$@"; do
  chmod --reference="$f" "${signed[$i]}"
  mv -f "${signed[$i]}" "$f"
  echo "signed $f"
  i=$((i + 1))
done
signed=()
