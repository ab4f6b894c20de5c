#!/usr/bin/env bash
# check-sign-killed.sh BIN_DIR: tools/sign.sh where the run does not go its
# own way. Through a stand-in osslsigncode in front of the real one: a signer
# that changes one more byte is refused; a signer that records the password
# bytes it got sees the first line without its CR, through no file; the files
# keep their modes; a run traced with bash -x or SHELLOPTS=xtrace shows the
# password nowhere. Two names of one file (hard links) are refused, and a
# forged journal is not followed, nor one that names a file through . or ..,
# a link or another folder, names one file twice, or gives a file other
# copies than the script's own. A second run on the same files while the first
# signs waits for it and gives up, leaving the first to finish. Then the run is killed at each of its steps:
# before and after every command it runs, with SIGKILL, and with SIGTERM
# during it. After SIGTERM the files are at once all as they were or all
# signed, with nothing left beside them and a message saying which; after
# SIGKILL the next run, given the same files, brings them there. No run leaves
# the password in any file.
set -uo pipefail
bin=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/lib/checks.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sign=$root/tools/sign.sh
real_signer=$(command -v osslsigncode) || { fail "osslsigncode is missing"; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quillet throwaway signer" \
  -addext extendedKeyUsage=codeSigning -keyout "$scratch/signer.key" -out "$scratch/signer.pem" \
  >"$scratch/openssl.log" 2>&1 || { cat "$scratch/openssl.log"; fail "openssl req"; exit 1; }
password=$(head -c 18 /dev/urandom | base64)
printf '%s\r\nsecond line\r\n' "$password" >"$scratch/password"
openssl pkcs12 -export -inkey "$scratch/signer.key" -in "$scratch/signer.pem" \
  -passout "pass:$password" -out "$scratch/signer.p12" || { fail "openssl pkcs12"; exit 1; }

# The stand-in signer: QT_SIGNER=flip changes one byte of code in the signed
# copy, =refuse fails to sign, =record keeps the bytes of -readpass in
# QT_RECORD (the test's own file) before the real signer signs.
standin=$scratch/standin
mkdir "$standin"
cat >"$standin/osslsigncode" <<EOS
#!/usr/bin/env bash
real=$real_signer
EOS
cat >>"$standin/osslsigncode" <<'EOS'
[ "$1" = sign ] || exec "$real" "$@"
args=("$@") out= pass=
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[$i]} in
  -out) out=${args[$((i + 1))]} ;;
  -readpass) pass=${args[$((i + 1))]} ;;
  esac
done
case ${QT_SIGNER:-} in
refuse) echo "stand-in signer: refused" >&2; exit 1 ;;
# hold: says so in QT_HELD, then signs once QT_RELEASE exists, within 120 s.
hold) : >"$QT_HELD"
      for ((tick = 0; tick < 1200; tick++)); do
        [ -e "$QT_RELEASE" ] && exec "$real" "$@"
        sleep 0.1
      done
      echo "stand-in signer: not released within 120 s (waited for $QT_RELEASE)" >&2; exit 1 ;;
record) cat -- "$pass" >"$QT_RECORD" && exec "$real" "${args[@]/#$pass/$QT_RECORD}" ;;
flip) "$real" "$@" || exit
      printf '\xcc' | dd of="$out" bs=1 seek=1100 conv=notrunc status=none ;;
*) exec "$real" "$@" ;;
esac
EOS
chmod +x "$standin/osslsigncode"

