#!/usr/bin/env bash
# check-signing.sh BIN_DIR OUT_DIR WINE_RUN PREFIX: makes a throwaway
# self-signed code-signing certificate, signs copies of qsetup.dll,
# qremove.dll, qmsica.dll, qfolder.dll and qcall.exe into OUT_DIR with tools/sign.sh, and
# checks that osslsigncode accepts each signature against that certificate
# (and refuses it against another certificate and on a changed file), that
# removing the signature gives back the built file, and that the signed
# qcall.exe loads the signed qsetup.dll and qremove.dll under Wine and gets
# answers from them; and that signing is
# all or nothing (a set whose second file cannot be replaced, or is not a PE
# file, leaves both as they were), takes the password file's first line, and
# refuses a symbolic link. The binary checks then run on OUT_DIR's DLLs (tests
# binary.*.signed).
set -uo pipefail
bin=$1 out=$2 wine_run=$3 prefix=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# ok, fail, limited
source "$root/tests/lib/checks.sh"
files=(qsetup.dll qremove.dll qmsica.dll qfolder.dll qcall.exe)

# Certificate, key and password exist only for this run.
make_certificate() { # NAME
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quillet throwaway $1" \
    -addext extendedKeyUsage=codeSigning \
    -keyout "$scratch/$1.key" -out "$scratch/$1.pem" >"$scratch/openssl.log" 2>&1
}
make_certificate signer && make_certificate stranger || { cat "$scratch/openssl.log"; fail "openssl"; exit 1; }
head -c 18 /dev/urandom | base64 >"$scratch/password"
openssl pkcs12 -export -inkey "$scratch/signer.key" -in "$scratch/signer.pem" \
  -passout "file:$scratch/password" -out "$scratch/signer.p12" || { fail "openssl pkcs12"; exit 1; }

rm -rf "$out"
mkdir -p "$out"
for f in "${files[@]}"; do cp "$bin/$f" "$out/$f"; done
bash "$root/tools/sign.sh" --pkcs12 "$scratch/signer.p12" --password-file "$scratch/password" \
  "${files[@]/#/$out/}" || { fail "tools/sign.sh"; exit 1; }

verify() { # CERTIFICATE FILE
  osslsigncode verify -CAfile "$1" -in "$2" >"$scratch/verify.log" 2>&1
}
for f in "${files[@]}"; do
  if cmp -s "$bin/$f" "$out/$f"; then fail "$f was not changed by signing"; continue; fi
  if verify "$scratch/signer.pem" "$out/$f" && grep -q "Message digest algorithm *: SHA256" "$scratch/verify.log"; then
    ok "$f: SHA-256 Authenticode signature verified against the signing certificate"
  else
    cat "$scratch/verify.log"; fail "$f: the signature is not accepted"
  fi
  verify "$scratch/stranger.pem" "$out/$f" && fail "$f: accepted against a certificate that did not sign it" ||
    ok "$f: refused against another certificate"
  # Signing adds the signature and nothing else: without it the file is the
  # built one, so a signed release can be compared with a rebuild.
  rm -f "$scratch/unsigned"
  if osslsigncode remove-signature -in "$out/$f" -out "$scratch/unsigned" >/dev/null 2>&1 &&
     cmp -s "$scratch/unsigned" "$bin/$f"; then
    ok "$f without its signature is the built $f"
  else
    fail "$f without its signature differs from the built $f"
  fi
done
# One byte of code changed after signing: the digest no longer matches.
cp "$out/qsetup.dll" "$scratch/changed.dll"
printf '\xcc' | dd of="$scratch/changed.dll" bs=1 seek=1100 conv=notrunc status=none
verify "$scratch/signer.pem" "$scratch/changed.dll" && fail "a signed DLL changed after signing is accepted" ||
  ok "a signed DLL changed after signing is refused"

