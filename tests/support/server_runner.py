"""What the runners of real FTP servers for the tests share: free ports on 127.0.0.1 (or ::1), waiting for the server
to listen, and the life cycle: print the port, serve until standard input closes or the lifetime is over, then end the
server's whole process group (a server forks a process for each session)."""

import os
import random
import signal
import socket
import subprocess
import sys
import threading
import time


def family(address):
    return socket.AF_INET6 if ":" in address else socket.AF_INET


def free_port(address="127.0.0.1"):
    with socket.socket(family(address)) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def free_port_range(count, attempts=200):
    """The first port of `count` consecutive ports on 127.0.0.1 that are all free now."""
    for _ in range(attempts):
        first = random.randrange(20000, 60000 - count)
        held = []
        try:
            for port in range(first, first + count):
                s = socket.socket()
                held.append(s)
                s.bind(("127.0.0.1", port))
            return first
        except OSError:
            continue
        finally:
            for s in held:
                s.close()
    sys.exit("no free range of %d ports" % count)


def wait_listening(port, child, seconds=20.0, address="127.0.0.1"):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if child.poll() is not None:
            return False
        with socket.socket(family(address)) as s:
            if s.connect_ex((address, port)) == 0:
                return True
        time.sleep(0.05)
    return False


def serve(command, port, lifetime, address="127.0.0.1", after_end=None, env=None):
    """Starts `command` (with the environment `env`, or this one) in a session of its own, prints `port` once it
    listens on `address` and ends it all when the test goes; `after_end`, when given, runs once the server's process
    group is gone."""
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, start_new_session=True, env=env)

    def end(*_):
        try:
            os.killpg(child.pid, signal.SIGTERM)
            child.wait(timeout=5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if after_end:
            after_end()
        os._exit(0)

    if not wait_listening(port, child, address=address):
        end()
    print(port, flush=True)
    threading.Timer(lifetime, end).start()
    sys.stdin.buffer.read()
    end()
