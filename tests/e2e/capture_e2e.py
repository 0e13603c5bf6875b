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


class Skip(Exception):
    """The machine cannot provide what the scenario needs (a mount, a loop device)."""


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
        # The page sees the lost microphone as a failed source.
        for status in statuses:
            check("ok" in status and not status["ok"]["mic"] and status["ok"]["system"] and
                  status["ok"]["micLevel"] == 0.0, f"the page saw {status}")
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
        check(status["recording"] and not status["mic"] and not status["system"],
              f"status {status}")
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


RECORDING_RUNNING = "That recording is still running."
NOT_WRITTEN = "The recording could not be written to disk in time; it is kept to finish later."
FOLDER_NO_ANSWER = ("The disk did not answer in time, so the recording did not start; check the "
                    "disk, then try again.")


def scenario_two_hosts(exe, workdir):
    """Two hosts on one data folder: the second never lists, finishes or
    deletes the first one's live recording, records beside it into a folder
    of its own, and once the first is killed it finishes the first's."""
    write_wav(os.path.join(workdir, "long.wav"), 12.0, [(440, 0.4)], channels=2)
    player = play("speakers", os.path.join(workdir, "long.wav"))
    first = Host(exe, workdir)
    second = Host(exe, workdir)
    try:
        recording = first.ok("start_audio_capture")
        wait_for_sources(first)
        time.sleep(1.5)  # over a second of audio: a listing would offer it
        folder = os.path.join(recordings_dir(workdir), recording)
        check(recording not in [r["id"] for r in second.ok("list_unfinished_recordings")],
              "the second host listed the first one's live recording")
        for name in ("finish_recording", "delete_recording"):
            answer = second.call(name, {"id": recording})
            check(answer.get("error") == RECORDING_RUNNING, f"{name} answered {str(answer)[:100]}")
        check(os.path.getsize(os.path.join(folder, "system.f32")) > 0, "the spool files are gone")

        own = second.ok("start_audio_capture")
        check(own != recording, f"both hosts record into {own}")
        wait_for_sources(second)
        time.sleep(1.2)
        own_wav = wav_samples(second.ok("stop_audio_capture"))
        check(len(own_wav) >= 16000, f"the second host's own recording holds {len(own_wav)} samples")

        elapsed = first.ok("get_audio_capture_status")["elapsedSeconds"]
        first_wav = wav_samples(first.ok("stop_audio_capture"))
        seconds = len(first_wav) / 16000
        print(f"first host: {elapsed:.3f} s recorded, its WAV holds {seconds:.3f} s")
        check(seconds > elapsed - 0.5, f"the first host's WAV holds {seconds} s of {elapsed} s")

        # A recording whose process dies is the other's to finish.
        again = first.ok("start_audio_capture")
        wait_for_sources(first)
        time.sleep(2.0)
        check(again not in [r["id"] for r in second.ok("list_unfinished_recordings")],
              "listed while recording")
        elapsed = first.ok("get_audio_capture_status")["elapsedSeconds"]
        first.kill()
        listed = [r["id"] for r in second.ok("list_unfinished_recordings")]
        check(again in listed, f"after the kill the second host lists {listed}")
        finished = wav_samples(second.ok("finish_recording", {"id": again}))
        print(f"killed after {elapsed:.3f} s; the second host finished {len(finished) / 16000:.3f} s")
        check(len(finished) / 16000 >= elapsed - 1.0, "the killed host's audio did not survive")
        check(second.ok("delete_recording", {"id": again}) is None, "delete after finishing")
    finally:
        first.close()
        second.close()
        player.kill()
        player.wait()


def mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", path],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise Skip(f"cannot mount a tmpfs: {result.stderr.strip()}")


def mount_ext4(path, image, megabytes):
    """A small ext4 file system on a loop device (fsfreeze needs a real one)."""
    os.makedirs(path, exist_ok=True)
    with open(image, "wb") as f:
        f.truncate(megabytes << 20)
    for command in (["mkfs.ext4", "-q", "-F", image], ["mount", "-o", "loop", image, path]):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            raise Skip(f"{command[0]}: {result.stderr.strip()}")


