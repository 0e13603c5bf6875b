#!/usr/bin/env python3
"""self_update_test.py PREVIOUS NEW SUPPORT_DIR INSTALL_HELPER

A previous build of quillmark-headless (test trust, an older version) updates
itself to NEW from the local HTTPS server, as each kind of installation does:

- self-contained (a copy in a folder the user can write): it refuses a
  tampered package, a missing one, the Windows installer served as the Linux
  package, an older version's package under the newer version; a recording
  started during a slow download stops the install and goes on; a server
  that trickles bytes runs into the download deadline; then it replaces
  itself (dropping set-ID bits), restarts and answers NEW's version.
- package-managed (the executable belongs to an installed .deb): the .deb of
  NEW goes through the same code as the real install, `pkexec HELPER NAME`,
  with a stand-in for pkexec and the test build of the root install helper
  (INSTALL_HELPER) working on a scratch root, so the machine's own package
  database is never touched; then it restarts into NEW.

Keys and signatures are made by the real minisign; packages are signed under
their release file names.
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

previous, new, support, install_helper = sys.argv[1:5]
HOST = "updates.quillmark.test"
FINISH_FIRST = "Finish the recording first, then update."


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def version_of(binary, env):
    out = subprocess.run([binary], input=b'{"call":"get_app_version"}\n', env=env, capture_output=True,
                         timeout=30).stdout
    return json.loads(out)["ok"]


class Host:
    """quillmark-headless over a pipe; answers are matched to requests by seq."""

    def __init__(self, binary, env):
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.process.stdout, selectors.EVENT_READ)
        self.pending = b""
        self.answers = {}

    def read_line(self, timeout):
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

    def answer(self, seq, timeout=30):
        deadline = time.monotonic() + timeout
        while seq not in self.answers:
            line = self.read_line(max(0.0, deadline - time.monotonic()))
            if line is None:
                return None
            self.answers[json.loads(line).get("seq")] = line
        return self.answers.pop(seq)

    def ask(self, request, expected):
        self.send(request)
        got = self.answer(request["seq"])
        if got != expected:
            fail(f"sent {request}\n  want {expected}\n  got  {got}")

    def stop(self):
        self.process.stdin.close()
        if self.process.wait(timeout=30) != 0:
            fail("the host did not exit cleanly")


def error(seq, text):
    return json.dumps({"seq": seq, "error": text}, separators=(",", ":"))


def wait_for(what, condition, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            fail("timed out waiting for " + what)
        time.sleep(0.02)


def wait_for_restart(host, exe, new_bytes):
    """Replaced on disk, then re-executed: /proc names the file once more
    (between the two it names the deleted old one)."""
    deadline = time.monotonic() + 60
    while True:
        line = host.read_line(0.1)
        if line is not None:
            fail("install_update answered: " + line)
        try:
            running = os.readlink(f"/proc/{host.process.pid}/exe")
        except OSError:
            running = ""
        if running == exe and open(exe, "rb").read() == new_bytes:
            return
        if time.monotonic() > deadline:
            fail("the host did not restart into the new version")


def pe_stub():
    """The start of a Windows executable: a DOS header pointing at "PE\\0\\0"."""
    header = bytearray(0x40)
    header[0:2] = b"MZ"
    header[0x3C] = 0x40
    return bytes(header) + b"PE\0\0" + b"\0" * 200


def run(*command):
    done = subprocess.run(command, capture_output=True)
    if done.returncode != 0:
        fail(f"{' '.join(command)} failed: {done.stdout.decode()}{done.stderr.decode()}")
    return done.stdout.decode()


def main():
    work = tempfile.mkdtemp()
    server = None
    hosts = []
    try:
        subprocess.run([os.path.join(support, "make_test_certs.sh"), work + "/certs"], check=True)
        for sub in ("root/desktop", "app", "keys", "data", "cache"):
            os.makedirs(os.path.join(work, sub))
        keys = work + "/keys"
        desktop = work + "/root/desktop"
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", keys + "/release.pub", "-s", keys + "/release.key"],
                       check=True, capture_output=True)

        def sign(path):
            """What the release process does: minisign's default comment names the file."""
            subprocess.run(["minisign", "-S", "-s", keys + "/release.key", "-m", path, "-x", path + ".minisig"],
                           check=True, capture_output=True)
            return base64.b64encode(open(path + ".minisig", "rb").read()).decode()

        server = subprocess.Popen([sys.executable, os.path.join(support, "https_server.py"),
                                   "--listen", "good", work + "/certs/good.pem", work + "/certs/good.key",
                                   "--root", work + "/root", "--port-file", work + "/ports", "--lifetime", "240"])
        wait_for("the HTTPS server", lambda: os.path.exists(work + "/ports"))
        port = open(work + "/ports").read().split()[1]
        base = f"https://{HOST}:{port}"

        def publish(version, path, signature, platform="linux-x86_64"):
            manifest = {"version": version, "notes": "test",
                        "platforms": {platform: {"url": f"{base}{path}", "signature": signature}}}
            with open(desktop + "/latest.json.tmp", "w") as f:
                json.dump(manifest, f)
            os.replace(desktop + "/latest.json.tmp", desktop + "/latest.json")

        env = dict(os.environ, XDG_DATA_HOME=work + "/data", XDG_CACHE_HOME=work + "/cache",
                   QUILLMARK_TEST_UPDATE_ENDPOINT=f"{base}/desktop/latest.json",
                   QUILLMARK_TEST_CA_FILE=work + "/certs/ca.pem",
                   QUILLMARK_TEST_RESOLVE=f"{HOST}:{port}:127.0.0.1",
                   QUILLMARK_TEST_UPDATER_PUBKEY=base64.b64encode(open(keys + "/release.pub", "rb").read()).decode())
        # The release build must not even know the test build's trust switches.
        if b"QUILLMARK_TEST_" in open(new, "rb").read():
            fail(f"{new} reads the test-only trust settings")
        new_version = version_of(new, env)
        old_version = version_of(previous, env)
        if old_version == new_version:
            fail(f"the previous build reports the new version {old_version}")
        new_bytes = open(new, "rb").read()

        # ---- self-contained: the package is the new executable itself
        exe = work + "/app/quillmark-headless"
        shutil.copy(previous, exe)
        os.chmod(exe, 0o6755)  # set-ID bits must not pass to the new file
        crash_leftover = work + "/app/.quillmark-update-Ab12Cd"
        open(crash_leftover, "wb").write(b"half of an earlier download")

        linux_name = f"quillmark-{new_version}-linux-x86_64"
        shutil.copy(new, f"{desktop}/{linux_name}")
        signature = sign(f"{desktop}/{linux_name}")
        open(desktop + "/tampered", "wb").write(b"tampered")
        windows_name = f"Quillmark-{new_version}-windows-x86_64-setup.exe"
        open(f"{desktop}/{windows_name}", "wb").write(pe_stub())
        windows_signature = sign(f"{desktop}/{windows_name}")
        older_name = f"quillmark-{old_version}-linux-x86_64"
        shutil.copy(previous, f"{desktop}/{older_name}")
        older_signature = sign(f"{desktop}/{older_name}")

        host = Host(exe, env)
        hosts.append(host)
        publish(old_version, f"/desktop/{linux_name}", signature)
        host.ask({"call": "check_for_update", "seq": 1}, '{"seq":1,"ok":null}')
        if os.path.exists(crash_leftover):
            fail("the start did not remove what a crashed install left behind")
        host.ask({"call": "install_update", "seq": 2}, error(2, "You already have the latest version."))

        publish(new_version, f"/desktop/{linux_name}", signature)
        host.ask({"call": "check_for_update", "seq": 3},
                 f'{{"seq":3,"ok":{{"version":"{new_version}","current":"{old_version}"}}}}')

        # The genuine signature over other bytes, and a package that is not there.
        publish(new_version, "/desktop/tampered", signature)
        host.ask({"call": "install_update", "seq": 4}, error(4, "The update's signature does not match the package."))
        publish(new_version, "/desktop/missing", signature)
        host.ask({"call": "install_update", "seq": 5}, error(5, "Download request failed with status: 404 Not Found"))
        # Genuinely signed packages of another platform and of an older
        # version, offered under this platform's entry and the new version.
        publish(new_version, f"/desktop/{windows_name}", windows_signature)
        host.ask({"call": "install_update", "seq": 6}, error(
            6, f'The update\'s signature is for another version or platform: it was signed for "{windows_name}", '
               f'and this installation needs "{linux_name}".'))
        publish(new_version, f"/desktop/{older_name}", older_signature)
        host.ask({"call": "install_update", "seq": 7}, error(
            7, f'The update\'s signature is for another version or platform: it was signed for "{older_name}", '
               f'and this installation needs "{linux_name}".'))
        if open(exe, "rb").read() != open(previous, "rb").read():
            fail("a refused update changed the executable")

        # A recording started while the package downloads: the install looks
        # at the capture state again before it replaces anything.
        publish(new_version, f"/desktop/{linux_name}?hold=go", signature)
        host.send({"call": "install_update", "seq": 8})
        wait_for("the download to start", lambda: os.path.exists(work + "/root/go.started"))
        host.send({"call": "start_audio_capture", "seq": 9})
        started = json.loads(host.answer(9))
        if "ok" not in started:
            fail(f"start_audio_capture answered {started}")
        open(work + "/root/go", "w").close()
        got = host.answer(8)
        if got != error(8, FINISH_FIRST):
            fail(f"an install during a recording answered {got}")
        host.send({"call": "get_audio_capture_status", "seq": 10})
        status = json.loads(host.answer(10))
        if not status.get("ok", {}).get("recording"):
            fail(f"the recording did not go on: {status}")
        if open(exe, "rb").read() != open(previous, "rb").read():
            fail("an install refused for a recording changed the executable")
        host.send({"call": "stop_audio_capture", "seq": 11})
        stopped = json.loads(host.answer(11, timeout=60))
        # Its WAV file, or (with no audio server at hand, or before a device
        # sent anything) the answer a recording without audio gets.
        no_audio = "No audio was captured \u2014 no microphone or system audio device was available."
        wav = stopped.get("ok")
        if not (isinstance(wav, list) and wav[:4] == list(b"RIFF")) and stopped.get("error") != no_audio:
            fail("the recording did not stop as recordings do: " + json.dumps(stopped)[:200])

        # A server that keeps sending a byte now and then never trips the
        # stall limit; the deadline (shortened for this host) ends it.
        slow = Host(exe, dict(env, QUILLMARK_TEST_DOWNLOAD_DEADLINE_SECONDS="2"))
        hosts.append(slow)
        trickle = f"/trickle?bytes={len(new_bytes)}&every=0.05"
        publish(new_version, trickle, signature)
        slow.ask({"call": "install_update", "seq": 1}, error(
            1, f"The download took too long and was stopped: {base}{trickle} did not arrive within 2 seconds."))
        slow.stop()
        hosts.remove(slow)

        publish(new_version, f"/desktop/{linux_name}", signature)
        host.send({"call": "install_update", "seq": 12})
        wait_for_restart(host, exe, new_bytes)
        host.ask({"call": "get_app_version", "seq": 13}, f'{{"seq":13,"ok":"{new_version}"}}')
        if os.stat(exe).st_mode & 0o7777 != 0o755:
            fail(f"the executable's mode is {oct(os.stat(exe).st_mode & 0o7777)}, not 0755")
        if os.listdir(work + "/app") != ["quillmark-headless"]:
            fail("left behind: " + " ".join(os.listdir(work + "/app")))
        host.stop()
        hosts.remove(host)

        # ---- package-managed: the executable belongs to an installed .deb
        system = work + "/system"
        for sub in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/log"):
            os.makedirs(f"{system}/{sub}")
        open(f"{system}/var/lib/dpkg/status", "w").close()
        as_root = os.geteuid() == 0
        dpkg = ["dpkg"] + ([] if as_root else ["--force-not-root"])

        def make_deb(version, program, path):
            tree = f"{work}/deb-{version}"
            os.makedirs(f"{tree}/DEBIAN")
            os.makedirs(f"{tree}/usr/bin")
            with open(f"{tree}/DEBIAN/control", "w") as f:
                f.write(f"Package: quillmark\nVersion: {version}\nArchitecture: amd64\n"
                        "Maintainer: Tests <tests@quillmark.test>\nDescription: update test\n")
            shutil.copy(program, f"{tree}/usr/bin/quillmark")
            os.chmod(f"{tree}/usr/bin/quillmark", 0o755)
            run("dpkg-deb", "--root-owner-group", "--build", tree, path)

        def installed():
            return run("dpkg-query", f"--admindir={system}/var/lib/dpkg", "--show",
                       "--showformat=${db:Status-Abbrev}${Version}", "quillmark")

        make_deb(old_version, previous, f"{work}/old.deb")
        run(*dpkg, f"--root={system}", f"--log={system}/var/log/dpkg.log", "--install", f"{work}/old.deb")
        deb_name = f"quillmark_{new_version}_amd64.deb"
        make_deb(new_version, new, f"{desktop}/{deb_name}")
        deb_signature = sign(f"{desktop}/{deb_name}")

        # The stand-in for pkexec: notes the command it was given and runs it
        # with the authority this test has, in a cleared environment that
        # points the test helper at the scratch root and the test key.
        runner = work + "/pkexec"
        with open(runner, "w") as f:
            f.write(f"#!/bin/sh\necho \"$*\" >> '{work}/pkexec.log'\n")
            f.write(f"exec /usr/bin/env -i QUILLMARK_TEST_DPKG_ROOT='{system}' "
                    f"QUILLMARK_TEST_UPDATER_PUBKEY='{env['QUILLMARK_TEST_UPDATER_PUBKEY']}' \"$@\"\n")
        os.chmod(runner, 0o755)

        packaged = f"{system}/usr/bin/quillmark"
        host = Host(packaged, dict(env, QUILLMARK_TEST_DPKG_ROOT=system, QUILLMARK_TEST_PRIVILEGED_RUNNER=runner,
                                   QUILLMARK_TEST_INSTALL_HELPER=install_helper))
        hosts.append(host)
        # The executable's entry is not for a packaged copy.
        publish(new_version, f"/desktop/{linux_name}", signature)
        host.ask({"call": "install_update", "seq": 1},
                 error(1, "The update manifest has no package for linux-x86_64-deb."))
        publish(new_version, f"/desktop/{deb_name}", deb_signature, "linux-x86_64-deb")
        host.ask({"call": "check_for_update", "seq": 2},
                 f'{{"seq":2,"ok":{{"version":"{new_version}","current":"{old_version}"}}}}')
        host.send({"call": "install_update", "seq": 3})
        wait_for_restart(host, packaged, new_bytes)
        host.ask({"call": "get_app_version", "seq": 4}, f'{{"seq":4,"ok":"{new_version}"}}')
        host.stop()
        hosts.remove(host)
        if installed() != f"ii {new_version}":
            fail(f"dpkg does not know the new version as installed: {installed()}")
        command = open(work + "/pkexec.log").read()
        staged = f"{work}/cache/io.com.quillmark/updates/"
        if command != f"{install_helper} {deb_name}\n":
            fail("pkexec was asked to run: " + command)
        if os.listdir(f"{system}/var/cache/quillmark"):
            fail("the helper left behind: " + " ".join(os.listdir(f"{system}/var/cache/quillmark")))
        if os.listdir(staged):
            fail("left behind: " + " ".join(os.listdir(staged)))
        print(f"self_update: ok ({old_version} -> {new_version}, self-contained and package-managed)")
    finally:
        for process in [h.process for h in hosts] + [server]:
            if process is not None and process.poll() is None:
                process.terminate()
                process.wait()
        shutil.rmtree(work, ignore_errors=True)


main()
