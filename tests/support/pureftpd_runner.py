#!/usr/bin/python3
"""Runs pure-ftpd for the tests: 127.0.0.1 on a free port, passive ports from a free range, one virtual user of its
own user database (a puredb file in the work folder) with full rights on the given root. With
--certfile and --keyfile it offers explicit TLS (--tls 1) or requires it for the log-in (--tls 2). Nothing on the
system changes: the user maps to a numeric id that owns the root, and the server takes every file from the command
line. Needs root. Prints the port on its first line, then serves until its standard input is closed or its
lifetime is over."""

import argparse
import os
import subprocess
import sys

from server_runner import free_port, free_port_range, serve

USER_ID = 64124
PASSIVE_PORTS = 16


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--binaries", required=True, help="where pure-ftpd is unpacked (usr/sbin/pure-ftpd below)")
    parser.add_argument("--work", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--tls", type=int, choices=(0, 1, 2), default=0)
    parser.add_argument("--certfile")
    parser.add_argument("--keyfile")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=300.0)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("pure-ftpd tests need root")

    root = os.path.realpath(args.root)
    work = os.path.realpath(args.work)
    os.makedirs(work, exist_ok=True)
    os.chown(root, USER_ID, USER_ID)
    os.chmod(root, 0o755)
    readonly = os.path.join(root, "readonly")
    os.makedirs(readonly, exist_ok=True)
    os.chmod(readonly, 0o555)

    # pure-pw useradd hashes with argon2 tuned to take seconds, at every log-in too: a SHA-512 crypt line of our own,
    # compiled by pure-pw mkdb, keeps each session fast.
    hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=args.password, capture_output=True, text=True,
                            check=True).stdout.strip()
    users = os.path.join(work, "users")
    with open(users, "w") as f:
        f.write(f"{args.user}:{hashed}:{USER_ID}:{USER_ID}::{root}/./::::::::::::\n")
    os.chmod(users, 0o600)
    database = os.path.join(work, "users.pdb")
    subprocess.run([os.path.join(args.binaries, "usr/bin/pure-pw"), "mkdb", database, "-f", users], capture_output=True,
                   check=True)

    port = args.port or free_port()
    first = free_port_range(PASSIVE_PORTS)
    command = [os.path.join(args.binaries, "usr/sbin/pure-ftpd"), "--bind", f"127.0.0.1,{port}", "--ipv4only",
               "--dontresolve", "--noanonymous", "--chrooteveryone", "--minuid", "1", "--login", f"puredb:{database}",
               "--passiveportrange", f"{first}:{first + PASSIVE_PORTS - 1}", "--forcepassiveip", "127.0.0.1"]
    if args.tls:
        command += ["--tls", str(args.tls), "--certfile", f"{args.certfile},{args.keyfile}"]
    serve(command, port, args.lifetime)


if __name__ == "__main__":
    main()
