#!/usr/bin/python3
"""Runs vsftpd for the tests: 127.0.0.1 on a free port, explicit TLS required for the log-in and every data
connection, data connections required to reuse the control connection's TLS session. One local user with the given
password logs into the given root.

Nothing on the system changes: vsftpd runs in a mount namespace of its own, where copies of /etc/passwd,
/etc/shadow and /etc/group with the test user added, and a PAM folder with a service of its own, are mounted over
the real ones. Needs root. Prints the port on its first line, then serves until its standard input is closed or its
lifetime is over; then the whole process group goes."""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

USER_ID = 64123


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def prepare(work, root, user, password, cert, key, port):
    etc = os.path.join(work, "etc")
    pam = os.path.join(work, "pam.d")
    empty = os.path.join(work, "empty")
    for folder in (etc, pam, empty):
        os.makedirs(folder, exist_ok=True)
    os.chmod(empty, 0o755)
    hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password, capture_output=True, text=True,
                            check=True).stdout.strip()
    with open("/etc/passwd") as f:
        passwd = f.read()
    with open("/etc/shadow") as f:
        shadow = f.read()
    with open("/etc/group") as f:
        group = f.read()
    write(os.path.join(etc, "passwd"), passwd + f"{user}:x:{USER_ID}:{USER_ID}::{root}:/bin/sh\n")
    write(os.path.join(etc, "shadow"), shadow + f"{user}:{hashed}:19000:0:99999:7:::\n", 0o640)
    write(os.path.join(etc, "group"), group + f"{user}:x:{USER_ID}:\n")
    write(os.path.join(pam, "vsftpd-test"),
          "auth required pam_unix.so\naccount required pam_unix.so\nsession required pam_permit.so\n")
    os.chown(root, USER_ID, USER_ID)
    os.chmod(root, 0o755)
    readonly = os.path.join(root, "readonly")
    os.makedirs(readonly, exist_ok=True)
    os.chmod(readonly, 0o555)
    config = os.path.join(work, "vsftpd.conf")
    write(config, "\n".join([
        "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={port}", "background=NO",
        "anonymous_enable=NO", "local_enable=YES", "write_enable=YES", "local_umask=022", f"local_root={root}",
        "pam_service_name=vsftpd-test", f"secure_chroot_dir={empty}", "nopriv_user=nobody",
        "connect_from_port_20=NO", "pasv_enable=YES", "port_enable=YES", "pasv_address=127.0.0.1",
        "isolate=NO", "isolate_network=NO", "seccomp_sandbox=NO", "xferlog_enable=NO",
        f"vsftpd_log_file={os.path.join(work, 'vsftpd.log')}",
        "ssl_enable=YES", "allow_anon_ssl=NO", "force_local_logins_ssl=YES", "force_local_data_ssl=YES",
        "require_ssl_reuse=YES", "ssl_ciphers=HIGH", "ssl_sslv2=NO", "ssl_sslv3=NO", "ssl_tlsv1=YES",
        f"rsa_cert_file={cert}", f"rsa_private_key_file={key}", "ftpd_banner=vsftpd test server ready", ""]), 0o600)
    mounts = " && ".join(f"mount --bind {os.path.join(etc, name)} /etc/{name}" for name in ("passwd", "shadow", "group"))
    return ["/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
            f"{mounts} && mount --bind {pam} /etc/pam.d && exec /usr/sbin/vsftpd {config}"]


def wait_listening(port, child, seconds=20.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if child.poll() is not None:
            return False
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--work", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--certfile", required=True)
    parser.add_argument("--keyfile", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=300.0)
    args = parser.parse_args()
    if os.geteuid() != 0 or not shutil.which("vsftpd", path="/usr/sbin"):
        sys.exit("vsftpd tests need root and /usr/sbin/vsftpd")

    port = args.port or free_port()
    command = prepare(os.path.realpath(args.work), os.path.realpath(args.root), args.user, args.password,
                      args.certfile, args.keyfile, port)
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, start_new_session=True)

    def end(*_):
        try:
            os.killpg(child.pid, signal.SIGTERM)
            child.wait(timeout=5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        os._exit(0)

    if not wait_listening(port, child):
        end()
    print(port, flush=True)

    threading.Timer(args.lifetime, end).start()
    sys.stdin.buffer.read()
    end()


if __name__ == "__main__":
    main()
