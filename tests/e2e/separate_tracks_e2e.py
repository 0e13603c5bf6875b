#!/usr/bin/env python3
"""Separate tracks of a recorded meeting: quillmark-headless against the
private PulseAudio server (scripts/lib/audio_server.sh), one sentence spoken
into the microphone and another played to the speakers.

Usage: separate_tracks_e2e.py HEADLESS SCENARIO

  separate   the second sentence plays to the speakers only (a headset): the
             left channel holds the first sentence and not the second, the
             right channel the second and not the first.
  echo       the others' sentences play into the speakers and into the
             microphone at once (speakers in the room): one to let the
             canceller settle, then, after mine, the second; with echo
             removal the left channel still holds the first sentence and not
             the second. Exits 77 at once when the build has no canceller.

Each channel is scored by its level while each sentence plays (robust: the
sentences take turns) and by what pocketsphinx hears in it.
"""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import capture_e2e as e2e  # noqa: E402
from capture_e2e import Failure, Host, check, wait_for_sources  # noqa: E402

MINE = "the quarterly budget looks healthy and the revenue is growing"
THEIRS = "please send the contract to our lawyers before friday morning"
SETTLING = "good morning everyone thank you for joining the weekly call"
NO_CANCELLER = "Echo removal is not available in this build."


def speak(text, path):
    subprocess.run(["flite", "-voice", "slt", "-t", text, "-o", path], check=True)


def play(device, path):
    player = e2e.play(device, path)
    check(player.wait() == 0, f"paplay into {device} failed")


def seconds_of(path):
    return float(subprocess.check_output(["soxi", "-D", path], text=True))


def play_in_room(path):
    """Plays `path` into the speakers and into the microphone at once, as a
    room carries the speakers' sound to the microphone: one stream into each
    sink for the whole file, so the echo's path keeps its delay throughout.
    (The combined sink `both` does not: its rate control moves one side
    against the other by milliseconds within a second, which no room does.)"""
    players = [threading.Thread(target=play, args=(sink, path)) for sink in ("speakers", "micfeed")]
    for player in players:
        player.start()
    return players


def channels_of(data):
    data = bytes(data)
    check(data[:4] == b"RIFF" and struct.unpack_from("<H", data, 22)[0] == 2,
          "not a two-channel WAV file")
    count = (len(data) - 44) // 4
    frames = struct.unpack_from(f"<{2 * count}h", data, 44)
    return list(frames[0::2]), list(frames[1::2])


def level(samples, start, end):
    """RMS in dB of full scale of samples[start:end]."""
    part = samples[max(start, 0):max(end, 0)]
    if not part:
        return -200.0
    power = sum(x * x for x in part) / len(part)
    return 10 * math.log10(power / 32767.0 ** 2 + 1e-20)


def active(samples, rate=16000):
    """The stretch of a track that holds a sentence: from the first to the
    last 20 ms window within 30 dB of the loudest."""
    window = rate // 50
    levels = [level(samples, i, i + window) for i in range(0, len(samples) - window, window)]
    loudest = max(levels)
    loud = [i for i, v in enumerate(levels) if v > loudest - 30]
    return loud[0] * window, (loud[-1] + 1) * window


def heard(samples, workdir, name):
    """What pocketsphinx hears in a track."""
    path = os.path.join(workdir, name + ".wav")
    with open(path, "wb") as f:
        data = struct.pack(f"<{len(samples)}h", *samples)
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 1, 16000, 32000, 2, 16) + b"data" +
                struct.pack("<I", len(data)) + data)
    out = subprocess.run(["pocketsphinx_continuous", "-infile", path, "-logfn", os.devnull],
                         capture_output=True, text=True).stdout
    return set(out.split())


def words_of(sentence):
    return {w for w in sentence.split() if len(w) > 3}


def has_canceller(exe, workdir):
    """Whether the build removes echo: a finish that asks for it on an empty
    recording answers that no audio was captured, or that it cannot."""
    host = Host(exe, workdir)
    try:
        host.call("list_unfinished_recordings")  # makes the recordings folder
        data = os.path.join(workdir, "data")
        (identifier,) = os.listdir(data)
        os.makedirs(os.path.join(data, identifier, "recordings", "1"))
        answer = host.call("finish_recording", {"id": "1", "echoCancellation": True})
    finally:
        host.close()
    return answer.get("error") != NO_CANCELLER


