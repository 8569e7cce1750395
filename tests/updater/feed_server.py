#!/usr/bin/env python3
"""The update feed of the updater tests: a loopback HTTP (or HTTPS) server.

Serves the files of a folder and answers "Range: bytes=k-" with 206, or 416
past the end. Path prefixes change how a file is answered:
  /cut/N/<file>      sends the first N bytes of the answer's body, then closes
  /stall/N/<file>    sends the first N bytes, then nothing, and holds the line
  /norange/<file>    ignores Range and answers 200 with the whole file
  /status/CODE       answers CODE with a short body
  /big/MIB           answers MIB mebibytes of "x"
  /redirect/N/<path> redirects N times, then to <path>
  /goto/<address>    redirects to the absolute <address> (another server)
Each request's path and Range header are appended to requests.log in the
folder. Prints the port on its first line; listens on 127.0.0.1 only and
ends by itself after --lifetime seconds.
"""
import argparse
import http.server
import os
import re
import socketserver
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        root = self.server.root
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write("%s %s\n" % (self.path, self.headers.get("Range", "-")))
        path = self.path.split("?", 1)[0]
        m = re.match(r"^/redirect/(\d+)/(.*)$", path)
        if m:
            n = int(m.group(1))
            target = "/redirect/%d/%s" % (n - 1, m.group(2)) if n > 1 else "/" + m.group(2)
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        m = re.match(r"^/goto/(.*)$", self.path)
        if m:
            self.send_response(302)
            self.send_header("Location", m.group(1))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        m = re.match(r"^/status/(\d+)$", path)
        if m:
            body = b"no"
            self.send_response(int(m.group(1)))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        m = re.match(r"^/big/(\d+)$", path)
        if m:
            size = int(m.group(1)) * 1024 * 1024
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"x" * 65536
            try:
                for _ in range(size // len(chunk)):
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        limit, stall, use_range = None, False, True
        m = re.match(r"^/(cut|stall)/(\d+)/(.*)$", path)
        if m:
            limit, stall, path = int(m.group(2)), m.group(1) == "stall", "/" + m.group(3)
        elif path.startswith("/norange/"):
            use_range, path = False, path[len("/norange"):]
        name = os.path.normpath(path.lstrip("/"))
        if name.startswith("..") or os.path.isabs(name):
            self.send_error(404)
            return
        full = os.path.join(root, name)
        if not os.path.isfile(full):
            self.send_error(404)
            return
        with open(full, "rb") as f:
            data = f.read()
        start = 0
        status = 200
        rng = self.headers.get("Range")
        if use_range and rng:
            rm = re.match(r"^bytes=(\d+)-$", rng)
            if rm:
                start = int(rm.group(1))
                if start >= len(data):
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % len(data))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                status = 206
        body = data[start:]
        self.send_response(status)
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        self.send_header("Content-Type", "application/json" if full.endswith(".json") else "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            if limit is None:
                self.wfile.write(body)
                return
            self.wfile.write(body[:limit])
            self.wfile.flush()
            if stall:
                # Holds the line quiet, bounded, until the client gives up.
                deadline = time.time() + 120
                while time.time() < deadline:
                    time.sleep(0.2)
                    if self.server.stopping:
                        break
            self.close_connection = True
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that hangs up (a cancel, a size limit) is part of the tests.
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.root = args.root
    server.stopping = False
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    timer = threading.Timer(args.lifetime, server.shutdown)
    timer.daemon = True
    timer.start()
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.stopping = True


if __name__ == "__main__":
    sys.exit(main())
