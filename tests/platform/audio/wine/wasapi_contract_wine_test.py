#!/usr/bin/env python3
"""The AudioDeviceLayer suite against WASAPI, under Wine, against the private
test audio server (PULSE_SERVER must name it: scripts/lib/audio_server.sh).

  wasapi_contract_wine_test.py CONTRACT_TEST_EXE

Plays a 1 kHz half-scale tone into the microphone's feed and into the
speakers for as long as the suite runs (the suite's rig expects both), and
runs the cross-built suite in a fresh prefix. Every Wine command writes to
files and is waited on within a bound: a hang fails the test. Exit status:
the suite's, or 77 (a skip) only when Wine itself cannot start.
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from wine_prefix import WinePrefix  # noqa: E402

SKIP = 77
RATE = 48000
SUITE_BOUND_SECONDS = 120
# The suite takes seconds; a tone that ends first fails its cases, not hangs.
TONE_SECONDS = 60


def write_tone(path, seconds):
    """A 1 kHz half-scale sine: 48 samples a period at 48 kHz, repeated."""
    period = b"".join(struct.pack("<h", int(0.5 * math.sin(2 * math.pi * i / 48) * 32767))
                      for i in range(48))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(period * (RATE // 48 * seconds))


def main():
    exe = os.path.abspath(sys.argv[1])
    if not os.environ.get("PULSE_SERVER"):
        print("FAIL: PULSE_SERVER must name the private test audio server", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="qm-wine-audio-contract-")
    players = []
    try:
        with WinePrefix("qm-wine-audio-contract-prefix-") as wine:
            if not wine.start():
                return SKIP
            tone = os.path.join(work, "tone.wav")
            write_tone(tone, TONE_SECONDS)
            players = [subprocess.Popen(["paplay", f"--device={device}", tone], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                       for device in ("micfeed", "speakers")]
            try:
                result = wine.run(exe, timeout=SUITE_BOUND_SECONDS)
            except subprocess.TimeoutExpired:
                print(f"FAIL: the suite did not end within {SUITE_BOUND_SECONDS} s", file=sys.stderr)
                return 1
            sys.stdout.write(result.stdout.decode(errors="replace"))
            sys.stderr.write(result.stderr.decode(errors="replace")[-4000:])
            return result.returncode
    finally:
        for player in players:
            player.kill()
            player.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
