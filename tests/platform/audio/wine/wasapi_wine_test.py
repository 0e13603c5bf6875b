#!/usr/bin/env python3
"""The WASAPI audio layer end to end under Wine, against the private test
audio server (PULSE_SERVER must name it).

Drives the Windows headless host over its JSON lines: start, status, stop,
while a 1 kHz tone plays into the virtual microphone and a 440 Hz tone into
the speakers. The host is the Wine test build, in which the speakers' monitor
(a capture endpoint) stands in for loopback capture of the render endpoint:
Wine 8 cannot capture a render endpoint in loopback. The real loopback path is
compiled into the same layer but only a Windows machine can run it.

Then, in the same prefix: a capture that follows the default devices records
both tones, and a new default on the server moves nothing (Wine 8 tells a
process of no change); while a recording runs, another process reads and
opens for writing its spool files and deletes one (SHARE_PROBE_EXE); and an
event the layer cannot create (the test build's --failing-event) ends the
capture thread as failed, so stop answers "Capture thread panicked.".

  wasapi_wine_test.py HOST_EXE SHARE_PROBE_EXE
Exit status 77 (a skip) only when Wine itself cannot start.
"""
import glob
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

SKIP = 77
RATE = 48000
PANICKED = "Capture thread panicked."
FORMAT_UNAVAILABLE = "This build cannot write that audio format; WAV is available."


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def write_tone(path, frequency, seconds, amplitude):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        frames = bytearray()
        for i in range(int(RATE * seconds)):
            value = amplitude * math.sin(2 * math.pi * frequency * i / RATE)
            frames += struct.pack("<h", int(value * 32767))
        out.writeframes(bytes(frames))


