# Shared by bench/run.sh, bench/retry.sh and bench/hash.sh (sourced): the packages a benchmark needs, free ports,
# waiting for a listener, vsftpd as a child of the script bound to 127.0.0.1 with its root on $W (tmpfs), its pid in
# SERVER_PIDS, and proftpd likewise (start_proftpd, at the end).
install_bench_packages() { # package...
  local need=() p guard=0
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
  done
  ((${#need[@]})) || return 0
  # Keep a package from starting a system-wide server while it installs.
  if [ ! -e /usr/sbin/policy-rc.d ]; then printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d; chmod +x /usr/sbin/policy-rc.d; guard=1; fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
  [ "$guard" = 1 ] && rm -f /usr/sbin/policy-rc.d
  return 0
}
free_port() { /usr/bin/python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }
mkdir -p /var/run/vsftpd/empty
start_vsftpd() { # name, tls (0|1): anonymous upload
  local name=$1 port; port=$(free_port)
  mkdir -p "$W/$name/root/up"
  chmod 755 "$W/$name/root"
  chown ftp:ftp "$W/$name/root/up"
  cat >"$W/$name/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_root=$W/$name/root
no_anon_password=YES
pasv_enable=YES
pasv_address=127.0.0.1
connect_from_port_20=NO
secure_chroot_dir=/var/run/vsftpd/empty
seccomp_sandbox=NO
xferlog_enable=NO
CONF
  if [ "$2" = 1 ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout "$W/$name/key.pem" \
      -out "$W/$name/cert.pem" 2>/dev/null
    cat >>"$W/$name/vsftpd.conf" <<CONF
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
ssl_ciphers=HIGH
rsa_cert_file=$W/$name/cert.pem
rsa_private_key_file=$W/$name/key.pem
CONF
    # Our sides trust this self-signed certificate by its fingerprint, as data.ini's TlsCert or "--trust" would.
    eval "CERT_$name=$(openssl x509 -noout -fingerprint -sha256 -in "$W/$name/cert.pem" | cut -d= -f2)"
  fi
  vsftpd "$W/$name/vsftpd.conf" &
  SERVER_PIDS+=($!)
  wait_port "$port" || { echo "vsftpd ($name) did not start"; exit 1; }
  eval "PORT_$name=$port USER_$name=anonymous PASS_$name="
}
# proftpd as the tests run it (tests/support/proftpd_runner.py, from the files scripts/setup.sh unpacks): root
# $W/$name/root, a user "bench" with a password made for the run, hash commands with mod_digest's cache on or off.
# The runner serves while its standard input is open: that is a pipe from this shell, closed by stop_proftpd or,
# however the script ends, by the system, and then the server goes with it. Its command log (a line per command with
# the milliseconds it took) is $W/$name/work/commands.log.
start_proftpd() { # name, hashes (0|1), digest cache (0|1)
  local name=$1 binaries=/usr/local/lib/vetrolist-tests/proftpd fd pass
  [ -x "$binaries/usr/sbin/proftpd" ] || { echo "proftpd is not unpacked: run scripts/setup.sh"; exit 1; }
  mkdir -p "$W/$name/root" "$W/$name/work"
  # The user works as an account of its own, locked into the root: it must pass the folders above it.
  chmod o+x "$W" "$W/$name"
  pass=$(/usr/bin/python3 -c 'import secrets; print(secrets.token_hex(12))')
  mkfifo "$W/$name/stdin"
  /usr/bin/python3 tests/support/proftpd_runner.py "$W/$name/root" --binaries "$binaries" --work "$W/$name/work" \
    --user bench --password "$pass" --hashes "$2" --digest-cache "$3" --lifetime 86400 \
    <"$W/$name/stdin" >"$W/$name/port" &
  eval "RUNNER_$name=$!"
  exec {fd}>"$W/$name/stdin"
  eval "STDIN_$name=$fd"
  for _ in $(seq 200); do [ -s "$W/$name/port" ] && break; sleep 0.1; done
  [ -s "$W/$name/port" ] || { echo "proftpd ($name) did not start"; exit 1; }
  eval "PORT_$name=$(head -1 "$W/$name/port") USER_$name=bench PASS_$name=$pass"
}
stop_proftpd() { # name
  local fd runner
  eval "fd=\${STDIN_$1:-} runner=\${RUNNER_$1:-}"
  [ -n "$fd" ] && eval "exec $fd>&-"
  [ -n "$runner" ] && wait "$runner" 2>/dev/null
  eval "STDIN_$1= RUNNER_$1="
}