# The set: two files in two folders with hostile names, of two modes.
one="$scratch/set/one"
two="$scratch/set/t w o/Ωmega"
first=$one/first.dll second="$two/sec ond.dll"
make_set() {
  rm -rf "$scratch/set"
  mkdir -p "$one" "$two"
  cp "$bin/qsetup.dll" "$first" && chmod 750 "$first"
  cp "$bin/qremove.dll" "$second" && chmod 604 "$second"
}
# run_sign [ENV=VALUE...]: sign.sh on the set through the stand-in, its
# output in $scratch/log, its own temporary folder $scratch/tmp.
# The shell that runs it is "${sign_shell[@]}".
sign_shell=(bash)
run_sign() {
  rm -rf "$scratch/tmp" && mkdir "$scratch/tmp"
  env "$@" TMPDIR="$scratch/tmp" PATH="${QT_PATH:-$standin}:$PATH" \
    "${sign_shell[@]}" "$sign" --pkcs12 "$scratch/signer.p12" --password-file "$scratch/password" "$first" "$second" \
    >"$scratch/log" 2>&1
}
# set_state: "unchanged", "signed" or "mixed: ..." for the set as it is now;
# either of the first two also means the folders hold nothing else.
as_was() { # FILE BUILT MODE
  cmp -s "$1" "$2" && [ "$(stat -c %a "$1")" = "$3" ]
}
is_signed() { # FILE BUILT MODE
  rm -f "$scratch/unsigned"
  osslsigncode verify -CAfile "$scratch/signer.pem" -in "$1" >/dev/null 2>&1 &&
    osslsigncode remove-signature -in "$1" -out "$scratch/unsigned" >/dev/null 2>&1 &&
    cmp -s "$scratch/unsigned" "$2" && [ "$(stat -c %a "$1")" = "$3" ]
}
set_state() {
  local left
  left="$(names_in "$one" | tr '\n' '|')/ $(names_in "$two" | tr '\n' '|')"
  if [ "$left" != "first.dll|/ sec ond.dll|" ]; then
    echo "mixed: the folders hold $left"
  elif as_was "$first" "$bin/qsetup.dll" 750 && as_was "$second" "$bin/qremove.dll" 604; then
    echo unchanged
  elif is_signed "$first" "$bin/qsetup.dll" 750 && is_signed "$second" "$bin/qremove.dll" 604; then
    echo signed
  else
    echo "mixed: first $(as_was "$first" "$bin/qsetup.dll" 750 && echo as it was || echo changed) (mode $(stat -c %a "$first"), was 750)," \
      "second $(as_was "$second" "$bin/qremove.dll" 604 && echo as it was || echo changed) (mode $(stat -c %a "$second"), was 604)"
  fi
}
# No file of the run's, in the set or in its temporary folder, holds the password.
password_on_disk() {
  grep -rlF -- "$password" "$scratch/set" "$scratch/tmp" 2>/dev/null
  [ -z "$(names_in "$scratch/tmp")" ] || echo "left in TMPDIR: $(names_in "$scratch/tmp" | tr '\n' ' ')"
}

# ---- The stand-in signers.
make_set
run_sign QT_SIGNER=record QT_RECORD="$scratch/record"
status=$? state=$(set_state) leak=$(password_on_disk)
got=$(od -An -c "$scratch/record" 2>/dev/null | tr -s ' ')
want=$(printf '%s' "$password" | od -An -c | tr -s ' ')
if [ "$status" -eq 0 ] && [ "$state" = signed ] && [ "$got" = "$want" ] && [ -z "$leak" ]; then
  ok "signed both, modes 750 and 604 kept; the signer got the password's first line without its CR, and no file holds it"
else
  cat "$scratch/log"
  fail "recording signer: exit $status, state '$state', password bytes '$got' (expected '$want'), on disk: '$leak'"
fi

make_set
run_sign QT_SIGNER=flip
status=$? state=$(set_state)
if [ "$status" -ne 0 ] && [ "$state" = unchanged ] && grep -q "did not check out" "$scratch/log" &&
   grep -q "no file was changed" "$scratch/log"; then
  ok "a signer that changes one more byte is refused, both files as they were: $(grep -m1 'check out' "$scratch/log")"
else
  cat "$scratch/log"; fail "changing signer: exit $status, state '$state'; expected a refusal, both files as they were"
fi

