#!/usr/bin/env bash
# sign.sh --pkcs12 FILE --password-file FILE [--timestamp URL] PE-FILE...
# Signs each PE file in place with an Authenticode SHA-256 signature through
# osslsigncode (Debian package osslsigncode). The certificate and key come from
# the PKCS#12 file, its password from the first line of the password file (a
# final CR of that line is dropped). The password reaches osslsigncode through
# a pipe: it shows in no process list, is written to no file and, never held
# in a shell variable, in no trace (bash -x, SHELLOPTS=xtrace). With
# --timestamp, an RFC 3161 time-stamp server countersigns, so that the
# signature stays valid after the certificate expires.
#
# All or nothing, even when the run is killed. Every file is signed into a copy
# beside it, and each copy is checked (it carries a signature, and without it
# is the file as it was); a link to each original is kept beside it; only then
# are the originals replaced. A journal beside the first file names everything
# the run makes before it is made, and whether the replacing has begun. Any
# ending other than success (an error, a signal, SIGKILL and the next run)
# finishes the journal: before the replacing, the copies and links go and every
# file stays as it was; once it has begun, every file is signed; a replacement
# that fails puts back the files already replaced. A run first finishes the
# journals that killed runs left in its files' folders; a journal that names
# a file otherwise than this script writes it, or the first file outside the
# journal's folder, is left as it is.
#
# A symbolic link is refused (give its target), and so is a file named twice,
# through another path or another hard link.
set -euo pipefail
# Before this run's journal exists nothing was changed; after, the journal's
# end says what became of the files.
stopped_early() { echo "$0: stopped by SIG$1; no file was changed" >&2; exit "$2"; }
trap 'stopped_early HUP 129' HUP
trap 'stopped_early INT 130' INT
trap 'stopped_early TERM 143' TERM

usage() {
  echo "usage: $0 --pkcs12 FILE --password-file FILE [--timestamp URL] PE-FILE..." >&2
  exit 2
}

pkcs12='' password_file='' timestamp=''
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
for tool in osslsigncode flock; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (Debian packages osslsigncode, util-linux)" >&2; exit 1; }
done
refuse() {
  if [ -n "${jdir:-}" ]; then echo "$0: $*" >&2; else echo "$0: $*; no file was changed" >&2; fi
  exit 1
}
# folder_of PATH: the absolute physical folder holding PATH, in $folder (a
# name ending in a newline survives, which $(dirname) would cut).
folder_of() {
  local dir=.
  case $1 in */*) dir=${1%/*}; dir=${dir:-/} ;; esac
  folder=$(cd -- "$dir" && pwd -P && echo .) || return 1
  folder=${folder%$'\n.'}
}

files=() names=() folders=()
declare -A named=()
for f in "$@"; do
  # Replacing a link would put a signed file in its place and leave the file
  # it points to unsigned.
  [ ! -L "$f" ] || refuse "$f is a symbolic link; give the file it points to ($(readlink -f -- "$f")) instead"
  [ -f "$f" ] && [ -r "$f" ] || refuse "cannot read $f"
  # One file under two names (another path, another hard link) would be
  # signed twice and replaced twice.
  inode=$(stat -L -c %d:%i -- "$f")
  [ -z "${named[$inode]:-}" ] || refuse "$f names the same file as ${named[$inode]}"
  named[$inode]=$f
  folder_of "$f" || refuse "cannot enter the folder of $f"
  files+=("$f") names+=("${f##*/}") folders+=("$folder")
done

# ---- Folder locks. While a run works, it holds a lock on each folder of its
# files, so that no other run takes its journal for a killed run's, or signs
# the same files at once.
declare -A locked=()
lock_folder() { # FOLDER: 0 when this run holds FOLDER's lock
  [ -n "${locked[$1]:-}" ] && return 0
  local fd
  exec {fd}<"$1" || return 1
  # A killed run's children may hold its lock for a moment after it.
  if ! flock -w 10 "$fd"; then
    exec {fd}<&-
    return 1
  fi
  locked[$1]=$fd
}
# In one order for every run, so that two runs never wait for each other.
while IFS= read -r -d '' folder; do
  lock_folder "$folder" || refuse "another sign.sh run is signing files in $folder"
done < <(printf '%s\0' "${folders[@]}" | sort -z -u)

