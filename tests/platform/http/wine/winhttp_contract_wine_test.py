#!/usr/bin/env python3
"""The HttpFetcher suite against WinHTTP, under Wine.

  winhttp_contract_wine_test.py CONTRACT_TEST_EXE SUPPORT_DIR

Makes a test CA and certificates for localhost (SUPPORT_DIR/make_test_certs.sh),
starts the local HTTPS server (SUPPORT_DIR/https_server.py, 127.0.0.1 only)
with the listeners the suite needs, and runs the cross-built suite in a fresh
prefix, telling it the ports and the CA. Exit status: the suite's, or 77 (a
skip) only when Wine itself cannot start.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from wine_prefix import WinePrefix  # noqa: E402

SKIP = 77


def main():
    exe, support = (os.path.abspath(p) for p in sys.argv[1:3])
    work = tempfile.mkdtemp(prefix="qm-wine-http-")
    server = None
    try:
        with WinePrefix("qm-wine-http-prefix-") as wine:
            certs = work + "/certs"
            subprocess.run([os.path.join(support, "make_test_certs.sh"), certs], check=True)
            os.makedirs(work + "/root")
            server = subprocess.Popen([sys.executable, os.path.join(support, "https_server.py"),
                                       "--listen", "good", certs + "/local.pem", certs + "/local.key",
                                       "--listen", "untrusted", certs + "/local-untrusted.pem",
                                       certs + "/local-untrusted.key",
                                       "--listen", "wronghost", certs + "/wronghost.pem", certs + "/wronghost.key",
                                       "--root", work + "/root", "--port-file", work + "/ports",
                                       "--lifetime", "600"])
            if not wine.start():
                return SKIP
            deadline = time.monotonic() + 30
            while not os.path.exists(work + "/ports"):
                if time.monotonic() > deadline:
                    print("FAIL: the HTTPS server did not start", file=sys.stderr)
                    return 1
                time.sleep(0.05)
            ports = open(work + "/ports").read().split()
            env = dict(wine.env, QM_HTTPS_SERVER_PORTS=" ".join(ports),
                       QM_HTTPS_SERVER_CA=wine.windows_path(certs + "/ca.pem"))
            result = wine.run(exe, env=env, timeout=300)
            sys.stdout.write(result.stdout.decode(errors="replace"))
            sys.stderr.write(result.stderr.decode(errors="replace")[-4000:])
            return result.returncode
    finally:
        if server is not None:
            server.kill()
            server.wait()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
