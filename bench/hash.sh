#!/usr/bin/env bash
# What the content check after a store costs: `vetrolist --upload` of one file to proftpd with its hash commands
# (mod_digest, cache off, so that every HASH reads the whole file), with the check on and with VerifyHash=0, in
# alternating runs. Prints the medians of the wall time of each, the time added, the server's own hashing time (the
# HASH line of its command log, which times each command from its arrival to its reply), the program's CPU time
# (user+sys) of each, and the program's own share of the added time: added wall time less the server's hashing, as a
# percentage of the upload's wall time without the check. Everything talks to 127.0.0.1 only; the server's root and
# the local file are on /dev/shm.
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
  local mode=$1 before start end hash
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
  echo "$(((end - start) / 1000000))" >>"$W/$mode.wall"
  awk '{printf "%d\n", ($1 + $2) * 1000}' "$W/time" >>"$W/$mode.cpu"
  echo "$hash" >>"$W/$mode.hash"
  printf '%-3s wall %6d ms  cpu %5d ms  server hashing %5d ms\n' "$mode" "$(tail -1 "$W/$mode.wall")" \
    "$(tail -1 "$W/$mode.cpu")" "$hash"
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$RUNS"); do
  # Alternating which goes first, so that a drift of the machine's load falls on both alike.
  if ((round % 2)); then run_once on; run_once off; else run_once off; run_once on; fi
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

on_wall=$(median <"$W/on.wall")
off_wall=$(median <"$W/off.wall")
on_cpu=$(median <"$W/on.cpu")
off_cpu=$(median <"$W/off.cpu")
hash=$(median <"$W/on.hash")
added=$(echo "$on_wall - $off_wall" | bc -l)
own=$(echo "$added - $hash" | bc -l)
echo
printf 'upload of %d bytes (%d MiB) to proftpd %s on 127.0.0.1, median of %d runs each\n' "$SIZE" "$SIZE_MIB" \
  "$(/usr/local/lib/vetrolist-tests/proftpd/usr/sbin/proftpd --version 2>/dev/null | awk '{print $NF}')" "$RUNS"
printf 'wall with the check          %8.0f ms\n' "$on_wall"
printf 'wall with VerifyHash=0       %8.0f ms\n' "$off_wall"
printf 'added by the check           %8.0f ms\n' "$added"
printf "server's hashing (HASH)      %8.0f ms\n" "$hash"
printf 'program cpu with the check   %8.0f ms\n' "$on_cpu"
printf 'program cpu with VerifyHash=0 %7.0f ms\n' "$off_cpu"
printf "program's own share of the added time: %.0f ms = %.2f %% of the upload's wall time (goal <= 2 %%)\n" \
  "$own" "$(echo "100 * $own / $off_wall" | bc -l)"
