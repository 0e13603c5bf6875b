#!/usr/bin/env python3
"""A meeting whose devices change, end to end on a real server of its own.

Usage: follow_devices_e2e.py HEADLESS SCENARIO
  follow_pulseaudio, follow_pipewire: the capture follows the default devices
  pinned_pulseaudio: the same meeting without the option

The meeting: tones into both sources (440 Hz into the speakers, 1 kHz into
the microphone). Then new devices come, at other rates (speakers2 44.1 kHz
stereo with 660 Hz, a microphone mic2 at 32 kHz with 1.7 kHz): the new sink
becomes the default (the old stays until later), while the old microphone
is unloaded and the new one made the default. Then the old speakers go, the
server is killed and started again with its first devices, and their tones
play again. A burst through a combined sink into both sources in each part
is the yardstick of alignment: the tracks' offset in each later part is
compared with the first part's.

Followed, each part's tones are in each track and in the WAV, the tracks stay
aligned within 10 ms, the flags read false while the server is away and true
after, each change is a line of the event log, no stream-error line is
written, and the WAV is as long as the meeting. Pinned, the first devices are
all there is: one stream-error line per source, no later tone in the WAV.
The gaps each change leaves are printed.
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from capture_e2e import (Failure, Host, check, run_scenario, recordings_dir, spool,  # noqa: E402
                         tone_power, wav_samples, write_wav)

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ALIGNMENT_MS = 10.0


def pactl(*args):
    return subprocess.run(["pactl", *args], check=True, capture_output=True,
                          text=True).stdout.strip()


def play(device, path):
    # Low latency: PipeWire runs its whole graph at the largest period its
    # streams allow, and paplay's default two seconds there put tens of
    # milliseconds between the combined sink's two sides.
    return subprocess.Popen(["paplay", "--latency-msec=10", f"--device={device}", path],
                            stderr=subprocess.DEVNULL)


class PulseAudioServer:
    """scripts/lib/audio_server.sh in a folder of its own; killed by pid."""

    name = "PulseAudio"
    script = os.path.join(ROOT, "scripts", "lib", "audio_server.sh")

    def __init__(self, workdir):
        self.dir = os.path.join(workdir, "server")
        self.socket = os.path.join(self.dir, "native")
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["bash", self.script, "exec", self.dir])
        subprocess.run(["bash", self.script, "setup", self.dir], check=True)

    def crash(self):
        self.proc.kill()  # the script became the server (exec)
        self.proc.wait()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()

    def new_sink(self, name, rate, channels):
        pactl("load-module", "module-null-sink", f"sink_name={name}", f"rate={rate}",
              f"channels={channels}")
        # As the fixture does for its own sinks: a pinned keep-alive stream,
        # or the null sink renders seconds ahead and a new stream on its
        # monitor waits for data.
        pactl("load-module", "module-loopback", f"source={name}.monitor", "sink=keepalive",
              "source_dont_move=true", "sink_dont_move=true", "latency_msec=10")
        pactl("suspend-sink", name, "1")
        pactl("suspend-sink", name, "0")


class PipeWireServer:
    """scripts/lib/pipewire_server.sh: PipeWire, WirePlumber and
    pipewire-pulse; a crash of the PipeWire daemon takes the stack down."""

    name = "PipeWire"
    script = os.path.join(ROOT, "scripts", "lib", "pipewire_server.sh")

    def __init__(self, workdir):
        self.dir = os.path.join(workdir, "server")
        self.socket = os.path.join(self.dir, "runtime", "pulse", "native")
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["bash", self.script, "exec", self.dir])
        subprocess.run(["bash", self.script, "setup", self.dir], check=True)

    def crash(self):
        with open(os.path.join(self.dir, "pipewire.pid")) as f:
            os.kill(int(f.read()), 9)
        self.proc.wait(timeout=10)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)

    def new_sink(self, name, rate, channels):
        pactl("load-module", "module-null-sink", f"sink_name={name}", f"rate={rate}",
              f"channels={channels}")


def module_of(name):
    """The index of the module that made the device `name`."""
    for line in pactl("list", "short", "modules").splitlines():
        fields = line.split("\t")
        if len(fields) > 2 and re.search(rf"(sink|source)_name={name}( |$)", fields[2]):
            return fields[0]
    raise Failure(f"no module made {name}")


def undo_dc(samples):
    """What went into the spool writer's DC blocker: silence comes out as exact zeros."""
    out, before, last = [], 0.0, 0.0
    for y in samples:
        before += y - 0.995 * last
        last = y
        out.append(before)
    return out


