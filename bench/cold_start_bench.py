#!/usr/bin/env python3
"""Cold start of the window app: from exec to the hosted page's first load
event, against the local demo server, with a fresh profile every run.

The floor, measured in the same run, is a bare WebKitGTK window on the same
page (bench/cold_start_floor): what any WebKitGTK program pays before the
page can load. Runs alternate between the two so both see the same machine.

  cold_start_bench.py APP FLOOR [--runs N] [--state DIR]

APP is a development build (scripts/run builds build-dev/bin/quillmark),
which trusts the demo server's certificate for app.localhost:8443. Needs a
display (DISPLAY, e.g. Xvfb). The goal is a median of at most 1.5 s.
"""
import argparse
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
HOST, PORT = "app.localhost", 8443
GOAL_SECONDS = 1.5


def wait_for_mark(marks: pathlib.Path, seen: int, deadline: float) -> float | None:
    while time.monotonic() < deadline:
        lines = marks.read_text().split() if marks.exists() else []
        if len(lines) > seen:
            return float(lines[seen])
        time.sleep(0.005)
    return None


def one_start(command, env, marks, seen):
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        loaded = wait_for_mark(marks, seen, started + 30)
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if loaded is None:
        raise SystemExit(f"cold_start_bench: {command[0]} never loaded the page")
    return loaded - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("floor")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--state", type=pathlib.Path, default=ROOT / "build-dev" / "demo-server")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        raise SystemExit("cold_start_bench: needs a display (DISPLAY)")

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="qm-coldstart."))
    marks = scratch / "marks"
    server = subprocess.Popen(
        [sys.executable, str(ROOT / "web" / "demo" / "serve.py"), "--host", HOST, "--port", str(PORT),
         "--state", str(args.state), "--mark-load", str(marks)],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        ready = server.stdout.readline()
        if not ready.startswith("ready"):
            raise SystemExit("cold_start_bench: the demo server did not start")
        certificate = ready.rsplit("cert=", 1)[1].strip()
        url = f"https://{HOST}:{PORT}/"
        times = {"app": [], "floor": []}
        seen = 0
        for run in range(args.runs):
            for kind in ("app", "floor"):
                profile = scratch / f"{kind}-{run}"
                env = dict(os.environ, HOME=str(profile / "home"), XDG_DATA_HOME=str(profile / "data"),
                           XDG_CACHE_HOME=str(profile / "cache"), XDG_CONFIG_HOME=str(profile / "config"))
                command = ([args.app] if kind == "app"
                           else [args.floor, url, certificate, HOST, str(profile / "webview")])
                times[kind].append(one_start(command, env, marks, seen))
                seen += 1
        app = statistics.median(times["app"])
        floor = statistics.median(times["floor"])
        print("cold start, exec to the hosted page's load event, fresh profile, "
              f"median of {args.runs}:")
        print(f"  quillmark        {app:6.3f} s   ({', '.join(f'{t:.3f}' for t in times['app'])})")
        print(f"  bare WebKitGTK   {floor:6.3f} s   ({', '.join(f'{t:.3f}' for t in times['floor'])})")
        print(f"  ratio to the floor: {app / floor:.2f}x; goal <= {GOAL_SECONDS} s: "
              f"{'met' if app <= GOAL_SECONDS else 'missed'}")
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