# The -readpass the real signer gets is a pipe, not a file.
cat >"$scratch/probe" <<'EOS'
#!/usr/bin/env bash
for ((i = 1; i <= $#; i++)); do
  [ "${!i}" = -readpass ] && { j=$((i + 1)); stat -L -c %F -- "${!j}" >>"$QT_KINDS"; }
done
exec "$QT_REAL" "$@"
EOS
chmod +x "$scratch/probe"
mkdir -p "$scratch/probe-path" && ln -sf "$scratch/probe" "$scratch/probe-path/osslsigncode"
make_set
rm -f "$scratch/kinds"
QT_PATH="$scratch/probe-path" run_sign QT_KINDS="$scratch/kinds" QT_REAL="$real_signer"
kinds=$(sort -u "$scratch/kinds" 2>/dev/null | tr '\n' ' ')
[ "$kinds" = "fifo " ] && ok "osslsigncode reads the password from a pipe" ||
  fail "osslsigncode got the password from '$kinds', expected only a pipe (fifo)"

# Traced, the run shows every command it runs but not the password: a CI log
# keeps standard error. The trace of the signer's command shows the trace ran.
for row in "bash -x" "SHELLOPTS=xtrace"; do
  make_set
  if [ "$row" = "bash -x" ]; then
    sign_shell=(bash -x)
    run_sign
  else
    run_sign SHELLOPTS=xtrace
  fi
  status=$?
  sign_shell=(bash)
  state=$(set_state)
  traced=$(grep -c '^+* *osslsigncode sign ' "$scratch/log")
  shown=$(grep -cF -- "$password" "$scratch/log")
  if [ "$status" -eq 0 ] && [ "$state" = signed ] && [ "$traced" -ge 2 ] && [ "$shown" -eq 0 ]; then
    ok "under $row: signed, the trace shows the signer's $traced commands and never the password"
  else
    cat "$scratch/log"
    fail "under $row: exit $status, state '$state', $traced traced signer commands (expected 2 or more), the password on $shown line(s) of the trace (expected none)"
  fi
done

# Two hard links of one file are one file named twice.
make_set
ln "$first" "$one/again.dll"
env TMPDIR="$scratch/tmp" bash "$sign" --pkcs12 "$scratch/signer.p12" --password-file "$scratch/password" \
  "$first" "$one/again.dll" >"$scratch/log" 2>&1
status=$?
if [ "$status" -ne 0 ] && grep -q "names the same file as" "$scratch/log" && as_was "$first" "$bin/qsetup.dll" 750 &&
   [ "$(names_in "$one" | tr '\n' ' ')" = "again.dll first.dll " ]; then
  ok "two hard links of one file are refused: $(head -n 1 "$scratch/log")"
else
  cat "$scratch/log"; fail "hard links: exit $status; expected a refusal, the file unchanged"
fi

# A journal that names other files than a run's own copies beside them is
# not followed: it cannot make sign.sh move a file over another.
make_set
printf 'bystander\n' >"$scratch/bystander"
mkdir "$one/.quillet-sign.1-2"
printf 'file\0%s\0%s\0%s\0commit\0' "$scratch/bystander" "$first" "$one/.first.dll.unsigned.1-2" \
  >"$one/.quillet-sign.1-2/journal"
run_sign
status=$?
if [ "$status" -ne 0 ] && grep -q "is not a journal of this script" "$scratch/log" && as_was "$first" "$bin/qsetup.dll" 750 &&
   [ "$(cat "$scratch/bystander")" = bystander ]; then
  ok "a forged journal is not followed: $(head -n 1 "$scratch/log")"
else
  cat "$scratch/log"; fail "a forged journal: exit $status; expected a refusal, first.dll and the bystander unchanged"
fi
rm -rf "$one/.quillet-sign.1-2"

# A journal whose names have the right form but do not name its run's own
# files, in its own folders, each once, with its own copies beside them: a
# committed journal and a planted "signed copy", which following the journal
# would move over the target. Each row: what is wrong, the target as the
# journal names it, the target itself, whether the journal names first.dll
# before it (as a run's own journal does) or the target alone, the signed
# copy the journal gives for it (empty: the name this script gives it), and
# the reason the refusal must give.
mkdir -p "$scratch/elsewhere" "$scratch/away"
journal_rows=(
  "a .. segment|$one/../x|$scratch/set/x|after||is not in its physical folder"
  "a . segment|$one/./first.dll|$first|after||is not in its physical folder"
  "a link on the way|$two/link/x|$scratch/elsewhere/x|after||is not in its physical folder"
  "the first file in another folder|$scratch/away/x|$scratch/away/x|alone||is not beside it"
  "first.dll named twice|$first|$first|after||it names $first twice"
  "a copy of another name|$two/x|$two/x|after|$two/planted.dll|the copies of $two/x are not the ones this script makes"
)
for row in "${journal_rows[@]}"; do
  IFS='|' read -r name named target order copy reason <<<"$row"
  make_set
  ln -s "$scratch/elsewhere" "$two/link"
  [ "$target" = "$first" ] || printf 'the target as it was\n' >"$target"
  cp "$target" "$scratch/target-before"
  planted=${copy:-${target%/*}/.${target##*/}.signing.1-2}
  printf 'planted bytes\n' >"$planted"
  mkdir "$one/.quillet-sign.1-2"
  {
    [ "$order" = alone ] ||
      printf 'file\0%s\0%s\0%s\0' "$first" "$one/.first.dll.signing.1-2" "$one/.first.dll.unsigned.1-2"
    printf 'file\0%s\0%s\0%s\0commit\0' "$named" "${copy:-${named%/*}/.${named##*/}.signing.1-2}" \
      "${named%/*}/.${named##*/}.unsigned.1-2"
  } >"$one/.quillet-sign.1-2/journal"
  run_sign
  status=$?
  if [ "$status" -ne 0 ] && grep -F "is not a journal of this script (" "$scratch/log" | grep -qF "$reason); left as it is" &&
     cmp -s "$target" "$scratch/target-before" && [ "$(cat "$planted" 2>/dev/null)" = "planted bytes" ] &&
     as_was "$first" "$bin/qsetup.dll" 750 && [ -f "$one/.quillet-sign.1-2/journal" ]; then
    ok "a journal naming its file through $name is not followed: $(head -n 1 "$scratch/log")"
  else
    cat "$scratch/log"
    fail "a journal naming $named ($name): exit $status; expected a refusal saying '$reason', $target as it was ($(head -c 40 "$target" | tr -cd '[:print:]')), the planted copy and the journal left"
  fi
  rm -rf "$one/.quillet-sign.1-2" "$planted" "$scratch/elsewhere/x" "$scratch/away/x" "$two/link" "$two/x"
done

# ---- Killed at each step. The commands below, put in front of the system's,
# count the run's calls and, at call QT_AT, signal the run.
steps=$scratch/steps
mkdir "$steps"
for tool in osslsigncode mkdir mv ln cp rm chmod cmp; do
  real=$(PATH="$standin:$PATH" command -v "$tool")
  cat >"$steps/$tool" <<EOS
#!/usr/bin/env bash
real=$real tool=$tool
EOS
  cat >>"$steps/$tool" <<'EOS'
read -r n <"$QT_COUNT" && n=$((n + 1)) && echo "$n" >"$QT_COUNT"
printf '%s %s %s\n' "$n" "$tool" "$*" >>"$QT_TRACE"
[ "$n" = "${QT_AT:-}" ] || exec "$real" "$@"
read -r run <"$QT_RUN"
case $QT_HOW in
KILL-before) kill -KILL "$run"; exit 1 ;;
KILL-after) "$real" "$@"; status=$?; kill -KILL "$run"; exit "$status" ;;
TERM-during) kill -TERM "$run"; exec "$real" "$@" ;;
esac
EOS
  chmod +x "$steps/$tool"