def burst_onsets(x, windows):
    """Where the 3 kHz burst begins in each (start, end) window of seconds: the
    first sample whose second difference passes half scale, which the tones
    (1.7 kHz and below, whatever volume the server gives them) never reach."""
    found = []
    for start, end in windows:
        i = next((i for i in range(max(int(start * 16000), 2), min(int(end * 16000), len(x)))
                  if abs(x[i] - 2 * x[i - 1] + x[i - 2]) > 0.5), None)
        check(i is not None, f"no burst between {start:.2f} s and {end:.2f} s")
        found.append(i)
    return found


def longest_silence(x, start, end):
    """The longest run of exact silence between two times, in seconds."""
    longest = run = 0
    for v in x[int(start * 16000):int(end * 16000)]:
        run = run + 1 if abs(v) < 1e-4 else 0
        longest = max(longest, run)
    return longest / 16000


def has_tones(samples, start, end, tones, others):
    window = samples[int(start * 16000):int(end * 16000)]
    check(len(window) >= 4000, f"only {len(window)} samples between {start:.2f} and {end:.2f} s")
    floor = max(tone_power(window, hz) for hz in others) + 1e-12
    return {hz: tone_power(window, hz) > 100 * floor for hz in tones}


class Meeting:
    """The status polled all through, with the time of each poll since the start."""

    def __init__(self, host):
        self.host, self.began, self.statuses = host, None, []

    def now(self):
        return time.monotonic() - self.began

    def observe(self, seconds, until=None):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            status = self.host.ok("get_audio_capture_status")
            self.statuses.append((self.now(), status["mic"], status["system"]))
            if until and until(status):
                return True
            time.sleep(0.05)
        return False


