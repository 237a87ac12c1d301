#!/usr/bin/env bash
# What the content check after a store costs: `vetrolist --upload` of one file to proftpd with its hash commands
# (mod_digest, cache off, so that every HASH reads the whole file), with the check on and with VerifyHash=0, in
# alternating runs. Prints the medians of each: wall time; the session, the store and the server's hashing as the
# server's command log times them (USER to QUIT; STOR to its final reply; the HASH command); the program's CPU time
# (user+sys); and the program's own share of the time the check adds: added wall time less the server's hashing, as a
# percentage of the upload's wall time without the check (and the same within the sessions, where the program's
# start and end, untouched by the check and the most variable part on a loaded machine, are left out). Also the local
# digest alone (openssl dgst) for comparison. Everything talks to 127.0.0.1 only; the server's root and the local
# file are on /dev/shm.
#   SIZE_MIB=N   the file's size (default 1024)
#   RUNS=N       runs of each (default 5)
#   BUILD=DIR    the build tree whose vetrolist and demo_ini are used (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE_MIB=${SIZE_MIB:-1024}
RUNS=${RUNS:-5}
BUILD=${BUILD:-build}

source bench/ftp_servers.sh
install_bench_packages time
cmake --build "$BUILD" -j2 --target vetrolist demo_ini >/dev/null

W=$(mktemp -d /dev/shm/hash.XXXXXX)
SERVER_PIDS=()
cleanup() {
  stop_proftpd proftpd
  rm -rf "$W"
}
trap cleanup EXIT
start_proftpd proftpd 1 0
ROOT=$W/proftpd/root
COMMANDS=$W/proftpd/work/commands.log

mkdir -p "$W/files"
FILE=$W/files/big.bin
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >"$FILE"
SIZE=$(stat -c %s "$FILE")

for mode in on off; do
  mkdir -p "$W/$mode"
  printf 'IPftp=127.0.0.1:%s\nUserFtp=%s\nPassFtp=%s\nDirFtp=\nFileFilter=big.bin\nPassiv=1\nDirLocal=%s\n' \
    "$PORT_proftpd" "$USER_proftpd" "$PASS_proftpd" "$W/files" | "$BUILD/src/demo_ini" write "$W/$mode/data.ini"
  printf 'TlsMode=0\nRetries=0\n' >>"$W/$mode/data.ini"
done
printf 'VerifyHash=0\n' >>"$W/off/data.ini"

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

