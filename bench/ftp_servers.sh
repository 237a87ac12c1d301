# Shared by bench/run.sh and bench/retry.sh (sourced): the packages a benchmark needs, free ports, waiting for a
# listener, and vsftpd as a child of the script bound to 127.0.0.1 with its root on $W (tmpfs); its pid goes into
# SERVER_PIDS.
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
