#!/usr/bin/python3
"""Runs vsftpd for the tests: 127.0.0.1 on a free port, explicit TLS required for the log-in and every data
connection, data connections required to reuse the control connection's TLS session. One user with the given
password logs into the given root. Needs root. Prints the port on its first line, then serves until its standard
input is closed or its lifetime is over; then the whole process group goes. vsftpd negotiates TLS 1.3 with a client
that offers it; --max-tls 1.2 caps it at TLS 1.2.

Two ways to give vsftpd its user, chosen by VSFTPD_TEST_ISOLATION (default "auto": "account" where /etc can be
written, else "namespace"):
- account: no namespace, so it works in a plain container or a chroot. The user is a virtual one: a PAM service of
  this run's own (/etc/pam.d/vsftpd-test-<random>, removed at the end) checks the name and password with
  pam_userdb against a list in the work folder, and vsftpd maps the user to the locked system account
  vsftpd-test (no password, no shell), which the first run creates with useradd. No password lands in /etc/shadow.
- namespace: nothing on the system changes; vsftpd runs in a mount namespace of its own, where copies of
  /etc/passwd, /etc/shadow and /etc/group with the test user added, and a PAM folder with a service of its own, are
  mounted over the real ones. Needs a system that allows mount namespaces."""

import argparse
import glob
import os
import pwd
import secrets
import shutil
import signal
import subprocess
import sys

from server_runner import free_port, serve

USER_ID = 64123
GUEST_ACCOUNT = "vsftpd-test"
PAM_PREFIX = "/etc/pam.d/vsftpd-test-"


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def listen_lines(address, port):
    if ":" in address:
        return ["listen=NO", "listen_ipv6=YES", f"listen_address6={address}", f"listen_port={port}"]
    return ["listen=YES", "listen_ipv6=NO", f"listen_address={address}", f"listen_port={port}"]


def server_config(work, root, address, port, cert, key, umask, lines):
    config = os.path.join(work, "vsftpd.conf")
    empty = os.path.join(work, "empty")
    os.makedirs(empty, exist_ok=True)
    os.chmod(empty, 0o755)
    write(config, "\n".join([
        *listen_lines(address, port), "background=NO",
        "anonymous_enable=NO", "local_enable=YES", "write_enable=YES", f"local_umask={umask}", f"local_root={root}",
        f"secure_chroot_dir={empty}", "nopriv_user=nobody",
        "connect_from_port_20=NO", "pasv_enable=YES", "port_enable=YES", "pasv_address=127.0.0.1",
        "isolate=NO", "isolate_network=NO", "seccomp_sandbox=NO", "xferlog_enable=NO",
        f"vsftpd_log_file={os.path.join(work, 'vsftpd.log')}",
        "ssl_enable=YES", "allow_anon_ssl=NO", "force_local_logins_ssl=YES", "force_local_data_ssl=YES",
        "require_ssl_reuse=YES", "ssl_ciphers=HIGH", "ssl_sslv2=NO", "ssl_sslv3=NO", "ssl_tlsv1=YES",
        f"rsa_cert_file={cert}", f"rsa_private_key_file={key}", "ftpd_banner=vsftpd test server ready"]
        + lines + [""]), 0o600)
    return config


def openssl_environment(work, max_tls):
    """vsftpd has no setting for the highest TLS version: OpenSSL's own configuration, read when vsftpd starts
    OpenSSL, caps it for every context the server makes."""
    env = dict(os.environ)
    if max_tls == "1.3":
        return env
    config = os.path.join(work, "openssl.cnf")
    write(config, "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = versions\n"
                  f"[versions]\nMaxProtocol = TLSv{max_tls}\n")
    env["OPENSSL_CONF"] = config
    return env


def password_hash(password):
    return subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password, capture_output=True, text=True,
                          check=True).stdout.strip()


def prepare_root(root, uid, gid):
    os.chown(root, uid, gid)
    os.chmod(root, 0o755)
    readonly = os.path.join(root, "readonly")
    os.makedirs(readonly, exist_ok=True)
    os.chmod(readonly, 0o555)


def prepare_namespace(work, root, user, password, cert, key, address, port, umask):
    etc = os.path.join(work, "etc")
    pam = os.path.join(work, "pam.d")
    for folder in (etc, pam):
        os.makedirs(folder, exist_ok=True)
    hashed = password_hash(password)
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
    prepare_root(root, USER_ID, USER_ID)
    config = server_config(work, root, address, port, cert, key, umask, ["pam_service_name=vsftpd-test"])
    mounts = " && ".join(f"mount --bind {os.path.join(etc, name)} /etc/{name}" for name in ("passwd", "shadow", "group"))
    return ["/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
            f"{mounts} && mount --bind {pam} /etc/pam.d && exec /usr/sbin/vsftpd {config}"], config, None