def meeting(exe, workdir, server, follow):
    tones = {}
    for name, hz, channels in (("a440", 440, 2), ("a1k", 1000, 1), ("a660", 660, 2),
                               ("a1700", 1700, 1)):
        tones[name] = os.path.join(workdir, name + ".wav")
        write_wav(tones[name], 14.0, [(hz, 0.3)], channels=channels)
    burst = os.path.join(workdir, "burst.wav")
    write_wav(burst, 0.02, [(3000, 0.8)], lead_silence=0.2)
    players, host = [], None
    os.environ["PULSE_SERVER"] = "unix:" + server.socket
    try:
        server.start()
        players += [play("speakers", tones["a440"]), play("micfeed", tones["a1k"])]
        host = Host(exe, workdir)
        recording = host.ok("start_audio_capture", {"followDefaultDevices": True} if follow else None)
        m = Meeting(host)
        m.began = time.monotonic()
        check(m.observe(5, lambda s: s["mic"] and s["system"]), "the sources never came up")
        m.observe(1.0)
        burst_at = [m.now()]
        play("both", burst).wait()
        m.observe(0.8)

        # New devices at other rates; the speakers' default moves, the
        # microphone is unloaded and the new one made the default.
        server.new_sink("speakers2", 44100, 2)
        server.new_sink("micfeed2", 32000, 1)
        pactl("load-module", "module-remap-source", "source_name=mic2", "master=micfeed2.monitor",
              "channels=1", "channel_map=mono", "master_channel_map=mono")
        pactl("load-module", "module-combine-sink", "sink_name=both2", "slaves=speakers2,micfeed2")
        players += [play("speakers2", tones["a660"]), play("micfeed2", tones["a1700"])]
        m.observe(0.3)
        changed_at = m.now()
        pactl("set-default-sink", "speakers2")
        pactl("unload-module", module_of("mic"))
        pactl("set-default-source", "mic2")
        m.observe(1.2)
        burst_at.append(m.now())
        play("both2", burst).wait()
        m.observe(0.5)
        pactl("unload-module", module_of("both"))
        pactl("unload-module", module_of("speakers"))
        m.observe(0.5)

        # The server dies and comes back with its first devices.
        killed_at = m.now()
        server.crash()
        for p in players:
            p.wait()
        players = []
        m.observe(0.8)
        server.start()
        back_at = m.now()
        players += [play("speakers", tones["a440"]), play("micfeed", tones["a1k"])]
        live = m.observe(5 if follow else 1, lambda s: s["mic"] and s["system"])
        live_at = m.now()
        m.observe(1.0)
        burst_at.append(m.now())
        play("both", burst).wait()
        m.observe(1.0)

        time.sleep(1.2)  # the writers hand their files data about once a second
        folder = os.path.join(recordings_dir(workdir), recording)
        tracks = {n: undo_dc(spool(os.path.join(folder, n))) for n in ("mic.f32", "system.f32")}
        elapsed = host.ok("get_audio_capture_status")["elapsedSeconds"]
        answer = host.call("stop_audio_capture")
        host.close()
        log = host.stderr_text()
        errors = sorted(line for line in log.splitlines() if line.startswith("[audio_capture]"))
        changes = [re.sub(r"^.*recording \d+: ", "", line) for line in log.splitlines()
                   if "went away" in line or " moved from " in line or " without a device" in line]
        print(f"{server.name}, {'following' if follow else 'pinned'}: recorded {elapsed:.2f} s; "
              f"changed at {changed_at:.2f} s, server killed at {killed_at:.2f} s, back at "
              f"{back_at:.2f} s, both flags true again at {live_at:.2f} s")
        for line in changes:
            print("   ", line)
        for line in errors:
            print("   ", line)

        if not follow:
            check(errors == ["[audio_capture] loopback stream error: Entity killed",
                             "[audio_capture] mic stream error: Entity killed"],
                  f"error lines: {errors}")
            check(not changes, f"a pinned capture followed: {changes}")
            samples = wav_samples(answer["ok"])
            seconds = len(samples) / 16000
            check(seconds < killed_at, f"the WAV holds {seconds:.2f} s: more than the first devices")
            for name in ("mic.f32", "system.f32"):
                check(len(tracks[name]) / 16000 < killed_at, f"{name} grew after its device went")
            later = has_tones(samples, changed_at + 0.5, seconds, (660, 1700), (1500, 2500))
            check(not any(later.values()), f"new devices' tones in the WAV: {later}")
            away = [s for s in m.statuses if s[0] > killed_at + 0.3]
            check(away and all(not mic and not system for _, mic, system in away),
                  "the flags read true after the devices were gone")
            return

        check(not errors, f"stream-error lines while following: {errors}")
        check(live, f"the flags never came back after the server: {m.statuses[-5:]}")
        check(len(changes) >= 4, f"event log lines: {changes}")
        samples = wav_samples(answer["ok"])
        seconds = len(samples) / 16000
        print(f"    WAV holds {seconds:.2f} s of a {elapsed:.2f} s meeting")
        check(abs(seconds - elapsed) < 0.3, f"WAV of {seconds:.2f} s for {elapsed:.2f} s")

        away = [(mic, system) for t, mic, system in m.statuses if killed_at + 0.5 < t < back_at]
        check(away and not any(mic or system for mic, system in away),
              f"flags while the server was away: {away}")

        # Each part's tones, in each track and in the WAV.
        parts = [(0.5, changed_at - 0.1, 1000, 440),
                 (changed_at + 0.8, killed_at - 0.1, 1700, 660),
                 (live_at + 0.5, elapsed - 0.3, 1000, 440)]
        others = (550, 1250, 2500)
        for start, end, mic_hz, system_hz in parts:
            for name, hz in (("mic.f32", mic_hz), ("system.f32", system_hz)):
                found = has_tones(tracks[name], start, end, (hz,), others)
                check(found[hz], f"{name}: no {hz} Hz between {start:.2f} and {end:.2f} s")
            found = has_tones(samples, start, end, (mic_hz, system_hz), others)
            check(all(found.values()), f"WAV between {start:.2f} and {end:.2f} s: {found}")

        windows = [(t, t + 0.8) for t in burst_at]
        onsets = {n: burst_onsets(x, windows) for n, x in tracks.items()}
        offsets = [(s - m_) / 16.0 for m_, s in zip(onsets["mic.f32"], onsets["system.f32"])]
        print("    system against mic: " + ", ".join(f"{o:+.2f} ms" for o in offsets) +
              " (first devices, new devices, after the restart)")
        for later in offsets[1:]:
            check(abs(later - offsets[0]) <= ALIGNMENT_MS, f"tracks moved apart: {offsets} ms")

        gaps = {"mic, its device gone": longest_silence(tracks["mic.f32"], changed_at - 0.2,
                                                        changed_at + 0.8),
                "loopback, the default changed": longest_silence(
                    tracks["system.f32"], changed_at - 0.2, changed_at + 0.8),
                "mic, the server restarted": longest_silence(
                    tracks["mic.f32"], killed_at - 0.2, live_at + 0.5),
                "loopback, the server restarted": longest_silence(
                    tracks["system.f32"], killed_at - 0.2, live_at + 0.5)}
        print("    gaps: " + ", ".join(f"{k} {v * 1000:.0f} ms" for k, v in gaps.items()) +
              f"; the server was away {back_at - killed_at:.2f} s")
        for kind in ("mic, its device gone", "loopback, the default changed"):
            check(gaps[kind] < 1.0, f"{kind}: a gap of {gaps[kind]:.2f} s")
    finally:
        for p in players:
            p.kill()
            p.wait()
        if host:
            host.close()
        server.stop()


def scenario_follow_pulseaudio(exe, workdir):
    meeting(exe, workdir, PulseAudioServer(workdir), follow=True)


def scenario_pinned_pulseaudio(exe, workdir):
    meeting(exe, workdir, PulseAudioServer(workdir), follow=False)


def scenario_follow_pipewire(exe, workdir):
    meeting(exe, workdir, PipeWireServer(workdir), follow=True)


if __name__ == "__main__":
    sys.exit(run_scenario(globals(), prefix="qm-follow-"))
