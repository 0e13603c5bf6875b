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
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wine_prefix import WinePrefix, installer_version  # noqa: E402

SKIP = 77
PROGRAM = "quillmark-headless.exe"


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def check_version_resource(installer, version):
    # The installer's own version resource carries the release's version.
    data = open(installer, "rb").read()
    key = "ProductVersion".encode("utf-16-le") + b"\0\0"
    value = version.encode("utf-16-le") + b"\0\0"
    if not re.search(re.escape(key) + b"(\0\0)?" + re.escape(value), data):
        fail(f"{os.path.basename(installer)} has no ProductVersion {version} in its version resource")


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
    old_version, new_version = installer_version(older), installer_version(newer)
    if old_version == new_version:
        fail("the two installers must carry different versions")
    for installer, version in ((older, old_version), (newer, new_version)):
        check_version_resource(installer, version)

    with WinePrefix("qm-wine-setup-") as wine:
        if not wine.start():
            return SKIP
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
        host = wine.popen(os.path.join(folder, PROGRAM), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
        try:
            time.sleep(2)
            started = time.monotonic()
            setup = wine.popen(newer, "/P", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            time.sleep(3)
            if setup.poll() is not None:
                fail(f"the passive install ended ({setup.returncode}) while the old program still ran: "
                     f"{setup.stderr.read()[-600:]}")
            host.stdin.close()
            host.wait(timeout=60)
        finally:
            if host.poll() is None:
                host.kill()
                host.wait()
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


if __name__ == "__main__":
    sys.exit(main())
