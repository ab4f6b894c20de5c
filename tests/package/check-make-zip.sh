#!/usr/bin/env bash
# check-make-zip.sh MAKE_ZIP: runs package/make_zip.py on files in a folder
# whose path holds a space, an "=" and non-ASCII letters, as a checkout or
# build folder may, and checks the archive: each entry named after its file,
# in the order of the names, SHA256SUMS last and naming exactly the other
# entries, the same bytes from files of other modification times and
# permissions, every entry dated from SOURCE_DATE_EPOCH or the commit; and that
# it refuses, in one line and leaving no file, the entries and dates that a zip
# unpacked on Windows cannot hold.
set -uo pipefail
make_zip=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

dir="$scratch/build=release 2 Ωmega"
mkdir -p "$dir"
printf 'MZ qsetup' >"$dir/qsetup.dll"
printf '/* header */\n' >"$dir/quillet_setup.h"
printf 'calling\r\n' >"$dir/CALLING.txt"
files=("$dir/quillet_setup.h" "$dir/qsetup.dll" "$dir/CALLING.txt")

export SOURCE_DATE_EPOCH=1700000000
python3 "$make_zip" --output "$scratch/first.zip" "${files[@]}" >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "make_zip.py refused the files in '$dir'"; }
touch -d '2001-02-03 04:05:06' "${files[@]}"
chmod 600 "${files[@]}"
python3 "$make_zip" --output "$scratch/second.zip" "${files[@]}" >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "make_zip.py refused the files the second time"; }

listed=$(unzip -Z1 "$scratch/first.zip" 2>/dev/null | tr '\n' ' ')
[ "$listed" = "CALLING.txt qsetup.dll quillet_setup.h SHA256SUMS " ] && echo "ok   entries: $listed" ||
  fail "entries '$listed', expected 'CALLING.txt qsetup.dll quillet_setup.h SHA256SUMS '"
mkdir "$scratch/unpacked"
if unzip -q "$scratch/first.zip" -d "$scratch/unpacked" 2>/dev/null &&
   (cd "$scratch/unpacked" && sha256sum --quiet --strict -c SHA256SUMS) &&
   cmp -s "$scratch/unpacked/qsetup.dll" "$dir/qsetup.dll"; then
  echo "ok   each entry holds its file's bytes, and SHA256SUMS matches them"
else
  fail "the entries or SHA256SUMS do not match the files"
fi
cmp -s "$scratch/first.zip" "$scratch/second.zip" && echo "ok   other file times and permissions give the same bytes" ||
  fail "other file times or permissions changed the archive"

# SHA256SUMS lists every other entry of the zip once: sha256sum -c would
# accept a list that leaves one out.
unzip -p "$scratch/first.zip" SHA256SUMS | sed 's/^[0-9a-f]\{64\}  //' >"$scratch/summed"
unzip -Z1 "$scratch/first.zip" | grep -vx SHA256SUMS >"$scratch/entries"
if diff -u "$scratch/entries" "$scratch/summed"; then
  echo "ok   SHA256SUMS names each other entry once, in the zip's order"
else
  fail "SHA256SUMS does not name exactly the zip's other entries"
fi

# dates ZIP: every entry's date, one line, as the zip holds it.
dates() {
  python3 -c 'import sys, zipfile
print(" ".join(sorted({"%04d-%02d-%02d %02d:%02d:%02d" % i.date_time for i in zipfile.ZipFile(sys.argv[1]).infolist()})))' "$1"
}
# The date comes from SOURCE_DATE_EPOCH, else from the commit, never from the
# clock or the files: each row is the source, then the date every entry holds.
git init -q "$scratch/repo" && printf 'x\n' >"$scratch/repo/x" && git -C "$scratch/repo" add x &&
  GIT_COMMITTER_DATE='2004-05-06T07:08:09Z' git -C "$scratch/repo" -c user.name=t -c user.email=t@t commit -qm x ||
  fail "could not make a git repository for the commit date"
