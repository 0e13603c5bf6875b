#!/usr/bin/env python3
"""Late audio against audio that never came, end to end on a real server.

Usage: late_delivery_e2e.py HEADLESS SCENARIO

One burst through the combined sink `both` before the event and one after it
are the yardstick: each lands in both tracks at once, so the offset between
the tracks after the event is compared with the offset before it in the same
recording, and the spacing of the two bursts in each track with the spacing
they were played at.

- stopped_half_second, stopped_two_seconds: the recording process is stopped
  (SIGSTOP) mid-meeting while the server keeps its audio. Nothing was lost,
  so nothing is added: the bursts keep their spacing and the WAV is as long
  as the meeting.
- suspended_source: the microphone source is suspended for two seconds. That
  audio never came: the microphone track holds silence of the gap's length,
  so its bursts keep their spacing and the tracks stay aligned. The test
  server's microphone is a null sink's monitor remapped, which on resuming
  hands over some audio its sink rendered before the resume: the microphone
  track then holds 5 to 25 ms more silence than audio went missing (measured
  over ten runs); a microphone starts afresh. So this case is held to 40 ms
  rather than 5.
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from capture_e2e import (Host, check, run_scenario, onset, play, recordings_dir,  # noqa: E402
                         spool, two_bursts, wait_for_sources, wav_samples)

FIRST, SECOND, LENGTH = 0.5, 5.0, 5.5  # the bursts in the played file, seconds
EVENT_AT = 1.5  # seconds into the played file


def record_around(exe, workdir, event, tolerance_ms=5.0):
    """Plays the bursts into both sources, runs event(host) at EVENT_AT, and
    checks the bursts' spacing in each track, the tracks' alignment after
    against before, and the WAV's length against the meeting's."""
    bursts = os.path.join(workdir, "bursts.wav")
    two_bursts(bursts, FIRST, SECOND, LENGTH)
    host = Host(exe, workdir)
    player = None
    try:
        recording = host.ok("start_audio_capture")
        wait_for_sources(host)
        time.sleep(0.5)
        folder = os.path.join(recordings_dir(workdir), recording)
        player = play("both", bursts)
        time.sleep(EVENT_AT)
        event(host)
        player.wait()
        time.sleep(2.0)  # the writers hand their files data about once a second
        found = {}
        for name in ("mic.f32", "system.f32"):
            samples = spool(os.path.join(folder, name))
            first = onset(samples, 0, 0.2)
            check(first is not None, f"no first burst in {name} ({len(samples)} samples)")
            second = onset(samples, first + 16000, 0.2)
            check(second is not None, f"no second burst in {name} ({len(samples)} samples)")
            found[name] = (first, second)
            spacing_ms = (second - first) / 16.0
            played_ms = (SECOND - FIRST) * 1000
            print(f"{name}: bursts at {first / 16000:.4f} s and {second / 16000:.4f} s, "
                  f"{spacing_ms:.2f} ms apart (played {played_ms:.0f} ms apart)")
            check(abs(spacing_ms - played_ms) <= tolerance_ms,
                  f"{name}: bursts {spacing_ms} ms apart, played {played_ms} ms apart")
        before = (found["system.f32"][0] - found["mic.f32"][0]) / 16.0
        after = (found["system.f32"][1] - found["mic.f32"][1]) / 16.0
        print(f"system against mic: {before:+.3f} ms before, {after:+.3f} ms after")
        check(abs(after - before) <= tolerance_ms, f"tracks moved apart: {before} ms, then {after} ms")
        elapsed = host.ok("get_audio_capture_status")["elapsedSeconds"]
        seconds = len(wav_samples(host.ok("stop_audio_capture"))) / 16000
        print(f"meeting {elapsed:.3f} s, WAV {seconds:.3f} s")
        check(elapsed - 0.2 < seconds < elapsed + 0.3, f"WAV of {seconds} s after {elapsed} s")
        lines = host.stderr_text().splitlines()
        check(not any("stream error" in line for line in lines), f"a source ended: {lines}")
    finally:
        if player and player.poll() is None:
            player.kill()
            player.wait()
        host.close()


def stopped(seconds):
    def event(host):
        host.proc.send_signal(signal.SIGSTOP)
        try:
            time.sleep(seconds)
        finally:
            host.proc.send_signal(signal.SIGCONT)
    return event


def scenario_stopped_half_second(exe, workdir):
    record_around(exe, workdir, stopped(0.5))


def scenario_stopped_two_seconds(exe, workdir):
    record_around(exe, workdir, stopped(2.0))


def scenario_suspended_source(exe, workdir):
    def event(host):
        subprocess.run(["pactl", "suspend-source", "mic", "1"], check=True)
        try:
            time.sleep(2.0)
        finally:
            subprocess.run(["pactl", "suspend-source", "mic", "0"], check=True)
    record_around(exe, workdir, event, tolerance_ms=40.0)


if __name__ == "__main__":
    sys.exit(run_scenario(globals(), prefix="qm-e2e-"))
