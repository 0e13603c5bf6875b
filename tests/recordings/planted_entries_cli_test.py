#!/usr/bin/env python3
"""Links, FIFOs and other users' folders planted among the recordings, through
the real headless host: after list, finish and delete, whatever a link points
at is byte for byte as it was, and every command answers (a watchdog ends a
call that hangs). Then a mixdown killed between renaming its WAV file into
place and removing the spool files: the next finish answers that WAV file and
leaves no spool file. Runs as root (CI does): a folder is given to `nobody`."""
import json
import math
import os
import pwd
import shutil
import struct
import subprocess
import sys
import tempfile

HOST = sys.argv[1]
WATCHDOG = 20  # seconds: only a hang gets near it
FAILURES = []


def call(env, name, args=None):
    """The answer and the event log of one command in a fresh host."""
    request = {"call": name}
    if args is not None:
        request["args"] = args
    try:
        done = subprocess.run([HOST], input=json.dumps(request) + "\n", capture_output=True,
                              text=True, env=env, timeout=WATCHDOG)
    except subprocess.TimeoutExpired:
        sys.exit(f"FAIL {name} {args}: no answer within {WATCHDOG} s (it blocks)")
    return json.loads(done.stdout), done.stderr


def expect(got, want, what):
    if got != want:
        FAILURES.append(f"FAIL {what}\n  want: {str(want)[:300]}\n  got:  {str(got)[:300]}")


def write_floats(path, samples):
    with open(path, "wb") as f:
        f.write(struct.pack(f"<{len(samples)}f", *samples))


def tone(seconds, level=0.2, freq=440):
    return [level * math.sin(2 * math.pi * freq * i / 16000) for i in range(int(16000 * seconds))]


def snapshot(root):
    """Every entry under root: kind, bytes or link target. Links not followed."""
    seen = {}
    for base, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(base, name)
            key = os.path.relpath(path, root)
            if os.path.islink(path):
                seen[key] = "link:" + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    seen[key] = f.read()
            else:
                seen[key] = "folder" if os.path.isdir(path) else "other"
    return seen


UNKNOWN = {"error": "Unknown recording."}
GONE = {"error": "That recording is no longer on this computer."}
ID = "1700000000000"


def plant_cases(outside):
    secret = os.path.join(outside, "secret")

    def spools(folder):
        os.makedirs(folder)
        write_floats(os.path.join(folder, "mic.f32"), tone(2))

    def with_spools(make):
        def plant(folder):
            spools(folder)
            make(folder)
        return plant

    return [
        # what, plant(folder), listed, finish answer (None: a WAV), delete answer
        ("link to a folder with audio",
         lambda f: os.symlink(os.path.join(outside, "long"), f), False, UNKNOWN, UNKNOWN),
        ("link to a folder with under a second",
         lambda f: os.symlink(os.path.join(outside, "short"), f), False, UNKNOWN, UNKNOWN),
        ("meeting.wav a link to a secret",
         with_spools(lambda f: os.symlink(secret, os.path.join(f, "meeting.wav"))), True, None,
         {"ok": None}),
        ("meeting.wav a FIFO",
         with_spools(lambda f: os.mkfifo(os.path.join(f, "meeting.wav"))), True, None, {"ok": None}),
        (".lock a link to a secret",
         with_spools(lambda f: os.symlink(secret, os.path.join(f, ".lock"))), True, None,
         {"ok": None}),
        (".lock a FIFO", with_spools(lambda f: os.mkfifo(os.path.join(f, ".lock"))), True, None,
         {"ok": None}),
        ("system.f32 a link to audio elsewhere",
         with_spools(lambda f: os.symlink(os.path.join(outside, "long", "mic.f32"),
                                          os.path.join(f, "system.f32"))), True, None, {"ok": None}),
        ("system.f32 a FIFO",
         with_spools(lambda f: os.mkfifo(os.path.join(f, "system.f32"))), True, None, {"ok": None}),
    ]


