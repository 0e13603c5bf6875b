#!/usr/bin/env python3
"""The hosted app's stand-in for the window tests: serves site/ over https
(the test certificate) and plain http, on loopback only, on free ports that
it writes to a file. Exits by itself after --lifetime seconds."""
import argparse
import functools
import http.server
import socket
import ssl
import threading


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()


class V6Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def serve_both(handler, wrap):
    """Binds 127.0.0.1 and ::1 on one port: *.localhost may resolve to either."""
    for _ in range(20):
        v4 = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        port = v4.server_address[1]
        try:
            v6 = V6Server(("::1", port), handler)
        except OSError:
            v4.server_close()
            continue
        servers = [v4, v6]
        for s in servers:
            if wrap:
                s.socket = wrap(s.socket)
            threading.Thread(target=s.serve_forever, daemon=True).start()
        return port
    raise SystemExit("no free port pair")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--ports-file", required=True)
    parser.add_argument("--lifetime", type=float, default=900)
    args = parser.parse_args()

    handler = functools.partial(Quiet, directory=args.root)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    https_port = serve_both(handler, lambda s: context.wrap_socket(s, server_side=True))
    http_port = serve_both(handler, None)
    with open(args.ports_file + ".tmp", "w") as f:
        f.write(f"{https_port} {http_port}\n")
    import os
    os.replace(args.ports_file + ".tmp", args.ports_file)
    threading.Event().wait(args.lifetime)


if __name__ == "__main__":
    main()
