#!/usr/bin/env python3
"""A local HTTPS server for the updater's tests.

Listens on 127.0.0.1 only, on ephemeral ports, one per certificate given
(--listen NAME CERT KEY), and writes "NAME PORT" lines to --port-file once all
are listening. Serves the files under --root, plus a few made-up answers the
tests need. Exits by itself after --lifetime seconds, so that a test that dies
cannot leave it behind; tests stop it earlier by pid.

    /status/NNN          answers status NNN with a short body
    /redirect?to=URL     answers 302 to URL
    /truncated           promises 1000 bytes, sends 10 and closes
    /echo-accept         answers the request's Accept header
    /big?bytes=N         answers N bytes
    /trickle?bytes=N&every=S
                         promises N bytes and sends one every S seconds
    /hits                how many requests came before this one, on all ports

A file asked for with "?hold=NAME" is sent in two halves: after the first,
the server creates NAME.started under the root and waits until NAME exists
there, so that a test can act while a download is under way.
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse

hits = 0
hits_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        global hits
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        with hits_lock:
            before = hits
            if url.path != "/hits":
                hits += 1
        if url.path == "/hits":
            self.send_body(200, str(before).encode(), "text/plain")
        elif url.path.startswith("/status/"):
            self.send_body(int(url.path.split("/")[2]), b"status page", "text/plain")
        elif url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/truncated":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif url.path == "/echo-accept":
            self.send_body(200, self.headers.get("Accept", "").encode(), "text/plain")
        elif url.path == "/big":
            # Made as it is sent: a body of a gigabyte costs the server no
            # more memory than a small one.
            count = int(query["bytes"][0])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(count))
            self.end_headers()
            piece = b"x" * min(count, 1 << 20)
            try:
                while count > 0:
                    self.wfile.write(piece[:count])
                    count -= len(piece)
            except OSError:
                pass  # the client stopped reading
        elif url.path == "/trickle":
            count, every = int(query["bytes"][0]), float(query["every"][0])
            self.send_response(200)
            self.send_header("Content-Length", str(count))
            self.end_headers()
            try:
                for _ in range(count):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(every)
            except OSError:
                pass  # the client gave up
            self.close_connection = True
        else:
            path = os.path.realpath(os.path.join(self.root, url.path.lstrip("/")))
            if not path.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(path):
                self.send_body(404, b"not found", "text/plain")
                return
            with open(path, "rb") as f:
                body = f.read()
            if "hold" not in query:
                self.send_body(200, body)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            gate = os.path.join(self.root, os.path.basename(query["hold"][0]))
            open(gate + ".started", "w").close()
            while not os.path.exists(gate):
                time.sleep(0.02)
            self.wfile.write(body[len(body) // 2:])


class QuietServer(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that refuses the certificate ends the handshake: that is
        # what the tests want, not a server error worth a traceback.
        if not isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", nargs=3, action="append", metavar=("NAME", "CERT", "KEY"), required=True)
    parser.add_argument("--root", default=".")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    Handler.root = args.root

    servers = []
    for name, cert, key in args.listen:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server = QuietServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        server.socket = context.wrap_socket(server.socket, server_side=True)
        servers.append((name, server))
        threading.Thread(target=server.serve_forever, daemon=True).start()

    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        for name, server in servers:
            f.write(f"{name} {server.server_address[1]}\n")
    os.rename(tmp, args.port_file)  # readers never see a half-written file

    threading.Event().wait(args.lifetime)
    sys.exit(0)


if __name__ == "__main__":
    main()
