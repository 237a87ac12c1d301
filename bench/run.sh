#!/usr/bin/env bash
# Runs every benchmark side by side and prints a table of ratios (medians of alternating runs).
# Everything talks to 127.0.0.1 only; the FTP server's root and the test files live on /dev/shm.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5}

bash scripts/setup.sh
need=()
for p in vsftpd curl time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]})); then
  # Keep the package from starting a system-wide server while it installs.
  guard=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d; chmod +x /usr/sbin/policy-rc.d; guard=1; fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
  [ "$guard" = 1 ] && rm -f /usr/sbin/policy-rc.d
fi

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j2 --target upload_bench form_bench minimal_window loopback_sink >/dev/null
B=build-bench/bench
export QT_QPA_PLATFORM=offscreen

W=$(mktemp -d /dev/shm/bench.XXXXXX)
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$W"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
now_ns() { date +%s%N; }

# --- FTP server: vsftpd, anonymous upload into up/, bound to 127.0.0.1 only ---
mkdir -p "$W/root/up" "$W/src" "$W/src4g" "$W/src1m" "$W/empty" /var/run/vsftpd/empty
chmod 755 "$W/root"
chown ftp:ftp "$W/root/up"
PORT=$(free_port)
cat >"$W/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$PORT
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_root=$W/root
no_anon_password=YES
pasv_enable=YES
pasv_address=127.0.0.1
connect_from_port_20=NO
secure_chroot_dir=/var/run/vsftpd/empty
seccomp_sandbox=NO
xferlog_enable=NO
CONF
vsftpd "$W/vsftpd.conf" &
SERVER_PID=$!
sleep 0.5

ini() { # data.ini for the window: folder $1, names $2
  printf '[FTP]\nIPftp=127.0.0.1:%s\nUserFtp=anonymous\nPassFtp=\nDirFtp=up\nFileFilter=%s\nPassiv=1\nDirLocal=%s\n' "$PORT" "$2" "$1"
}

head -c 1G /dev/urandom >"$W/src/big.bin"
ini "$W/src" big.bin >"$W/upload.ini"

timed() { # label, command...: appends "wall cpu maxrss_kib" to $W/$label
  local label=$1; shift
  rm -f "$W/root/up/"*
  /usr/bin/time -f '%e %U %S %M' -o "$W/t" "$@" >/dev/null 2>"$W/err" || { echo "$label failed:"; cat "$W/err"; exit 1; }
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$W/t" >>"$W/$label"
  if [ "$label" != d ] && [ -n "${EXPECT_SIZE:-}" ]; then
    local got; got=$(stat -c %s "$W/root/up/big.bin" 2>/dev/null || echo missing)
    [ "$got" = "$EXPECT_SIZE" ] || { echo "$label: server holds $got bytes, expected $EXPECT_SIZE"; exit 1; }
  fi
}

echo "Upload of 1 GiB, $RUNS alternating runs..." >&2
EXPECT_SIZE=$(stat -c %s "$W/src/big.bin")
for ((i = 0; i < RUNS; i++)); do
  timed a $B/upload_bench 127.0.0.1 "$PORT" anonymous "" up "$W/src/big.bin"
  timed b $B/form_bench upload "$W/upload.ini"
  timed c curl -s -S -T "$W/src/big.bin" "ftp://127.0.0.1:$PORT/up/big.bin"
  timed d $B/loopback_sink "$W/src/big.bin"
done
col() { awk -v c="$2" '{print $c}' "$W/$1" | median; }
for k in a b c d; do eval "wall_$k=$(col $k 1); cpu_$k=$(col $k 2)"; done
rm -f "$W/src/big.bin" "$W/root/up/"*

echo "Memory, $RUNS alternating runs..." >&2
EXPECT_SIZE=
truncate -s 4G "$W/src4g/big.bin"
head -c 1M /dev/urandom >"$W/src1m/big.bin"
ini "$W/src4g" big.bin >"$W/mem4g.ini"
ini "$W/src1m" big.bin >"$W/mem1m.ini"
for ((i = 0; i < RUNS; i++)); do
  timed m4 $B/form_bench upload "$W/mem4g.ini"
  timed m1 $B/form_bench upload "$W/mem1m.ini"
