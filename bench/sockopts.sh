#!/usr/bin/env bash
# Does a socket option on the data connection change an upload? The same file is sent with the client's block size
# by bench/sock_bench with and without SO_SNDBUF, TCP_NODELAY and TCP_CORK, on loopback and over emulated slow
# links: two network namespaces made for this run, joined by bench/slow_link (a TUN device in each, packets carried
# between them with a delay and a rate, as netem would; it works on kernels built without netem). The addresses
# exist only inside those namespaces; nothing leaves the machine. Prints medians of alternating runs and ratios to
# the default socket within each run. Needs root (namespaces) and iproute2; called by bench/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5}
B=${BUILD:-build-bench}/bench
if [ ! -x "$B/sock_bench" ] || [ ! -x "$B/slow_link" ]; then
  cmake -S . -B "${BUILD:-build-bench}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
  cmake --build "${BUILD:-build-bench}" -j2 --target sock_bench slow_link >/dev/null
fi

W=$(mktemp -d /dev/shm/sockopts.XXXXXX)
NA=vbsa$$ NB=vbsb$$ DEV=vbst$$ # namespace and device names, unique to this run (at most 15 characters)
PIDS=()
LINK_PID= NS_RECV_PID=
cleanup() {
  for p in "${PIDS[@]}" $LINK_PID $NS_RECV_PID; do kill "$p" 2>/dev/null || true; done
  ip netns del "$NA" 2>/dev/null || true
  ip netns del "$NB" 2>/dev/null || true
  rm -rf "$W"
}
trap cleanup EXIT

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

ip netns add "$NA"
ip netns add "$NB"
for n in "$NA" "$NB"; do ip -n "$n" link set lo up; done

wait_line() { # file: waits up to 5 s for its first line
  for _ in $(seq 50); do [ -s "$1" ] && break; sleep 0.1; done
  head -1 "$1"
}
"$B/sock_bench" recv 127.0.0.1 >"$W/lo.port" &
PIDS+=($!)
LO_PORT=$(wait_line "$W/lo.port")

link() { # rate in kbit/s: 20 ms each way; a fresh link and receiver each time
  [ -n "$LINK_PID" ] && { kill "$LINK_PID" "$NS_RECV_PID" 2>/dev/null || true; wait "$LINK_PID" "$NS_RECV_PID" 2>/dev/null || true; }
  rm -f "$W/link.out" "$W/ns.port"
  "$B/slow_link" "$NA" "$NB" "$DEV" 20 "$1" >"$W/link.out" &
  LINK_PID=$!
  [ "$(wait_line "$W/link.out")" = ready ] || { echo "slow_link did not start"; exit 1; }
  ip -n "$NA" addr add 10.231.0.1 peer 10.231.0.2 dev "$DEV"
  ip -n "$NB" addr add 10.231.0.2 peer 10.231.0.1 dev "$DEV"
  for n in "$NA" "$NB"; do ip -n "$n" link set "$DEV" up; done
  ip netns exec "$NB" "$B/sock_bench" recv 10.231.0.2 >"$W/ns.port" &
  NS_RECV_PID=$!
  NS_PORT=$(wait_line "$W/ns.port")
}

head -c 1G /dev/urandom >"$W/1G"
head -c 32M "$W/1G" >"$W/32M"
head -c 4M "$W/1G" >"$W/4M"
head -c 1M "$W/1G" >"$W/1M"
head -c 64K "$W/1G" >"$W/64K"

CONFIGS=(default nodelay cork sndbuf=65536 sndbuf=262144 sndbuf=4194304)
declare -A EFFECTIVE

measure() { # case name, where (lo|ns), file
  local name=${1//[^A-Za-z0-9]/_} where=$2 file=$3 c k
  for ((i = 0; i < RUNS; i++)); do
    for k in "${!CONFIGS[@]}"; do
      c=${CONFIGS[$(((k + i) % ${#CONFIGS[@]}))]}
      # shellcheck disable=SC2086 # the options are separate words
      if [ "$where" = lo ]; then
        read -r s eff < <("$B/sock_bench" send 127.0.0.1 "$LO_PORT" "$file" $c)
      else
        read -r s eff < <(ip netns exec "$NA" "$B/sock_bench" send 10.231.0.2 "$NS_PORT" "$file" $c)
      fi
      echo "$s" >>"$W/r.$name.${c// /_}"
      EFFECTIVE[$name.${c// /_}]=$eff
    done
  done
}

echo "Socket options, $RUNS alternating runs..." >&2
measure "loopback, 1 GiB" lo "$W/1G"
measure "loopback, 1 MiB" lo "$W/1M"
link 10000
measure "10 Mbit/s, 40 ms RTT, 4 MiB" ns "$W/4M"
measure "10 Mbit/s, 40 ms RTT, 64 KiB" ns "$W/64K"
link 100000
measure "100 Mbit/s, 40 ms RTT, 32 MiB" ns "$W/32M"
measure "100 Mbit/s, 40 ms RTT, 64 KiB" ns "$W/64K"

echo "Socket options on the data connection: sock_bench sending a file in 256 KiB blocks, median of $RUNS alternating runs"
echo "(tcp_wmem $(tr '\t' ' ' </proc/sys/net/ipv4/tcp_wmem), wmem_max $(cat /proc/sys/net/core/wmem_max); time from connect to the receiver's close)"
echo
echo "| link, file | option | ms | ÷ default | SO_SNDBUF after connect |"
echo "|---|---|---|---|---|"
for name in "loopback, 1 GiB" "loopback, 1 MiB" "10 Mbit/s, 40 ms RTT, 4 MiB" "10 Mbit/s, 40 ms RTT, 64 KiB" \
  "100 Mbit/s, 40 ms RTT, 32 MiB" "100 Mbit/s, 40 ms RTT, 64 KiB"; do
  key=${name//[^A-Za-z0-9]/_}
  for c in "${CONFIGS[@]}"; do
    f="$W/r.$key.${c// /_}"
    ratio=$(paste "$f" "$W/r.$key.default" | awk '{print $1 / $2}' | median)
    printf '| %s | %s | %.1f | %.2f | %s |\n' "$name" "$c" "$(median <"$f" | awk '{print $1 * 1000}')" "$ratio" "${EFFECTIVE[$key.${c// /_}]}"
  done
done