def record(exe, workdir, scenario):
    wav = {}
    for name, text in (("mine", MINE), ("theirs", THEIRS), ("settling", SETTLING)):
        wav[name] = os.path.join(workdir, name + ".wav")
        speak(text, wav[name])
    # The others' side as one file: their settling sentence, a pause as long
    # as mine and a second, then their sentence.
    settling, mine = seconds_of(wav["settling"]), seconds_of(wav["mine"])
    others = os.path.join(workdir, "others.wav")
    pause = os.path.join(workdir, "pause.wav")
    subprocess.run(["sox", wav["settling"], pause, "pad", "0", f"{mine + 1.0:.3f}"], check=True)
    subprocess.run(["sox", pause, wav["theirs"], others], check=True)
    host = Host(exe, workdir)
    try:
        host.call("start_audio_capture")
        wait_for_sources(host)
        marks = {}
        start = time.monotonic()
        if scenario == "echo":
            players = play_in_room(others)
            time.sleep(settling + 0.5)
            marks["mine"] = time.monotonic() - start
            play("micfeed", wav["mine"])
            marks["theirs"] = time.monotonic() - start
            for player in players:
                player.join()
        else:
            marks["mine"] = time.monotonic() - start
            play("micfeed", wav["mine"])
            time.sleep(0.5)
            marks["theirs"] = time.monotonic() - start
            play("speakers", wav["theirs"])
        time.sleep(0.5)
        answer = host.call("stop_audio_capture",
                           {"tracks": "separate", "echoCancellation": scenario == "echo"})
    finally:
        host.close()
    return answer, marks


def main():
    exe, scenario = sys.argv[1], sys.argv[2]
    for tool in ("flite", "paplay", "pocketsphinx_continuous", "sox", "soxi"):
        check(shutil.which(tool), f"{tool} is not installed")
    workdir = tempfile.mkdtemp(prefix="qm-tracks-")
    try:
        if scenario == "echo" and not has_canceller(exe, workdir):
            print("separate_tracks_e2e: this build has no echo canceller")
            return 77
        answer, marks = record(exe, workdir, scenario)
        check("ok" in answer, f"stop answered {str(answer)[:200]}")
        left, right = channels_of(answer["ok"])
        # Where each sentence sits in the recording: the microphone's own
        # sentence is the loudest stretch of the left channel before the
        # others' one, which is the last stretch of the right channel.
        theirs_start, theirs_end = active(right[int((marks["theirs"] - 0.2) * 16000):])
        offset = int((marks["theirs"] - 0.2) * 16000)
        theirs_start, theirs_end = theirs_start + offset, theirs_end + offset
        mine_from = max(int((marks["mine"] - 0.2) * 16000), 0)
        mine_start, mine_end = active(left[mine_from:theirs_start])
        mine_start, mine_end = mine_start + mine_from, mine_end + mine_from
        mine_on_left = level(left, mine_start, mine_end)
        theirs_on_left = level(left, theirs_start, theirs_end)
        theirs_on_right = level(right, theirs_start, theirs_end)
        mine_on_right = level(right, mine_start, mine_end)
        print(f"{scenario}: mine {mine_start / 16000:.2f}-{mine_end / 16000:.2f} s, theirs "
              f"{theirs_start / 16000:.2f}-{theirs_end / 16000:.2f} s; left: mine "
              f"{mine_on_left:.1f} dB, theirs {theirs_on_left:.1f} dB; right: theirs "
              f"{theirs_on_right:.1f} dB, mine {mine_on_right:.1f} dB")
        # Echo removal is held to 25 dB on its own; through a real server
        # and the mix's own gains a margin is left.
        apart = 20 if scenario == "echo" else 25
        check(mine_on_left - theirs_on_left >= apart,
              f"their sentence on the left only {mine_on_left - theirs_on_left:.1f} dB under mine")
        check(theirs_on_right - mine_on_right >= 25,
              f"my sentence on the right only {theirs_on_right - mine_on_right:.1f} dB under theirs")
        # Each sentence's stretch is heard on its own: a recogniser given the
        # whole channel adapts to whatever else it holds (the echo's faint
        # rest, minutes of silence) and hears the sentence worse for it.
        margin = 4800
        left_mine = heard(left[max(mine_start - margin, 0):mine_end + margin], workdir, "left-mine")
        left_theirs = heard(left[theirs_start - margin:theirs_end + margin], workdir, "left-theirs")
        right_words = heard(right[theirs_start - 8000:], workdir, "right")
        print(f"left heard: {sorted(left_mine)} and then {sorted(left_theirs)}; "
              f"right heard: {sorted(right_words)}")
        mine, theirs = words_of(MINE), words_of(THEIRS)
        check(len(left_mine & mine) >= len(mine) // 2, f"left holds too little of {MINE!r}")
        check(len(left_theirs & theirs) <= 1, f"left holds {sorted(left_theirs & theirs)} of theirs")
        check(len(right_words & theirs) >= len(theirs) // 2, f"right holds too little of {THEIRS!r}")
        print(f"separate_tracks_e2e {scenario}: ok")
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