def goertzel_power(samples, rate, frequency):
    k = 2 * math.cos(2 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / max(len(samples), 1) ** 2


class Host:
    def __init__(self, wine, exe, env, args=()):
        self.process = subprocess.Popen([wine, exe, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        self.seq = 0

    def call(self, name, timeout=60, args=None):
        self.seq += 1
        request = {"call": name, "seq": self.seq}
        if args is not None:
            request["args"] = args
        self.process.stdin.write((json.dumps(request) + "\n").encode())
        self.process.stdin.flush()
        deadline = time.monotonic() + timeout
        line = self.process.stdout.readline()
        if not line or time.monotonic() > deadline:
            fail(f"no answer to {name}; stderr: {self.process.stderr.read().decode(errors='replace')}")
        answer = json.loads(line)
        if answer.get("seq") != self.seq:
            fail(f"answer out of order: {answer}")
        return answer

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
        return self.process.stderr.read().decode(errors="replace")


def recording_folder(prefix, recording_id):
    found = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local",
                                   "io.com.quillmark", "recordings", recording_id))
    if len(found) != 1:
        fail(f"recording folder {recording_id} not found under the prefix: {found}")
    return found[0]


def windows_path(unix_path):
    # Wine's drive Z: is the root of the Unix file system.
    return "Z:" + unix_path.replace("/", "\\")


def check_spool_sharing(wine, exe, probe, env, prefix):
    """Other processes may read, write and delete a running recording's spool
    files: the program's own handles allow all three."""
    host = Host(wine, exe, env)
    started = host.call("start_audio_capture")
    if "ok" not in started:
        fail(f"start answered {started}")
    time.sleep(1.5)
    folder = recording_folder(prefix, started["ok"])
    results = {}
    for action, name in (("read", "mic.f32"), ("write", "system.f32"), ("delete", "system.f32")):
        out = subprocess.run([wine, probe, action, windows_path(os.path.join(folder, name))],
                             env=env, capture_output=True, timeout=60)
        results[action] = out
        if out.returncode != 0:
            fail(f"another process could not {action} {name} while recording: "
                 f"{out.stderr.decode(errors='replace').strip()}")
    read = int(results["read"].stdout.decode().strip() or 0)
    if read <= 0:
        fail("reading mic.f32 while recording gave no bytes")
    # This build writes WAV files only: a compressed format is refused before
    # the capture stops, and the separate tracks are a WAV file.
    refused = host.call("stop_audio_capture", args={"format": "opus"})
    if refused.get("error") != FORMAT_UNAVAILABLE:
        fail(f"a stop asking for Opus answered {str(refused)[:200]}, not {FORMAT_UNAVAILABLE!r}")
    stopped = host.call("stop_audio_capture", timeout=120, args={"tracks": "separate"})
    stderr = host.close()
    if "ok" not in stopped:
        fail(f"stop after the spool file's deletion answered {stopped}; host stderr: {stderr}")
    wav = bytes(stopped["ok"])
    if wav[:4] != b"RIFF" or struct.unpack_from("<H", wav, 22)[0] != 2:
        fail("a stop asking for the separate tracks did not answer a two-channel WAV file")
    files = sorted(os.listdir(folder))
    if files != ["meeting-tracks.wav", "meeting.wav"]:
        fail(f"after the stop the folder holds {files}")
    print(f"spool files while recording: read ({read} bytes of mic.f32), opened for writing and "
          "deleted (system.f32) by another process; Opus refused, and the stop answers the "
          "separate tracks beside the WAV")


def check_following(wine, exe, env):
    """A capture that follows the default devices, as far as Wine goes: it
    records both tones through the endpoint watch and the default re-checks,
    and a new default on the audio server moves nothing, because Wine 8
    neither notifies nor changes a process's defaults (only Windows shows a
    move; see docs/windows.md)."""
    host = Host(wine, exe, env)
    started = host.call("start_audio_capture", args={"followDefaultDevices": True})
    if "ok" not in started:
        fail(f"a followed start answered {started}")
    time.sleep(1.0)
    module = subprocess.run(["pactl", "load-module", "module-remap-source", "source_name=other",
                             "master=speakers.monitor", "channels=1"],
                            capture_output=True, text=True, check=True).stdout.strip()
    try:
        subprocess.run(["pactl", "set-default-source", "other"], check=True)
        time.sleep(1.5)  # three of the capture's re-checks
        status = host.call("get_audio_capture_status")["ok"]
    finally:
        subprocess.run(["pactl", "set-default-source", "mic"], check=True)
        subprocess.run(["pactl", "unload-module", module], check=True)
    if not (status["mic"] and status["system"]):
        fail(f"a followed capture should have both sources live: {status}")
    stopped = host.call("stop_audio_capture", timeout=120)
    stderr = host.close()
    if "ok" not in stopped:
        fail(f"a followed stop answered {stopped}; host stderr: {stderr}")
    wav = bytes(stopped["ok"])
    samples = [s / 32768 for s in struct.unpack(f"<{(len(wav) - 44) // 2}h", wav[44:])]
    middle = samples[len(samples) // 4: len(samples) * 3 // 4]
    powers = {f: goertzel_power(middle, 16000, f) for f in (440, 1000, 700, 2500)}
    noise = max(powers[700], powers[2500])
    if powers[1000] < 100 * noise or powers[440] < 100 * noise:
        fail(f"a followed capture should hold both tones: {powers}")
    if "following the default devices" not in stderr:
        fail(f"the start line does not say the capture follows the defaults: {stderr}")
    moved = [line for line in stderr.splitlines()
             if " moved from " in line or " went away " in line or "[audio_capture]" in line]
    if moved:
        fail(f"nothing should have moved under Wine: {moved}")
    print(f"followed capture: {len(samples) / 16000:.2f} s with both tones; the server's new "
          "default left it where it was (Wine tells a process of no change)")


def check_event_failures(wine, exe, env, prefix):
    """An event a stream cannot run without that cannot be created ends the
    capture thread as failed; a source it had started is stopped and its
    spool file closed."""
    # (the failing event, what it is, whether the microphone had started)
    cases = ((2, "the microphone's stop event", False),
             (3, "the system audio's packet event", True))
    for number, what, mic_started in cases:
        host = Host(wine, exe, env, ["--failing-event", str(number)])
        started = host.call("start_audio_capture")
        if "ok" not in started:
            fail(f"{what}: start answered {started}")
        # Long enough for both sources to have opened had nothing failed (the
        # first capture's were live after 1.5 s).
        time.sleep(2.0)
        status = host.call("get_audio_capture_status")["ok"]
        if not status["recording"] or status["mic"] or status["system"]:
            fail(f"{what}: the failed capture runs on with no live source, not {status}")
        stopped = host.call("stop_audio_capture", timeout=120)
        after = host.call("get_audio_capture_status")["ok"]
        stderr = host.close()
        if stopped.get("error") != PANICKED:
            fail(f"{what} failing: stop answered {stopped}, not {PANICKED!r}; stderr: {stderr}")
        if after["recording"]:
            fail(f"{what}: still recording after stop: {after}")
        folder = recording_folder(prefix, started["ok"])
        files = sorted(f for f in os.listdir(folder) if f.endswith((".f32", ".wav")))
        expected = ["mic.f32"] if mic_started else []
        if files != expected:
            fail(f"{what} failing: the recording folder holds {files}, not {expected}")
        print(f"{what} failing: stop answers {PANICKED!r}; folder holds {files}")


def main():
    exe = os.path.abspath(sys.argv[1])
    probe = os.path.abspath(sys.argv[2])
    if not os.environ.get("PULSE_SERVER"):
        fail("PULSE_SERVER must name the private test audio server")
    wine = shutil.which("wine64") or shutil.which("wine")
    if wine is None:
        print("SKIP: Wine is not installed", file=sys.stderr)
        return SKIP

    prefix = tempfile.mkdtemp(prefix="qm-wine-")
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    work = tempfile.mkdtemp(prefix="qm-wine-tones-")
    players = []
    try:
        boot = subprocess.run([wine, "wineboot", "--init"], env=env, capture_output=True, timeout=300)
        if boot.returncode != 0:
            print(f"SKIP: Wine cannot start here: {boot.stderr.decode(errors='replace')[-400:]}",
                  file=sys.stderr)
            return SKIP

        mic_tone, speaker_tone = os.path.join(work, "mic.wav"), os.path.join(work, "speakers.wav")
        write_tone(mic_tone, 1000, 20, 0.5)
        write_tone(speaker_tone, 440, 20, 0.25)
        players = [subprocess.Popen(["paplay", "--device=micfeed", mic_tone]),
                   subprocess.Popen(["paplay", "--device=speakers", speaker_tone])]
        time.sleep(0.5)

        host = Host(wine, exe, env)
        started = host.call("start_audio_capture")
        if "ok" not in started or not started["ok"].isdigit():
            fail(f"start answered {started}")
        time.sleep(1.5)
        host.call("get_audio_capture_status")  # resets the meters
        time.sleep(1.5)
        status = host.call("get_audio_capture_status")["ok"]
        print("status while recording:", status)
        if not (status["recording"] and status["mic"] and status["system"]):
            fail(f"both sources should be live: {status}")
        if not 0.3 < status["micLevel"] <= 0.55:
            fail(f"microphone level should be near the tone's peak 0.5: {status}")
        if not 0.1 < status["systemLevel"] <= 0.3:
            fail(f"system level should be near the tone's peak 0.25: {status}")
        stopped = host.call("stop_audio_capture", timeout=120)
        stderr = host.close()
        if "ok" not in stopped:
            fail(f"stop answered {stopped}; host stderr: {stderr}")
        wav = bytes(stopped["ok"])
        if wav[:4] != b"RIFF" or wav[8:12] != b"WAVE":
            fail("stop did not answer a WAV file")
        samples = [s / 32768 for s in struct.unpack(f"<{(len(wav) - 44) // 2}h", wav[44:])]
        seconds = len(samples) / 16000
        print(f"meeting.wav: {seconds:.2f} s")
        if not 2.5 <= seconds <= 6.0:
            fail(f"the recording should last about 3 s, not {seconds:.2f} s")
        middle = samples[len(samples) // 4: len(samples) * 3 // 4]
        powers = {f: goertzel_power(middle, 16000, f) for f in (440, 1000, 700, 2500)}
        print("tone powers:", {f: f"{p:.3e}" for f, p in powers.items()})
        noise = max(powers[700], powers[2500])
        if powers[1000] < 100 * noise or powers[440] < 100 * noise:
            fail("the mix should hold both tones well above the rest")
        print("capture: ok (microphone endpoint; speakers' monitor standing in for loopback)")

        check_following(wine, exe, env)
        check_spool_sharing(wine, exe, probe, env, prefix)
        check_event_failures(wine, exe, env, prefix)
        print("wasapi_wine_test: ok")
        return 0
    finally:
        for player in players:
            player.kill()
            player.wait()
        wineserver = shutil.which("wineserver")
        if wineserver:
            subprocess.run([wineserver, "-k"], env=env, capture_output=True)
        shutil.rmtree(prefix, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
