#!/usr/bin/env python3
"""An update as a Windows user gets it, end to end under Wine.

  windows_update_wine_test.py OLDER_SETUP.exe NEWER_SETUP.exe NEWER_EXE SHARE_PROBE_EXE SUPPORT_DIR

OLDER_SETUP is the installer of an older build whose headless host is a
test-trust build (it reads its update endpoint, key and test CA from
QUILLMARK_TEST_* variables); NEWER_SETUP is the release installer, and
NEWER_EXE the release host inside it, which must not know those variables.

In a fresh prefix, the older version is installed silently. A local HTTPS
server (127.0.0.1 only, certificates of a test CA made for this run) serves
the manifest and the newer installer, signed with a key made for this run
under its release file name. The installed host then
  - answers check_for_update with the newer version (so does a copy the
    installer did not install, which refuses to install it);
  - refuses, leaving nothing behind: a tampered installer, a Linux package
    served as the Windows one (and one signed under the Windows name), a
    server whose certificate is not the test CA's or names another host, a
    redirect to plain http, a plain-http download address and manifest, a
    download that runs past its deadline, and an install while a recording
    runs (the recording goes on);
  - installs: downloads, verifies, starts the newer installer passively from
    a private folder under a random name and exits; until the installer has
    started, another process (SHARE_PROBE_EXE) can read that file but not
    open it for writing or delete it. The installer replaces the program in
    place, and the installed program answers the newer version. Its first
    start clears the downloaded installer away.
Exit status 77 (a skip) only when Wine itself cannot start.
"""
import base64
import json
import os
import re
import selectors
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wine_prefix import WinePrefix, installer_version  # noqa: E402

SKIP = 77
PROGRAM = "quillmark-headless.exe"
FINISH_FIRST = "Finish the recording first, then update."
NO_AUDIO = "No audio was captured \u2014 no microphone or system audio device was available."


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def wait_for(what, condition, timeout=60, every=0.05):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            fail("timed out waiting for " + what)
        time.sleep(every)


def error(seq, text):
    return json.dumps({"seq": seq, "error": text}, separators=(",", ":"))


