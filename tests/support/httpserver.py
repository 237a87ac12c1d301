"""A web service for the notification tests, on 127.0.0.1 only, on a port the system picks (printed on the first
line). Each request is recorded as one JSON line in --record (method, target, headers with lower-case names, body as
hexadecimal) before it is answered, so that a test that got its answer finds its request there. Ends when its
standard input closes, or after --lifetime seconds.

  --status N          answer every request with status N (default 200)
  --silent            read each request and never answer it
  --certfile/--keyfile  HTTPS with this certificate chain and key
"""
import argparse
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

stop = threading.Event()


def handler_class(options, record_lock):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            entry = {
                "method": self.command,
                "target": self.path,
                "headers": {name.lower(): value for name, value in self.headers.items()},
                "body": body.hex(),
            }
            with record_lock, open(options.record, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
            if options.silent:
                stop.wait()
                return
            reply = b"{}"
            self.send_response(options.status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        do_POST = do_GET = do_PUT = handle_any

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--certfile")
    parser.add_argument("--keyfile")
    parser.add_argument("--lifetime", type=float, default=300)
    options = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), handler_class(options, threading.Lock()))
    server.daemon_threads = True
    if options.certfile:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(options.certfile, options.keyfile)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)

    def watch_input():
        sys.stdin.buffer.read()
        stop.set()

    threading.Thread(target=watch_input, daemon=True).start()
    stop.wait(options.lifetime)
    stop.set()
    server.shutdown()
    server.server_close()


if __name__ == "__main__":
    main()