def unmount(path):
    for _ in range(50):
        if subprocess.run(["umount", path], capture_output=True).returncode == 0:
            return
        time.sleep(0.1)


def fill(folder):
    """Fills the file system of `folder` to the last byte; the filler's path."""
    path = os.path.join(folder, "filler")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o600)
    chunk = bytes(65536)
    try:
        while True:
            try:
                os.write(fd, chunk)
            except OSError:
                if len(chunk) == 1:
                    break
                chunk = chunk[: len(chunk) // 2]
    finally:
        os.close(fd)
    return path


def two_bursts(path, first, second, length):
    """48 kHz mono 16-bit silence with two 20 ms bursts of 1 kHz."""
    rate = 48000
    frames = bytearray(struct.pack("<h", 0) * int(rate * length))
    for at in (first, second):
        start = int(rate * at)
        for i in range(int(rate * 0.02)):
            struct.pack_into("<h", frames, 2 * (start + i),
                             int(0.8 * 32767 * math.sin(2 * math.pi * 1000 * i / rate)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def onset(samples, start, threshold=0.5):
    return next((i for i in range(start, len(samples)) if abs(samples[i]) > threshold), None)


def bursts_at(samples, count):
    """Onsets of `count` bursts at least two seconds apart."""
    found = []
    at = 0
    for _ in range(count):
        i = onset(samples, at)
        check(i is not None, f"burst {len(found) + 1} of {count} missing")
        found.append(i)
        at = i + 2 * 16000
    return found


def tones_every_second(samples, tones, skip_s=0.5):
    """The seconds of `samples` in which one of `tones` is missing."""
    missing = []
    for second in range(int(len(samples) / 16000 - skip_s)):
        window = samples[int((second + skip_s) * 16000):][:16000]
        if len(window) < 8000:
            break
        floor = max(tone_power(window, hz) for hz in (700, 1500, 2500)) + 1e-9
        for hz in tones:
            if tone_power(window, hz) < 100 * floor:
                missing.append((second, hz))
    return missing


class Outage:
    """One host recording onto a file system that the test makes refuse
    (fills) or stop answering (freezes), then gives back."""

    def __init__(self, name, exe, workdir, data):
        self.name, self.data = name, data
        self.host = Host(exe, workdir, env={"XDG_DATA_HOME": data})
        self.recording = None
        self.statuses = []  # (seconds since the outage began or None, mic, system)

    def folder(self):
        (identifier,) = [d for d in os.listdir(self.data) if d != "lost+found"]
        return os.path.join(self.data, identifier, "recordings", self.recording)

    def poll(self, since):
        status = self.host.ok("get_audio_capture_status")
        check(status["recording"], f"{self.name}: not recording")
        self.statuses.append((since, status["mic"], status["system"],
                              status["micLevel"], status["systemLevel"]))


def scenario_disk_outages(exe, workdir):
    """Two recordings at once from the same sources: one onto a tmpfs that is
    full for 20 s and then freed, one onto an ext4 that is frozen for 30 s.
    Tones play into both sources the whole time. Nothing of either meeting is
    lost: each WAV holds both tones in every second, a burst played into both
    sources after the outage lies as far from the other track as one played
    before it, and the page's flags read false during the outage and true
    after. Meanwhile a start on the frozen disk answers within its bound and
    leaves nothing behind."""
    mounts = []
    players = []
    outages = []
    frozen = None
    try:
        full_data = os.path.join(workdir, "full")
        mount_tmpfs(full_data, "16m")
        mounts.append(full_data)
        frozen_data = os.path.join(workdir, "frozen")
        mount_ext4(frozen_data, os.path.join(workdir, "disk.img"), 64)
        mounts.append(frozen_data)

        write_wav(os.path.join(workdir, "a440.wav"), 60.0, [(440, 0.15)])
        write_wav(os.path.join(workdir, "a1k.wav"), 60.0, [(1000, 0.15)])
        write_wav(os.path.join(workdir, "burst.wav"), 0.02, [(3000, 0.7)], lead_silence=0.2)
        players = [play("speakers", os.path.join(workdir, "a440.wav")),
                   play("micfeed", os.path.join(workdir, "a1k.wav"))]
        time.sleep(0.5)
        outages = [Outage("full tmpfs", exe, workdir, full_data),
                   Outage("frozen ext4", exe, workdir, frozen_data)]
        for o in outages:
            o.recording = o.host.ok("start_audio_capture")
        for o in outages:
            wait_for_sources(o.host)
        time.sleep(1.0)
        play("both", os.path.join(workdir, "burst.wav")).wait()
        time.sleep(1.5)  # the burst reaches both files before the outage

        filler = fill(full_data)
        subprocess.run(["fsfreeze", "-f", frozen_data], check=True)
        frozen = frozen_data
        began = time.monotonic()

        # A start on the frozen disk: one sentence within its bound, nothing runs.
        late = Host(exe, workdir, env={"XDG_DATA_HOME": frozen_data})
        asked = time.monotonic()
        answer = late.call("start_audio_capture")
        took = time.monotonic() - asked
        print(f"start on the frozen disk answered in {took:.2f} s: {answer}")
        check(answer.get("error") == FOLDER_NO_ANSWER, f"start answered {answer}")
        check(took < 4.5, f"start took {took:.2f} s")
        check(not late.ok("get_audio_capture_status")["recording"], "a capture runs")

        while time.monotonic() - began < 20.0:
            for o in outages:
                o.poll(time.monotonic() - began)
            time.sleep(0.5)
        os.unlink(filler)
        freed = time.monotonic()
        while time.monotonic() - began < 30.0:
            for o in outages:
                o.poll(time.monotonic() - began)
            time.sleep(0.5)
        subprocess.run(["fsfreeze", "-u", frozen_data], check=True)
        frozen = None
        thawed = time.monotonic()
        print(f"tmpfs full for {freed - began:.1f} s, ext4 frozen for {thawed - began:.1f} s")
        for o in outages:
            if o.name == "full tmpfs":
                after_free = [t for (t, mic, system, *_) in o.statuses
                              if t >= freed - began and mic and system]
                check(after_free, f"{o.name}: flags never true after the disk had room again")
                print(f"{o.name}: flags true again {after_free[0] - (freed - began):.2f} s "
                      "after the disk had room (polled every 0.5 s)")
        back = {}
        while len(back) < 2:
            for o in outages:
                status = o.host.ok("get_audio_capture_status")
                if o.name not in back and status["mic"] and status["system"]:
                    back[o.name] = time.monotonic() - (freed if o.name == "full tmpfs" else thawed)
            check(time.monotonic() - thawed < 10, f"flags never came back: {back}")
            time.sleep(0.1)
        print("flags true again after the disk came back: " +
              ", ".join(f"{name} {seconds:.2f} s" for name, seconds in back.items()))
        time.sleep(1.0)
        play("both", os.path.join(workdir, "burst.wav")).wait()
        time.sleep(2.5)  # the writers hand their files data about once a second

        late.close()
        check(not os.listdir(os.path.join(outages[1].folder(), "..")) == [],
              "the recordings folder vanished")
        check(sorted(os.listdir(os.path.join(outages[1].folder(), ".."))) ==
              [outages[1].recording], "the late start left a folder behind")

        for o in outages:
            during = [s for s in o.statuses if 3.0 <= s[0] <= 19.5]
            check(during and all(not s[1] and not s[2] and s[3] == 0.0 and s[4] == 0.0
                                 for s in during),
                  f"{o.name}: flags during the outage {during}")
            first_false = next(s[0] for s in o.statuses if not s[1] and not s[2])
            print(f"{o.name}: flags false from {first_false:.1f} s into the outage")
            tracks = {n: spool(os.path.join(o.folder(), n)) for n in ("mic.f32", "system.f32")}
            onsets = {n: bursts_at(samples, 2) for n, samples in tracks.items()}
            before = (onsets["system.f32"][0] - onsets["mic.f32"][0]) / 16.0
            after = (onsets["system.f32"][1] - onsets["mic.f32"][1]) / 16.0
            print(f"{o.name}: system against mic {before:+.3f} ms before the outage, "
                  f"{after:+.3f} ms after; bursts {onsets['mic.f32']} (mic), "
                  f"{onsets['system.f32']} (system)")
            for line in o.host.stderr_text().splitlines():
                if "gap-filled" in line or "source-summary" in line or "lag" in line:
                    print("   ", line[:300])
            check(abs(after - before) <= 5.0, f"{o.name}: tracks moved apart: {before}, {after}")

        for o in outages:
            elapsed = o.host.ok("get_audio_capture_status")["elapsedSeconds"]
            samples = wav_samples(o.host.ok("stop_audio_capture"))
            seconds = len(samples) / 16000
            print(f"{o.name}: recorded {elapsed:.2f} s, WAV holds {seconds:.2f} s")
            check(abs(seconds - elapsed) < 0.6, f"{o.name}: {seconds} s of {elapsed} s")
            missing = tones_every_second(samples[:-16000], (440, 1000))
            check(not missing, f"{o.name}: tones missing in (second, Hz) {missing[:10]}")
            o.host.close()
            text = o.host.stderr_text()
            check("stream error" not in text, f"{o.name}: a source ended: {text[-2000:]}")
            check(" of audio) dropped while the disk did not keep up" not in text,
                  f"{o.name}: audio was dropped: {text[-2000:]}")
            if o.name == "full tmpfs":
                for label in ("mic", "loopback"):
                    check(f"[audio_capture] {label}: " in text and
                          " refused writes for " in text, f"no recovery line: {text[-2000:]}")
                check("refuses writes: No space left on device" in text,
                      f"the event log says nothing of the refusal: {text[-2000:]}")
            else:
                check("to take a write (the disk did not answer)" in text,
                      f"the event log says nothing of the stall: {text[-2000:]}")
    finally:
        for p in players:
            p.kill()
            p.wait()
        if frozen:
            subprocess.run(["fsfreeze", "-u", frozen])
        for o in outages:
            o.host.close()
        for path in mounts:
            unmount(path)


def scenario_file_size_limit(exe, workdir):
    """The host under a file size limit (prlimit --fsize) below the meeting's
    size: it lives on, the page's flags go false once the spool files reach
    the limit, and the stop answers a WAV of everything up to the limit."""
    limit = 128 * 1024  # two seconds of a spool file
    write_wav(os.path.join(workdir, "long.wav"), 10.0, [(440, 0.3)])
    players = [play(d, os.path.join(workdir, "long.wav")) for d in ("speakers", "micfeed")]
    host = LimitedHost(exe, workdir, limit)
    try:
        host.ok("start_audio_capture")
        wait_for_sources(host)
        until = time.monotonic() + 10
        while True:
            status = host.ok("get_audio_capture_status")
            if not status["mic"] and not status["system"]:
                break
            check(time.monotonic() < until, f"the flags never went false: {status}")
            time.sleep(0.1)
        print(f"flags false at {status['elapsedSeconds']:.2f} s")
        time.sleep(1.0)
        check(host.proc.poll() is None, "the host died")
        samples = wav_samples(host.ok("stop_audio_capture"))
        print(f"WAV holds {len(samples) / 16000:.3f} s ({len(samples)} samples)")
        check(len(samples) == limit // 4, f"WAV of {len(samples)} samples, limit {limit // 4}")
        check(tone_power(samples[8000:], 440) > 100 * tone_power(samples[8000:], 1500),
              "no tone in the WAV")
        host.close()
        check(host.proc.returncode == 0, f"host ended with {host.proc.returncode}")
        check(host.stderr_text().count(" refused the rest (File too large); ") == 2,
              f"limit lines: {host.stderr_text()[-2000:]}")
    finally:
        for p in players:
            p.kill()
            p.wait()
        host.close()


def scenario_stalled_disk(exe, workdir):
    """A stop while the file system does not answer (frozen with fsfreeze):
    it answers within its bound and keeps the recording, which no one may
    touch until the disk comes back; then the writers write what they hold,
    and the recording is listed and finishes at its full length."""
    data = os.path.join(workdir, "data")
    mount_ext4(data, os.path.join(workdir, "disk.img"), 64)
    host = None
    frozen = False
    players = []
    try:
        write_wav(os.path.join(workdir, "long.wav"), 12.0, [(440, 0.4)])
        host = Host(exe, workdir)
        recording = host.ok("start_audio_capture")
        wait_for_sources(host)
        players = [play(d, os.path.join(workdir, "long.wav")) for d in ("speakers", "micfeed")]
        time.sleep(1.5)
        subprocess.run(["fsfreeze", "-f", data], check=True)
        frozen = True
        time.sleep(3.0)
        elapsed = host.ok("get_audio_capture_status")["elapsedSeconds"]
        asked = time.monotonic()
        answer = host.call("stop_audio_capture")
        took = time.monotonic() - asked
        print(f"stop answered in {took:.2f} s: {answer}")
        check(answer.get("error") == NOT_WRITTEN, f"stop answered {str(answer)[:100]}")
        check(took < 4.5, f"stop took {took:.2f} s")
        subprocess.run(["fsfreeze", "-u", data], check=True)
        frozen = False
        until = time.monotonic() + 20
        while True:
            listed = {r["id"]: r["seconds"] for r in host.ok("list_unfinished_recordings")}
            if recording in listed:
                break
            check(time.monotonic() < until, "never listed after the disk came back")
            time.sleep(0.2)
        samples = wav_samples(host.ok("finish_recording", {"id": recording}))
        seconds = len(samples) / 16000
        print(f"recorded {elapsed:.2f} s before stop; finished {seconds:.2f} s")
        check(abs(seconds - elapsed) < 0.6, f"{seconds} s finished of {elapsed} s")
    finally:
        for p in players:
            p.kill()
            p.wait()
        if frozen:
            subprocess.run(["fsfreeze", "-u", data])
        if host:
            host.close()
        unmount(data)


class LimitedHost(Host):
    """A host started under prlimit with a file size limit."""

    def __init__(self, exe, workdir, limit):
        self.stderr_path = os.path.join(workdir, f"stderr-{time.monotonic_ns()}.txt")
        self.stderr = open(self.stderr_path, "w")
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(workdir, "data"))
        self.proc = subprocess.Popen(["prlimit", f"--fsize={limit}", exe],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.stderr, text=True, env=env)


def run_scenario(scenarios, prefix="qm-e2e-"):
    """The main of a scenario script: HEADLESS SCENARIO from the command line,
    `scenarios` the script's globals (its scenario_<name> functions); the
    exit status ctest reads (0 passed, 1 failed, 77 skipped)."""
    exe, scenario = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix=prefix) as workdir:
        try:
            scenarios["scenario_" + scenario](exe, workdir)
        except Skip as skip:
            # As root (as in CI) the machine has everything a scenario needs:
            # a skip there would hide a broken test.
            if os.geteuid() == 0:
                print(f"FAILED {scenario}: running as root, yet {skip}", file=sys.stderr)
                return 1
            print(f"SKIPPED {scenario}: {skip}")
            return 77
        except Failure as failure:
            print(f"FAILED {scenario}: {failure}", file=sys.stderr)
            return 1
    print(f"passed {scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(run_scenario(globals()))
