#!/usr/bin/python3
"""The demo's FTP server: 127.0.0.1 only, on a free port, one user with full rights on one folder.

The password is the first line of standard input (a command line is readable by every user of the machine).
Prints the port on one line once it listens, then serves until standard input is closed, its parent process
ends or its lifetime is over, so it never outlives the demo that started it."""

import argparse
import logging
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="folder the user sees as /")
    parser.add_argument("--user", required=True)
    parser.add_argument("--lifetime", type=float, default=4 * 3600, help="seconds before it stops on its own")
    parser.add_argument("--log", help="file for the server's log (default: none)")
    args = parser.parse_args()

    password = sys.stdin.readline().rstrip("\n")
    if not password:
        sys.exit("demo_ftpd: no password on standard input")

    if args.log:
        logging.basicConfig(filename=args.log, level=logging.INFO, format="%(asctime)s %(message)s")
    else:
        logging.basicConfig(level=logging.WARNING)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, os.path.realpath(args.root), perm="elradfmwMT")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.banner = "vetrolist demo server ready"
    # Active-mode data connections go only to the address the control connection came from (127.0.0.1).
    Handler.permit_foreign_addresses = False

    server = FTPServer(("127.0.0.1", 0), Handler)
    print(server.socket.getsockname()[1], flush=True)

    stop = threading.Event()

    def wait_for_stdin_to_close():
        sys.stdin.read()
        stop.set()

    threading.Thread(target=wait_for_stdin_to_close, daemon=True).start()
    parent = os.getppid()
    deadline = time.monotonic() + args.lifetime
    while not stop.is_set() and os.getppid() == parent and time.monotonic() < deadline:
        server.ioloop.loop(0.2, blocking=False)
    server.close_all()


if __name__ == "__main__":
    main()
