#!/usr/bin/env python3
"""Recording end to end: quillmark-headless against a real PulseAudio server.

Usage: capture_e2e.py HEADLESS SCENARIO

The server is the private one of scripts/lib/audio_server.sh (PULSE_SERVER):
`speakers` is the default sink (system audio is its monitor), `micfeed` feeds
the default source `mic`, `both` plays into both at once.
"""

import json
import math
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

NO_AUDIO = "No audio was captured \u2014 no microphone or system audio device was available."
MIC_ERROR = "[audio_capture] mic stream error: "


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Host:
    """One quillmark-headless process, spoken to line by line."""

    def __init__(self, exe, workdir, env=None):
        self.stderr_path = os.path.join(workdir, f"stderr-{time.monotonic_ns()}.txt")
        self.stderr = open(self.stderr_path, "w")
        full_env = dict(os.environ, XDG_DATA_HOME=os.path.join(workdir, "data"))
        full_env.update(env or {})
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.stderr, text=True, env=full_env)

    def call(self, name, args=None):
        request = {"call": name}
        if args is not None:
            request["args"] = args
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        check(line, f"no answer to {name}")
        return json.loads(line)

    def ok(self, name, args=None):
        answer = self.call(name, args)
        check("ok" in answer, f"{name} answered {str(answer)[:200]}")
        return answer["ok"]

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        self.stderr.close()

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.stderr.close()

    def stderr_text(self):
        with open(self.stderr_path) as f:
            return f.read()


def write_wav(path, seconds, tones, channels=1, lead_silence=0.0):
    """48 kHz 16-bit; tones = [(hz, amplitude)] summed; silence before."""
    rate = 48000
    frames = bytearray()
    for i in range(int(rate * lead_silence)):
        frames += struct.pack("<h", 0) * channels
    for i in range(int(rate * seconds)):
        v = sum(a * math.sin(2 * math.pi * hz * i / rate) for hz, a in tones)
        frames += struct.pack("<h", int(round(v * 32767))) * channels
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def play(device, path):
    return subprocess.Popen(["paplay", f"--device={device}", path])


