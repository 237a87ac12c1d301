#!/usr/bin/env bash
# An upload whose data connection is cut once at half the file, by our command line (Retries=3) beside lftp
# ("put -c" with net:max-retries) and curl ("--retry 3 -C -"), against the same vsftpd through the same relay
# (bench/cut_relay.py) in the same run: wall time and the bytes that reached the server over all attempts, as ratios
# to the file's size and to each peer. Everything talks to 127.0.0.1 only; the server's root is on /dev/shm.
#   SIZE_MIB=N   the file's size (default 1024)
#   BUILD=DIR    the build tree whose vetrolist and demo_ini are used (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE_MIB=${SIZE_MIB:-1024}
BUILD=${BUILD:-build}

source bench/ftp_servers.sh
install_bench_packages vsftpd curl lftp
cmake --build "$BUILD" -j2 --target vetrolist demo_ini >/dev/null

W=$(mktemp -d /dev/shm/retry.XXXXXX)
SERVER_PIDS=()
cleanup() {
  for p in "${SERVER_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$W"
}
trap cleanup EXIT
# Anonymous upload into up/, which may overwrite and resume (anon_other_write_enable).
start_vsftpd vsftpd 0
PORT=$PORT_vsftpd
UP=$W/vsftpd/root/up
mkdir -p "$W/files"

FILE=$W/files/big.bin
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >"$FILE"
SIZE=$(stat -c %s "$FILE")
CUT=$((SIZE / 2))

side_ours() { # relay port
  printf 'IPftp=127.0.0.1:%s\nUserFtp=anonymous\nPassFtp=\nDirFtp=up\nFileFilter=big.bin\nPassiv=1\nDirLocal=%s\n' \
    "$1" "$W/files" | "$BUILD/src/demo_ini" write "$W/data.ini"
  printf 'TlsMode=0\nRetries=3\n' >>"$W/data.ini"
  "$BUILD/src/vetrolist" --upload --settings "$W/data.ini" >"$W/ours.out" 2>&1
}
side_lftp() {
  lftp -c "set net:max-retries 4; set net:reconnect-interval-base 2; set net:reconnect-interval-multiplier 2;
    set ftp:passive-mode on; set ftp:ssl-allow no; open -u anonymous, ftp://127.0.0.1:$1; cd up;
    put -c $FILE -o big.bin" >"$W/lftp.out" 2>&1
}
side_curl() {
  curl -sS --retry 3 --retry-delay 2 --retry-all-errors -C - -T "$FILE" --user anonymous: \
    "ftp://127.0.0.1:$1/up/big.bin" >"$W/curl.out" 2>&1
}

declare -A WALL BYTES
for side in ours lftp curl; do
  rm -f "$UP/big.bin" "$UP/.big.bin.part"
  coproc RELAY { exec python3 bench/cut_relay.py "$PORT" "$CUT" "$W/stats"; }
  read -r relay_port <&"${RELAY[0]}"
  start=$(date +%s%N)
  status=0
  "side_$side" "$relay_port" || status=$?
  end=$(date +%s%N)
  eval "exec ${RELAY[1]}>&-"
  wait "$RELAY_PID" 2>/dev/null || true
  read -r bytes cuts data control <"$W/stats"
  if [ "$status" != 0 ] || ! cmp -s "$FILE" "$UP/big.bin"; then
    echo "$side: failed (status $status, stored file differs or missing); output:"; cat "$W/$side.out"
  fi
  WALL[$side]=$(((end - start) / 1000000))
  BYTES[$side]=$bytes
  printf '%-5s wall %6d ms  bytes %12d (%.4f x size)  cuts %d  data connections %d  control connections %d\n' \
    "$side" "${WALL[$side]}" "$bytes" "$(echo "$bytes / $SIZE" | bc -l)" "$cuts" "$data" "$control"
done
echo
printf 'size %d bytes (%d MiB), cut once at %d\n' "$SIZE" "$SIZE_MIB" "$CUT"
for peer in lftp curl; do
  printf 'ours / %-4s: wall %.3f  bytes %.4f\n' "$peer" "$(echo "${WALL[ours]} / ${WALL[$peer]}" | bc -l)" \
    "$(echo "${BYTES[ours]} / ${BYTES[$peer]}" | bc -l)"
done
# Our pauses are fixed (2 s, then doubled); the time without them shows what the rest of a retry costs.
paused=$(grep -o 'Повтор через [0-9]* с' "$W/ours.out" | awk '{s += $3} END {print s + 0}')
printf 'ours paused %d s in %d pause(s); without them: ours / lftp wall %.3f, ours / curl wall %.3f\n' "$paused" \
  "$(grep -c 'Повтор через' "$W/ours.out" || true)" \
  "$(echo "(${WALL[ours]} - $paused * 1000) / ${WALL[lftp]}" | bc -l)" \
  "$(echo "(${WALL[ours]} - $paused * 1000) / ${WALL[curl]}" | bc -l)"