class Host:
    """The installed headless host under Wine; answers matched by seq."""

    def __init__(self, wine, exe, env):
        self.process = wine.popen(exe, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.process.stdout, selectors.EVENT_READ)
        self.pending = b""
        self.answers = {}
        self.closed = False

    def read_line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if self.closed or left <= 0 or not self.selector.select(left):
                return None
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                self.closed = True
                return None
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode()

    def send(self, request):
        self.process.stdin.write((json.dumps(request, separators=(",", ":")) + "\n").encode())
        self.process.stdin.flush()

    def answer(self, seq, timeout=60):
        deadline = time.monotonic() + timeout
        while seq not in self.answers:
            line = self.read_line(max(0.0, deadline - time.monotonic()))
            if line is None:
                fail(f"no answer to request {seq} (the host {'ended' if self.closed else 'is silent'})")
            self.answers[json.loads(line).get("seq")] = line
        return self.answers.pop(seq)

    def ask(self, request, expected, timeout=60):
        self.send(request)
        got = self.answer(request["seq"], timeout)
        if got != expected:
            fail(f"sent {request}\n  want {expected}\n  got  {got}")

    def ask_error(self, request, check, timeout=60):
        """The error text of the answer, which `check` must accept."""
        self.send(request)
        got = json.loads(self.answer(request["seq"], timeout))
        if "error" not in got or not check(got["error"]):
            fail(f"sent {request}\n  got {got}")
        print(f"  {request['call']}: {got['error']}")
        return got["error"]

    def stop(self):
        self.process.stdin.close()
        if self.process.wait(timeout=60) != 0:
            fail(f"the host exited {self.process.returncode}")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def main():
    older, newer, newer_exe, share_probe, support = (os.path.abspath(p) for p in sys.argv[1:6])
    old_version, new_version = installer_version(older), installer_version(newer)
    if old_version == new_version:
        fail("the two installers must carry different versions")
    release = open(newer_exe, "rb").read()
    # The release build must not even know the test build's trust switches.
    for marker in (b"QUILLMARK_TEST_", "QUILLMARK_TEST_".encode("utf-16-le")):
        if marker in release:
            fail(f"{newer_exe} reads the test-only trust settings")

    work = tempfile.mkdtemp(prefix="qm-wine-update-")
    server = None
    hosts = []
    try:
        with WinePrefix("qm-wine-update-prefix-") as wine:
            subprocess.run([os.path.join(support, "make_test_certs.sh"), work + "/certs"], check=True)
            desktop = work + "/root/desktop"
            os.makedirs(desktop)
            os.makedirs(work + "/keys")
            keys = work + "/keys"
            subprocess.run(["minisign", "-G", "-W", "-f", "-p", keys + "/release.pub", "-s", keys + "/release.key"],
                           check=True, capture_output=True)

            def sign(path):
                """What the release process does: minisign's default comment names the file."""
                subprocess.run(["minisign", "-S", "-s", keys + "/release.key", "-m", path, "-x", path + ".minisig"],
                               check=True, capture_output=True)
                return base64.b64encode(open(path + ".minisig", "rb").read()).decode()

            certs = work + "/certs"
            server = subprocess.Popen([sys.executable, os.path.join(support, "https_server.py"),
                                       "--listen", "good", certs + "/local.pem", certs + "/local.key",
                                       "--listen", "untrusted", certs + "/local-untrusted.pem",
                                       certs + "/local-untrusted.key",
                                       "--listen", "wronghost", certs + "/wronghost.pem", certs + "/wronghost.key",
                                       "--root", work + "/root", "--port-file", work + "/ports",
                                       "--lifetime", "600"])
            if not wine.start():
                return SKIP
            wait_for("the HTTPS server", lambda: os.path.exists(work + "/ports"))
            ports = dict(line.split() for line in open(work + "/ports"))
            base = f"https://localhost:{ports['good']}"

            def publish(path, signature, version=new_version, platform="windows-x86_64"):
                manifest = {"version": version, "notes": "test",
                            "platforms": {platform: {"url": base + path if path.startswith("/") else path,
                                                     "signature": signature}}}
                with open(desktop + "/latest.json.tmp", "w") as f:
                    json.dump(manifest, f)
                os.replace(desktop + "/latest.json.tmp", desktop + "/latest.json")

            # ---- version A, installed as a user installs it
            local = wine.unix_path(wine.expand("LOCALAPPDATA"))
            result = wine.run(older, "/S")
            if result.returncode != 0:
                fail(f"silent install of {old_version} exited {result.returncode}")
            entry = wine.uninstall_entry() or {}
            folder = wine.unix_path(entry.get("InstallLocation", "C:\\nowhere"))
            exe = os.path.join(folder, PROGRAM)
            if not os.path.isfile(exe):
                fail(f"the installer put no {PROGRAM} where its uninstall entry says: {entry}")
            installed_a = open(exe, "rb").read()
            updates = os.path.join(local, "io.com.quillmark", "updates")

            # ---- the packages: B's installer under its release name, and
            # what must be refused
            windows_name = f"Quillmark-{new_version}-windows-x86_64-setup.exe"
            shutil.copy(newer, f"{desktop}/{windows_name}")
            signature = sign(f"{desktop}/{windows_name}")
            setup = open(newer, "rb").read()
            tampered = bytearray(setup)
            tampered[len(tampered) // 2] ^= 0xFF
            open(desktop + "/tampered.exe", "wb").write(tampered)
            linux_name = f"quillmark-{new_version}-linux-x86_64"
            shutil.copy("/bin/true", f"{desktop}/{linux_name}")
            linux_signature = sign(f"{desktop}/{linux_name}")
            os.makedirs(desktop + "/mislabelled")
            shutil.copy("/bin/true", f"{desktop}/mislabelled/{windows_name}")
            mislabelled_signature = sign(f"{desktop}/mislabelled/{windows_name}")

            env = dict(wine.env,
                       QUILLMARK_TEST_UPDATE_ENDPOINT=f"{base}/desktop/latest.json",
                       QUILLMARK_TEST_CA_FILE=wine.windows_path(certs + "/ca.pem"),
                       QUILLMARK_TEST_UPDATER_PUBKEY=base64.b64encode(
                           open(keys + "/release.pub", "rb").read()).decode())
            # A copy of the program that the installer did not install (one
            # unpacked by hand) learns of the update but cannot take it: the
            # installer would update the installed copy instead.
            publish(f"/desktop/{windows_name}", signature)
            os.makedirs(work + "/unpacked")
            shutil.copy(exe, work + "/unpacked/" + PROGRAM)
            unpacked = Host(wine, work + "/unpacked/" + PROGRAM, env)
            hosts.append(unpacked)
            unpacked.ask({"call": "check_for_update", "seq": 1},
                         f'{{"seq":1,"ok":{{"version":"{new_version}","current":"{old_version}"}}}}')
            unpacked.ask_error({"call": "install_update", "seq": 2}, lambda text: text.startswith(
                f"This installation cannot update itself: {wine.windows_path(work)}\\unpacked\\{PROGRAM} is not "
                "the installed copy of Quillmark"))
            unpacked.stop()

            host = Host(wine, exe, env)
            hosts.append(host)
            publish(f"/desktop/{windows_name}", signature, version=old_version)
            host.ask({"call": "check_for_update", "seq": 1}, '{"seq":1,"ok":null}')
            host.ask({"call": "install_update", "seq": 2}, error(2, "You already have the latest version."))
            publish(f"/desktop/{windows_name}", signature)
            host.ask({"call": "check_for_update", "seq": 3},
                     f'{{"seq":3,"ok":{{"version":"{new_version}","current":"{old_version}"}}}}')

            # Refusals: the genuine signature over other bytes; a genuine
            # Linux package under the Windows entry; Linux content signed
            # under the Windows name (a publishing mistake).
            publish("/desktop/tampered.exe", signature)
            host.ask({"call": "install_update", "seq": 4},
                     error(4, "The update's signature does not match the package."))
            publish(f"/desktop/{linux_name}", linux_signature)
            host.ask({"call": "install_update", "seq": 5}, error(
                5, f'The update\'s signature is for another version or platform: it was signed for "{linux_name}", '
                   f'and this installation needs "{windows_name}".'))
            publish(f"/desktop/mislabelled/{windows_name}", mislabelled_signature)
            host.ask({"call": "install_update", "seq": 6},
                     error(6, "The update package is not a Windows installer program."))

            # The connection: only the test CA's certificate for the host
            # asked, never plain http.
            # (Windows names a wrong host; Wine's WinHTTP only says that the
            # secure connection failed.)
            for seq, (port, why) in enumerate(((ports["untrusted"], ("not issued by the test CA",)),
                                               (ports["wronghost"], ("for another host", "secure connection failed"))),
                                              start=7):
                url = f"https://localhost:{port}/desktop/{windows_name}"
                publish(url, signature)
                host.ask_error({"call": "install_update", "seq": seq},
                               lambda text, url=url, why=why: text.startswith(f"Could not fetch {url}: ")
                               and any(reason in text for reason in why))
            plain = f"http://127.0.0.1:{ports['good']}/desktop/{windows_name}"
            publish(f"/redirect?to={plain}", signature)
            host.ask_error({"call": "install_update", "seq": 9},
                           lambda text: text.startswith(("Download request failed with status: 302",
                                                         f"Could not fetch {base}/redirect")))
            publish(plain, signature)
            host.ask({"call": "install_update", "seq": 10},
                     error(10, f"The update's download address must use https: {plain}"))

            # A recording started while the installer downloads: the install
            # looks at the capture state again right before it starts anything.
            publish(f"/desktop/{windows_name}?hold=go", signature)
            host.send({"call": "install_update", "seq": 11})
            wait_for("the download to start", lambda: os.path.exists(work + "/root/go.started"))
            host.send({"call": "start_audio_capture", "seq": 12})
            started = json.loads(host.answer(12))
            if "ok" not in started:
                fail(f"start_audio_capture answered {started}")
            open(work + "/root/go", "w").close()
            got = host.answer(11, timeout=120)
            if got != error(11, FINISH_FIRST):
                fail(f"an install during a recording answered {got}")
            host.send({"call": "get_audio_capture_status", "seq": 13})
            recording = json.loads(host.answer(13))
            if not recording.get("ok", {}).get("recording"):
                fail(f"the recording did not go on: {recording}")
            host.send({"call": "stop_audio_capture", "seq": 14})
            stopped = json.loads(host.answer(14, timeout=60))
            wav = stopped.get("ok")
            if not (isinstance(wav, list) and wav[:4] == list(b"RIFF")) and stopped.get("error") != NO_AUDIO:
                fail("the recording did not stop as recordings do: " + json.dumps(stopped)[:200])

            if open(exe, "rb").read() != installed_a:
                fail("a refused update changed the installed program")
            if os.path.isdir(updates) and os.listdir(updates):
                fail("a refused update left files behind: " + " ".join(os.listdir(updates)))

            # A server that keeps sending a byte now and then never trips the
            # stall limit; the deadline (shortened for this host) ends it.
            slow = Host(wine, exe, dict(env, QUILLMARK_TEST_DOWNLOAD_DEADLINE_SECONDS="2"))
            hosts.append(slow)
            trickle = f"{base}/trickle?bytes={len(setup)}&every=0.05"
            publish(trickle, signature)
            slow.ask({"call": "install_update", "seq": 1}, error(
                1, f"The download took too long and was stopped: {trickle} did not arrive within 2 seconds."))
            slow.stop()
            # The manifest itself over plain http.
            plain_manifest = f"http://127.0.0.1:{ports['good']}/desktop/latest.json"
            plain_host = Host(wine, exe, dict(env, QUILLMARK_TEST_UPDATE_ENDPOINT=plain_manifest))
            hosts.append(plain_host)
            plain_host.ask({"call": "check_for_update", "seq": 1},
                           error(1, f"The update endpoint must use https: {plain_manifest}"))
            plain_host.stop()

            host.stop()

            # ---- the update itself, held (test build only) right before the
            # installer starts: the file it will run, written and checked,
            # may be read by others but not changed or deleted.
            gate = work + "/root/start"
            host = Host(wine, exe, dict(env, QUILLMARK_TEST_HOLD_INSTALL=wine.windows_path(gate)))
            hosts.append(host)
            publish(f"/desktop/{windows_name}", signature)
            began = time.monotonic()
            host.send({"call": "install_update", "seq": 1})
            wait_for("the install to reach the start of the installer", lambda: os.path.exists(gate + ".started"),
                     timeout=120)
            staged = [os.path.join(root, name) for root, _, names in os.walk(updates) for name in names]
            if len(staged) != 1:
                fail(f"not one installer waiting to start: {staged}")
            staged_windows = wine.windows_path(staged[0])
            probes = {action: wine.run(share_probe, action, staged_windows) for action in ("read", "write", "delete")}
            if probes["read"].returncode != 0 or probes["read"].stdout.decode().strip() != str(len(setup)):
                fail(f"another process cannot read the waiting installer: {probes['read'].stderr.decode()}")
            for action in ("write", "delete"):
                if probes[action].returncode == 0:
                    fail(f"another process could {action} the installer waiting to start")
            open(gate, "w").close()
            try:
                status = host.process.wait(timeout=180)
            except subprocess.TimeoutExpired:
                fail("the host did not exit to let the installer run")
            while (line := host.read_line(1)) is not None:
                fail("install_update answered: " + line)
            if status != 0:
                fail(f"the host exited {status} after starting the installer")
            wait_for("the installer to replace the program",
                     lambda: os.path.isfile(exe) and open(exe, "rb").read() == release, timeout=120, every=0.3)
            wait_for("the installer to register the new version",
                     lambda: (wine.uninstall_entry() or {}).get("DisplayVersion") == new_version,
                     timeout=60, every=1)
            print(f"updated {old_version} -> {new_version} in {time.monotonic() - began:.1f} s")
            if wine.unix_path((wine.uninstall_entry() or {}).get("InstallLocation", "")) != folder:
                fail("the update was installed somewhere else than the installed copy")
            # The installer ran from a private folder of its own, under a random name.
            left = os.listdir(updates) if os.path.isdir(updates) else []
            if len(left) != 1 or not re.fullmatch(r"[0-9a-f]{32}", left[0]):
                fail(f"the installer did not run from one private folder: {left}")
            inside = os.listdir(os.path.join(updates, left[0]))
            if len(inside) != 1 or not re.fullmatch(r"[0-9a-f]{32}\.exe", inside[0]):
                fail(f"the installer did not run under a random name: {inside}")
            if open(os.path.join(updates, left[0], inside[0]), "rb").read() != setup:
                fail("what the installer ran from is not the release installer")

            answered = wine.program_version(exe, env=env)
            if answered != new_version:
                fail(f"after the update the installed program answers {answered}, not {new_version}")
            wait_for("the new version's first start to clear the old installer away",
                     lambda: not os.listdir(updates), timeout=10)
            print("windows_update_wine_test: ok")
            return 0
    finally:
        for host in hosts:
            host.kill()
        if server is not None and server.poll() is None:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