done
# killed_run HOW AT: sign.sh on a fresh set, signalled at call AT.
killed_run() {
  make_set
  echo 0 >"$scratch/count"
  : >"$scratch/trace"
  rm -rf "$scratch/tmp" && mkdir "$scratch/tmp"
  (
    echo "$BASHPID" >"$scratch/run"
    # env execs the run in this process, whose number the steps signal.
    exec env QT_COUNT="$scratch/count" QT_TRACE="$scratch/trace" QT_RUN="$scratch/run" QT_HOW="$1" QT_AT="$2" \
      TMPDIR="$scratch/tmp" PATH="$steps:$standin:$PATH" \
      bash "$sign" --pkcs12 "$scratch/signer.p12" --password-file "$scratch/password" "$first" "$second"
  ) >"$scratch/killed.log" 2>&1
}
killed_run none 0
calls=$(cat "$scratch/count")
if [ "$(set_state)" = signed ] && [ "$calls" -gt 10 ]; then
  ok "an undisturbed run makes $calls calls: $(cut -d' ' -f2 "$scratch/trace" | tr '\n' ' ')"
else
  cat "$scratch/killed.log"; fail "the undisturbed run: state '$(set_state)', $calls calls"
fi
for how in KILL-before KILL-after TERM-during; do
  outcomes=() bad=0
  for ((at = 1; at <= calls; at++)); do
    # The shell's report of the kill goes nowhere.
    { killed_run "$how" "$at"; } 2>/dev/null
    status=$?
    step=$(sed -n "${at}p" "$scratch/trace")
    leak=$(password_on_disk)
    if [ -n "$leak" ]; then
      fail "$how at call $step: the password is on disk: $leak"; bad=1
    fi
    if [ "$how" = TERM-during ]; then
      state=$(set_state)
      if [ "$status" -ne 143 ] || [[ $state == mixed* ]] ||
         ! grep -q "stopped by SIGTERM; $([ "$state" = signed ] && echo every file is signed || echo no file was changed)" "$scratch/killed.log"; then
        cat "$scratch/killed.log"
        fail "$how at call $step: exit $status, state '$state'; expected 143, all as they were or all signed, and a message saying which"
        bad=1
      fi
    fi
    # The next run, with a signer that refuses, only finishes the killed one.
    run_sign QT_SIGNER=refuse
    state=$(set_state)
    if [[ $state == mixed* ]] || ! grep -q "could not sign" "$scratch/log"; then
      cat "$scratch/killed.log" "$scratch/log"
      fail "$how at call $step, then the next run: state '$state'; expected all as they were or all signed, nothing else"
      bad=1
    fi
    outcomes+=("${state:0:1}")
  done
  [ "$bad" -eq 0 ] && ok "$how each of the $calls calls, then the next run: each time all as they were (u) or all signed (s): $(printf '%s' "${outcomes[@]}")"