def guest_account():
    """The locked account the virtual user works as; made on first use."""
    try:
        return pwd.getpwnam(GUEST_ACCOUNT)
    except KeyError:
        pass
    # A run beside this one may make it at the same moment; whichever useradd loses, the account is there.
    # vsftpd changes to the home folder before the user's root, so the home must exist.
    subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/", "--shell",
                    "/usr/sbin/nologin", "--comment", "test FTP user (tests/support/vsftpd_runner.py)",
                    GUEST_ACCOUNT], capture_output=True)
    account = pwd.getpwnam(GUEST_ACCOUNT)
    if account.pw_uid == 0 or not os.path.isdir(account.pw_dir):
        sys.exit(f"the account {GUEST_ACCOUNT} is root or has no home folder")
    return account


def remove_stale_pam_services():
    """Services of runs that were killed: their user list went with their work folder."""
    for service in glob.glob(PAM_PREFIX + "*"):
        try:
            with open(service) as f:
                lists = [word[3:] + ".db" for line in f for word in line.split() if word.startswith("db=")]
            if lists and not all(os.path.exists(path) for path in lists):
                os.remove(service)
        except OSError:
            pass


def prepare_account(work, root, user, password, cert, key, address, port, umask):
    guest = guest_account()
    remove_stale_pam_services()
    # pam_userdb reads a Berkeley DB, which Debian's dbm.ndbm writes. (pam_exec would do as well, were it not for
    # its child process: the SIGCHLD it leaves behind makes vsftpd wait for its own session after the log-in.)
    import dbm.ndbm
    if dbm.ndbm.library != "Berkeley DB":
        sys.exit(f"dbm.ndbm of {sys.executable} does not write Berkeley DB files (run it with Debian's python3)")
    users = os.path.join(work, "users")
    with dbm.ndbm.open(users, "n", 0o600) as db:
        db[user.encode()] = password_hash(password).encode()
    service = PAM_PREFIX + secrets.token_hex(6)
    write(service, f"auth required pam_userdb.so crypt=crypt db={users}\n"
                   f"account required pam_userdb.so crypt=crypt db={users}\nsession required pam_permit.so\n")
    prepare_root(root, guest.pw_uid, guest.pw_gid)
    config = server_config(work, root, address, port, cert, key, umask, [
        f"pam_service_name={os.path.basename(service)}", "guest_enable=YES", f"guest_username={GUEST_ACCOUNT}",
        "virtual_use_local_privs=YES"])
    return ["/usr/sbin/vsftpd", config], config, service


def etc_writable():
    return os.access("/etc", os.W_OK) and os.access("/etc/pam.d", os.W_OK) and shutil.which("useradd") is not None


def choose_way():
    way = os.environ.get("VSFTPD_TEST_ISOLATION", "auto")
    if way not in ("auto", "account", "namespace"):
        sys.exit(f"VSFTPD_TEST_ISOLATION={way}: expected auto, account or namespace")
    if way == "auto":
        way = "account" if etc_writable() else "namespace"
    return way


def sessions(config):
    """The processes of this server: vsftpd makes each session a process group of its own, which outlives the
    listener's."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if f.read().split(b"\0")[:2] == [b"/usr/sbin/vsftpd", config.encode()]:
                    found.append(int(entry))
        except (OSError, ValueError):
            pass
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--work", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--certfile", required=True)
    parser.add_argument("--keyfile", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--address", choices=("127.0.0.1", "::1"), default="127.0.0.1")
    parser.add_argument("--max-tls", choices=("1.2", "1.3"), default="1.3")
    # New files get 0666 less this: 022 gives 0644, 077 (vsftpd's compiled-in value) 0600.
    parser.add_argument("--umask", default="022")
    parser.add_argument("--lifetime", type=float, default=300.0)
    args = parser.parse_args()
    if len(args.umask) != 3 or not all(c in "01234567" for c in args.umask):
        sys.exit(f"--umask {args.umask}: expected three octal digits")
    if os.geteuid() != 0 or not shutil.which("vsftpd", path="/usr/sbin"):
        sys.exit("vsftpd tests need root and /usr/sbin/vsftpd")

    port = args.port or free_port(args.address)
    prepare = prepare_account if choose_way() == "account" else prepare_namespace
    command, config, service = prepare(os.path.realpath(args.work), os.path.realpath(args.root), args.user,
                                       args.password, args.certfile, args.keyfile, args.address, port, args.umask)
    def remove_leftovers():
        if service:
            try:
                os.remove(service)
            except OSError:
                pass
        # vsftpd makes each session a process group of its own, which outlives the listener's.
        for pid in sessions(config):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    serve(command, port, args.lifetime, args.address, remove_leftovers,
          openssl_environment(os.path.realpath(args.work), args.max_tls))


if __name__ == "__main__":
    main()
