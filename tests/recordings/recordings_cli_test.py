#!/usr/bin/env python3
"""Recordings end to end: quillmark-headless over a scratch XDG_DATA_HOME,
with spool files made by quillmark-dsp through the real spool writer."""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile

HOST, DSP = sys.argv[1], sys.argv[2]


def call(env, name, args=None):
    request = {"call": name}
    if args is not None:
        request["args"] = args
    out = subprocess.run([HOST], input=json.dumps(request) + "\n", capture_output=True,
                         text=True, env=env, check=True).stdout
    return json.loads(out)


def expect(got, want, what):
    if got != want:
        sys.exit(f"FAIL {what}\n  want: {str(want)[:300]}\n  got:  {str(got)[:300]}")


def write_floats(path, samples):
    with open(path, "wb") as f:
        f.write(struct.pack(f"<{len(samples)}f", *samples))


with tempfile.TemporaryDirectory() as data:
    env = dict(os.environ, XDG_DATA_HOME=data)
    expect(call(env, "list_unfinished_recordings"), {"ok": []}, "empty list")
    recordings = next(os.path.join(root, d) for root, dirs, _ in os.walk(data)
                      for d in dirs if d == "recordings")

    # A recording left behind: the microphone as a 48 kHz device would deliver
    # it, through the spool writer; system audio written directly.
    rec = os.path.join(recordings, "1700000000000")
    os.makedirs(rec)
    raw = os.path.join(data, "mic-48k.f32")
    write_floats(raw, [0.3 * math.sin(2 * math.pi * 440 * i / 48000) for i in range(96000)])
    subprocess.run([DSP, "resample", "--rate", "48000", raw, os.path.join(rec, "mic.f32")],
                   check=True, capture_output=True)
    expect(os.path.getsize(os.path.join(rec, "mic.f32")), 4 * 32000, "resampled length")
    write_floats(os.path.join(rec, "system.f32"),
                 [0.1 * math.sin(2 * math.pi * 220 * i / 16000) for i in range(24000)])
    short = os.path.join(recordings, "1700000000001")
    os.makedirs(short)
    write_floats(os.path.join(short, "mic.f32"), [0.0] * 15999)

    expect(call(env, "list_unfinished_recordings"),
           {"ok": [{"id": "1700000000000", "startedAt": 1700000000000, "seconds": 2}]}, "list")
    expect(os.path.exists(short), False, "short recording removed")

    first = call(env, "finish_recording", {"id": "1700000000000"})
    wav = bytes(first["ok"])
    expect(wav[:4] + wav[8:16], b"RIFFWAVEfmt ", "wav header")
    expect(len(wav), 44 + 2 * 32000, "wav length")
    with open(os.path.join(rec, "meeting.wav"), "rb") as f:
        expect(f.read(), wav, "answer is the file")
    expect(sorted(os.listdir(rec)), ["meeting.wav"], "spool files removed")
    expect(call(env, "finish_recording", {"id": "1700000000000"}), first, "second finish")

    expect(call(env, "finish_recording", {"id": "1"}),
           {"error": "That recording is no longer on this computer."}, "finish missing")
    expect(call(env, "delete_recording", {"id": "17e3"}), {"error": "Unknown recording."},
           "delete bad id")
    expect(call(env, "delete_recording", {"id": "1700000000000"}), {"ok": None}, "delete")
    expect(call(env, "list_unfinished_recordings"), {"ok": []}, "list after delete")

    # Output choices: the separate tracks in Opus at the first finish, with
    # the recording's own WAV file beside them; later, another format of
    # that WAV file, but no separate tracks in a format no file holds.
    rec = os.path.join(recordings, "1700000000002")
    os.makedirs(rec)
    write_floats(os.path.join(rec, "mic.f32"),
                 [0.3 * math.sin(2 * math.pi * 440 * i / 16000) for i in range(40000)])
    write_floats(os.path.join(rec, "system.f32"),
                 [0.1 * math.sin(2 * math.pi * 220 * i / 16000) for i in range(48000)])
    tracks = call(env, "finish_recording", {"id": "1700000000002", "tracks": "separate",
                                            "format": "opus"})
    opus = bytes(tracks["ok"])
    expect(opus[:4] + opus[28:36], b"OggSOpusHead", "opus answer")
    with open(os.path.join(rec, "meeting-tracks.opus"), "rb") as f:
        expect(f.read(), opus, "answer is the tracks file")
    expect(sorted(os.listdir(rec)), ["meeting-tracks.opus", "meeting.wav"], "files kept")
    expect(call(env, "list_unfinished_recordings")["ok"],
           [{"id": "1700000000002", "startedAt": 1700000000002, "seconds": 3}], "listed")
    flac = bytes(call(env, "finish_recording", {"id": "1700000000002", "format": "flac"})["ok"])
    expect(flac[:4], b"fLaC", "flac answer")
    decoded = os.path.join(data, "decoded.wav")
    subprocess.run(["flac", "--silent", "--decode", "--force", os.path.join(rec, "meeting.flac"),
                    "-o", decoded], check=True)
    with open(decoded, "rb") as f, open(os.path.join(rec, "meeting.wav"), "rb") as g:
        expect(f.read()[-2 * 48000:], g.read()[44:], "flac holds the WAV file's samples")
    expect(call(env, "finish_recording", {"id": "1700000000002", "tracks": "separate",
                                          "format": "flac"}),
           {"error": "This recording's microphone and system audio are no longer kept apart, so "
                     "it can be given only as its plain mono mix."}, "tracks no longer kept")
    expect(call(env, "finish_recording", {"id": "1700000000002", "format": "mp3"})["bridge"],
           "invalid-argument", "unknown format")

    # Re-mixing a recovered folder by hand.
    manual = os.path.join(data, "recovered")
    os.makedirs(manual)
    write_floats(os.path.join(manual, "system.f32"), [0.2] * 16000)
    done = subprocess.run([DSP, "mixdown", manual], capture_output=True, text=True)
    expect(done.returncode, 0, "dsp mixdown status")
    expect(os.path.getsize(os.path.join(manual, "meeting.wav")), 44 + 32000, "dsp mixdown file")
    # By hand with choices: the file they name, beside the WAV file.
    write_floats(os.path.join(manual, "mic.f32"), [0.1] * 16000)
    write_floats(os.path.join(manual, "system.f32"), [0.2] * 20000)
    os.remove(os.path.join(manual, "meeting.wav"))
    done = subprocess.run([DSP, "mixdown", "--tracks", "separate", "--format", "flac", manual],
                          capture_output=True, text=True)
    expect((done.returncode, done.stdout.split(":")[0]),
           (0, os.path.join(manual, "meeting-tracks.flac")), "dsp mixdown with choices")
    expect(sorted(os.listdir(manual)), ["meeting-tracks.flac", "meeting.wav"], "dsp files")
    wrong = subprocess.run([DSP, "mixdown", "--format", "mp3", manual], capture_output=True)
    expect(wrong.returncode, 2, "dsp mixdown with a wrong choice")
    empty = os.path.join(data, "empty")
    os.makedirs(empty)
    nothing = subprocess.run([DSP, "mixdown", empty], capture_output=True, text=True)
    expect((nothing.returncode, "No audio was captured" in nothing.stderr), (1, True),
           "dsp mixdown without audio")

print("recordings_cli: ok")
