#!/usr/bin/env python3
"""The Windows installer as a user gets it, under Wine in a fresh prefix.

  windows_installer_test.py OLDER_SETUP.exe NEWER_SETUP.exe

Both are Quillmark-<version>-windows-x86_64-setup.exe from two builds whose
versions differ (the file names give the versions). In one prefix:
  1. the older one silently (/S): the program under the local app-data
     folder answers the older version, the start-menu entry points at it,
     Add/Remove Programs lists it with that version;
  2. the newer one passively (/P) while the installed program is still
     running, as an update starts it: it waits for the program to exit,
     then replaces it in place; the program answers the newer version and
     there is still one entry;
  3. the uninstall command Add/Remove Programs would run (silent): program,
     uninstaller, folder, start-menu entry and registry entry are gone; the
     user's recordings folder stays.
Exit status 77 (a skip) only when Wine itself cannot start.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\io.com.quillmark"
PROGRAM = "quillmark-headless.exe"
NAME = re.compile(r"^Quillmark-(\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?)-windows-x86_64-setup\.exe$")


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def version_of(installer):
    match = NAME.match(os.path.basename(installer))
    if not match:
        fail(f"{installer} does not follow Quillmark-<version>-windows-x86_64-setup.exe")
    return match.group(1)


def check_version_resource(installer, version):
    # The installer's own version resource carries the release's version.
    data = open(installer, "rb").read()
    key = "ProductVersion".encode("utf-16-le") + b"\0\0"
    value = version.encode("utf-16-le") + b"\0\0"
    if not re.search(re.escape(key) + b"(\0\0)?" + re.escape(value), data):
        fail(f"{os.path.basename(installer)} has no ProductVersion {version} in its version resource")


class Wine:
    def __init__(self, wine, env):
        self.wine, self.env = wine, env

    def run(self, *args, timeout=120, stdin=None):
        return subprocess.run([self.wine, *args], env=self.env, input=stdin, capture_output=True,
                              timeout=timeout)

    def unix_path(self, windows_path):
        out = subprocess.run(["winepath", "-u", windows_path], env=self.env, capture_output=True,
                             text=True, timeout=60)
        return out.stdout.strip()

    def uninstall_entry(self):
        """The values of the uninstall registry key, or None without one."""
        out = self.run("reg", "query", UNINSTALL_KEY)
        if out.returncode != 0:
            return None
        return dict(re.findall(r"^\s+(\w+)\s+REG_\w+\s+(.*?)\s*$",
                               out.stdout.decode(errors="replace"), re.MULTILINE))

    def expand(self, variable):
        return self.run("cmd", "/c", "echo", f"%{variable}%").stdout.decode().strip()

    def program_version(self, exe):
        out = self.run(exe, stdin=b'{"call":"get_app_version","seq":1}\n', timeout=60)
        lines = out.stdout.decode(errors="replace").splitlines()
        if out.returncode != 0 or not lines:
            fail(f"the installed program did not answer: {out.stderr.decode(errors='replace')[-400:]}")
        return json.loads(lines[0]).get("ok")

    def uninstall_entries(self):
        out = self.run("uninstaller", "--list").stdout.decode(errors="replace")
        return [line for line in out.splitlines() if line.startswith("io.com.quillmark|")]


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            fail(f"timed out waiting for {what}")
        time.sleep(0.3)


def check_installed(wine, version, local):
    entry = wine.uninstall_entry()
    if entry is None or "InstallLocation" not in entry:
        fail(f"no uninstall registry entry with an InstallLocation: {entry}")
    location = entry["InstallLocation"]
    folder = wine.unix_path(location)
    local_unix = wine.unix_path(local)
    if os.path.dirname(folder.rstrip("/")) != os.path.join(local_unix, "Programs"):
        fail(f"installed in {location}, not under the local app-data folder's Programs")
    exe = os.path.join(folder, PROGRAM)
    if not os.path.isfile(exe):
        fail(f"{PROGRAM} is not in {folder}")
    answered = wine.program_version(exe)
    if answered != version:
        fail(f"the installed program answers {answered}, not {version}")
    if entry.get("DisplayVersion") != version:
        fail(f"the uninstall entry says version {entry.get('DisplayVersion')}, not {version}")
    entries = wine.uninstall_entries()
    if entries != ["io.com.quillmark|||Quillmark"]:
        fail(f"Add/Remove Programs should list Quillmark once: {entries}")
    quiet = entry.get("QuietUninstallString")
    if quiet != f'"{location}\\uninstall.exe" /S':
        fail(f"QuietUninstallString is {quiet}")
    shortcut = os.path.join(wine.unix_path(wine.expand("APPDATA")),
                            "Microsoft", "Windows", "Start Menu", "Programs", "Quillmark.lnk")
    if not os.path.isfile(shortcut):
        fail("no start-menu entry")
    link = open(shortcut, "rb").read()
    target = f"{location}\\{PROGRAM}"
    if target.encode("utf-16-le") not in link and target.encode() not in link:
        fail(f"the start-menu entry does not point at {target}")
    print(f"installed {version} in {location}: answers {answered}; start menu and Add/Remove Programs ok")
    return folder, shortcut


def main():
    older, newer = (os.path.abspath(path) for path in sys.argv[1:3])
    old_version, new_version = version_of(older), version_of(newer)
    if old_version == new_version:
        fail("the two installers must carry different versions")
    for installer, version in ((older, old_version), (newer, new_version)):
        check_version_resource(installer, version)

    wine_exe = shutil.which("wine") or shutil.which("wine64")
    if wine_exe is None:
        print("SKIP: Wine is not installed", file=sys.stderr)
        return SKIP
    prefix = tempfile.mkdtemp(prefix="qm-wine-setup-")
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    # No menu entries or file associations leak from the prefix to this machine.
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    wine = Wine(wine_exe, env)
    host = None
    try:
        boot = wine.run("wineboot", "--init", timeout=300)
        if boot.returncode != 0:
            print(f"SKIP: Wine cannot start here: {boot.stderr.decode(errors='replace')[-400:]}",
                  file=sys.stderr)
            return SKIP
        # One wineserver and one set of the prefix's services for the whole
        # test (each Wine command would otherwise start them again, seconds
        # each). The services outlive the command that starts them: they
        # must not hold this script's pipes.
        subprocess.run(["wineserver", "-p"], env=env, timeout=60)
        subprocess.run([wine_exe, "wineboot"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        # Wine's window-less driver: the passive installer's progress window
        # is created and runs its course without a display.
        wine.run("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null", "/f")
        local = wine.expand("LOCALAPPDATA")

        result = wine.run(older, "/S")
        if result.returncode != 0:
            fail(f"silent install of {old_version} exited {result.returncode}")
        folder, shortcut = check_installed(wine, old_version, local)
        recordings = os.path.join(wine.unix_path(local), "io.com.quillmark", "recordings", "1")
        os.makedirs(recordings)
        open(os.path.join(recordings, "mic.f32"), "wb").write(b"\0" * 64)

        # An update starts the installer and then exits: the installer waits
        # for the running program instead of failing to replace it.
        host = subprocess.Popen([wine_exe, os.path.join(folder, PROGRAM)], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        time.sleep(2)
        started = time.monotonic()
        setup = subprocess.Popen([wine_exe, newer, "/P"], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
        time.sleep(3)
        if setup.poll() is not None:
            fail(f"the passive install ended ({setup.returncode}) while the old program still ran")
        host.stdin.close()
        host.wait(timeout=60)
        host = None
        try:
            status = setup.wait(timeout=90)
        except subprocess.TimeoutExpired:
            fail("the passive install did not finish (did it ask something?)")
        if status != 0:
            fail(f"passive upgrade to {new_version} exited {status}: {setup.stderr.read()[-400:]}")
        print(f"passive upgrade finished {time.monotonic() - started:.1f} s after it started")
        upgraded, _ = check_installed(wine, new_version, local)
        if upgraded != folder:
            fail(f"the upgrade went to {upgraded}, not the installed copy's {folder}")
        if os.path.exists(os.path.join(folder, PROGRAM + ".new")):
            fail("the upgrade left its staged copy behind")

        # What Add/Remove Programs runs. The uninstaller copies itself to the
        # temporary folder and returns at once: wait for its work.
        uninstaller = wine.uninstall_entry()["QuietUninstallString"].split('"')[1]
        result = wine.run(uninstaller, "/S")
        if result.returncode != 0:
            fail(f"the uninstaller exited {result.returncode}")
        wait_for(lambda: not os.path.exists(folder), 60, "the install folder to go")
        wait_for(lambda: wine.uninstall_entry() is None, 30, "the uninstall entry to go")
        if os.path.exists(shortcut):
            fail("the start-menu entry is still there")
        if wine.uninstall_entries():
            fail("Add/Remove Programs still lists Quillmark")
        if not os.path.isfile(os.path.join(recordings, "mic.f32")):
            fail("the uninstaller removed the user's recordings")
        print("uninstalled: program, folder, start-menu entry and Add/Remove Programs entry gone; "
              "recordings kept")
        print("windows_installer_test: ok")
        return 0
    finally:
        if host is not None:
            host.kill()
            host.wait()
        wineserver = shutil.which("wineserver")
        if wineserver:
            subprocess.run([wineserver, "-k"], env=env, capture_output=True)
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
