#!/usr/bin/python3
"""FTP server for the tests: 127.0.0.1 (or ::1 with --address) on a free port, one user with full rights on the given root and read-only
rights on its "readonly" sub-folder. Prints the port on its first line, then serves until its standard input is
closed (the test ended or died) or its lifetime is over. With --certfile and --keyfile it requires explicit TLS
(AUTH TLS) for the log-in and for every data connection."""

import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import ActiveDTP, FTPHandler, TLS_FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer


class HandedOverActiveDTP(ActiveDTP):
    """pyftpdlib's active-mode connector hands its socket to the data handler and keeps the socket's number. Closed
    later with its session, it took that number out of the poller again; by then the number could belong to another
    session's new connection, whose commands were then never read. The connector here forgets the number once the
    socket is handed over."""

    def handle_connect(self):
        super().handle_connect()
        self._fileno = None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--lifetime", type=float, default=300.0)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--address", choices=("127.0.0.1", "::1"), default="127.0.0.1")
    parser.add_argument("--certfile")
    parser.add_argument("--keyfile")
    parser.add_argument("--command-log", help="a file that gets the verb of every command received, one a line")
    args = parser.parse_args()

    root = os.path.realpath(args.root)
    readonly = os.path.join(root, "readonly")
    os.makedirs(readonly, exist_ok=True)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, root, perm="elradfmwMT")
    authorizer.override_perm(args.user, readonly, perm="elr", recursive=True)

    if args.certfile:

        class Handler(TLS_FTPHandler):
            certfile = args.certfile
            keyfile = args.keyfile
            tls_control_required = True
            tls_data_required = True

    else:

        class Handler(FTPHandler):
            pass

    if args.command_log:
        command_log = open(args.command_log, "a", buffering=1)
        base = Handler

        class Handler(base):
            def pre_process_command(self, line, cmd, arg):
                command_log.write(cmd + "\n")
                return super().pre_process_command(line, cmd, arg)

    Handler.active_dtp = HandedOverActiveDTP
    Handler.authorizer = authorizer
    Handler.banner = "test server ready"

    config_logging(level=logging.WARNING)
    server = FTPServer((args.address, args.port), Handler)
    print(server.socket.getsockname()[1], flush=True)

    def stop_when_stdin_closes():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=stop_when_stdin_closes, daemon=True).start()
    lifetime = threading.Timer(args.lifetime, lambda: os._exit(0))
    lifetime.daemon = True
    lifetime.start()
    server.serve_forever()


if __name__ == "__main__":
    main()