# ---- The journal: NUL-separated records in JOURNAL-FOLDER/journal, where
# JOURNAL-FOLDER is .quillet-sign.ID beside the first file.
#   file F S B   F (absolute) is signed into S, its original is linked as B;
#                written before S or B exists
#   commit       every copy is checked and every link made: F may be replaced
#   rollback     a replacement failed: the replaced originals are put back
# finish_journal JOURNAL-FOLDER [HOW]: brings every file of the journal to one
# state (as it was, or signed), removes all the run made, then the journal.
# Sets $outcome (unchanged, signed); answers 1 when a file could not be
# brought back (the journal is then kept).
finish_journal() {
  local jdir=$1 how=${2:-} id=${1##*.} kind state=discard folder
  local -a fs=() ss=() bs=()
  local -A listed=()
  if [ -f "$jdir/journal" ]; then
    while IFS= read -r -d '' kind; do
      case $kind in
      file)
        local f s b why=
        IFS= read -r -d '' f && IFS= read -r -d '' s && IFS= read -r -d '' b || break
        # Only files of the run that wrote the journal, named as this script
        # names them: F in its physical folder (no . or .. segment, no link
        # on the way, which would let F be another folder's file), the first
        # one beside the journal, each once, and its own copy and link beside
        # it. Otherwise the journal could have a planted copy moved over
        # any file of the user's.
        if [[ $f != /* ]]; then
          why="$f is not an absolute path"
        elif [ "${f##*/}" = "" ] || [ "${f##*/}" = . ] || [ "${f##*/}" = .. ]; then
          why="$f names no file"
        elif ! folder_of "$f" || [ "$folder/${f##*/}" != "$f" ]; then
          why="$f is not in its physical folder"
        elif [ "${#fs[@]}" -eq 0 ] && [ "${f%/*}" != "${jdir%/*}" ]; then
          why="its first file $f is not beside it"
        elif [ -n "${listed[$f]:-}" ]; then
          why="it names $f twice"
        elif [ "$s" != "${f%/*}/.${f##*/}.signing.$id" ] || [ "$b" != "${f%/*}/.${f##*/}.unsigned.$id" ]; then
          why="the copies of $f are not the ones this script makes"
        fi
        if [ -n "$why" ]; then
          echo "$0: $jdir is not a journal of this script ($why); left as it is" >&2
          return 1
        fi
        listed[$f]=1
        fs+=("$f") ss+=("$s") bs+=("$b")
        ;;
      commit) state=forward ;;
      rollback) state=back ;;
      esac
    done <"$jdir/journal"
  fi
  # A journal naming other folders than this run's: their own runs must not
  # be at work there.
  local i
  for i in "${!fs[@]}"; do
    if ! lock_folder "${fs[$i]%/*}"; then
      echo "$0: $jdir: another sign.sh run is signing files in ${fs[$i]%/*}; left for a later run" >&2
      return 1
    fi
  done
  if [ "$state" = forward ]; then
    for i in "${!fs[@]}"; do
      [ -e "${ss[$i]}" ] || continue
      if ! mv -f -T -- "${ss[$i]}" "${fs[$i]}"; then
        echo "$0: could not replace ${fs[$i]} by its signed copy" >&2
        printf 'rollback\0' >>"$jdir/journal"
        state=back
        break
      fi
    done
  fi
  local kept=0
  for i in "${!fs[@]}"; do
    # Rolling back, a signed copy that is gone replaced the file: its link
    # puts the original back.
    if [ "$state" = back ] && [ ! -e "${ss[$i]}" ] && [ -e "${bs[$i]}" ]; then
      if mv -f -T -- "${bs[$i]}" "${fs[$i]}"; then
        echo "$0: put back ${fs[$i]} as it was" >&2
      else
        echo "$0: could not put back ${fs[$i]}: it is signed; the file as it was is ${bs[$i]}" >&2
        kept=1
        continue
      fi
    fi
    rm -f -- "${ss[$i]}" "${bs[$i]}"
  done
  [ "$kept" -eq 0 ] || return 1
  outcome=unchanged
  [ "$state" != forward ] || outcome=signed
  rm -rf -- "$jdir"
  [ -n "$how" ] || return 0
  if [ "${#fs[@]}" -eq 0 ]; then
    echo "$0: $how: it had not begun; removed its journal $jdir" >&2
  elif [ "$outcome" = signed ]; then
    echo "$0: $how: every file is signed: ${fs[*]}" >&2
  else
    echo "$0: $how: no file was changed: ${fs[*]}" >&2
  fi
}

for folder in "${!locked[@]}"; do
  for left in "$folder"/.quillet-sign.*; do
    [ -d "$left" ] && [ ! -L "$left" ] || continue
    [ -O "$left" ] || { echo "$0: $left belongs to another user; left as it is" >&2; continue; }
    finish_journal "$left" "finished a run that was killed (journal $left)" ||
      refuse "could not finish the killed run's journal $left"
  done
done

