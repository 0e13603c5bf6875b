#!/usr/bin/env python3
"""The demo hosted page's development server: HTTPS on one host and port.

Serves web/demo at / and the client module at /client/, plus an update
manifest at /desktop/latest.json that offers the version given with --version
(by default the app's own version, so a check finds nothing newer). Its
packages are not signed with the release key: an offered update is found,
and installing it is refused. The certificate is made on
first run with openssl and kept in --state; the app's development build trusts
exactly that certificate for exactly this host.

  serve.py --host app.localhost --port 8443 --state DIR [--version X.Y.Z]
Prints "ready https://HOST:PORT/" once it listens; stops on SIGTERM or after
--lifetime seconds. --certificate-only makes the certificate, prints its path
and exits; --autorecord N makes the page record N seconds by itself once it
has loaded (for runs without a person at the screen); --mark-load FILE makes
the page report its load event, and appends the server's monotonic clock at
each report to FILE (for the cold-start benchmark); --selftest DIR makes the
page run the checks of tests/web/demo_page_selftest.js by itself, saving
screenshots of the screen into DIR and the checks' outcome in
DIR/report.json.
"""
import argparse
import base64
import http.server
import json
import pathlib
import re
import signal
import ssl
import subprocess
import sys
import threading
import time

WEB = pathlib.Path(__file__).resolve().parent.parent
SELFTEST_SCRIPT = WEB.parent / "tests" / "web" / "demo_page_selftest.js"
SELFTEST_TAG = '<script type="module" src="/__selftest/selftest.js"></script>'
# Where each kind of installation looks in the manifest, and the package
# names of a release.
PLATFORM_PACKAGES = {
    "linux-x86_64": "quillmark-{v}-linux-x86_64",
    "linux-x86_64-deb": "quillmark_{v}_amd64.deb",
    "windows-x86_64": "Quillmark-{v}-windows-x86_64-setup.exe",
    "windows-x86_64-msi": "Quillmark-{v}-windows-x86_64.msi",
}
# Well-formed minisign, signed by nobody the app trusts.
UNSIGNED = base64.b64encode(
    b"untrusted comment: the demo server signs nothing\n"
    + base64.b64encode(b"Ed" + bytes(72)) + b"\n"
    + b"trusted comment: demo\n" + base64.b64encode(bytes(64)) + b"\n").decode()
LOAD_MARK = "<script>addEventListener('load', () => fetch('/__loaded', {method: 'POST'}));</script>"


def app_version() -> str:
    """The app's version, from its one source: the top CMakeLists.txt."""
    text = (WEB.parent / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(quillmark VERSION ([^ )]+)", text).group(1)


def ensure_certificate(state: pathlib.Path, host: str) -> tuple[pathlib.Path, pathlib.Path]:
    state.mkdir(parents=True, exist_ok=True)
    cert, key = state / f"{host}.crt", state / f"{host}.key"
    if not (cert.exists() and key.exists()):
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "825",
             "-subj", f"/CN={host}", "-addext", f"subjectAltName=DNS:{host}",
             "-keyout", str(key), "-out", str(cert)],
            check=True, capture_output=True)
    return cert, key


def manifest(version: str, origin: str) -> bytes:
    platforms = {key: {"url": f"{origin}/desktop/{name.format(v=version)}", "signature": UNSIGNED}
                 for key, name in PLATFORM_PACKAGES.items()}
    return json.dumps({"version": version, "notes": "Demo server: its packages are not signed.",
                       "pub_date": "2026-01-01T00:00:00Z", "platforms": platforms}).encode()