run_once() { # mode
  local mode=$1 before start end hash store session
  rm -f "$ROOT/big.bin" "$ROOT/.big.bin.part"
  before=$(wc -l <"$COMMANDS")
  start=$(date +%s%N)
  if ! /usr/bin/time -f '%U %S' -o "$W/time" "$BUILD/src/vetrolist" --upload --settings "$W/$mode/data.ini" \
    >"$W/$mode/out" 2>&1; then
    echo "$mode: the upload failed:"; cat "$W/$mode/out"; exit 1
  fi
  end=$(date +%s%N)
  cmp -s "$FILE" "$ROOT/big.bin" || { echo "$mode: the stored file differs"; exit 1; }
  # The log line claims the check exactly when it was made.
  local claimed=0
  tail -2 "$W/$mode/upload.log" | grep -q '(сверено: SHA-256)' && claimed=1
  [ "$claimed" = "$([ "$mode" = on ] && echo 1 || echo 0)" ] ||
    { echo "$mode: the log line says otherwise:"; tail -2 "$W/$mode/upload.log"; exit 1; }
  # The command log's line: date, time, milliseconds, reply code, "verb", argument.
  hash=$(tail -n +"$((before + 1))" "$COMMANDS" | awk '$5 == "\"HASH\"" {ms += $3; n++} END {print n ? ms : 0}')
  # The store as the server saw it, from STOR to its final reply: the transfer itself.
  store=$(tail -n +"$((before + 1))" "$COMMANDS" | awk '$5 == "\"STOR\"" {ms += $3} END {print ms + 0}')
  # The session as the server saw it, from the arrival of USER to the reply to QUIT: the wall time without the
  # program's start and end, which the check does not touch and which vary most on a loaded machine.
  session=$(tail -n +"$((before + 1))" "$COMMANDS" | awk '
    {split($2, t, /[:,]/); at = ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4]}
    $5 == "\"USER\"" {from = at - $3} $5 == "\"QUIT\"" {to = at} END {print to - from}')
  echo "$session" >>"$W/$mode.session"
  echo "$(((end - start) / 1000000))" >>"$W/$mode.wall"
  awk '{printf "%d\n", ($1 + $2) * 1000}' "$W/time" >>"$W/$mode.cpu"
  echo "$hash" >>"$W/$mode.hash"
  echo "$store" >>"$W/$mode.store"
  printf '%-3s wall %6d ms  session %6d ms  store %5d ms  server hashing %5d ms  cpu %5d ms\n' "$mode" \
    "$(tail -1 "$W/$mode.wall")" "$session" "$store" "$hash" "$(tail -1 "$W/$mode.cpu")"
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$RUNS"); do
  # Alternating which goes first, so that a drift of the machine's load falls on both alike.
  if ((round % 2)); then run_once on; run_once off; else run_once off; run_once on; fi
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
# The local digest alone, as OpenSSL makes it, for comparison with the server's hashing.
for _ in 1 2 3; do
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$W/time" openssl dgst -sha256 "$FILE" >/dev/null
  echo "$((($(date +%s%N) - start) / 1000000))" >>"$W/local.digest"
  awk '{printf "%d\n", ($1 + $2) * 1000}' "$W/time" >>"$W/local.cpu"
done

on_wall=$(median <"$W/on.wall")
off_wall=$(median <"$W/off.wall")
hash=$(median <"$W/on.hash")
added=$(echo "$on_wall - $off_wall" | bc -l)
own=$(echo "$added - $hash" | bc -l)
off_session=$(median <"$W/off.session")
# Run by run: each session with the check, less its own hashing, against the median session without.
session_own=$(paste "$W/on.session" "$W/on.hash" | awk -v off="$off_session" '{print $1 - $2 - off}' | median)
row() { printf '%-40s %8.0f ms %11.0f ms\n' "$@"; }
echo
printf 'upload of %d bytes (%d MiB) to proftpd %s on 127.0.0.1, median of %d runs each\n' "$SIZE" "$SIZE_MIB" \
  "$(/usr/local/lib/vetrolist-tests/proftpd/usr/sbin/proftpd --version 2>/dev/null | awk '{print $NF}')" "$RUNS"
printf '%-40s %11s %14s\n' '' 'check on' 'VerifyHash=0'
row 'wall' "$on_wall" "$off_wall"
row 'session (USER to QUIT, server log)' "$(median <"$W/on.session")" "$off_session"
row 'store (STOR to 226, server log)' "$(median <"$W/on.store")" "$(median <"$W/off.store")"
row 'program cpu (user+sys)' "$(median <"$W/on.cpu")" "$(median <"$W/off.cpu")"
printf '%-40s %8.0f ms\n' 'added wall time' "$added" "server's hashing (HASH, server log)" "$hash"
printf '%-40s %8.0f ms wall, %.0f ms cpu\n' 'local SHA-256 alone (openssl dgst)' "$(median <"$W/local.digest")" \
  "$(median <"$W/local.cpu")"
printf "program's own share: %.0f ms = %.2f %% of the upload's wall time without the check (goal <= 2 %%)\n" \
  "$own" "$(echo "100 * $own / $off_wall" | bc -l)"
printf "  the same within the sessions: %.0f ms = %.2f %% of the session without the check\n" "$session_own" \
  "$(echo "100 * $session_own / $off_session" | bc -l)"