# ---- All or nothing. Each row: a set of files, one of which cannot be signed
# or replaced; afterwards every file is byte for byte as it was, the folder
# holds nothing else, and sign.sh said why and exited non-zero.
# The second file cannot be replaced: immutable where the filesystem lets root
# make it so, else an mv in front of the system's that refuses to write over it.
unreplaceable_mode=
make_unreplaceable() { # FILE
  if chattr +i "$1" 2>/dev/null; then
    unreplaceable_mode=immutable
  else
    unreplaceable_mode='mv'
    mkdir -p "$scratch/refusing-mv"
    cat >"$scratch/refusing-mv/mv" <<'EOS'
#!/usr/bin/env bash
# Refuses to write over the file named in $QUILLET_TEST_UNREPLACEABLE, as mv
# does over an immutable file.
last=${!#}
if [ -n "${QUILLET_TEST_UNREPLACEABLE:-}" ] && [ "$last" -ef "$QUILLET_TEST_UNREPLACEABLE" ]; then
  echo "mv: cannot move to '$last': Operation not permitted" >&2
  exit 1
fi
exec /bin/mv "$@"
EOS
    chmod +x "$scratch/refusing-mv/mv"
  fi
}
undo_unreplaceable() { # FILE
  [ "$unreplaceable_mode" = immutable ] && chattr -i "$1"
  unreplaceable_mode=
}
# The test must be able to remove what it made, immutable or not.
trap 'chattr -i "$scratch/set/second.dll" 2>/dev/null; rm -rf "$scratch"' EXIT

set_dir=$scratch/set
sign_set() { # PASSWORD-FILE FILE...: sign.sh on the files, its output in $scratch/sign.log
  local password=$1
  shift
  if [ "$unreplaceable_mode" = mv ]; then
    PATH="$scratch/refusing-mv:$PATH" QUILLET_TEST_UNREPLACEABLE="$set_dir/second.dll" \
      bash "$root/tools/sign.sh" --pkcs12 "$scratch/signer.p12" --password-file "$password" "$@" >"$scratch/sign.log" 2>&1
  else
    bash "$root/tools/sign.sh" --pkcs12 "$scratch/signer.p12" --password-file "$password" "$@" >"$scratch/sign.log" 2>&1
  fi
}
printf 'MZ but not a PE file\r\n' >"$scratch/not-pe"
for row in "second cannot be replaced" "second is not a PE file"; do
  rm -rf "$set_dir" && mkdir "$set_dir"
  cp "$bin/qsetup.dll" "$set_dir/first.dll"
  if [ "$row" = "second cannot be replaced" ]; then
    cp "$bin/qremove.dll" "$set_dir/second.dll"
    make_unreplaceable "$set_dir/second.dll"
    second=$bin/qremove.dll
  else
    cp "$scratch/not-pe" "$set_dir/second.dll"
    second=$scratch/not-pe
  fi
  sign_set "$scratch/password" "$set_dir/first.dll" "$set_dir/second.dll"
  status=$?
  undo_unreplaceable "$set_dir/second.dll"
  left=$(names_in "$set_dir" | tr '\n' ' ')
  if [ "$status" -ne 0 ] && cmp -s "$bin/qsetup.dll" "$set_dir/first.dll" && cmp -s "$second" "$set_dir/second.dll" &&
     [ "$left" = "first.dll second.dll " ] && grep -q 'second\.dll' "$scratch/sign.log" &&
     grep -q 'no file was changed' "$scratch/sign.log"; then
    ok "$row${unreplaceable_mode:+ ($unreplaceable_mode)}: exit $status, both files as they were, nothing left beside them"
  else
    cat "$scratch/sign.log"
    cmp -s "$bin/qsetup.dll" "$set_dir/first.dll" || echo "first.dll was changed"
    cmp -s "$second" "$set_dir/second.dll" || echo "second.dll was changed"
    fail "$row: exit $status, the folder holds '$left'; expected a failure naming second.dll, both files unchanged, nothing else"
  fi
done

# The password is the file's first line, whatever follows (a CR LF line end too).
for row in "two lines" "CR LF"; do
  rm -rf "$set_dir" && mkdir "$set_dir"
  cp "$bin/qsetup.dll" "$set_dir/first.dll"
  if [ "$row" = "two lines" ]; then
    printf '%s\nsecond line\n' "$(cat "$scratch/password")" >"$scratch/password-$row"
  else
    printf '%s\r\nsecond line\r\n' "$(cat "$scratch/password")" >"$scratch/password-$row"
  fi
  sign_set "$scratch/password-$row" "$set_dir/first.dll"
  status=$?
  if [ "$status" -eq 0 ] && verify "$scratch/signer.pem" "$set_dir/first.dll"; then
    ok "a password file of $row: its first line signs"
  else
    cat "$scratch/sign.log"; fail "a password file of $row: exit $status, or the file is not signed"
  fi
done

# A symbolic link is refused with a message naming its target; the link and
# the target stay as they were.
rm -rf "$set_dir" && mkdir "$set_dir"
cp "$bin/qsetup.dll" "$set_dir/first.dll"
ln -s first.dll "$set_dir/link.dll"
sign_set "$scratch/password" "$set_dir/link.dll"
status=$?
if [ "$status" -ne 0 ] && [ -L "$set_dir/link.dll" ] && [ "$(readlink "$set_dir/link.dll")" = first.dll ] &&
   cmp -s "$bin/qsetup.dll" "$set_dir/first.dll" && grep -q "link.dll is a symbolic link.*first.dll" "$scratch/sign.log" &&
   [ "$(names_in "$set_dir" | tr '\n' ' ')" = "first.dll link.dll " ]; then
  ok "a symbolic link is refused: $(head -n 1 "$scratch/sign.log")"
else
  cat "$scratch/sign.log"; fail "a symbolic link: exit $status; expected a refusal naming its target, link and target unchanged"
fi

# One file named twice (once through "."): refused rather than signed and
# replaced twice.
rm -rf "$set_dir" && mkdir "$set_dir"
cp "$bin/qsetup.dll" "$set_dir/first.dll"
sign_set "$scratch/password" "$set_dir/first.dll" "$set_dir/./first.dll"
status=$?
if [ "$status" -ne 0 ] && cmp -s "$bin/qsetup.dll" "$set_dir/first.dll" && grep -q "names the same file as" "$scratch/sign.log" &&
   [ "$(ls -A "$set_dir")" = first.dll ]; then
  ok "a file named twice is refused: $(head -n 1 "$scratch/sign.log")"
else
  cat "$scratch/sign.log"; fail "a file named twice: exit $status; expected a refusal, the file unchanged"
fi

# The signed files under Wine: qcall loads both DLLs and calls one export of each.
cat >"$scratch/calls.qcall" <<'EOS'
qsetup.dll CheckVersion 0 null null
qsetup.dll ?IsStringEnglish@@YGHPAE@Z "Quillet"
qsetup.dll ?IsStringEnglish@@YGHPAE@Z "Qu\xe9llet"
qremove.dll UninstInitialize 1 2 3
EOS
cd "$scratch" || exit 1
limited 120 "the signed qcall.exe to end under Wine" "$wine_run" "$prefix" "$out/qcall.exe" --script calls.qcall \
  >calls.out 2>&1
status=$?
cd - >/dev/null || exit 1
results=$(sed -n 's/^ *result \(-\{0,1\}[0-9]*\).*/\1/p' "$scratch/calls.out" | tr '\n' ' ')
if [ "$status" -eq 0 ] && [ "$results" = "4 1 0 0 " ]; then
  ok "under Wine the signed qcall.exe called the signed DLLs: results $results"
else
  cat "$scratch/calls.out"; fail "the signed files under Wine: status $status, results '$results', expected '4 1 0 0 '"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