done
rss4=$(col m4 3); rss1=$(col m1 3)
rm -f "$W/src4g/big.bin" "$W/root/up/"*

echo "Scan of 20,000 files, $RUNS alternating runs..." >&2
/usr/bin/python3 - "$W/scan" "$W/names" <<'PY'
import os, sys
d = sys.argv[1]
os.makedirs(d)
names = []
for i in range(20000):
    n = ("WP_Kat_%05d.zip" % i) if i % 20 == 0 else ("other_%05d.dat" % i)
    with open(os.path.join(d, n), "wb") as f:
        f.write(b"x" * (i % 4096))
    if i % 20 == 0:
        names.append(n)
open(sys.argv[2], "w").write(", ".join(names))
PY
ini "$W/scan" "$(cat "$W/names")" >"$W/scan.ini"
for ((i = 0; i < RUNS; i++)); do
  read -r us count < <($B/form_bench scan "$W/scan.ini" 1)
  echo "$us" >>"$W/scan_ours"
  t0=$(now_ns); ls -l "$W/scan" >/dev/null; t1=$(now_ns)
  echo $(((t1 - t0) / 1000)) >>"$W/scan_ls"
done
scan_ours=$(median <"$W/scan_ours"); scan_ls=$(median <"$W/scan_ls")

echo "Start-up, $RUNS alternating runs..." >&2
ini "$W/empty" big.bin >"$W/start.ini"
for ((i = 0; i < RUNS; i++)); do
  t0=$(now_ns); $B/form_bench startup "$W/start.ini" >/dev/null 2>&1; t1=$(now_ns)
  echo $(((t1 - t0) / 1000)) >>"$W/start_ours"
  t0=$(now_ns); $B/minimal_window >/dev/null 2>&1; t1=$(now_ns)
  echo $(((t1 - t0) / 1000)) >>"$W/start_min"
done
start_ours=$(median <"$W/start_ours"); start_min=$(median <"$W/start_min")

r() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }
cat <<TABLE
Benchmarks on $(nproc) cores, $(date -u +%Y-%m-%d), median of $RUNS alternating runs

Upload of a 1 GiB file to vsftpd on 127.0.0.1 (root on tmpfs)
| side | wall s | cpu s (user+sys) |
|---|---|---|
| (a) our client alone | $wall_a | $cpu_a |
| (b) the main window, "Выгрузить" | $wall_b | $cpu_b |
| (c) curl -T | $wall_c | $cpu_c |
| (d) plain TCP to a sink | $wall_d | $cpu_d |

| ratio | value | target |
|---|---|---|
| a/c wall | $(r "$wall_a" "$wall_c") | <= 1.00 |
| b/c wall | $(r "$wall_b" "$wall_c") | <= 1.00 |
| b/c cpu | $(r "$cpu_b" "$cpu_c") | <= 1.00 |
| b/d wall | $(r "$wall_b" "$wall_d") | (room left in the chain) |

Peak resident memory of the window during an upload
| file | peak RSS MiB |
|---|---|
| 4 GiB (sparse) | $((rss4 / 1024)) |
| 1 MiB | $((rss1 / 1024)) |
| difference | $(((rss4 - rss1) / 1024)) (target <= 16) |

| comparison | ours | reference | ratio | target |
|---|---|---|---|---|
| scan of 20,000 files (1,000 listed) vs ls -l, ms | $(r "$scan_ours" 1000) | $(r "$scan_ls" 1000) | $(r "$scan_ours" "$scan_ls") | <= 3 |
| start-up to window shown vs minimal Qt window, ms | $(r "$start_ours" 1000) | $(r "$start_min" 1000) | $(r "$start_ours" "$start_min") | <= 1.5 |
TABLE
