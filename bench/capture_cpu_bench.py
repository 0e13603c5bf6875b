#!/usr/bin/env python3
"""CPU cost of recording, against parec recording the same two sources.

Usage: capture_cpu_bench.py HEADLESS [--seconds N] [--quick]

Needs an audio server in PULSE_SERVER set up by scripts/lib/audio_server.sh
(48 kHz stereo `speakers`, 48 kHz mono `mic`); tests/e2e/with_audio_server.sh
starts one when none is given. Prints, for the same run:
  - CPU time of quillmark-headless during an N-second two-source capture, as
    a share of one core, and as a ratio to two parec processes recording the
    same sources to files for the same time (default buffering, and with
    20 ms fragments), and whether it meets the goal of at most 1.0x the
    default pair;
  - status-poll round trips through the host's pipe while recording, polled
    at 100 Hz, and whether that polling put any gap silence into the spool
    files (a continuous tone is played meanwhile).
--quick runs a few seconds of each, for scripts/test.
"""

import json
import math
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import wave

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime + stime, all threads


class Host:
    def __init__(self, exe, workdir):
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(workdir, "data"))
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, env=env)

    def call(self, name):
        self.proc.stdin.write(json.dumps({"call": name}) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        if "ok" not in answer:
            raise SystemExit(f"{name} answered {str(answer)[:200]}")
        return answer["ok"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def wait_for_sources(host):
    for _ in range(250):
        status = host.call("get_audio_capture_status")
        if status["mic"] and status["system"]:
            return
        time.sleep(0.02)
    raise SystemExit("the sources never came up; is the audio server running?")


def measure_app(exe, workdir, seconds):
    host = Host(exe, workdir)
    host.call("start_audio_capture")
    wait_for_sources(host)
    before = cpu_seconds(host.proc.pid)
    time.sleep(seconds)
    used = cpu_seconds(host.proc.pid) - before
    host.call("stop_audio_capture")
    host.close()
    return used


def measure_parec(workdir, seconds, latency_msec=None):
    extra = [f"--latency-msec={latency_msec}"] if latency_msec else []
    procs = [
        subprocess.Popen(["parec", "--device=mic", "--format=float32le", "--rate=48000",
                          "--channels=1", *extra, os.path.join(workdir, "mic.raw")]),
        subprocess.Popen(["parec", "--device=speakers.monitor", "--format=float32le",
                          "--rate=48000", "--channels=2", *extra,
                          os.path.join(workdir, "system.raw")]),
    ]
    time.sleep(0.5)  # connected and streaming
    before = [cpu_seconds(p.pid) for p in procs]
    time.sleep(seconds)
    used = sum(cpu_seconds(p.pid) - b for p, b in zip(procs, before))
    for p in procs:
        p.terminate()
        p.wait()
    return used


def write_tone(path, seconds):
    rate = 48000
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        one_period = b"".join(struct.pack("<h", int(0.4 * 32767 * math.sin(2 * math.pi * i / 48)))
                              for i in range(48))  # 1 kHz, whole periods
        w.writeframes(one_period * int(seconds * 1000))


def longest_zero_run(path, skip):
    with open(path, "rb") as f:
        data = f.read()
    samples = struct.unpack(f"<{len(data) // 4}f", data[: len(data) // 4 * 4])
    longest = run = 0
    for x in samples[skip:]:
        run = run + 1 if x == 0.0 else 0
        longest = max(longest, run)
    return longest, len(samples)


def measure_polling(exe, workdir, seconds):
    tone = os.path.join(workdir, "tone.wav")
    write_tone(tone, seconds + 2)
    host = Host(exe, workdir)
    recording = host.call("start_audio_capture")
    wait_for_sources(host)
    players = [subprocess.Popen(["paplay", f"--device={d}", tone]) for d in ("speakers", "micfeed")]
    time.sleep(0.5)
    round_trips = []
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        t0 = time.perf_counter()
        host.call("get_audio_capture_status")
        round_trips.append(time.perf_counter() - t0)
        time.sleep(max(0.0, 0.01 - (time.perf_counter() - t0)))
    time.sleep(1.2)  # let the writers hand over what they hold
    data = os.path.join(workdir, "data")
    folder = os.path.join(data, os.listdir(data)[0], "recordings", recording)
    runs = {name: longest_zero_run(os.path.join(folder, name), skip=32000)
            for name in ("mic.f32", "system.f32")}
    for p in players:
        p.wait()
    host.call("stop_audio_capture")
    host.close()
    return round_trips, runs


def main():
    args = sys.argv[1:]
    if not args:
        raise SystemExit(__doc__)
    exe = args[0]
    seconds = 4.0 if "--quick" in args else 60.0
    if "--seconds" in args:
        seconds = float(args[args.index("--seconds") + 1])
    with tempfile.TemporaryDirectory(prefix="qm-cpu-bench-") as workdir:
        app = measure_app(exe, workdir, seconds)
        parec = measure_parec(workdir, seconds)
        parec_20 = measure_parec(workdir, seconds, latency_msec=20)
        round_trips, runs = measure_polling(exe, workdir, min(seconds, 10.0))

    def share(cpu):
        return 100.0 * cpu / seconds

    def ratio(a, b):
        return f"{a / b:.2f}x" if b > 0 else "n/a (peer below clock-tick resolution)"

    print(f"two-source capture, {seconds:.0f} s (48 kHz stereo sink monitor, 48 kHz mono mic)")
    print(f"  quillmark-headless      {app * 1000:8.0f} ms CPU  {share(app):6.3f}% of one core")
    print(f"  parec x2 (default)      {parec * 1000:8.0f} ms CPU  {share(parec):6.3f}% of one core"
          f"  ratio {ratio(app, parec)}")
    print(f"  parec x2 (20 ms frags)  {parec_20 * 1000:8.0f} ms CPU  {share(parec_20):6.3f}% of one "
          f"core  ratio {ratio(app, parec_20)}")
    if parec > 0:
        print(f"  goal: at most 1.00x the two parec processes (default): "
              f"{'met' if app <= parec else 'missed'} ({app / parec:.2f}x)")
    ms = sorted(t * 1000 for t in round_trips)
    print(f"status polls at 100 Hz while recording: {len(ms)} polls, round trip median "
          f"{statistics.median(ms):.3f} ms, p99 {ms[int(len(ms) * 0.99) - 1]:.3f} ms, "
          f"max {ms[-1]:.3f} ms")
    for name, (longest, total) in runs.items():
        print(f"  {name}: {total} samples, longest run of exact zeros after the first two seconds: "
              f"{longest}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
