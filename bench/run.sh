#!/usr/bin/env bash
# Runs every benchmark side by side and prints tables with ratios (medians of alternating runs; a ratio is the
# median of the per-run ratios, so both sides of it always come from the same round).
# Everything talks to 127.0.0.1 only; the FTP servers' roots and the test files live on /dev/shm.
#   RUNS=N          alternating runs (default 5)
#   VETROLIST=PATH  the program to time as "vetrolist --upload" (default: the one built here); it must be built
#                   with the same SCRAMBLE_KEY as this tree, as its data.ini is written by this tree's demo_ini
#   TLS_SCHEME=...  how an address asks for explicit TLS (default "ftpes://")
#   SOCKOPTS=0      leave out the socket options study (bench/sockopts.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5}
BUILD=build-bench
TLS_SCHEME=${TLS_SCHEME:-ftpes://}

bash scripts/setup.sh
source bench/ftp_servers.sh
install_bench_packages vsftpd curl time lftp openssl iproute2

cmake -S . -B $BUILD -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build $BUILD -j2 --target upload_bench form_bench minimal_window loopback_sink sock_bench slow_link demo_ini \
  vetrolist >/dev/null
B=$BUILD/bench
VETROLIST=${VETROLIST:-$BUILD/src/vetrolist}
export QT_QPA_PLATFORM=offscreen

# pure-ftpd conflicts with vsftpd as a package: its binaries are unpacked into the build tree, never installed.
PURE=$PWD/$BUILD/pure-ftpd
if [ ! -x "$PURE/root/usr/sbin/pure-ftpd" ]; then
  rm -rf "$PURE" && mkdir -p "$PURE"
  (cd "$PURE" && { apt-get download -q -o APT::Sandbox::User=root pure-ftpd >/dev/null 2>&1 ||
    { apt-get update -q >/dev/null && apt-get download -q -o APT::Sandbox::User=root pure-ftpd >/dev/null; }; })
  dpkg-deb -x "$PURE"/pure-ftpd_*.deb "$PURE/root"
fi

W=$(mktemp -d /dev/shm/bench.XXXXXX)
export XDG_RUNTIME_DIR=$W/xdg
mkdir -m 700 "$XDG_RUNTIME_DIR"
SERVER_PIDS=()
cleanup() {
  for p in "${SERVER_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$W"
}
trap cleanup EXIT

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
now_ns() { date +%s%N; }

# --- FTP servers, each a child of this script bound to 127.0.0.1, root on tmpfs, uploads into up/ ---
start_pure() { # name: a virtual user of its own password file, chrooted into the root
  local name=$1 port; port=$(free_port)
  mkdir -p "$W/$name/root/up"
  chown -R ftp:ftp "$W/$name/root"
  printf 'bench-pw\nbench-pw\n' |
    "$PURE/root/usr/bin/pure-pw" useradd bench -u ftp -g ftp -d "$W/$name/root" -f "$W/$name/passwd" \
      -F "$W/$name/passwd.pdb" -m >/dev/null
  "$PURE/root/usr/sbin/pure-ftpd" -S "127.0.0.1,$port" -4 -H -E -A -u 1 -P 127.0.0.1 \
    -l "puredb:$W/$name/passwd.pdb" >/dev/null 2>&1 &
  SERVER_PIDS+=($!)
  wait_port "$port" || { echo "pure-ftpd did not start"; exit 1; }
  eval "PORT_$name=$port USER_$name=bench PASS_$name=bench-pw"
}
start_vsftpd vsftpd 0
start_vsftpd vsftpd_tls 1
start_pure pure

get() { local v="$2_$1"; echo "${!v}"; } # server, field: PORT, USER, PASS, SCHEME or CERT of that server
SCHEME_vsftpd= SCHEME_pure= SCHEME_vsftpd_tls=$TLS_SCHEME CERT_vsftpd= CERT_pure=
ini_of() { echo "$W/$1.$(basename "$(dirname "$2")").ini"; } # server, file: the data.ini naming file's folder
write_ini() { # server, file, [names]: data.ini written by the program's own settings store
  printf 'IPftp=%s127.0.0.1:%s\nUserFtp=%s\nPassFtp=%s\nDirFtp=up\nFileFilter=%s\nPassiv=1\nDirLocal=%s\n' \
    "$(get "$1" SCHEME)" "$(get "$1" PORT)" "$(get "$1" USER)" "$(get "$1" PASS)" "${3:-$(basename "$2")}" \
    "$(dirname "$2")" | $BUILD/src/demo_ini write "$(ini_of "$1" "$2")"
}

# --- the sides of the upload comparison; each sets CMD for: server, file (uploaded as up/big.bin) ---
side_ours() {
  CMD=($B/upload_bench ${OURS_FLAGS:-} "$(get "$1" SCHEME)127.0.0.1:$(get "$1" PORT)" "$(get "$1" USER)" "$(get "$1" PASS)" up "$2")
  [ -z "$(get "$1" CERT)" ] || CMD+=("$(get "$1" CERT)")
}
# The same client sending through its 256 KiB buffer instead of zero copy, and with the size check after the store.
side_ours_rw() { OURS_FLAGS=--read-write side_ours "$@"; }
side_ours_size() { OURS_FLAGS=--size-check side_ours "$@"; }
# And as the program stores by default: under the temporary name, the size check there, then the rename.
side_ours_rename() { OURS_FLAGS=--rename side_ours "$@"; }
side_window() { CMD=($B/form_bench upload "$(ini_of "$1" "$2")"); }
side_cli() {
  CMD=("$VETROLIST" --upload --settings "$(ini_of "$1" "$2")")
  # The first run stores the fingerprint as TlsCert; later runs find it there.
  [ -z "$(get "$1" CERT)" ] || CMD+=(--trust "$(get "$1" CERT)")
}
side_curl() {
  CMD=(curl -sS -u "$(get "$1" USER):$(get "$1" PASS)" -T "$2" "ftp://127.0.0.1:$(get "$1" PORT)/up/big.bin")
  [ -z "$(get "$1" SCHEME)" ] || CMD+=(--ssl-reqd -k)
}
side_lftp() {
  local tls='set ftp:ssl-allow no;'
  [ -z "$(get "$1" SCHEME)" ] ||
    tls='set ftp:ssl-allow-anonymous yes; set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:verify-certificate no;'
  CMD=(lftp -u "$(get "$1" USER),$(get "$1" PASS)" -p "$(get "$1" PORT)"
    -e "$tls set net:max-retries 1; set net:timeout 30; set cmd:fail-exit yes; put \"$2\" -o up/big.bin; bye" 127.0.0.1)
}
side_sink() { CMD=($B/loopback_sink "$2"); }

timed() { # label, server, side, file: appends "wall cpu maxrss_kib" to $W/t.$label; checks what the server holds
  local label=$1 s=$2 side=$3 file=$4
  rm -f "$W/$s/root/up/"* "$W/$s/root/up/".*.part
  "side_$side" "$s" "$file"
  /usr/bin/time -f '%e %U %S %M' -o "$W/t" "${CMD[@]}" >/dev/null 2>"$W/err" </dev/null ||
    { echo "$label failed:"; cat "$W/err"; exit 1; }
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$W/t" >>"$W/t.$label"
  # The size check's own time, as the client measured it, in per cent of its whole session.
  if [ "$side" = ours_size ]; then awk '/^size check/ {printf "%.3f\n", 100 * $3 / $5}' "$W/err" >>"$W/share.$s"; fi
  # Likewise the rename onto the file's own name.
  if [ "$side" = ours_rename ]; then awk '/^rename/ {printf "%.3f\n", 100 * $2 / $4}' "$W/err" >>"$W/rename.$s"; fi
  if [ "$side" != sink ] && [ "${CHECK_SIZE:-1}" = 1 ]; then
    local got; got=$(stat -c %s "$W/$s/root/up/big.bin" 2>/dev/null || echo missing)
    [ "$got" = "$(stat -c %s "$file")" ] || { echo "$label: server holds $got bytes, expected $(stat -c %s "$file")"; exit 1; }
  fi
}

mkdir -p "$W/src" "$W/probe" "$W/src4g" "$W/src1m" "$W/empty"
head -c 1K /dev/urandom >"$W/probe/big.bin"

# A side that may not be there yet: the command line (needs --upload) and TLS (needs an address with TLS_SCHEME).
# Probed with 1 KiB; the reason it is left out goes into the table.
declare -A MISSING
if ! grep -qa -- '--upload' "$VETROLIST" 2>/dev/null ||
  ! timeout 20 "$VETROLIST" --help </dev/null 2>&1 | grep -q -- '--upload'; then
  MISSING[cli]="n/a ($(basename "$VETROLIST") --help has no --upload)"
fi
probe() { # side, server, key
  [ -n "${MISSING[$1]:-}" ] && { MISSING[$3]=${MISSING[$1]}; return; }
  write_ini "$2" "$W/probe/big.bin"
  "side_$1" "$2" "$W/probe/big.bin"
  if ! timeout 60 "${CMD[@]}" >/dev/null 2>"$W/err" </dev/null; then
    MISSING[$3]="n/a ($(head -1 "$W/err"))"
  fi
}
probe ours vsftpd_tls ours_tls
probe cli vsftpd_tls cli_tls

rotate_runs() { # runs the "label server side file" lines of $W/jobs RUNS times, each round from a later start
  mapfile -t jobs <"$W/jobs"
  local n=${#jobs[@]} i k
  for ((i = 0; i < RUNS; i++)); do
    for ((k = 0; k < n; k++)); do
      # shellcheck disable=SC2086 # the fields are separate words
      timed ${jobs[$(((k + i) % n))]}
    done
  done
}

echo "Upload of 1 GiB to vsftpd and pure-ftpd, $RUNS alternating runs..." >&2
head -c 1G /dev/urandom >"$W/src/big.bin"
: >"$W/jobs"
for s in vsftpd pure; do
  write_ini "$s" "$W/src/big.bin"
  for side in ours ours_rw ours_size ours_rename window cli curl lftp; do
    [ "$side" = cli ] && [ -n "${MISSING[cli]:-}" ] && continue
    echo "$s.$side $s $side $W/src/big.bin" >>"$W/jobs"
  done
done
echo "sink vsftpd sink $W/src/big.bin" >>"$W/jobs"
rotate_runs

echo "Upload of 1 GiB over TLS to vsftpd, $RUNS alternating runs..." >&2
write_ini vsftpd_tls "$W/src/big.bin"
: >"$W/jobs"
for side in ours cli curl lftp; do
  [ -n "${MISSING[${side}_tls]:-}" ] && continue
  echo "tls.$side vsftpd_tls $side $W/src/big.bin" >>"$W/jobs"
done
rotate_runs
rm -f "$W/src/big.bin" "$W"/*/root/up/*

echo "Memory over TLS, $RUNS alternating runs..." >&2
mkdir -p "$W/tls4g" "$W/tls1m"
truncate -s 4G "$W/tls4g/big.bin"
head -c 1M /dev/urandom >"$W/tls1m/big.bin"
: >"$W/jobs"
for side in ours cli; do
  [ -n "${MISSING[${side}_tls]:-}" ] && continue
  for size in tls4g tls1m; do
    write_ini vsftpd_tls "$W/$size/big.bin"
    echo "$size.$side vsftpd_tls $side $W/$size/big.bin" >>"$W/jobs"
  done
done
rotate_runs
rm -f "$W/tls4g/big.bin" "$W"/*/root/up/*

echo "Memory, $RUNS alternating runs..." >&2
truncate -s 4G "$W/src4g/big.bin"
head -c 1M /dev/urandom >"$W/src1m/big.bin"
: >"$W/jobs"
write_ini vsftpd "$W/src4g/big.bin"
write_ini vsftpd "$W/src1m/big.bin"
for side in window cli; do
  [ -n "${MISSING[$side]:-}" ] && continue
  echo "m4.$side vsftpd $side $W/src4g/big.bin" >>"$W/jobs"
  echo "m1.$side vsftpd $side $W/src1m/big.bin" >>"$W/jobs"
done
CHECK_SIZE=0 rotate_runs
rm -f "$W/src4g/big.bin" "$W"/*/root/up/*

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
# Written directly: the list of names is longer than a field the window's Setup page saves.
printf '[FTP]\nIPftp=127.0.0.1:%s\nUserFtp=anonymous\nPassFtp=\nDirFtp=up\nFileFilter=%s\nPassiv=1\nDirLocal=%s\n' \
  "$PORT_vsftpd" "$(cat "$W/names")" "$W/scan" >"$(ini_of vsftpd "$W/scan/x")"
for ((i = 0; i < RUNS; i++)); do
  read -r us count < <($B/form_bench scan "$(ini_of vsftpd "$W/scan/x")" 1)
  echo "$us" >>"$W/scan_ours"
  t0=$(now_ns); ls -l "$W/scan" >/dev/null; t1=$(now_ns)
  echo $(((t1 - t0) / 1000)) >>"$W/scan_ls"
done
scan_ours=$(median <"$W/scan_ours"); scan_ls=$(median <"$W/scan_ls")

echo "Start-up, $RUNS alternating runs..." >&2
write_ini vsftpd "$W/empty/big.bin"
for ((i = 0; i < RUNS; i++)); do
  t0=$(now_ns); $B/form_bench startup "$(ini_of vsftpd "$W/empty/big.bin")" >/dev/null 2>&1; t1=$(now_ns)
  echo $(((t1 - t0) / 1000)) >>"$W/start_ours"
  t0=$(now_ns); $B/minimal_window >/dev/null 2>&1; t1=$(now_ns)
  echo $(((t1 - t0) / 1000)) >>"$W/start_min"
done
start_ours=$(median <"$W/start_ours"); start_min=$(median <"$W/start_min")

# --- the tables ---
r() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }
col() { awk -v c="$2" '{print $c}' "$W/t.$1" | median; }
ratio() { # label, reference label, column: median of the per-round ratios
  if [ -s "$W/t.$1" ] && [ -s "$W/t.$2" ]; then
    paste -d' ' "$W/t.$1" "$W/t.$2" | awk -v c="$3" '{n = split($0, f, " "); h = n / 2; print (f[h + c] > 0) ? f[c] / f[h + c] : 0}' |
      median | awk '{printf "%.2f", $1}'
  else echo "n/a"; fi
}
row() { # label, caption, reference prefix, missing key
  if [ -n "${MISSING[$4]:-}" ]; then
    echo "| $2 | ${MISSING[$4]} | | | | | | |"
  else
    printf '| %s | %s | %s | %d | %s | %s | %s | %s |\n' "$2" "$(col "$1" 1)" "$(col "$1" 2)" $(($(col "$1" 3) / 1024)) \
      "$(ratio "$1" "$3.curl" 1)" "$(ratio "$1" "$3.lftp" 1)" "$(ratio "$1" "$3.curl" 2)" "$(ratio "$1" "$3.lftp" 2)"
  fi
}
head_rows() {
  echo "| side | wall s | cpu s (user+sys) | peak RSS MiB | wall ÷ curl | wall ÷ lftp | cpu ÷ curl | cpu ÷ lftp |"
  echo "|---|---|---|---|---|---|---|---|"
}

echo "Benchmarks on $(nproc) cores, $(date -u +%Y-%m-%d), median of $RUNS alternating runs"
for s in vsftpd pure; do
  echo
  [ "$s" = vsftpd ] && echo "Upload of a 1 GiB file to vsftpd $(dpkg-query -W -f='${Version}' vsftpd) on 127.0.0.1 (root on tmpfs)"
  [ "$s" = pure ] && echo "Upload of a 1 GiB file to pure-ftpd $(dpkg-deb -f "$PURE"/pure-ftpd_*.deb Version) on 127.0.0.1 (root on tmpfs)"
  head_rows
  row "$s.ours" "our client alone (upload_bench)" "$s" none
  row "$s.ours_rw" "our client, read/write instead of zero copy" "$s" none
  row "$s.ours_size" "our client with the size check after the store" "$s" none
  row "$s.ours_rename" "our client under the temporary name, size check, rename" "$s" none
  row "$s.window" "the main window, \"Выгрузить\"" "$s" none
  row "$s.cli" "vetrolist --upload" "$s" cli
  row "$s.curl" "curl -T" "$s" none
  row "$s.lftp" "lftp -e \"put …\"" "$s" none
  echo
  echo "Limit of the machine: plain TCP to a sink (loopback_sink), wall $(col sink 1) s, cpu $(col sink 2) s;" \
    "our client ÷ sink, wall: $(ratio "$s.ours" sink 1)"
  echo "Zero copy ÷ read/write, same round: wall $(ratio "$s.ours" "$s.ours_rw" 1), cpu $(ratio "$s.ours" "$s.ours_rw" 2);" \
    "with the size check ÷ without, wall: $(ratio "$s.ours_size" "$s.ours" 1);" \
    "the size check itself: $(median <"$W/share.$s") % of the session (target <= 2 %)"
  echo "With the rename ÷ with the size check alone, wall: $(ratio "$s.ours_rename" "$s.ours_size" 1);" \
    "the rename itself: $(median <"$W/rename.$s") % of the session (target <= 1 %)"
done
echo
echo "Upload of a 1 GiB file over TLS (AUTH TLS, protected data, self-signed certificate) to vsftpd on 127.0.0.1"
head_rows
row tls.ours "our client alone (upload_bench, ${TLS_SCHEME}…)" tls ours_tls
row tls.cli "vetrolist --upload (${TLS_SCHEME}…)" tls cli_tls
row tls.curl "curl --ssl-reqd -k -T" tls none
row tls.lftp "lftp, ftp:ssl-force" tls none
echo
echo "Peak resident memory during an upload over TLS (to vsftpd; target: 4 GiB as 1 MiB)"
echo "| side | 4 GiB (sparse) MiB | 1 MiB MiB | difference KiB | 4 GiB wall s | 4 GiB cpu s |"
echo "|---|---|---|---|---|---|"
tls_memory_row() { # side, caption
  local missing=${MISSING[$1_tls]:-} rss4 rss1
  [ -n "$missing" ] && { echo "| $2 | $missing | | | | |"; return; }
  rss4=$(col "tls4g.$1" 3) rss1=$(col "tls1m.$1" 3)
  echo "| $2 | $((rss4 / 1024)) | $((rss1 / 1024)) | $((rss4 - rss1)) | $(col "tls4g.$1" 1) | $(col "tls4g.$1" 2) |"
}
tls_memory_row ours "our client alone (upload_bench)"
tls_memory_row cli "vetrolist --upload"

echo
echo "Peak resident memory during an upload (to vsftpd)"
echo "| side | 4 GiB (sparse) MiB | 1 MiB MiB | difference MiB (target <= 16) |"
echo "|---|---|---|---|"
for side in window cli; do
  cap="the main window"; [ "$side" = cli ] && cap="vetrolist --upload"
  if [ -n "${MISSING[$side]:-}" ]; then echo "| $cap | ${MISSING[$side]} | | |"; continue; fi
  rss4=$(col "m4.$side" 3); rss1=$(col "m1.$side" 3)
  echo "| $cap | $((rss4 / 1024)) | $((rss1 / 1024)) | $(((rss4 - rss1) / 1024)) |"
done

echo
echo "| comparison | ours | reference | ratio | target |"
echo "|---|---|---|---|---|"
echo "| scan of 20,000 files (1,000 listed) vs ls -l, ms | $(r "$scan_ours" 1000) | $(r "$scan_ls" 1000) | $(r "$scan_ours" "$scan_ls") | <= 3 |"
echo "| start-up to window shown vs minimal Qt window, ms | $(r "$start_ours" 1000) | $(r "$start_min" 1000) | $(r "$start_ours" "$start_min") | <= 1.5 |"

if [ "${SOCKOPTS:-1}" != 0 ]; then
  echo
  RUNS=$RUNS BUILD=$BUILD bash bench/sockopts.sh
fi
