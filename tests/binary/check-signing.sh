#!/usr/bin/env bash
# check-signing.sh BIN_DIR OUT_DIR WINE_RUN PREFIX: makes a throwaway
# self-signed code-signing certificate, signs copies of qsetup.dll,
# qremove.dll and qcall.exe into OUT_DIR with tools/sign.sh, and checks that
# osslsigncode accepts each signature against that certificate (and refuses it
# against another certificate and on a changed file), that removing the
# signature gives back the built file, and that the signed qcall.exe loads
# the signed DLLs under Wine and gets answers from them. The binary checks
# then run on OUT_DIR's DLLs (tests binary.*.signed).
set -uo pipefail
bin=$1 out=$2 wine_run=$3 prefix=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
files=(qsetup.dll qremove.dll qcall.exe)

# Certificate, key and password exist only for this run.
make_certificate() { # NAME
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quillet throwaway $1" \
    -addext extendedKeyUsage=codeSigning \
    -keyout "$scratch/$1.key" -out "$scratch/$1.pem" >"$scratch/openssl.log" 2>&1
}
make_certificate signer && make_certificate stranger || { cat "$scratch/openssl.log"; echo "FAIL openssl"; exit 1; }
head -c 18 /dev/urandom | base64 >"$scratch/password"
openssl pkcs12 -export -inkey "$scratch/signer.key" -in "$scratch/signer.pem" \
  -passout "file:$scratch/password" -out "$scratch/signer.p12" || { echo "FAIL openssl pkcs12"; exit 1; }

rm -rf "$out"
mkdir -p "$out"
for f in "${files[@]}"; do cp "$bin/$f" "$out/$f"; done
bash "$root/tools/sign.sh" --pkcs12 "$scratch/signer.p12" --password-file "$scratch/password" \
  "${files[@]/#/$out/}" || { echo "FAIL tools/sign.sh"; exit 1; }

verify() { # CERTIFICATE FILE
  osslsigncode verify -CAfile "$1" -in "$2" >"$scratch/verify.log" 2>&1
}
for f in "${files[@]}"; do
  if cmp -s "$bin/$f" "$out/$f"; then fail "$f was not changed by signing"; continue; fi
  if verify "$scratch/signer.pem" "$out/$f" && grep -q "Message digest algorithm *: SHA256" "$scratch/verify.log"; then
    echo "ok   $f: SHA-256 Authenticode signature verified against the signing certificate"
  else
    cat "$scratch/verify.log"; fail "$f: the signature is not accepted"
  fi
  verify "$scratch/stranger.pem" "$out/$f" && fail "$f: accepted against a certificate that did not sign it" ||
    echo "ok   $f: refused against another certificate"
  # Signing adds the signature and nothing else: without it the file is the
  # built one, so a signed release can be compared with a rebuild.
  rm -f "$scratch/unsigned"
  if osslsigncode remove-signature -in "$out/$f" -out "$scratch/unsigned" >/dev/null 2>&1 &&
     cmp -s "$scratch/unsigned" "$bin/$f"; then
    echo "ok   $f without its signature is the built $f"
  else
    fail "$f without its signature differs from the built $f"
  fi
done
# One byte of code changed after signing: the digest no longer matches.
cp "$out/qsetup.dll" "$scratch/changed.dll"
printf '\xcc' | dd of="$scratch/changed.dll" bs=1 seek=1100 conv=notrunc status=none
verify "$scratch/signer.pem" "$scratch/changed.dll" && fail "a signed DLL changed after signing is accepted" ||
  echo "ok   a signed DLL changed after signing is refused"

# The signed files under Wine: qcall loads both DLLs and calls one export of each.
cat >"$scratch/calls.qcall" <<'EOS'
qsetup.dll CheckVersion 0 null null
qsetup.dll ?IsStringEnglish@@YGHPAE@Z "Quillet"
qsetup.dll ?IsStringEnglish@@YGHPAE@Z "Qu\xe9llet"
qremove.dll UninstInitialize 1 2 3
EOS
(cd "$scratch" && "$wine_run" "$prefix" "$out/qcall.exe" --script calls.qcall >calls.out 2>&1)
status=$?
results=$(sed -n 's/^ *result \(-\{0,1\}[0-9]*\).*/\1/p' "$scratch/calls.out" | tr '\n' ' ')
if [ "$status" -eq 0 ] && [ "$results" = "4 1 0 0 " ]; then
  echo "ok   under Wine the signed qcall.exe called the signed DLLs: results $results"
else
  cat "$scratch/calls.out"; fail "the signed files under Wine: status $status, results '$results', expected '4 1 0 0 '"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
