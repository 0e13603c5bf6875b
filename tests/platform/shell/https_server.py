#!/usr/bin/env python3
"""The hosted app's stand-in for the window tests: serves site/ over https
(the test certificate) and plain http, on loopback only, on free ports that
it writes to a file. Exits by itself after --lifetime seconds.

Every request is recorded, one line each, in --requests-log as
"CLIENT METHOD HOST PATH" (CLIENT is "window" for WebKit, "browser" for the
fake default browser's curl, else "other"), so that a test can count who
reached which address. A few paths behave specially:
  /redirect?to=URL   302 to URL
  /attachment.txt    a small text answered as an attachment
  /set-cookies       sets "kept" (Max-Age one day) and "session" (no expiry)
  /status/NNN        answers with HTTP status NNN
  /tone.wav          two seconds of a 440 Hz tone, 16 kHz mono 16-bit WAV
  /demo/...          the demo page (web/demo, its client module at /demo/client/)
While the file --down-flag exists, https connections are closed unanswered:
the hosted origin cannot be reached."""
import argparse
import functools
import http.server
import io
import math
import os
import socket
import ssl
import struct
import threading
import urllib.parse
import wave

WEB = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../web"))


def tone_wav():
    rate, seconds = 16000, 2
    frames = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
                      for i in range(rate * seconds))
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames)
    return out.getvalue()


TONE_WAV = tone_wav()


class Handler(http.server.SimpleHTTPRequestHandler):
    requests_log = None
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def record(self):
        agent = self.headers.get("User-Agent", "")
        client = "window" if "AppleWebKit" in agent else "browser" if agent.startswith("curl/") else "other"
        line = f"{client} {self.command} {self.headers.get('Host', '')} {self.path}\n"
        with self.lock, open(self.requests_log, "a", encoding="utf-8") as log:
            log.write(line)

    def translate_path(self, path):
        clean = urllib.parse.unquote(path.split("?", 1)[0].split("#", 1)[0])
        for prefix, root in (("/demo/client/", os.path.join(WEB, "client")),
                             ("/demo/", os.path.join(WEB, "demo"))):
            if clean.startswith(prefix):
                target = os.path.normpath(os.path.join(root, clean[len(prefix):]))
                inside = target == root or target.startswith(root + os.sep)
                return target if inside else os.path.join(root, "__missing__")
        return super().translate_path(path)

    def send_small(self, status, content_type, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def special(self):
        path, _, query = self.path.partition("?")
        if path == "/redirect":
            target = urllib.parse.parse_qs(query).get("to", ["/"])[0]
            self.send_small(302, "text/plain", b"", [("Location", target)])
            return True
        if path == "/attachment.txt":
            self.send_small(200, "text/plain", b"written by a frame\n",
                            [("Content-Disposition", 'attachment; filename="frame-note.txt"')])
            return True
        if path == "/set-cookies":
            self.send_small(200, "text/html; charset=utf-8", b"<!doctype html><p>cookies set</p>",
                            [("Set-Cookie", "kept=yes; Max-Age=86400; Path=/; Secure"),
                             ("Set-Cookie", "session=yes; Path=/; Secure")])
            return True
        if path.startswith("/status/") and path[len("/status/"):].isdigit():
            status = int(path[len("/status/"):])
            self.send_small(status, "text/html; charset=utf-8",
                            f"<!doctype html><p>status {status}</p>".encode())
            return True
        if path == "/tone.wav":
            self.send_small(200, "audio/wav", TONE_WAV)
            return True
        return False

    def do_GET(self):
        self.record()
        if not self.special():
            super().do_GET()

    def do_HEAD(self):
        self.record()
        super().do_HEAD()

    def do_POST(self):
        self.record()
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        self.send_small(200, "text/html; charset=utf-8", b"<!doctype html><p>posted</p>")


class V6Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def serve_both(handler, wrap, refuse):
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
            s.verify_request = lambda request, address: not refuse()
            threading.Thread(target=s.serve_forever, daemon=True).start()
        return port
    raise SystemExit("no free port pair")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--ports-file", required=True)
    parser.add_argument("--requests-log", required=True)
    parser.add_argument("--down-flag", required=True)
    parser.add_argument("--lifetime", type=float, default=900)
    args = parser.parse_args()

    Handler.requests_log = args.requests_log
    handler = functools.partial(Handler, directory=args.root)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # The handshake waits for the handler's thread, so that a refused
    # connection is closed before any of it.
    wrap = lambda s: context.wrap_socket(s, server_side=True, do_handshake_on_connect=False)
    https_port = serve_both(handler, wrap, lambda: os.path.exists(args.down_flag))
    http_port = serve_both(handler, None, lambda: False)
    with open(args.ports_file + ".tmp", "w") as f:
        f.write(f"{https_port} {http_port}\n")
    os.replace(args.ports_file + ".tmp", args.ports_file)
    threading.Event().wait(args.lifetime)


if __name__ == "__main__":
    main()
