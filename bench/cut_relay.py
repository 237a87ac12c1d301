#!/usr/bin/env python3
"""An FTP relay on 127.0.0.1 for the retry benchmark: passes the control connection to a server on 127.0.0.1,
rewrites 227/229 answers to name a data listener of its own, resets the first data connection once CUT bytes have
gone to the server, and counts the bytes every data connection carried to the server.

  cut_relay.py SERVER_PORT CUT_BYTES STATS_FILE   prints its port on the first line of standard output

STATS_FILE gets "data_bytes cuts data_connections control_connections" after each data connection ends. Passive
mode only (PORT/EPRT are refused), which every side of the benchmark uses. It ends with its standard input."""
import re
import socket
import struct
import sys
import threading

SERVER_PORT, CUT = int(sys.argv[1]), int(sys.argv[2])
STATS = sys.argv[3]
lock = threading.Lock()
state = {"bytes": 0, "cuts": 0, "data": 0, "control": 0, "cut_done": CUT <= 0}


def write_stats():
    with open(STATS, "w") as f:
        f.write(f'{state["bytes"]} {state["cuts"]} {state["data"]} {state["control"]}\n')


def reset(sock):
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


def pump_data(client, server):
    """Client to server, counted and cut; the reverse direction carries nothing in a store."""
    cut_here = False
    with lock:
        state["data"] += 1
        if not state["cut_done"]:
            state["cut_done"] = cut_here = True
    passed = 0
    try:
        while True:
            chunk = client.recv(262144)
            if not chunk:
                break
            if cut_here and passed + len(chunk) >= CUT:
                server.sendall(chunk[: CUT - passed])
                with lock:
                    state["bytes"] += CUT - passed
                    state["cuts"] += 1
                reset(server)
                reset(client)
                return
            server.sendall(chunk)
            passed += len(chunk)
            with lock:
                state["bytes"] += len(chunk)
        server.shutdown(socket.SHUT_WR)
        while server.recv(65536):
            pass
    except OSError:
        pass
    finally:
        with lock:
            write_stats()
        client.close()
        server.close()


def data_listener(server_port):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def accept():
        client, _ = listener.accept()
        listener.close()
        server = socket.create_connection(("127.0.0.1", server_port))
        pump_data(client, server)

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def control(client):
    server = socket.create_connection(("127.0.0.1", SERVER_PORT))
    with lock:
        state["control"] += 1
        write_stats()

    def up():
        try:
            for line in client.makefile("rb"):
                if re.match(rb"(?i)(PORT|EPRT)\b", line):
                    client.sendall(b"502 Passive mode only.\r\n")
                    continue
                server.sendall(line)
        except OSError:
            pass
        finally:
            reset(server)

    threading.Thread(target=up, daemon=True).start()
    try:
        for line in server.makefile("rb"):
            m = re.match(rb"227 .*\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", line)
            if m:
                port = data_listener(int(m.group(5)) * 256 + int(m.group(6)))
                line = b"227 Entering Passive Mode (127,0,0,1,%d,%d).\r\n" % (port >> 8, port & 255)
            m = re.match(rb"229 .*\(\|\|\|(\d+)\|\)", line)
            if m:
                port = data_listener(int(m.group(1)))
                line = b"229 Entering Extended Passive Mode (|||%d|).\r\n" % port
            client.sendall(line)
    except OSError:
        pass
    finally:
        reset(client)


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with lock:
        write_stats()
    print(listener.getsockname()[1], flush=True)

    def serve():
        while True:
            client, _ = listener.accept()
            threading.Thread(target=control, args=(client,), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    sys.stdin.read()


main()
