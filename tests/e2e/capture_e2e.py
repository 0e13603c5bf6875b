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


RECORDING_RUNNING = "That recording is still running."
NOT_WRITTEN = "The recording could not be written to disk in time; it is kept to finish later."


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


def spool_bytes(folder, name):
    try:
        return os.path.getsize(os.path.join(folder, name))
    except FileNotFoundError:
        return 0


def scenario_disk_full(exe, workdir):
    """The data folder on a small tmpfs that fills up mid-recording: each
    source ends with its error line naming its file, the capture goes on, the
    host stays up, and once there is room again what was written is finished
    into a correct WAV file."""
    data = os.path.join(workdir, "data")
    mount_tmpfs(data, "4m")
    host = None
    players = []
    try:
        write_wav(os.path.join(workdir, "long.wav"), 25.0, [(440, 0.4)])
        host = Host(exe, workdir)
        recording = host.ok("start_audio_capture")
        wait_for_sources(host)
        folder = os.path.join(recordings_dir(workdir), recording)
        players = [play(d, os.path.join(workdir, "long.wav")) for d in ("speakers", "micfeed")]
        time.sleep(1.5)
        filler = fill(data)
        filled_at = time.monotonic()
        want = sorted([
            f"[audio_capture] loopback stream error: {folder}/system.f32: No space left on device",
            f"[audio_capture] mic stream error: {folder}/mic.f32: No space left on device",
        ])
        while True:
            status = host.ok("get_audio_capture_status")
            check(status["recording"] and status["mic"] and status["system"], f"status {status}")
            errors = sorted(line for line in host.stderr_text().splitlines()
                            if line.startswith("[audio_capture]"))
            if len(errors) >= 2:
                break
            check(time.monotonic() - filled_at < 20, f"no error lines yet: {errors}")
            time.sleep(0.25)
        print(f"both sources ended {time.monotonic() - filled_at:.1f} s after the disk filled")
        check(errors == want, f"error lines: {errors}")
        sizes = [spool_bytes(folder, n) for n in ("mic.f32", "system.f32")]
        time.sleep(1.0)
        check([spool_bytes(folder, n) for n in ("mic.f32", "system.f32")] == sizes,
              "a spool file still grows")
        check(all(size % 4 == 0 for size in sizes), f"torn samples: {sizes}")
        answer = host.call("stop_audio_capture")
        check("error" in answer, f"stop on a full disk answered {str(answer)[:100]}")
        print(f"stop on the full disk answered: {answer['error']}")
        os.unlink(filler)
        listed = {r["id"]: r["seconds"] for r in host.ok("list_unfinished_recordings")}
        check(recording in listed, f"listed {listed}")
        samples = wav_samples(host.ok("finish_recording", {"id": recording}))
        check(len(samples) == max(sizes) // 4, f"WAV of {len(samples)} samples from spools {sizes}")
        print(f"finished {len(samples) / 16000:.2f} s of what was written")
        check(len(samples) / 16000 > 1.0, "almost nothing was written before the disk filled")
        host.close()
        check(host.proc.returncode == 0, f"host ended with {host.proc.returncode}")
    finally:
        for p in players:
            p.kill()
            p.wait()
        if host:
            host.close()
        unmount(data)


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


def onset(samples, start):
    return next((i for i in range(start, len(samples)) if abs(samples[i]) > 0.2), None)


def scenario_write_failures(exe, workdir):
    """Writes refused for over three seconds (a full tmpfs, then room again):
    each source keeps its place on the time base, so a burst played after
    the failure sits as far from one played before it as it did in the
    played file, and the offset between the tracks is what it was before."""
    data = os.path.join(workdir, "data")
    mount_tmpfs(data, "8m")
    host = None
    try:
        bursts = os.path.join(workdir, "bursts.wav")
        two_bursts(bursts, 0.5, 6.5, 7.0)
        host = Host(exe, workdir)
        recording = host.ok("start_audio_capture")
        wait_for_sources(host)
        time.sleep(0.5)
        folder = os.path.join(recordings_dir(workdir), recording)
        player = play("both", bursts)
        time.sleep(1.5)
        filler = fill(data)
        time.sleep(3.3)  # longer than the two seconds a writer keeps
        os.unlink(filler)
        player.wait()
        time.sleep(2.0)  # the writers hand their files data about once a second
        tracks = {name: spool(os.path.join(folder, name)) for name in ("mic.f32", "system.f32")}
        found = {}
        for name, samples in tracks.items():
            first = onset(samples, 0)
            check(first is not None, f"no first burst in {name}")
            second = onset(samples, first + 3 * 16000)
            check(second is not None, f"no second burst in {name}")
            found[name] = (first, second)
            spacing_ms = (second - first) / 16.0
            print(f"{name}: bursts at {first / 16000:.4f} s and {second / 16000:.4f} s, "
                  f"{spacing_ms:.2f} ms apart (played 6000 ms apart)")
            check(abs(spacing_ms - 6000.0) <= 5.0, f"{name} lost its place: {spacing_ms} ms")
        before = (found["system.f32"][0] - found["mic.f32"][0]) / 16.0
        after = (found["system.f32"][1] - found["mic.f32"][1]) / 16.0
        print(f"system against mic: {before:+.3f} ms before the failure, {after:+.3f} ms after")
        check(abs(after - before) <= 5.0, f"tracks moved apart: {before} ms, then {after} ms")
        lines = host.stderr_text().splitlines()
        for label, name in (("mic", "mic.f32"), ("loopback", "system.f32")):
            prefix = f"[audio_capture] {label}: {folder}/{name} refused writes for "
            check(any(line.startswith(prefix) for line in lines), f"no recovery line: {lines}")
        check(not any("stream error" in line for line in lines), f"a source ended: {lines}")
        wav_samples(host.ok("stop_audio_capture"))
    finally:
        if host:
            host.close()
        unmount(data)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def scenario_stalled_disk(exe, workdir):
    """A file system that stops answering (frozen with fsfreeze): memory stays
    bounded while the writers wait, stop answers within its bound and keeps
    the recording, which no one may touch until the disk comes back; then
    what was queued is written, dropped blocks as silence, and the recording
    is listed and finishes at its full length."""
    data = os.path.join(workdir, "data")
    image = os.path.join(workdir, "disk.img")
    os.makedirs(data)
    with open(image, "wb") as f:
        f.truncate(64 << 20)
    for command in (["mkfs.ext4", "-q", "-F", image], ["mount", "-o", "loop", image, data]):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            raise Skip(f"{command[0]}: {result.stderr.strip()}")
    host = None
    frozen = False
    players = []
    try:
        write_wav(os.path.join(workdir, "long.wav"), 30.0, [(440, 0.4)])
        host = Host(exe, workdir)
        recording = host.ok("start_audio_capture")
        wait_for_sources(host)
        players = [play(d, os.path.join(workdir, "long.wav")) for d in ("speakers", "micfeed")]
        time.sleep(1.5)
        subprocess.run(["fsfreeze", "-f", data], check=True)
        frozen = True
        time.sleep(5.0)  # past the queue's four seconds
        grown_from = rss_kib(host.proc.pid)
        time.sleep(7.0)
        grown_to = rss_kib(host.proc.pid)
        print(f"resident memory while the disk hangs: {grown_from} KiB, 7 s later {grown_to} KiB "
              f"(two unbounded 48 kHz queues would add about 2,700 KiB)")
        check(grown_to - grown_from < 1024, f"memory grows: {grown_from} -> {grown_to} KiB")
        elapsed = host.ok("get_audio_capture_status")["elapsedSeconds"]
        asked = time.monotonic()
        answer = host.call("stop_audio_capture")
        took = time.monotonic() - asked
        print(f"stop answered in {took:.2f} s: {answer}")
        check(answer.get("error") == NOT_WRITTEN, f"stop answered {str(answer)[:100]}")
        check(took < 4.5, f"stop took {took:.2f} s")
        check(recording not in [r["id"] for r in host.ok("list_unfinished_recordings")],
              "listed while its writers still hold it")
        subprocess.run(["fsfreeze", "-u", data], check=True)
        frozen = False
        until = time.monotonic() + 20
        while True:
            listed = {r["id"]: r["seconds"] for r in host.ok("list_unfinished_recordings")}
            if recording in listed:
                break
            check(time.monotonic() < until, "never listed after the disk came back")
            time.sleep(0.2)
        lines = host.stderr_text().splitlines()
        for label, name in (("mic", "mic.f32"), ("loopback", "system.f32")):
            check(any(line.startswith(f"[audio_capture] {label}: ") and
                      line.endswith(f" blocks dropped while the disk did not keep up; "
                                    f"they are silence in {name}") for line in lines),
                  f"no drop count for {label}: {lines}")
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


def main():
    exe, scenario = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="qm-e2e-") as workdir:
        try:
            globals()["scenario_" + scenario](exe, workdir)
        except Skip as skip:
            print(f"SKIPPED {scenario}: {skip}")
            return 77
        except Failure as failure:
            print(f"FAILED {scenario}: {failure}", file=sys.stderr)
            return 1
    print(f"passed {scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
