#!/usr/bin/env python3
"""The headless host keeps the machine awake while it records: a stand-in for
logind on a private bus (given to the host as its system bus) sees the host's
inhibitor lock taken at start and gone after stop, after a stream error and
stop, and when the host is killed; without logind the host records all the
same and says once that sleep is not held off.

Usage: sleep_inhibit_e2e.py HEADLESS INHIBIT_SERVICE

The audio server is the private one of scripts/lib/audio_server.sh
(PULSE_SERVER), as for capture_e2e.py, whose helpers this uses.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import capture_e2e as e2e  # noqa: E402
from capture_e2e import Failure, check  # noqa: E402

HELD = {"service": "login1", "what": "sleep:idle", "who": "Quillmark",
        "why": "Recording a meeting", "mode": "block"}
NOT_HELD = "idle and suspend are not held off while recording"


class Bus:
    """A private bus with the logind stand-in on it."""

    def __init__(self, service_exe, workdir):
        self.record = os.path.join(workdir, "inhibitors")
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, text=True)
        self.address = self.daemon.stdout.readline().strip()
        check(self.address, "the private bus did not start")
        self.service = subprocess.Popen(
            [service_exe, self.record],
            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address))
        until = time.monotonic() + 10
        while not os.path.exists(os.path.join(self.record, "ready")):
            check(time.monotonic() < until, "the logind stand-in did not start")
            time.sleep(0.02)

    def held(self):
        with open(os.path.join(self.record, "inhibitors.json")) as f:
            return json.load(f)

    def wait_for(self, want, what, limit=5.0):
        until = time.monotonic() + limit
        while self.held() != want:
            check(time.monotonic() < until, f"{what}: inhibitors {self.held()}")
            time.sleep(0.02)

    def close(self):
        for p in (self.service, self.daemon):
            p.terminate()
            p.wait()


def host_on(bus, exe, workdir):
    return e2e.Host(exe, workdir, env={"DBUS_SYSTEM_BUS_ADDRESS": bus.address})


def held_until_stop(bus, exe, workdir):
    host = host_on(bus, exe, workdir)
    try:
        host.ok("start_audio_capture")
        bus.wait_for([HELD], "while recording")
        host.ok("stop_audio_capture")
        bus.wait_for([], "after stop")
    finally:
        host.close()


def held_through_a_stream_error(bus, exe, workdir):
    """The microphone's device goes away: the capture goes on, and so does
    the lock, until the stop."""
    module = subprocess.run(
        ["pactl", "load-module", "module-remap-source", "source_name=doomed",
         "master=micfeed.monitor", "channels=1", "channel_map=mono", "master_channel_map=mono"],
        check=True, capture_output=True, text=True).stdout.strip()
    host = None
    try:
        subprocess.run(["pactl", "set-default-source", "doomed"], check=True)
        host = host_on(bus, exe, workdir)
        host.ok("start_audio_capture")
        e2e.wait_for_sources(host)
        bus.wait_for([HELD], "while recording")
        subprocess.run(["pactl", "unload-module", module], check=True)
        module = None
        e2e.wait_for_sources(host, want=(False, True))
        check(bus.held() == [HELD], f"after the stream error: {bus.held()}")
        host.ok("stop_audio_capture")
        bus.wait_for([], "after stop")
        host.close()
        check(e2e.MIC_ERROR + "Entity killed" in host.stderr_text(), "no stream error")
    finally:
        if host:
            host.close()
        if module:
            subprocess.run(["pactl", "unload-module", module])
        subprocess.run(["pactl", "set-default-source", "mic"], check=True)


def gone_with_a_killed_host(bus, exe, workdir):
    host = host_on(bus, exe, workdir)
    host.ok("start_audio_capture")
    bus.wait_for([HELD], "while recording")
    host.kill()
    bus.wait_for([], "after the host was killed")


def recorded_without_logind(exe, workdir):
    host = e2e.Host(exe, workdir, env={
        "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(workdir, "no-bus")})
    try:
        for _ in range(2):
            host.ok("start_audio_capture")
            time.sleep(0.3)
            check(host.ok("get_audio_capture_status")["recording"], "not recording")
            host.call("stop_audio_capture")
        host.close()
        check(host.stderr_text().count(NOT_HELD) == 1,
              f"warnings: {host.stderr_text()[-2000:]}")
    finally:
        host.close()


def main():
    exe, service = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="qm-sleep-") as workdir:
        bus = Bus(service, workdir)
        try:
            for case in (held_until_stop, held_through_a_stream_error, gone_with_a_killed_host):
                case(bus, exe, workdir)
                print(f"passed {case.__name__}")
            recorded_without_logind(exe, workdir)
            print("passed recorded_without_logind")
        except Failure as failure:
            print(f"FAILED: {failure}", file=sys.stderr)
            return 1
        finally:
            bus.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
