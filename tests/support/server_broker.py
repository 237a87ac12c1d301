#!/usr/bin/env python3
"""Starts the Linux test servers for test programs that run under wine (tests/support/ServerProcess_windows.cpp).

Listens on 127.0.0.1 (a free port, printed on the first line). Each connection carries one command line, one
argument a line and an empty line after the last; the broker starts it, sends back the server's first line (its
port), and closes the server's standard input when the connection's sending side closes, killing the server if it
has not gone 5 seconds later; then it closes the connection. Arguments that are Windows paths (C:/..., Z:\\...) are
turned into the Linux paths wine maps them to. Ends when its own standard input closes, or after --lifetime seconds.
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import threading

DRIVE_PATH = re.compile(r"^([A-Za-z]):[\\/]")


def unix_path(argument, prefix):
    match = DRIVE_PATH.match(argument)
    if not match:
        return argument
    drive = os.path.realpath(os.path.join(prefix, "dosdevices", match.group(1).lower() + ":"))
    return os.path.join(drive, argument[3:].replace("\\", "/"))


def read_command(stream):
    arguments = []
    for raw in stream:
        line = raw.rstrip(b"\n").decode("utf-8")
        if not line:
            return arguments
        arguments.append(line)
    return None


def serve(connection, prefix):
    with connection:
        stream = connection.makefile("rb")
        arguments = read_command(stream)
        if not arguments:
            return
        arguments = [unix_path(a, prefix) for a in arguments]
        try:
            server = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        except OSError as error:
            print(f"server_broker: cannot start {arguments[0]}: {error}", file=sys.stderr)
            return
        try:
            connection.sendall(server.stdout.readline())
            # Anything further from the client, or its end, ends the server.
            while stream.read(1):
                pass
        finally:
            server.stdin.close()
            try:
                server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wineprefix", default=os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")))
    parser.add_argument("--lifetime", type=float, default=3600)
    options = parser.parse_args()

    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)

    def accept_loop():
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=serve, args=(connection, options.wineprefix), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(options.lifetime)


if __name__ == "__main__":
    main()