# A killed run is finished even when this one cannot go on.
for f in "$pkcs12" "$password_file"; do
  [ -f "$f" ] && [ -r "$f" ] || refuse "cannot read $f"
done

# ---- This run. From here on every ending finishes its journal. The journal
# folder is named before it is made, so that a signal cannot leave it unnamed;
# no other is left in this folder now, so the name is this run's.
jdir=${folders[0]}/.quillet-sign.$$-$RANDOM
journal=$jdir/journal
id=${jdir##*.}
outcome=unchanged
end_run() { # STATUS [SIGNAL]
  local status=$1 signal=${2:-}
  trap '' HUP INT TERM
  # The journal is gone once this run has finished it: then $outcome holds
  # what became of the files.
  if [ -e "$jdir" ]; then
    outcome=
    finish_journal "$jdir" || status=1
  fi
  if [ -n "$signal" ]; then
    case $outcome in
    signed) echo "$0: stopped by SIG$signal; every file is signed" >&2 ;;
    unchanged) echo "$0: stopped by SIG$signal; no file was changed" >&2 ;;
    *) echo "$0: stopped by SIG$signal; the files are as the lines above say" >&2 ;;
    esac
  elif [ "$status" -ne 0 ] && [ "$outcome" = unchanged ]; then
    echo "$0: no file was changed" >&2
  fi
  trap - EXIT
  exit "$status"
}
trap 'end_run $?' EXIT
trap 'end_run 129 HUP' HUP
trap 'end_run 130 INT' INT
trap 'end_run 143 TERM' TERM
mkdir -m 700 -- "$jdir" || refuse "cannot write beside ${files[0]}"

# osslsigncode reads the whole of -readpass as the password; it gets the
# first line only, without a final CR, from a pipe. Never in a shell
# variable, the password shows in no trace of this script (bash -x,
# SHELLOPTS=xtrace), which a CI log would keep.
password_line() { sed -n '1{s/\r$//;p;q}' -- "$password_file" | tr -d '\n'; }
options=(-pkcs12 "$pkcs12" -h sha256)
[ -z "$timestamp" ] || options+=(-ts "$timestamp")

signed=() backups=()
for i in "${!files[@]}"; do
  f=${folders[$i]}/${names[$i]}
  # Beside the original, so that the replacement is a rename within one folder.
  s=${folders[$i]}/.${names[$i]}.signing.$id b=${folders[$i]}/.${names[$i]}.unsigned.$id
  printf 'file\0%s\0%s\0%s\0' "$f" "$s" "$b" >>"$journal"
  signed+=("$s") backups+=("$b")
  if ! osslsigncode sign "${options[@]}" -readpass /dev/fd/3 -in "$f" -out "$s" \
       3< <(password_line) >"$jdir/log" 2>&1; then
    cat "$jdir/log" >&2
    refuse "could not sign ${files[$i]}"
  fi
  # The copy carries a signature, and without it is the original without its
  # own (a signed file gets a new signature in place of the old one).
  rm -f -- "$jdir/unsigned-copy" "$jdir/unsigned-original" "$jdir/signature"
  osslsigncode remove-signature -in "$f" -out "$jdir/unsigned-original" >/dev/null 2>&1 ||
    cp -- "$f" "$jdir/unsigned-original"
  if ! osslsigncode extract-signature -in "$s" -out "$jdir/signature" >/dev/null 2>&1 ||
     ! osslsigncode remove-signature -in "$s" -out "$jdir/unsigned-copy" >/dev/null 2>&1 ||
     ! cmp -s -- "$jdir/unsigned-copy" "$jdir/unsigned-original"; then
    refuse "the signed copy of ${files[$i]} did not check out (no signature, or other bytes than ${files[$i]})"
  fi
  chmod --reference="$f" -- "$s"
done

# The original stays reachable, mode and times and all, until every file is
# replaced: a second name for it where the filesystem allows, else a copy.
for i in "${!files[@]}"; do
  f=${folders[$i]}/${names[$i]}
  ln -- "$f" "${backups[$i]}" 2>/dev/null || cp -p -- "$f" "${backups[$i]}" ||
    refuse "could not keep a copy of ${files[$i]}"
done

printf 'commit\0' >>"$journal"
for i in "${!files[@]}"; do
  if ! mv -f -T -- "${signed[$i]}" "${folders[$i]}/${names[$i]}"; then
    echo "$0: could not replace ${files[$i]} by its signed copy" >&2
    printf 'rollback\0' >>"$journal"
    exit 1
  fi
done
# Removes the links to the originals and the journal.
finish_journal "$jdir" || exit 1
for f in "${files[@]}"; do echo "signed $f"; done
