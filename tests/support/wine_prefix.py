"""A fresh Wine prefix for one test, and what the Windows tests ask of it.

    with WinePrefix("qm-wine-setup-") as wine:
        if not wine.start():
            return SKIP   # Wine itself cannot start here
        wine.run(installer, "/S")

Headless: no display, Wine's window-less driver (an installer's progress
window is created and runs its course), no menu entries or file associations
leaking to this machine, one wineserver and one set of the prefix's services
for the whole test (each Wine command would otherwise start them again,
seconds each). Leaving the block stops the prefix's processes and removes it.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

INSTALLER_NAME = re.compile(r"^Quillmark-(\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?)-windows-x86_64-setup\.exe$")


def installer_version(installer):
    """The version a release installer's file name carries; the test fails on any other name."""
    match = INSTALLER_NAME.match(os.path.basename(installer))
    if not match:
        print(f"FAIL: {installer} does not follow Quillmark-<version>-windows-x86_64-setup.exe",
              file=sys.stderr)
        sys.exit(1)
    return match.group(1)


UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\io.com.quillmark"


class WinePrefix:
    def __init__(self, tag, extra_env=None):
        self.wine = shutil.which("wine") or shutil.which("wine64")
        self.prefix = tempfile.mkdtemp(prefix=tag)
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        env.update(extra_env or {})
        self.env = env

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        wineserver = shutil.which("wineserver")
        if wineserver:
            subprocess.run([wineserver, "-k"], env=self.env, capture_output=True)
        shutil.rmtree(self.prefix, ignore_errors=True)
        return False

    def start(self):
        """Makes the prefix; False (after saying why) when Wine cannot start."""
        if self.wine is None:
            print("SKIP: Wine is not installed", file=sys.stderr)
            return False
        boot = self.run("wineboot", "--init", timeout=300)
        if boot.returncode != 0:
            print(f"SKIP: Wine cannot start here: {boot.stderr.decode(errors='replace')[-400:]}", file=sys.stderr)
            return False
        # wineboot returns before the prefix is made: its services go on
        # writing the registry until they end, and would write over what
        # this test sets. Wait for them all, then keep one server.
        subprocess.run(["wineserver", "-w"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        subprocess.run(["wineserver", "-p"], env=self.env, timeout=60)
        # The services outlive the command that starts them: they must not
        # hold this script's pipes.
        subprocess.run([self.wine, "wineboot"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        self.run("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null", "/f")
        return True

    def run(self, *args, timeout=120, stdin=None, env=None):
        # Output goes to files, not pipes: a Wine command may start the
        # prefix's services on its way, they inherit its output and outlive
        # it, and reading a pipe to its end would then wait for them.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run([self.wine, *args], env=env or self.env, input=stdin,
                                  stdin=None if stdin is not None else subprocess.DEVNULL,
                                  stdout=out, stderr=err, timeout=timeout)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(done.args, done.returncode, out.read(), err.read())

    def popen(self, *args, env=None, **kwargs):
        return subprocess.Popen([self.wine, *args], env=env or self.env, **kwargs)

    def unix_path(self, windows_path):
        return self.run("winepath", "-u", windows_path, timeout=60).stdout.decode().strip()

    @staticmethod
    def windows_path(unix_path):
        """The Z: drive maps the machine's root in every prefix."""
        return "Z:" + os.path.abspath(unix_path).replace("/", "\\")

    def expand(self, variable):
        return self.run("cmd", "/c", "echo", f"%{variable}%").stdout.decode().strip()

    def uninstall_entry(self):
        """The values of Quillmark's Add/Remove Programs entry, or None without one."""
        out = self.run("reg", "query", UNINSTALL_KEY)
        if out.returncode != 0:
            return None
        return dict(re.findall(r"^\s+(\w+)\s+REG_\w+\s+(.*?)\s*$",
                               out.stdout.decode(errors="replace"), re.MULTILINE))

    def uninstall_entries(self):
        out = self.run("uninstaller", "--list").stdout.decode(errors="replace")
        return [line for line in out.splitlines() if line.startswith("io.com.quillmark|")]

    def program_version(self, exe, env=None):
        """What the headless host at `exe` answers to get_app_version, or None."""
        out = self.run(exe, stdin=b'{"call":"get_app_version","seq":1}\n', timeout=60, env=env)
        lines = out.stdout.decode(errors="replace").splitlines()
        if out.returncode != 0 or not lines:
            print(f"the program did not answer: {out.stderr.decode(errors='replace')[-400:]}", file=sys.stderr)
            return None
        return json.loads(lines[0]).get("ok")
