#!/usr/bin/env bash
# The far-link benchmark: our command line ("vetrolist --upload"), lftp and curl side by side, each storing the same
# files under a temporary name and renaming each onto its own name in one session, to vsftpd plain and with TLS,
# through a relay on 127.0.0.1 that emulates a far link (bench/wan_relay: round trip, rate, no more in flight than
# rate × round trip). Prints per link, work, server and client the median wall time, its ratio to the link's limit and
# the round trips the client waited on (from the relay's record). Needs root (vsftpd); talks to 127.0.0.1 only.
#
#   --profiles near,far,poor   links: near 10 ms 1 Gbit/s, far 80 ms 100 Mbit/s, poor 200 ms 20 Mbit/s
#   --work nightly,big         nightly: two catalogs of 64 MiB and four of 1 MiB; big: one of 512 MiB
#   --servers plain,tls        vsftpd without TLS, and with TLS required (explicit, AUTH TLS)
#   --clients ours,lftp,curl   (also lftp_async: lftp with ftp:sync-mode off, its pipelining)
#   --runs N                   runs of each (default 5); the median is reported
#   --runs-poor-big N          runs of the 512 MiB catalog on the poor link (default 3: about 215 s each)
#   --vetrolist PATH           the program to time (default: the one built here); a demo_ini beside it writes its
#                              data.ini, else the one built here (same SCRAMBLE_KEY needed)
#   --timeline                 print the relay's record of one 1 MiB file of our last run on each link and server
#   --build DIR                build tree (default build-wan)
#   --keep                     keep the work folder (/dev/shm/wan.*) with every record
#   --report DIR               measure nothing: print the table (and timelines) of a kept work folder again
# A quick look: bash bench/wan.sh --profiles far --work nightly --runs 1
set -euo pipefail
cd "$(dirname "$0")/.."

PROFILES=near,far,poor WORKS=nightly,big SERVERS=plain,tls CLIENTS=ours,lftp,curl RUNS=5 RUNS_POOR_BIG=3
VETROLIST= BUILD=build-wan TIMELINE=0 KEEP=0 REPORT=
while [ $# -gt 0 ]; do
  case $1 in
  --profiles) PROFILES=$2; shift 2 ;;
  --work) WORKS=$2; shift 2 ;;
  --servers) SERVERS=$2; shift 2 ;;
  --clients) CLIENTS=$2; shift 2 ;;
  --runs) RUNS=$2; shift 2 ;;
  --runs-poor-big) RUNS_POOR_BIG=$2; shift 2 ;;
  --vetrolist) VETROLIST=$2; shift 2 ;;
  --build) BUILD=$2; shift 2 ;;
  --timeline) TIMELINE=1; shift ;;
  --keep) KEEP=1; shift ;;
  --report) REPORT=$2; shift 2 ;;
  *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
  esac
done
[ "$(id -u)" = 0 ] || { echo "bench/wan.sh needs root: vsftpd runs as the tests' fixture does"; exit 2; }

