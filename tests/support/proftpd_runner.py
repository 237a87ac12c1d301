#!/usr/bin/python3
"""Runs proftpd for the tests: 127.0.0.1 on a free port, passive ports from a free range, no TLS, one virtual user of
a user file in the work folder with full rights on the given root. With --hashes 1 it loads mod_digest (HASH,
XSHA256 and the other hash commands; --digest-cache 0 makes every one read the file). New files get the mode 0666
less --umask. Nothing on the system changes: the server takes every file from its configuration in the work folder.

As root the user maps to a numeric id that owns the root and is locked into it (chroot). As another user the server
runs as that user and the test user maps to it; a chroot needs root, so paths outside the root are refused instead.

The work folder (0755: proftpd opens no log in a folder others may write to) gets the server's own messages in
proftpd.log and a line for each command in commands.log. Prints the port on its first line, then serves until its
standard input is closed or its lifetime is over."""

import argparse
import grp
import os
import pwd
import subprocess
import sys

from server_runner import free_port, free_port_range, serve

USER_ID = 64125
PASSIVE_PORTS = 16


def write(path, text, mode):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def password_hash(password):
    return subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password, capture_output=True, text=True,
                          check=True).stdout.strip()


def configuration(args, root, work, port, uid, gid):
    first = free_port_range(PASSIVE_PORTS)
    as_root = os.geteuid() == 0
    lines = [
        "ServerName \"proftpd test server\"", "ServerType standalone", "ServerIdent on \"proftpd test server ready\"",
        # 127.0.0.1 only, with no name look-ups and none of the system's files.
        "UseIPv6 off", "DefaultAddress 127.0.0.1", "SocketBindTight on", f"Port {port}",
        f"PassivePorts {first} {first + PASSIVE_PORTS - 1}", "UseReverseDNS off",
        f"PidFile {work}/proftpd.pid", f"ScoreboardFile {work}/proftpd.scoreboard",
        f"SystemLog {work}/proftpd.log", f"TransferLog {work}/transfers.log", "WtmpLog off", "UseFtpUsers off",
        # The log-in delay against timing attacks would slow every session down.
        "<IfModule mod_delay.c>", "DelayEngine off", "</IfModule>",
        "AuthOrder mod_auth_file.c mod_auth_unix.c", "AuthPAM off", "RequireValidShell off",
        f"AuthUserFile {work}/users", f"AuthGroupFile {work}/groups",
        "MaxInstances 30", "TimeoutIdle 300", "AllowOverwrite on", "AllowStoreRestart on",
        f"Umask {args.umask} {args.umask}",
        # A line for each command: when it was answered, the milliseconds it took, the reply code, the verb in
        # quotes (SITE commands have two words) and the argument as sent (PASS hidden).
        "LogFormat commands \"%{iso8601} %R %s \\\"%m\\\" %J\"", f"ExtendedLog {work}/commands.log ALL commands",
    ]
    if as_root:
        lines += ["User nobody", "Group nogroup", "DefaultRoot ~"]
    else:
        # The daemon must find itself the user it is (it looks the names up in the system's account files);
        # capabilities and a control socket in /run need root.
        try:
            names = pwd.getpwuid(uid).pw_name, grp.getgrgid(gid).gr_name
        except KeyError:
            sys.exit(f"proftpd runs as a named user and group: uid {uid} or gid {gid} has no name here")
        lines += [f"User {names[0]}", f"Group {names[1]}",
                  "<IfModule mod_cap.c>", "CapabilitiesEngine off", "</IfModule>",
                  # No chroot without root: paths outside the root are refused instead.
                  "<Directory />", "<Limit ALL>", "DenyAll", "</Limit>", "</Directory>",
                  f"<Directory {root}>", "<Limit ALL>", "AllowAll", "</Limit>", "</Directory>"]
    lines += ["<IfModule mod_ctrls.c>", "ControlsEngine off", "</IfModule>"]
    if args.hashes:
        lines += [f"ModulePath {args.binaries}/usr/lib/proftpd", "LoadModule mod_digest.c", "<IfModule mod_digest.c>",
                  "DigestEngine on", "DigestAlgorithms all"] + ([] if args.digest_cache else ["DigestCache off"]) + [
                  "</IfModule>"]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--binaries", required=True, help="where proftpd-core is unpacked (usr/sbin/proftpd below)")
    parser.add_argument("--work", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--hashes", type=int, choices=(0, 1), default=1)
    parser.add_argument("--digest-cache", type=int, choices=(0, 1), default=1)
    parser.add_argument("--umask", default="022")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=300.0)
    args = parser.parse_args()
    if not all(c in "01234567" for c in args.umask) or len(args.umask) != 3:
        sys.exit(f"--umask {args.umask}: expected three octal digits")

    root = os.path.realpath(args.root)
    # No log through a symbolic link either: the real path.
    work = os.path.realpath(args.work)
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)
    uid, gid = (USER_ID, USER_ID) if os.geteuid() == 0 else (os.geteuid(), os.getegid())
    os.chown(root, uid, gid)
    os.chmod(root, 0o755)
    readonly = os.path.join(root, "readonly")
    os.makedirs(readonly, exist_ok=True)
    os.chmod(readonly, 0o555)

    write(os.path.join(work, "users"),
          f"{args.user}:{password_hash(args.password)}:{uid}:{gid}:test user:{root}:/bin/sh\n", 0o600)
    write(os.path.join(work, "groups"), f"{args.user}:x:{gid}:\n", 0o600)
    port = args.port or free_port()
    config = os.path.join(work, "proftpd.conf")
    write(config, configuration(args, root, work, port, uid, gid), 0o600)
    log = os.path.join(work, "proftpd.log")

    def report_own_end():
        # Ended, not stopped (a bad configuration, a port taken): the reason is in the server's log.
        try:
            with open(log, errors="replace") as f:
                text = f.read()
        except OSError:
            text = f"{log} is missing\n"
        if "killed (signal" not in text:
            sys.stderr.write(f"proftpd ended by itself:\n{text}")

    serve([os.path.join(args.binaries, "usr/sbin/proftpd"), "--nodaemon", "--quiet", "--config", config], port,
          args.lifetime, after_end=report_own_end)


if __name__ == "__main__":
    main()
