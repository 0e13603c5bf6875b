#!/usr/bin/env python3
"""self_update_test.py PREVIOUS NEW SUPPORT_DIR

A previous build of quillmark-headless (test trust, an older version) checks
the local HTTPS server, refuses a tampered package and a missing one, then
installs NEW over itself, restarts, and answers NEW's version.
"""
import base64
import json
import os
import selectors
import shutil
import subprocess
import sys
import tempfile
import time

previous, new, support = sys.argv[1:4]
HOST = "updates.quillmark.test"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def version_of(binary, env):
    out = subprocess.run([binary], input=b'{"call":"get_app_version"}\n', env=env, capture_output=True,
                         timeout=30).stdout
    return json.loads(out)["ok"]


class Host:
    """quillmark-headless over a pipe: one request line, one answer line."""

    def __init__(self, binary, env):
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.process.stdout, selectors.EVENT_READ)
        self.pending = b""

    def answer(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not self.selector.select(left):
                return None
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                fail("the host closed its output; it answered: " + self.pending.decode())
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode()

    def send(self, request):
        self.process.stdin.write((json.dumps(request, separators=(",", ":")) + "\n").encode())
        self.process.stdin.flush()

    def ask(self, request, expected):
        self.send(request)
        got = self.answer(30)
        if got != expected:
            fail(f"sent {request}\n  want {expected}\n  got  {got}")


def main():
    work = tempfile.mkdtemp()
    server = host = None
    try:
        subprocess.run([os.path.join(support, "make_test_certs.sh"), work + "/certs"], check=True)
        for sub in ("root/desktop", "app", "keys", "data"):
            os.makedirs(os.path.join(work, sub))
        keys = work + "/keys"
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", keys + "/release.pub", "-s", keys + "/release.key"],
                       check=True, capture_output=True)

        def sign(path):
            subprocess.run(["minisign", "-S", "-s", keys + "/release.key", "-m", path, "-x", path + ".minisig"],
                           check=True, capture_output=True)
            return base64.b64encode(open(path + ".minisig", "rb").read()).decode()

        server = subprocess.Popen([sys.executable, os.path.join(support, "https_server.py"),
                                   "--listen", "good", work + "/certs/good.pem", work + "/certs/good.key",
                                   "--root", work + "/root", "--port-file", work + "/ports", "--lifetime", "120"])
        for _ in range(200):
            if os.path.exists(work + "/ports"):
                break
            time.sleep(0.1)
        else:
            fail("the HTTPS server did not start")
        port = open(work + "/ports").read().split()[1]
        base = f"https://{HOST}:{port}/desktop"

        def publish(version, package, signature):
            manifest = {"version": version, "notes": "test",
                        "platforms": {"linux-x86_64": {"url": f"{base}/{package}", "signature": signature}}}
            with open(work + "/root/desktop/latest.json.tmp", "w") as f:
                json.dump(manifest, f)
            os.replace(work + "/root/desktop/latest.json.tmp", work + "/root/desktop/latest.json")

        exe = work + "/app/quillmark-headless"
        shutil.copy(previous, exe)
        os.chmod(exe, 0o755)
        env = dict(os.environ, XDG_DATA_HOME=work + "/data",
                   QUILLMARK_TEST_UPDATE_ENDPOINT=f"{base}/latest.json",
                   QUILLMARK_TEST_CA_FILE=work + "/certs/ca.pem",
                   QUILLMARK_TEST_RESOLVE=f"{HOST}:{port}:127.0.0.1",
                   QUILLMARK_TEST_UPDATER_PUBKEY=base64.b64encode(open(keys + "/release.pub", "rb").read()).decode())
        # The release build must not even know the test build's trust switches.
        if b"QUILLMARK_TEST_" in open(new, "rb").read():
            fail(f"{new} reads the test-only trust settings")
        new_version = version_of(new, env)
        old_version = version_of(exe, env)
        if old_version == new_version:
            fail(f"the previous build reports the new version {old_version}")

        package = work + "/root/desktop/quillmark-headless"
        shutil.copy(new, package)
        signature = sign(package)
        with open(work + "/root/desktop/tampered", "wb") as f:
            f.write(b"tampered")

        host = Host(exe, env)
        publish(old_version, "quillmark-headless", signature)
        host.ask({"call": "check_for_update", "seq": 1}, '{"seq":1,"ok":null}')
        host.ask({"call": "install_update", "seq": 2}, '{"seq":2,"error":"You already have the latest version."}')

        publish(new_version, "quillmark-headless", signature)
        host.ask({"call": "check_for_update", "seq": 3},
                 f'{{"seq":3,"ok":{{"version":"{new_version}","current":"{old_version}"}}}}')

        # The genuine signature over other bytes, and a package that is not there.
        publish(new_version, "tampered", signature)
        host.ask({"call": "install_update", "seq": 4},
                 '{"seq":4,"error":"The update\'s signature does not match the package."}')
        publish(new_version, "missing", signature)
        host.ask({"call": "install_update", "seq": 5},
                 '{"seq":5,"error":"Download request failed with status: 404 Not Found"}')
        if open(exe, "rb").read() != open(previous, "rb").read():
            fail("a refused update changed the executable")

        publish(new_version, "quillmark-headless", signature)
        host.send({"call": "install_update", "seq": 6})
        # Replaced on disk, then re-executed: /proc names the file once more
        # (between the two it names the deleted old one).
        new_bytes = open(new, "rb").read()
        deadline = time.monotonic() + 30
        while True:
            answered = host.answer(0.1)
            if answered is not None:
                fail("install_update answered: " + answered)
            try:
                running = os.readlink(f"/proc/{host.process.pid}/exe")
            except OSError:
                running = ""
            if running == exe and open(exe, "rb").read() == new_bytes:
                break
            if time.monotonic() > deadline:
                fail("the host did not restart into the new version")
        host.ask({"call": "get_app_version", "seq": 7}, f'{{"seq":7,"ok":"{new_version}"}}')

        if os.stat(exe).st_mode & 0o7777 != 0o755:
            fail("the executable lost its mode")
        if os.listdir(work + "/app") != ["quillmark-headless"]:
            fail("left behind: " + " ".join(os.listdir(work + "/app")))
        host.process.stdin.close()
        if host.process.wait(timeout=30) != 0:
            fail("the updated host did not exit cleanly")
        host = None
        print(f"self_update: ok ({old_version} -> {new_version})")
    finally:
        for process in (host.process if host else None, server):
            if process is not None and process.poll() is None:
                process.terminate()
                process.wait()
        shutil.rmtree(work, ignore_errors=True)


main()