done

# A second run while another holds a folder of its files waits for it: the
# holder says when it has the lock and keeps it until told to let go, so the
# run is started only once the folder is held, and it must still be waiting,
# with nothing signed, when the holder lets go (well within sign.sh's 10 s).
make_set
rm -f "$scratch/locked" "$scratch/unlock"
flock "$one" bash -c ': >"$1"; for ((t = 0; t < 600; t++)); do [ -e "$2" ] && exit 0; sleep 0.1; done; exit 1' \
  _ "$scratch/locked" "$scratch/unlock" &
holder=$!
for ((tick = 0; tick < 600; tick++)); do
  [ -e "$scratch/locked" ] || ! kill -0 "$holder" 2>/dev/null && break
  sleep 0.1
done
if [ ! -e "$scratch/locked" ]; then
  fail "a run beside another: timed out after 60 s waiting for the holder to take the folder's lock"
  : >"$scratch/unlock"
else
  run_sign &
  waiting=$!
  sleep 1
  if kill -0 "$waiting" 2>/dev/null && [ "$(set_state)" = unchanged ]; then
    ok "a run started while another holds the folder waits, nothing signed"
  else
    fail "a run started while another holds the folder did not wait: state '$(set_state)'"
  fi
  : >"$scratch/unlock"
  wait "$waiting"
  status=$?
  [ "$status" -eq 0 ] && [ "$(set_state)" = signed ] && ok "once the holder lets go, the waiting run signs" ||
    { cat "$scratch/log"; fail "a run beside another: exit $status, state '$(set_state)'"; }
fi
wait "$holder"

# Two runs at once on the same files. The first is held in its signer, its
# journal and copies made, until the second has ended: the second waits for
# the first's folder locks, gives up after its 10 s and changes nothing; it
# must not take the first's journal for a killed run's. Then the first
# finishes and signs.
make_set
rm -f "$scratch/held" "$scratch/release"
rm -rf "$scratch/tmp-first" && mkdir "$scratch/tmp-first"
env QT_SIGNER=hold QT_HELD="$scratch/held" QT_RELEASE="$scratch/release" TMPDIR="$scratch/tmp-first" \
  PATH="$standin:$PATH" bash "$sign" --pkcs12 "$scratch/signer.p12" --password-file "$scratch/password" \
  "$first" "$second" >"$scratch/first.log" 2>&1 &
first_run=$!
for ((tick = 0; tick < 600; tick++)); do
  [ -e "$scratch/held" ] || ! kill -0 "$first_run" 2>/dev/null && break
  sleep 0.1
done
if [ ! -e "$scratch/held" ]; then
  cat "$scratch/first.log"
  fail "two runs at once: timed out after 60 s waiting for the first run to reach its signer"
else
  run_sign
  status=$?
  second_log=$(cat "$scratch/log")
  : >"$scratch/release"
  if ! limited 120 "the first run to end once released" tail --pid="$first_run" -f /dev/null; then
    kill "$first_run" 2>/dev/null
  fi
  wait "$first_run"
  first_status=$?
  state=$(set_state)
  if [ "$status" -eq 1 ] && grep -q "another sign.sh run is signing files in" <<<"$second_log" &&
     ! grep -q "finished a run that was killed" <<<"$second_log" &&
     [ "$first_status" -eq 0 ] && [ "$state" = signed ]; then
    ok "a second run while the first signs: $(head -n 1 <<<"$second_log"); the first then signs both"
  else
    echo "the second run:"; echo "$second_log"; echo "the first run:"; cat "$scratch/first.log"
    fail "two runs at once: the second exited $status (expected 1, giving up on the lock without finishing the first's journal), the first $first_status (expected 0), state '$state' (expected signed)"
  fi
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