date_rows=(
  "SOURCE_DATE_EPOCH=1700000001|2023-11-14 22:13:20"
  "SOURCE_DATE_EPOCH=4354819198|2107-12-31 23:59:58"
  "SOURCE_DATE_EPOCH=0|1980-01-01 00:00:00"
  "commit of $scratch/repo|2004-05-06 07:08:08"
)
for row in "${date_rows[@]}"; do
  source=${row%%|*} want=${row#*|}
  rm -f "$scratch/dated.zip"
  if [ "${source%%=*}" = SOURCE_DATE_EPOCH ]; then
    env "$source" python3 "$make_zip" --output "$scratch/dated.zip" "${files[@]}" >"$scratch/log" 2>&1
  else
    env -u SOURCE_DATE_EPOCH python3 "$make_zip" --source-dir "$scratch/repo" --output "$scratch/dated.zip" "${files[@]}" >"$scratch/log" 2>&1
  fi
  got=$(dates "$scratch/dated.zip" 2>/dev/null)
  [ "$got" = "$want" ] && echo "ok   $source: every entry dated $want" ||
    { cat "$scratch/log"; fail "$source: entries dated '$got', expected '$want'"; }
done

# Refusals: each row is the reason's words, then the files (named in the
# scratch folder "bad" unless the path is absolute); make_zip.py must name the
# entry and the reason on one line, exit non-zero and leave nothing at the
# output path or beside it. /proc/self/mem fails only when it is read, after
# a.txt went into the archive.
bad=$scratch/bad
mkdir -p "$bad/folder"
for f in a.txt A.TXT sha256sums ok.txt $'new\nline' $'tab\there' $'bell\a' $'c1\xc2\x85' $'not-utf8-\xff' \
         'back\slash' 'colon:stream' 'ends.' 'ends ' 'NUL.txt' 'ß.txt' 'SS.TXT'; do
  printf '%s' "$f" >"$bad/$f"
done
refusal_rows=(
  "one name when letter case is ignored|a.txt|A.TXT"
  "SHA256SUMS when letter case is ignored|ok.txt|sha256sums"
  "two entries named|ok.txt|ok.txt"
  "control character U+000A|ok.txt|new"$'\n'"line"
  "control character U+0009|tab"$'\t'"here"
  "control character U+0007|bell"$'\a'
  "control character U+0085|c1"$'\xc2\x85'
  "not valid UTF-8|ok.txt|not-utf8-"$'\xff'
  "does not allow in a file name|back\\slash"
  "does not allow in a file name|colon:stream"
  "ends in a dot|ends."
  "ends in a space|ends "
  "device|NUL.txt"
  "a directory, not a regular file|ok.txt|folder"
  "'..' names a folder|ok.txt|.."
  "'.' names a folder|."
  "ends in a folder|ok.txt|folder/"
  "no such file|ok.txt|missing.txt"
  "Input/output error|a.txt|/proc/self/mem"
  "after 2107-12-31 23:59:58|SOURCE_DATE_EPOCH=4354819199|ok.txt"
  "not a whole number|SOURCE_DATE_EPOCH=yesterday|ok.txt"
)
for row in "${refusal_rows[@]}"; do
  IFS='|' read -r -d '' -a fields < <(printf '%s\0' "$row") || true
  want=${fields[0]}
  environment=()
  args=()
  for f in "${fields[@]:1}"; do
    case $f in
    SOURCE_DATE_EPOCH=*) environment+=("$f") ;;
    /*) args+=("$f") ;;
    *) args+=("$bad/$f") ;;
    esac
  done
  out=$scratch/refused/out.zip
  rm -rf "$scratch/refused" && mkdir "$scratch/refused"
  env SOURCE_DATE_EPOCH=1700000000 "${environment[@]}" python3 "$make_zip" --output "$out" "${args[@]}" \
    >"$scratch/stdout" 2>"$scratch/stderr"
  status=$?
  shown=$(printf '%q ' "${fields[@]:1}")
  lines=$(wc -l <"$scratch/stderr")
  left=$(ls -A "$scratch/refused")
  if [ "$status" -ne 0 ] && [ "$lines" -eq 1 ] && grep -qF -- "$want" "$scratch/stderr" &&
     ! grep -q Traceback "$scratch/stderr" && [ -z "$left" ]; then
    echo "ok   refused $shown: $(cat "$scratch/stderr")"
  else
    cat "$scratch/stderr"
    fail "$shown: status $status, $lines line(s) on standard error (expected one with '$want'), left '$left' in the output folder"
  fi
done
# A case that Windows keeps apart stays apart: "ß" has no one-letter upper case.
rm -f "$scratch/eszett.zip"
mkdir "$scratch/eszett"
if python3 "$make_zip" --output "$scratch/eszett.zip" "$bad/ß.txt" "$bad/SS.TXT" >"$scratch/log" 2>&1 &&
   unzip -q "$scratch/eszett.zip" -d "$scratch/eszett" && (cd "$scratch/eszett" && sha256sum --quiet --strict -c SHA256SUMS) &&
   cmp -s "$bad/ß.txt" "$scratch/eszett/ß.txt"; then
  echo "ok   ß.txt and SS.TXT, two names on Windows, are both taken, and SHA256SUMS names them in UTF-8"
else
  cat "$scratch/log"; fail "make_zip.py refused ß.txt beside SS.TXT, or its SHA256SUMS does not match them"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