class Handler(http.server.SimpleHTTPRequestHandler):
    manifest_version = None
    autorecord = 0
    load_marks = None  # a path, when the page reports its load event
    selftest = None  # a folder, when the page checks itself
    origin = ""

    def translate_path(self, path):
        clean = path.split("?", 1)[0].split("#", 1)[0]
        if clean.startswith("/client/"):
            root, rest = WEB / "client", clean[len("/client/"):]
        else:
            root, rest = WEB / "demo", clean.lstrip("/")
        target = (root / rest).resolve()
        # Never outside the two folders, whatever the path says.
        if root.resolve() not in target.parents and target != root.resolve():
            return str(root / "__missing__")
        return str(target)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if (self.autorecord or self.load_marks or self.selftest) and path in ("/", "/index.html"):
            page = (WEB / "demo" / "index.html").read_text(encoding="utf-8")
            if self.autorecord:
                page = page.replace("<body", f'<body data-autorecord="{self.autorecord}"', 1)
            if self.load_marks:
                page = page.replace("<head>", "<head>" + LOAD_MARK, 1)
            if self.selftest:
                page = page.replace("</body>", SELFTEST_TAG + "</body>", 1)
            self.answer(page.encode(), "text/html; charset=utf-8")
            return
        if self.selftest and path == "/__selftest/selftest.js":
            self.answer(SELFTEST_SCRIPT.read_bytes(), "text/javascript")
            return
        if path == "/desktop/latest.json":
            self.answer(manifest(Handler.manifest_version, self.origin), "application/json")
            return
        super().do_GET()

    def answer(self, body: bytes, content_type: str, status: int = 200):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def selftest_post(self, path: str, query: str) -> bool:
        """The self-checking page's requests: screenshots, offers, its report."""
        params = dict(p.split("=", 1) for p in query.split("&") if "=" in p)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if path == "/__selftest/shot" and re.fullmatch(r"[a-z-]+", params.get("name", "")):
            shot = self.selftest / f"demo-{params['name']}.png"
            taken = subprocess.run(["import", "-window", "root", str(shot)], capture_output=True)
            self.answer(str(shot).encode() if taken.returncode == 0 else taken.stderr,
                        "text/plain", 200 if taken.returncode == 0 else 500)
            return True
        if path == "/__selftest/offer" and re.fullmatch(r"[0-9A-Za-z.+-]+", params.get("version", "")):
            Handler.manifest_version = params["version"]
            self.answer(b"", "text/plain")
            return True
        if path == "/__selftest/report":
            (self.selftest / "report.json").write_bytes(body)
            self.answer(b"", "text/plain")
            return True
        return False

    def do_POST(self):
        path, _, query = self.path.partition("?")
        if self.selftest and self.selftest_post(path, query):
            return
        if self.load_marks and self.path == "/__loaded":
            with open(self.load_marks, "a", encoding="utf-8") as marks:
                marks.write(f"{time.monotonic():.6f}\n")
            self.send_response(204)
            self.end_headers()
            return
        self.send_error(404)

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, fmt, *args):
        sys.stderr.write("demo-server: " + fmt % args + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="app.localhost")
    parser.add_argument("--port", type=int, default=8443)
    parser.add_argument("--state", required=True, type=pathlib.Path)
    parser.add_argument("--version", default=None, help="the offered version; default: the app's own")
    parser.add_argument("--lifetime", type=float, default=0, help="seconds; 0 runs until stopped")
    parser.add_argument("--autorecord", type=float, default=0)
    parser.add_argument("--mark-load", type=pathlib.Path, default=None)
    parser.add_argument("--selftest", type=pathlib.Path, default=None)
    parser.add_argument("--certificate-only", action="store_true")
    args = parser.parse_args()

    cert, key = ensure_certificate(args.state, args.host)
    if args.certificate_only:
        print(cert)
        return
    Handler.manifest_version = args.version or app_version()
    Handler.autorecord = args.autorecord
    Handler.load_marks = args.mark_load
    if args.selftest:
        args.selftest.mkdir(parents=True, exist_ok=True)
        (args.selftest / "report.json").unlink(missing_ok=True)
        Handler.selftest = args.selftest
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    port = server.server_address[1]  # the one chosen, for --port 0
    Handler.origin = f"https://{args.host}:{port}"
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    if args.lifetime > 0:
        # A daemon: a server stopped earlier by SIGTERM ends without waiting for it.
        lifetime = threading.Timer(args.lifetime, server.shutdown)
        lifetime.daemon = True
        lifetime.start()
    print(f"ready https://{args.host}:{port}/ cert={cert}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
