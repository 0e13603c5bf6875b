#!/usr/bin/env python3
"""Long recordings end to end through quillmark-headless, against the mix
that `quillmark-dsp mixdown` makes of the same spool files.

    long_recording_e2e.py HEADLESS DSP CHECKER SCENARIO
SCENARIO:
  hour         finish a one-hour recording
  three_hours  finish a three-hour recording
  crash        kill the host (SIGKILL) in the middle of a one-hour mix, then
               finish again: the same WAV, nothing lost

The spool files are one minute of generated sound (sox) repeated, so an hour
takes seconds to make. CHECKER compares the host's answer line with a file.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

HOST, DSP, CHECKER, SCENARIO = sys.argv[1:5]
RECORDING = "1700000000000"


def fail(message):
    sys.exit(f"FAIL {SCENARIO}: {message}")


def make_spool_files(folder, minutes):
    os.makedirs(folder)
    scratch = os.path.dirname(folder)
    sources = {"mic.f32": ["pinknoise", "vol", "0.3"],
               "system.f32": ["sine", "300-3000", "vol", "0.4"]}
    for name, synth in sources.items():
        minute = os.path.join(scratch, "minute-" + name)
        subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-t", "f32", minute, "synth", "60"] + synth,
                       check=True)
        with open(minute, "rb") as f:
            block = f.read()
        with open(os.path.join(folder, name), "wb") as out:
            for _ in range(minutes):
                out.write(block)


def reference_mix(folder, scratch):
    """quillmark-dsp's mix of the same spool files (hard links: the mix
    removes its own links only)."""
    ref = os.path.join(scratch, "reference")
    os.makedirs(ref)
    for name in ("mic.f32", "system.f32"):
        os.link(os.path.join(folder, name), os.path.join(ref, name))
    subprocess.run([DSP, "mixdown", ref], check=True, capture_output=True)
    return os.path.join(ref, "meeting.wav")


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 22), fb.read(1 << 22)
            if x != y:
                return False
            if not x:
                return True


def request(name, args=None):
    line = {"call": name}
    if args is not None:
        line["args"] = args
    return (json.dumps(line) + "\n").encode()


def finish_and_check(env, folder, expected_wav, scratch):
    answer = os.path.join(scratch, "answer.json")
    with open(answer, "wb") as out:
        subprocess.run([HOST], input=request("finish_recording", {"id": RECORDING}), stdout=out,
                       env=env, check=True)
    checked = subprocess.run([CHECKER, answer, expected_wav], capture_output=True, text=True)
    if checked.returncode != 0:
        fail(f"the answer is not the reference mix: {checked.stderr.strip()}")
    os.remove(answer)
    if not same_file(os.path.join(folder, "meeting.wav"), expected_wav):
        fail("meeting.wav differs from the reference mix")
    if sorted(os.listdir(folder)) != ["meeting.wav"]:
        fail(f"left behind: {sorted(os.listdir(folder))}")


def listed(env):
    out = subprocess.run([HOST], input=request("list_unfinished_recordings"), capture_output=True,
                         env=env, check=True).stdout
    return json.loads(out)


def main():
    minutes = {"hour": 60, "three_hours": 180, "crash": 60}[SCENARIO]
    with tempfile.TemporaryDirectory(prefix="qm-long-") as scratch:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(scratch, "data"))
        recordings = os.path.join(scratch, "data", "io.com.quillmark", "recordings")
        folder = os.path.join(recordings, RECORDING)
        make_spool_files(folder, minutes)
        spool_size = os.path.getsize(os.path.join(folder, "mic.f32"))
        expected = reference_mix(folder, scratch)
        if os.path.getsize(expected) != 44 + 2 * 16000 * 60 * minutes:
            fail("the reference mix has the wrong length")

        if SCENARIO == "crash":
            host = subprocess.Popen([HOST], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env)
            host.stdin.write(request("finish_recording", {"id": RECORDING}))
            host.stdin.flush()
            partial = os.path.join(folder, "meeting.wav.partial")
            deadline = time.monotonic() + 60
            while not (os.path.exists(partial) and os.path.getsize(partial) > (1 << 20)):
                if host.poll() is not None or time.monotonic() > deadline:
                    fail("the mix ended before it could be interrupted")
                time.sleep(0.001)
            host.send_signal(signal.SIGKILL)
            host.wait()
            # The finish's lock file stays behind; nobody holds it any more.
            left = sorted(n for n in os.listdir(folder) if n != ".lock")
            if left != ["meeting.wav.partial", "mic.f32", "system.f32"]:
                fail(f"after the kill the folder holds {left}")
            if any(os.path.getsize(os.path.join(folder, n)) != spool_size for n in ("mic.f32", "system.f32")):
                fail("a spool file changed")
            offered = listed(env)
            if offered != {"ok": [{"id": RECORDING, "startedAt": int(RECORDING), "seconds": 60 * minutes}]}:
                fail(f"after the kill the list says {offered}")

        started = time.monotonic()
        finish_and_check(env, folder, expected, scratch)
        print(f"long_recording_e2e {SCENARIO}: {minutes} min finished and checked "
              f"in {time.monotonic() - started:.1f} s")


main()