with tempfile.TemporaryDirectory() as scratch:
    data = os.path.join(scratch, "data")
    outside = os.path.join(scratch, "outside")
    os.makedirs(os.path.join(outside, "long"))
    os.makedirs(os.path.join(outside, "short"))
    write_floats(os.path.join(outside, "long", "mic.f32"), tone(3))
    write_floats(os.path.join(outside, "short", "mic.f32"), tone(0.1))
    with open(os.path.join(outside, "secret"), "wb") as f:
        f.write(b"a key that must stay where it is")
    env = dict(os.environ, XDG_DATA_HOME=data, G_MESSAGES_DEBUG="")
    expect(call(env, "list_unfinished_recordings")[0], {"ok": []}, "empty list")
    recordings = next(os.path.join(root, d) for root, dirs, _ in os.walk(data)
                      for d in dirs if d == "recordings")
    app_folder = os.path.dirname(recordings)
    expect(oct(os.stat(app_folder).st_mode & 0o7777), oct(0o700), "data folder private")
    expect(oct(os.stat(recordings).st_mode & 0o7777), oct(0o700), "recordings private")

    for what, plant, listed, finish_answer, delete_answer in plant_cases(outside):
        shutil.rmtree(recordings)
        os.mkdir(recordings, 0o700)
        folder = os.path.join(recordings, ID)
        plant(folder)
        before = snapshot(outside)
        got = call(env, "list_unfinished_recordings")[0]
        expect([e["id"] for e in got.get("ok", [])] == [ID], listed, f"{what}: listed")
        finish = call(env, "finish_recording", {"id": ID})[0]
        if finish_answer is None:
            wav = bytes(finish.get("ok", []))
            expect((wav[:4], len(wav)), (b"RIFF", 44 + 2 * 32000), f"{what}: finish")
            with open(os.path.join(folder, "meeting.wav"), "rb") as f:
                expect(f.read(), wav, f"{what}: the answer is the folder's own WAV file")
        else:
            expect(finish, finish_answer, f"{what}: finish")
        expect(call(env, "delete_recording", {"id": ID})[0], delete_answer, f"{what}: delete")
        expect(snapshot(outside), before, f"{what}: link targets unchanged")

    # A link named "+1": never listed, finished or deleted.
    shutil.rmtree(recordings)
    os.mkdir(recordings, 0o700)
    os.symlink(os.path.join(outside, "short"), os.path.join(recordings, "+1"))
    before = snapshot(outside)
    expect(call(env, "list_unfinished_recordings")[0], {"ok": []}, "+1: list")
    expect(call(env, "finish_recording", {"id": "+1"})[0], UNKNOWN, "+1: finish")
    expect(call(env, "delete_recording", {"id": "+1"})[0], UNKNOWN, "+1: delete")
    expect(snapshot(outside), before, "+1: link target unchanged")
    expect(os.path.islink(os.path.join(recordings, "+1")), True, "+1: the link stays")

    # The recordings folder itself a link, or another user's: not used.
    def given_away():
        os.makedirs(os.path.join(recordings, ID), 0o700)
        write_floats(os.path.join(recordings, ID, "mic.f32"), tone(0.1))
        nobody = pwd.getpwnam("nobody").pw_uid
        os.chown(recordings, nobody, nobody)

    for what, make in [
            ("a link", lambda: os.symlink(os.path.join(outside, "short"), recordings)),
            ("owned by nobody", given_away)]:
        if os.path.islink(recordings):
            os.unlink(recordings)
        else:
            shutil.rmtree(recordings)
        make()
        before = (snapshot(outside), snapshot(data))
        refused = {"error": "The recordings folder is a link or belongs to another user, so it "
                            f"is not used: {recordings}"}
        for name, args in [("list_unfinished_recordings", None), ("finish_recording", {"id": ID}),
                           ("delete_recording", {"id": ID}), ("start_audio_capture", None)]:
            answer, log = call(env, name, args)
            expect(answer, refused, f"recordings {what}: {name}")
            expect("so it is not used" in log, True, f"recordings {what}: {name} logged\n{log}")
        expect((snapshot(outside), snapshot(data)), before, f"recordings {what}: unchanged")
    shutil.rmtree(recordings)

    # A mixdown killed right after renaming its WAV file into place: the
    # second fsync of the mix is the folder's, between the rename and the
    # spool files' removal.
    os.mkdir(recordings, 0o700)
    folder = os.path.join(recordings, ID)
    os.mkdir(folder)
    write_floats(os.path.join(folder, "mic.f32"), tone(2))
    write_floats(os.path.join(folder, "system.f32"), tone(1.5, 0.1, 220))
    request = json.dumps({"call": "finish_recording", "args": {"id": ID}}) + "\n"
    killed = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                             "-e", "inject=fsync:signal=SIGKILL:when=2", HOST],
                            input=request, capture_output=True, text=True, env=env,
                            timeout=WATCHDOG)
    expect(killed.stdout, "", "killed before answering")
    left = sorted(os.listdir(folder))
    expect([n for n in left if n != ".lock"], ["meeting.wav", "mic.f32", "system.f32"],
           "the kill came between the rename and the removal")
    with open(os.path.join(folder, "meeting.wav"), "rb") as f:
        renamed = f.read()
    finish = call(env, "finish_recording", {"id": ID})[0]
    expect(bytes(finish.get("ok", [])), renamed, "the next finish answers the same WAV file")
    expect(sorted(os.listdir(folder)), ["meeting.wav"], "no spool file left")

for failure in FAILURES:
    print(failure)
sys.exit(1 if FAILURES else 0)
