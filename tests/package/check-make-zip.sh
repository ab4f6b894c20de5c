#!/usr/bin/env bash
# check-make-zip.sh MAKE_ZIP: runs package/make_zip.py on files in a folder
# whose path holds a space, an "=" and non-ASCII letters, as a checkout or
# build folder may, and checks the archive: each entry named after its file,
# in the order of the names, SHA256SUMS last and naming exactly the other
# entries, the same bytes from files of other modification times and
# permissions, every entry dated from SOURCE_DATE_EPOCH or the commit (also in
# a checkout of another owner, when run as root); that it refuses, in one line
# and leaving no file, the entries and dates that a zip unpacked on Windows
# cannot hold (every device name among them); that the zip's mode follows the
# umask, messages name the output, SIGTERM, SIGHUP and SIGINT leave nothing,
# and a 100 MB member is streamed, not held in memory.
set -uo pipefail
make_zip=$1
. "$(dirname "$0")/../lib/checks.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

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
         'back\slash' 'colon:stream' 'ends.' 'ends ' 'NUL.txt' 'ß.txt' 'SS.TXT' $'del\x7f' 'NUL .txt' 'aux' \
         'COM¹.txt' $'e\xcc\x81t\xc3\xa9.txt' $'\xc3\xa9te\xcc\x81.txt'; do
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
  "device|NUL .txt"
  "device|aux"
  "device|COM¹.txt"
  "control character U+007F|del"$'\x7f'
  "one name after Unicode normalization|"$'e\xcc\x81t\xc3\xa9.txt'"|"$'\xc3\xa9te\xcc\x81.txt'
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

# Every device name, with and without an extension, in any case, with spaces
# or dots after it: each is refused as a device. Names that only look like
# one are taken.
if python3 - "$(dirname "$make_zip")" >"$scratch/devices" 2>&1 <<'EOS'
import sys
sys.path.insert(0, sys.argv[1])
import make_zip
devices = ["CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"] + [
    port + digit for port in ("COM", "LPT") for digit in "0123456789\u00b9\u00b2\u00b3"]
wrong = []
for device in devices:
    for name in (device, device.lower(), device.capitalize(), device + ".txt", device.lower() + ".tar.gz",
                 device + " .txt", device + "  ", device + ".", device + " . dll"):
        problem = make_zip.name_problem(name)
        if problem is None or "device" not in problem:
            wrong.append("%r: %s" % (name, problem))
for name in ("CONSOLE.txt", "NUL1.txt", "COM10", "LPT", "AUXILIARY.dll", "xNUL.txt", "PRN_.txt", "CON-IN$", "CLOCK",
             "COM\u2074"):
    if make_zip.name_problem(name) is not None:
        wrong.append("%r refused: %s" % (name, make_zip.name_problem(name)))
print("%d device names in 9 forms each" % len(devices))
for line in wrong:
    print(line)
sys.exit(1 if wrong else 0)
EOS
then
  ok "$(head -n 1 "$scratch/devices") refused as devices; CONSOLE.txt, NUL1.txt, COM10 and the like taken"
else
  cat "$scratch/devices"; fail "device names: the names above were not refused as devices, or taken"
fi

# The zip's mode is what a new file gets under the umask, not mkstemp's 0600.
for mask in 022 002 027; do
  rm -f "$scratch/masked.zip"
  (umask "$mask" && python3 "$make_zip" --output "$scratch/masked.zip" "${files[@]}" >"$scratch/log" 2>&1)
  want=$(printf '%o' $((0666 & ~0$mask)))
  got=$(stat -c %a "$scratch/masked.zip" 2>/dev/null)
  [ "$got" = "$want" ] && ok "umask $mask: the zip's mode is $got" || { cat "$scratch/log"; fail "umask $mask: the zip's mode is '$got', expected $want"; }
done

# A failure to write names the output the user gave, never the temporary file.
mkdir -p "$scratch/out/taken.zip"
for output in "$scratch/missing folder/out.zip" "$scratch/out/taken.zip"; do
  python3 "$make_zip" --output "$output" "${files[@]}" >"$scratch/log" 2>&1
  status=$?
  if [ "$status" -eq 1 ] && grep -qF "$output" "$scratch/log" && ! grep -q '\.part' "$scratch/log" &&
     [ "$(ls -A "$scratch/out")" = taken.zip ] && [ -z "$(ls -A "$scratch/out/taken.zip")" ]; then
    ok "$(cat "$scratch/log")"
  else
    cat "$scratch/log"; fail "output '$output': exit $status; expected 1 and a message naming it, not the temporary file, and nothing left"
  fi
done