declare -A RTT_MS=([near]=10 [far]=80 [poor]=200) MBIT=([near]=1000 [far]=100 [poor]=20)
for p in ${PROFILES//,/ }; do [ -n "${RTT_MS[$p]:-}" ] || { echo "unknown profile $p"; exit 2; }; done
declare -A FILES=([nightly]="WP_Kat_god.zip WP_Kat_tek.zip WP_Kat_m1.zip WP_Kat_m2.zip WP_Kat_m3.zip WP_Kat_m4.zip"
  [big]="WP_Kat_arh.zip")
declare -A MIB=([WP_Kat_god.zip]=64 [WP_Kat_tek.zip]=64 [WP_Kat_m1.zip]=1 [WP_Kat_m2.zip]=1 [WP_Kat_m3.zip]=1
  [WP_Kat_m4.zip]=1 [WP_Kat_arh.zip]=512)
declare -A BYTES
for work in ${WORKS//,/ }; do
  [ -n "${FILES[$work]:-}" ] || { echo "unknown work $work"; exit 2; }
  BYTES[$work]=0
  for f in ${FILES[$work]}; do BYTES[$work]=$((BYTES[$work] + MIB[$f] * 1024 * 1024)); done
done
read -ra CLIENT_LIST <<<"${CLIENTS//,/ }"
median() { sort -g | awk '{a[NR]=$1} END {if (NR) print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

if [ -n "$REPORT" ]; then
  W=$REPORT
  # shellcheck source=/dev/null # written by the measuring run
  source "$W/meta"
else
# --- the measuring part (everything up to the table) ---
source bench/ftp_servers.sh
install_bench_packages vsftpd curl lftp openssl
configure=(-DBUILD_BENCH=ON -DBUILD_TESTING=ON)
[ -e "$BUILD/CMakeCache.txt" ] || configure+=(-G Ninja -DCMAKE_BUILD_TYPE=Release)
cmake -S . -B "$BUILD" "${configure[@]}" >/dev/null
# The program of another tree (--vetrolist) brings its own demo_ini; only the relay is built here then.
targets=(wan_relay)
[ -n "$VETROLIST" ] && [ -x "$(dirname "$VETROLIST")/demo_ini" ] || targets+=(demo_ini vetrolist)
cmake --build "$BUILD" -j2 --target "${targets[@]}" >/dev/null
RELAY=$PWD/$BUILD/bench/wan_relay
VETROLIST=$(realpath "${VETROLIST:-$BUILD/src/vetrolist}")
DEMO_INI=$(dirname "$VETROLIST")/demo_ini
[ -x "$DEMO_INI" ] || DEMO_INI=$PWD/$BUILD/src/demo_ini
export QT_QPA_PLATFORM=offscreen
# The link must keep its time whatever else the machine runs: the relay runs at a real-time priority (its threads
# sleep until each piece is due, never spin). The servers and clients run at nice -5, so that other work on the
# machine disturbs them less; all clients alike.
LINK_PRIORITY=(chrt -r 10)
"${LINK_PRIORITY[@]}" true 2>/dev/null || LINK_PRIORITY=(nice -n -10)
SIDE_PRIORITY=(nice -n -5)

W=$(mktemp -d /dev/shm/wan.XXXXXX)
# The servers' user (the fixture's locked account) must pass through to their roots; the password files stay 0600.
chmod 755 "$W"
export XDG_RUNTIME_DIR=$W/xdg
mkdir -m 700 "$XDG_RUNTIME_DIR"
CHILD_PIDS=() CHILD_FDS=()
cleanup() {
  local fd p i
  # Each child ends on its own once its standard input closes (a server with its whole process group); one that
  # has not after 10 s is ended by its id.
  for fd in "${CHILD_FDS[@]}"; do eval "exec $fd>&-"; done
  for ((i = 0; i < 100; i++)); do
    for p in "${CHILD_PIDS[@]}"; do kill -0 "$p" 2>/dev/null && { sleep 0.1; continue 2; }; done
    break
  done 2>/dev/null
  for p in "${CHILD_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ "$KEEP" = 1 ]; then echo "records kept in $W" >&2; else rm -rf "$W"; fi
}
trap cleanup EXIT

# A child that runs until its standard input (a fifo held open here) closes: sets CHILD_FD and CHILD_PID; its
# standard output goes to the file named first.
start_child() { # output, command...
  local out=$1 fifo; shift
  fifo=$(mktemp -u "$W/fifo.XXXXXX")
  mkfifo "$fifo"
  "$@" <"$fifo" >"$out" &
  CHILD_PID=$!
  exec {CHILD_FD}>"$fifo"
  rm -f "$fifo"
  CHILD_PIDS+=("$CHILD_PID") CHILD_FDS+=("$CHILD_FD")
}
stop_child() { # fd, pid: closes its input and waits for it; it is then forgotten
  local i
  eval "exec $1>&-"
  wait "$2" 2>/dev/null || true
  for i in "${!CHILD_PIDS[@]}"; do
    [ "${CHILD_PIDS[$i]}" = "$2" ] && unset "CHILD_PIDS[$i]" "CHILD_FDS[$i]"
  done
  return 0
}
wait_line() { # file, pattern: the first matching line, within 30 s
  local i
  for i in $(seq 300); do
    grep -m1 "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no \"$2\" in $1" >&2
  return 1
}

# --- the link's self-check: a plain TCP transfer must take bytes ÷ rate + one round trip, within 5 % ---
self_check() { # profile
  local tries
  for tries in 1 2 3; do
    if "${LINK_PRIORITY[@]}" "$RELAY" check "${RTT_MS[$1]}" "${MBIT[$1]}" >"$W/check" 2>&1; then
      echo "self-check $1: $(cat "$W/check")" | tee -a "$W/checks"
      return 0
    fi
    echo "self-check $1 (attempt $tries): $(cat "$W/check")" | tee -a "$W/checks" >&2
  done
  echo "The emulated link is off by more than 5 % (a busy machine?): no figures are reported." >&2
  exit 1
}

# --- the work: catalogs of random bytes ---
for work in ${WORKS//,/ }; do
  mkdir -p "$W/local/$work"
  for f in ${FILES[$work]}; do head -c $((MIB[$f] * 1024 * 1024)) /dev/urandom >"$W/local/$work/$f"; done
done

# --- the servers: the tests' vsftpd fixture, with TLS and without ---
PASSWORD=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
declare -A PORT
for s in ${SERVERS//,/ }; do
  mkdir -p "$W/$s/root" "$W/$s/work"
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout "$W/$s/key.pem" \
    -out "$W/$s/cert.pem" 2>/dev/null
  plain=(); [ "$s" = plain ] && plain=(--plain)
  start_child "$W/$s/port" "${SIDE_PRIORITY[@]}" /usr/bin/python3 bench/wan_vsftpd.py "${plain[@]}" "$W/$s/root" --work "$W/$s/work" \
    --user bench --password "$PASSWORD" --certfile "$W/$s/cert.pem" --keyfile "$W/$s/key.pem" --lifetime 86400
  PORT[$s]=$(wait_line "$W/$s/port" '^[0-9]')
  mkdir -p "$W/$s/root/up"
  chown --reference="$W/$s/root" "$W/$s/root/up"
done
printf 'machine 127.0.0.1 login bench password %s\n' "$PASSWORD" >"$W/netrc"
chmod 600 "$W/netrc"

# --- the clients; each sets CMD for: server, work, relay port, certificate folder (TLS) ---
client_ours() {
  local s=$1 work=$2 port=$3 certs=$4 ini=$W/ours.$1.$2/data.ini scheme=
  mkdir -p "$(dirname "$ini")"
  [ "$s" = tls ] && scheme=ftpes://
  printf 'IPftp=%s127.0.0.1:%s\nUserFtp=bench\nPassFtp=%s\nDirFtp=up\nFileFilter=%s\nPassiv=1\nDirLocal=%s\n' \
    "$scheme" "$port" "$PASSWORD" "$(echo "${FILES[$work]}" | sed 's/ /, /g')" "$W/local/$work" |
    "$DEMO_INI" write "$ini"
  # Plain FTP asked for: by default the program would first try AUTH TLS, which a plain server refuses.
  [ "$s" = plain ] && echo 'TlsMode=0' >>"$ini"
  CMD=("$VETROLIST" --upload --settings "$ini")
  [ "$s" = tls ] && CMD+=(--trust "$(cat "$certs/fingerprint")")
  return 0
}
client_lftp() { # lftp's own temporary name and rename (xfer:use-temp-file), with our naming
  local s=$1 work=$2 port=$3 certs=$4 script=$W/lftp.script
  {
    echo "set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 120"
    echo "set xfer:use-temp-file yes; set xfer:temp-file-name .*.part"
    [ "${LFTP_ASYNC:-0}" = 1 ] && echo "set ftp:sync-mode off"
    if [ "$s" = tls ]; then
      echo "set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:ca-file $certs/certificate.pem"
    else
      echo "set ftp:ssl-allow no"
    fi
    echo "open -u bench,$PASSWORD -p $port 127.0.0.1"
    echo "cd up"
    echo "lcd $W/local/$work"
    echo "mput ${FILES[$work]}"
    echo "bye"
  } >"$script"
  chmod 600 "$script"
  CMD=(lftp -f "$script")
}
client_lftp_async() { LFTP_ASYNC=1 client_lftp "$@"; }
client_curl() { # one invocation, one connection: each file stored as .NAME.part, then RNFR/RNTO after it (-Q -)
  local s=$1 work=$2 port=$3 certs=$4 f first=1 tls=()
  [ "$s" = tls ] && tls=(--ssl-reqd --cacert "$certs/certificate.pem")
  CMD=(curl -sS)
  for f in ${FILES[$work]}; do
    [ "$first" = 1 ] || CMD+=(--next)
    first=0
    CMD+=(--netrc-file "$W/netrc" "${tls[@]}" -T "$W/local/$work/$f" -Q "-RNFR .$f.part" -Q "-RNTO $f"
      "ftp://127.0.0.1:$port/up/.$f.part")
  done
}

# One run: a relay of its own (so its record is this run's alone), the client, the check of what the server holds.
# Appends "wall waits setup per_file closing" to $W/res.KEY.
one_run() { # profile, work, server, client
  local p=$1 work=$2 s=$3 c=$4 key="$1.$2.$3.$4" rec=$W/rec certs=$W/certs t0 t1 f status=0 got
  rm -rf "$certs" && mkdir -p "$certs"
  local tls=(); [ "$s" = tls ] && tls=("$certs")
  start_child "$W/relay.out" "${LINK_PRIORITY[@]}" "$RELAY" relay "${PORT[$s]}" "${RTT_MS[$p]}" "${MBIT[$p]}" "$rec" "${tls[@]}"
  local relay_fd=$CHILD_FD relay_pid=$CHILD_PID port
  port=$(wait_line "$W/relay.out" '^port ' | cut -d' ' -f2)
  if [ "$s" = tls ]; then wait_line "$W/relay.out" '^fingerprint ' | cut -d' ' -f2 >"$certs/fingerprint"; fi
  "client_$c" "$s" "$work" "$port" "$certs"
  touch "$W/start"
  t0=$(date +%s%N)
  "${SIDE_PRIORITY[@]}" "${CMD[@]}" >"$W/out.$c" 2>&1 </dev/null || status=$?
  t1=$(date +%s%N)
  stop_child "$relay_fd" "$relay_pid"
  for f in ${FILES[$work]}; do
    got=$(stat -c %s "$W/$s/root/up/$f" 2>/dev/null || echo missing)
    if [ "$got" != $((MIB[$f] * 1024 * 1024)) ] || [ ! "$W/$s/root/up/$f" -nt "$W/start" ] ||
      [ -e "$W/$s/root/up/.$f.part" ]; then
      [ "$status" != 0 ] || status="0, but the server holds $got bytes of $f, or an old copy, or a .part"
    fi
  done
  if [ "$status" != 0 ]; then
    echo "$key: failed (status $status); its output:" >&2
    sed 's/^/  /' "$W/out.$c" | tail -20 >&2
    echo "$key failed" >>"$W/failures"
    rm -f "$W/$s/root/up/".*.part
    return 0
  fi
  read -r _ waits _ setup _ per_file _ closing _ <<<"$(/usr/bin/python3 bench/wan_record.py "$rec")"
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) / 1e9}') $waits $setup $per_file $closing" \
    >>"$W/res.$key"
  # The last run's record for the timelines, and each run's for a later look (--keep).
  cp "$rec" "$W/rec.$key"
  cp "$rec" "$W/rec.$key.$(wc -l <"$W/res.$key")"
  [ -n "${QUIET:-}" ] || echo "  $key: $(tail -1 "$W/res.$key")" >&2
}

# --- the measurements: per link, work and server, the clients in turn, each round starting with the next ---
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
STARTED=$(date -u '+%Y-%m-%d %H:%M UTC')
for p in ${PROFILES//,/ }; do
  self_check "$p"
  for work in ${WORKS//,/ }; do
    runs=$RUNS
    [ "$p.$work" = poor.big ] && runs=$RUNS_POOR_BIG
    for s in ${SERVERS//,/ }; do
      echo "$p link, $work, vsftpd $s: $runs runs of ${CLIENT_LIST[*]}..." >&2
      for ((i = 0; i < runs; i++)); do
        for ((k = 0; k < ${#CLIENT_LIST[@]}; k++)); do
          one_run "$p" "$work" "$s" "${CLIENT_LIST[$(((k + i) % ${#CLIENT_LIST[@]}))]}"
        done
      done
    done
  done
done
for p in ${PROFILES//,/ }; do self_check "$p"; done
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)
declare -p STARTED LOAD_BEFORE LOAD_AFTER VETROLIST >"$W/meta"
fi # the measuring part

# --- the table ---
# The link's limit: the bytes at the link's rate, plus the round trips no client can avoid while it checks every
# answer it depends on: the greeting, USER (its answer says whether PASS is needed) and PASS; with TLS also AUTH TLS
# and the handshake (TLS 1.3: one round trip). Per file: PASV (its answer names the data port), with TLS the data
# connection's handshake, and the store's final answer (the rename must wait for it). RNFR and RNTO travel with the
# next file's PASV; the last file's rename is one more round trip. TYPE, CWD, PBSZ and PROT travel with PASS.
limit() { # profile, work, server
  local files setup per_file
  files=$(echo "${FILES[$2]}" | wc -w)
  if [ "$3" = tls ]; then setup=5 per_file=3; else setup=3 per_file=2; fi
  awk -v b="${BYTES[$2]}" -v r="${MBIT[$1]}" -v t="${RTT_MS[$1]}" -v n=$((setup + per_file * files + 1)) \
    'BEGIN {printf "%.2f", b * 8 / (r * 1e6) + n * t / 1000}'
}
col() { [ -s "$W/res.$1" ] && awk -v c="$2" '{print $c}' "$W/res.$1" | median || echo "n/a"; }
ratio_to() { # key, reference key: median of the per-round wall ratios
  if [ -s "$W/res.$1" ] && [ -s "$W/res.$2" ] && [ "$(wc -l <"$W/res.$1")" = "$(wc -l <"$W/res.$2")" ]; then
    paste -d' ' "$W/res.$1" "$W/res.$2" | awk '{print $1 / $6}' | median | awk '{printf "%.2f", $1}'
  else echo "n/a"; fi
}

echo
echo "Far-link benchmark, $STARTED, $(nproc) cores, load $LOAD_BEFORE before and $LOAD_AFTER after"
echo "vsftpd $(dpkg-query -W -f='${Version}' vsftpd), lftp $(dpkg-query -W -f='${Version}' lftp)," \
  "curl $(dpkg-query -W -f='${Version}' curl); ours: $VETROLIST"
cat "$W/checks"
echo
echo "| link | work | vsftpd | client | wall s (median) | runs | limit s | wall ÷ limit | round trips: setup | per file | all | ours ÷ this |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for p in ${PROFILES//,/ }; do
  for work in ${WORKS//,/ }; do
    for s in ${SERVERS//,/ }; do
      lim=$(limit "$p" "$work" "$s")
      for c in "${CLIENT_LIST[@]}"; do
        key="$p.$work.$s.$c"
        if [ ! -s "$W/res.$key" ]; then
          echo "| $p | $work | $s | $c | failed | 0 | $lim | | | | | |"
          continue
        fi
        wall=$(col "$key" 1)
        vs=""; [ "$c" != ours ] && vs=$(ratio_to "$p.$work.$s.ours" "$key")
        printf '| %s | %s | %s | %s | %.2f | %d | %s | %.2f | %s | %s | %s | %s |\n' "$p" "$work" "$s" "$c" "$wall" \
          "$(wc -l <"$W/res.$key")" "$lim" "$(awk -v a="$wall" -v b="$lim" 'BEGIN {print a / b}')" \
          "$(col "$key" 3)" "$(col "$key" 4)" "$(col "$key" 2)" "$vs"
      done
    done
  done
done
failed=$(for p in ${PROFILES//,/ }; do for work in ${WORKS//,/ }; do for s in ${SERVERS//,/ }; do
  for c in "${CLIENT_LIST[@]}"; do grep -x "$p.$work.$s.$c failed" "$W/failures" 2>/dev/null || true; done
done; done; done)
[ -z "$failed" ] || { echo; echo "Failed runs (left out):"; sort <<<"$failed" | uniq -c; }

if [ "$TIMELINE" = 1 ]; then
  for p in ${PROFILES//,/ }; do
    for s in ${SERVERS//,/ }; do
      # A 1 MiB file between others of the nightly set, else the big one.
      work=nightly name=WP_Kat_m2.zip
      [ -s "$W/rec.$p.$work.$s.ours" ] || work=big name=WP_Kat_arh.zip
      [ -s "$W/rec.$p.$work.$s.ours" ] || continue
      echo
      echo "Timeline of $name, our last run, $p link, $work, vsftpd $s:"
      /usr/bin/python3 bench/wan_record.py "$W/rec.$p.$work.$s.ours" --timeline "$name"
    done
  done
fi