def wav_samples(data):
    data = bytes(data)
    check(data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a WAV file")
    check(struct.unpack_from("<I", data, 24)[0] == 16000, "not 16 kHz")
    count = (len(data) - 44) // 2
    return struct.unpack_from(f"<{count}h", data, 44)


def tone_power(samples, hz, rate=16000):
    """Goertzel power of one frequency, normalised by length."""
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / len(samples) ** 2


def spool(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    return struct.unpack(f"<{len(data) // 4}f", data[: len(data) // 4 * 4])


def wait_for_sources(host, want=(True, True), limit=5.0):
    until = time.monotonic() + limit
    while True:
        status = host.ok("get_audio_capture_status")
        if (status["mic"], status["system"]) == want:
            return status
        check(time.monotonic() < until, f"sources never came up: {status}")
        time.sleep(0.02)


def recordings_dir(workdir):
    data = os.path.join(workdir, "data")
    (identifier,) = os.listdir(data)
    return os.path.join(data, identifier, "recordings")


def scenario_two_tones(exe, workdir):
    write_wav(os.path.join(workdir, "a440.wav"), 3.0, [(440, 0.5)], channels=2)
    write_wav(os.path.join(workdir, "a1k.wav"), 3.0, [(1000, 0.3)])
    host = Host(exe, workdir)
    try:
        host.ok("start_audio_capture")
        status = wait_for_sources(host)
        check(status["recording"], "not recording")
        players = [play("speakers", os.path.join(workdir, "a440.wav")),
                   play("micfeed", os.path.join(workdir, "a1k.wav"))]
        mic_peak = system_peak = 0.0
        while any(p.poll() is None for p in players):
            status = host.ok("get_audio_capture_status")
            mic_peak = max(mic_peak, status["micLevel"])
            system_peak = max(system_peak, status["systemLevel"])
            time.sleep(0.1)
        check(abs(mic_peak - 0.3) < 0.03, f"microphone level {mic_peak}, played 0.3")
        check(abs(system_peak - 0.5) < 0.05, f"system level {system_peak}, played 0.5")
        time.sleep(0.3)
        host.ok("get_audio_capture_status")  # takes whatever tail is left
        time.sleep(0.3)
        quiet = host.ok("get_audio_capture_status")
        check(quiet["micLevel"] == 0.0 and quiet["systemLevel"] == 0.0,
              f"levels without new audio: {quiet}")
        elapsed = quiet["elapsedSeconds"]
        samples = wav_samples(host.ok("stop_audio_capture"))
        seconds = len(samples) / 16000
        print(f"recorded {elapsed:.3f} s, WAV holds {seconds:.3f} s")
        check(elapsed - 0.2 < seconds < elapsed + 0.3, f"WAV of {seconds} s after {elapsed} s")
        body = samples[16000:-16000] if len(samples) > 48000 else samples
        floor = max(tone_power(body, hz) for hz in (700, 1500, 2500))
        for hz in (440, 1000):
            power = tone_power(body, hz)
            check(power > 100 * floor, f"{hz} Hz power {power} against {floor} elsewhere")
    finally:
        host.close()


def scenario_alignment(exe, workdir):
    # The two streams start a few server round trips apart, so on a busy
    # machine the second may begin one render block later than the first;
    # the gap rule leaves such small lags alone by design. A fault in the data
    # path would shift every attempt alike, so the burst is recorded up to
    # three times and one attempt within 5 ms shows the path adds no offset.
    write_wav(os.path.join(workdir, "burst.wav"), 0.02, [(1000, 0.8)], lead_silence=0.2)
    offsets = []
    for attempt in range(3):
        host = Host(exe, workdir)
        try:
            recording = host.ok("start_audio_capture")
            wait_for_sources(host)
            time.sleep(0.3)
            play("both", os.path.join(workdir, "burst.wav")).wait()
            time.sleep(2.5)  # the writers hand their files data about once a second
            folder = os.path.join(recordings_dir(workdir), recording)
            onsets = []
            for name in ("mic.f32", "system.f32"):
                samples = spool(os.path.join(folder, name))
                onset = next((i for i, x in enumerate(samples) if abs(x) > 0.2), None)
                check(onset is not None, f"no burst in {name} ({len(samples)} samples)")
                onsets.append(onset)
            offset_ms = (onsets[1] - onsets[0]) / 16.0
            offsets.append(offset_ms)
            print(f"attempt {attempt + 1}: burst at {onsets[0] / 16000:.4f} s (mic), "
                  f"system {offset_ms:+.3f} ms from it")
            host.ok("stop_audio_capture")
        finally:
            host.close()
        if abs(offset_ms) <= 5.0:
            break
    check(min(abs(o) for o in offsets) <= 5.0, f"sources apart in every attempt: {offsets} ms")


def scenario_device_removed(exe, workdir):
    module = subprocess.run(
        ["pactl", "load-module", "module-remap-source", "source_name=doomed",
         "master=micfeed.monitor", "channels=1", "channel_map=mono", "master_channel_map=mono"],
        check=True, capture_output=True, text=True).stdout.strip()
    host = None
    try:
        subprocess.run(["pactl", "set-default-source", "doomed"], check=True)
        write_wav(os.path.join(workdir, "long.wav"), 6.0, [(440, 0.4)])
        host = Host(exe, workdir)
        recording = host.ok("start_audio_capture")
        wait_for_sources(host)
        folder = os.path.join(recordings_dir(workdir), recording)
        players = [play("speakers", os.path.join(workdir, "long.wav")),
                   play("micfeed", os.path.join(workdir, "long.wav"))]
        time.sleep(1.2)
        subprocess.run(["pactl", "unload-module", module], check=True)
        module = None
        time.sleep(1.5)
        statuses = [host.call("get_audio_capture_status")]
        mic_then = os.path.getsize(os.path.join(folder, "mic.f32"))
        system_then = os.path.getsize(os.path.join(folder, "system.f32"))
        time.sleep(1.5)
        statuses.append(host.call("get_audio_capture_status"))
        check(os.path.getsize(os.path.join(folder, "mic.f32")) == mic_then,
              "mic.f32 still grows")
        check(os.path.getsize(os.path.join(folder, "system.f32")) > system_then,
              "system.f32 stopped")
        for status in statuses:
            check("ok" in status and status["ok"]["mic"] and status["ok"]["system"],
                  f"the page saw {status}")
        for p in players:
            p.wait()
        host.ok("stop_audio_capture")
        host.close()
        lines = host.stderr_text().splitlines()
        errors = [line for line in lines if line.startswith("[audio_capture]")]
        check(errors == [MIC_ERROR + "Entity killed"], f"error lines: {errors}")
    finally:
        if host:
            host.close()
        if module:
            subprocess.run(["pactl", "unload-module", module])
        subprocess.run(["pactl", "set-default-source", "mic"], check=True)


def scenario_no_server(exe, workdir):
    host = Host(exe, workdir, env={"PULSE_SERVER": "unix:" + os.path.join(workdir, "nobody")})
    try:
        recording = host.ok("start_audio_capture")
        check(recording.isdigit(), f"id {recording!r}")
        time.sleep(0.3)
        status = host.ok("get_audio_capture_status")
        check(status["recording"] and not status["mic"] and not status["system"],
              f"status {status}")
        answer = host.call("stop_audio_capture")
        check(answer.get("error") == NO_AUDIO, f"stop answered {answer}")
    finally:
        host.close()


def scenario_server_dies(exe, workdir):
    """A server of its own, killed mid-recording: both sources end with the
    server's text, the capture goes on, and a later capture finds no device."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                          "lib", "audio_server.sh")
    server_dir = os.path.join(workdir, "server")
    server = subprocess.Popen(["bash", script, "exec", server_dir])
    host = None
    try:
        subprocess.run(["bash", script, "setup", server_dir], check=True)
        env = {"PULSE_SERVER": "unix:" + os.path.join(server_dir, "native")}
        host = Host(exe, workdir, env=env)
        host.ok("start_audio_capture")
        wait_for_sources(host)
        time.sleep(1.5)
        server.kill()
        server.wait()
        time.sleep(0.5)
        status = host.ok("get_audio_capture_status")
        check(status["recording"] and status["mic"] and status["system"], f"status {status}")
        samples = wav_samples(host.ok("stop_audio_capture"))
        check(len(samples) >= 16000, f"only {len(samples)} samples before the server died")

        host.ok("start_audio_capture")
        time.sleep(0.3)
        status = host.ok("get_audio_capture_status")
        check(not status["mic"] and not status["system"], f"devices without a server: {status}")
        answer = host.call("stop_audio_capture")
        check(answer.get("error") == NO_AUDIO, f"stop answered {answer}")
        host.close()
        errors = sorted(line for line in host.stderr_text().splitlines()
                        if line.startswith("[audio_capture]"))
        check(errors == ["[audio_capture] loopback stream error: Connection terminated",
                         MIC_ERROR + "Connection terminated"], f"error lines: {errors}")
    finally:
        if host:
            host.close()
        if server.poll() is None:
            server.kill()
            server.wait()


def scenario_killed_host(exe, workdir):
    write_wav(os.path.join(workdir, "long.wav"), 5.0, [(440, 0.4)], channels=2)
    host = Host(exe, workdir)
    recording = host.ok("start_audio_capture")
    wait_for_sources(host)
    player = play("speakers", os.path.join(workdir, "long.wav"))
    time.sleep(2.6)
    elapsed = host.ok("get_audio_capture_status")["elapsedSeconds"]
    host.kill()
    player.wait()

    again = Host(exe, workdir)
    try:
        listed = again.ok("list_unfinished_recordings")
        check([r["id"] for r in listed] == [recording], f"listed {listed}")
        samples = wav_samples(again.ok("finish_recording", {"id": recording}))
        seconds = len(samples) / 16000
        print(f"killed after {elapsed:.3f} s; finished WAV holds {seconds:.3f} s")
        check(seconds >= elapsed - 1.0, f"only {seconds} s of {elapsed} s survived")
    finally:
        again.close()


def main():
    exe, scenario = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="qm-e2e-") as workdir:
        try:
            globals()["scenario_" + scenario](exe, workdir)
        except Failure as failure:
            print(f"FAILED {scenario}: {failure}", file=sys.stderr)
            return 1
    print(f"passed {scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