# A member of 100 MB (sparse: zeros on no disk) is streamed: the run's peak
# memory stays far below the member's size.
truncate -s 100M "$scratch/big.bin"
peak=$(python3 - "$make_zip" "$scratch/big.zip" "$scratch/big.bin" <<'EOS'
import resource, subprocess, sys
status = subprocess.run([sys.executable, sys.argv[1], "--output", sys.argv[2], sys.argv[3]],
                        stdout=subprocess.DEVNULL).returncode
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024 if status == 0 else "failed")
EOS
)
[ "$peak" != failed ] && [ "$peak" -lt 64 ] && ok "a 100 MB member: peak memory $peak MB" ||
  fail "a 100 MB member: peak memory '$peak' MB, expected under 64 MB"
rm -f "$scratch/big.zip"

# A signal that can be caught, while the zip is being written, leaves neither
# the zip nor its partial file, and the run ends by that signal with a message.
# The member is 1 GB of sparse zeros, so that the run is still writing.
truncate -s 1G "$scratch/huge.bin"
for sig in TERM HUP INT; do
  # Nothing of an earlier run here, or the wait below would end at once.
  rm -rf "$scratch/signalled" && mkdir "$scratch/signalled"
  # A background job ignores SIGINT unless it sets its own handler; python's
  # comes from its default, so the job is started with SIGINT at its default.
  python3 -c 'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execvp(sys.argv[1], sys.argv[1:])' \
    python3 "$make_zip" --output "$scratch/signalled/out.zip" "$scratch/huge.bin" 2>"$scratch/log" &
  job=$!
  for ((i = 0; i < 100; i++)); do
    compgen -G "$scratch/signalled/.out.zip.*.part" >/dev/null && break
    sleep 0.05
  done
  [ "$i" -lt 100 ] || fail "SIG$sig: timed out after 5 s waiting for make_zip.py to begin writing"
  kill -"$sig" "$job"
  { wait "$job"; } 2>/dev/null
  status=$?
  left=$(ls -A "$scratch/signalled")
  want=$((128 + $(kill -l "$sig")))
  if [ "$status" -eq "$want" ] && [ -z "$left" ] && grep -q "stopped by SIG$sig; no zip written" "$scratch/log"; then
    ok "SIG$sig while writing: exit $status, nothing left: $(cat "$scratch/log")"
  else
    cat "$scratch/log"; fail "SIG$sig while writing: exit $status (expected $want), left '$left'"
  fi
done
rm -f "$scratch/huge.bin"

# The commit's date in a checkout of another owner, which git refuses unless
# told; from a folder inside the checkout too. A folder that only looks like a
# checkout is refused, naming it; outside any checkout the date is 1980.
if [ "$(id -u)" -eq 0 ]; then
  cp -a "$scratch/repo" "$scratch/foreign" && mkdir "$scratch/foreign/sub" && chown -R nobody "$scratch/foreign"
  if git -C "$scratch/foreign" log -1 >/dev/null 2>&1; then
    fail "git reads a checkout of another owner here without being told; the case is not shown"
  fi
  for source in "$scratch/foreign" "$scratch/foreign/sub"; do
    rm -f "$scratch/dated.zip"
    env -u SOURCE_DATE_EPOCH python3 "$make_zip" --source-dir "$source" --output "$scratch/dated.zip" "${files[@]}" >"$scratch/log" 2>&1
    status=$? got=$(dates "$scratch/dated.zip" 2>/dev/null)
    [ "$status" -eq 0 ] && [ "$got" = "2004-05-06 07:08:08" ] && ok "a checkout owned by nobody ($source): every entry dated $got" ||
      { cat "$scratch/log"; fail "a checkout owned by nobody ($source): exit $status, entries dated '$got', expected 2004-05-06 07:08:08"; }
  done
else
  echo "skip a checkout of another owner: only root can make one"
fi
mkdir -p "$scratch/not-a-checkout/.git" "$scratch/plain"
rm -f "$scratch/dated.zip"
env -u SOURCE_DATE_EPOCH GIT_CEILING_DIRECTORIES="$scratch" python3 "$make_zip" --source-dir "$scratch/not-a-checkout" \
  --output "$scratch/dated.zip" "${files[@]}" >"$scratch/log" 2>&1
status=$?
[ "$status" -eq 1 ] && [ ! -e "$scratch/dated.zip" ] && grep -q "git gives no commit date for the checkout.*not-a-checkout" "$scratch/log" &&
  ok "a broken checkout is refused: $(cat "$scratch/log")" ||
  { cat "$scratch/log"; fail "a broken checkout: exit $status; expected a refusal naming it and no zip"; }
env -u SOURCE_DATE_EPOCH python3 "$make_zip" --source-dir "$scratch/plain" --output "$scratch/dated.zip" "${files[@]}" >"$scratch/log" 2>&1
status=$? got=$(dates "$scratch/dated.zip" 2>/dev/null)
[ "$status" -eq 0 ] && [ "$got" = "1980-01-01 00:00:00" ] && grep -q "in no git checkout" "$scratch/log" &&
  ok "outside a checkout: entries dated $got, and stderr says why" ||
  { cat "$scratch/log"; fail "outside a checkout: exit $status, dated '$got'"; }

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
