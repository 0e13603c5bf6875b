#!/usr/bin/env python3
"""durable_writes_cli_test.py HEADLESS DSP INSTALLER_TEST

Every durable write of the programs, cut short by a power cut at every
point: the real program runs once under strace, and from its system calls
each state the disk may hold after a cut (tests/support/crash_states.py)
is built in a scratch folder and checked, mostly by running the next
finish on it. A write whose fsync is missing or comes after its rename, a
rename not synced before its inputs go, shows up as a state that loses
the recording or leaves a file that is taken for a whole one.

One row of SCENARIOS per durable write; a new one (a download staged on
disk, say) is one more row: how to set the folder up, what to trace, and
what every crash state must still give.
"""
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import crash_states  # noqa: E402

HOST, DSP, INSTALLER_TEST = sys.argv[1:4]
RECORDING = "1700000000000"
APP_FOLDER = "io.com.quillmark"
NO_AUDIO = "No audio was captured"
LOCK = ".lock"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def floats(samples):
    return struct.pack(f"<{len(samples)}f", *samples)


def call(data_home, name, args=None):
    request = {"call": name}
    if args is not None:
        request["args"] = args
    out = subprocess.run([HOST], input=json.dumps(request) + "\n", capture_output=True,
                         text=True, env=dict(os.environ, XDG_DATA_HOME=data_home),
                         check=True).stdout
    return json.loads(out)


def recording_folder(data_home):
    return os.path.join(data_home, APP_FOLDER, "recordings", RECORDING)


def lay_out(folder, state):
    os.makedirs(folder, exist_ok=True)
    for name, data in state.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def finish_on(state, scratch, choices=None, listed=False):
    """The answer of finish_recording (with `choices`, if any) on a recording
    folder holding `state`, after a listing if `listed` (which clears what
    it takes for leftovers)."""
    data_home = tempfile.mkdtemp(dir=scratch)
    try:
        lay_out(recording_folder(data_home), state)
        if listed:
            call(data_home, "list_unfinished_recordings")
        return call(data_home, "finish_recording", {"id": RECORDING, **(choices or {})})
    finally:
        shutil.rmtree(data_home)


def whole_wav(data):
    return (len(data) > 44 and data[:4] == b"RIFF" and data[8:12] == b"WAVE" and
            struct.unpack_from("<I", data, 4)[0] == len(data) - 8 and
            struct.unpack_from("<I", data, 40)[0] == len(data) - 44)


# --- finish: the mix of a recording into meeting.wav -------------------------

class FinishWritesTheWav:
    """finish_recording writes meeting.wav under a temporary name, syncs it,
    renames it, syncs the folder, and only then removes the spool files.
    After any cut, the next finish answers exactly what the clean one did."""
    name = "finish writes meeting.wav"

    def run(self, scratch, log):
        data_home = os.path.join(scratch, "run")
        folder = recording_folder(data_home)
        mic = floats([0.3 * math.sin(2 * math.pi * 440 * i / 16000) for i in range(32000)])
        system = floats([0.1 * math.sin(2 * math.pi * 220 * i / 16000) for i in range(20000)])
        before = {"mic.f32": mic, "system.f32": system}
        lay_out(folder, before)
        self.clean = finish_on(before, scratch)
        if "ok" not in self.clean or not whole_wav(bytes(self.clean["ok"])):
            fail(f"{self.name}: the clean finish answered {str(self.clean)[:200]}")
        request = json.dumps({"call": "finish_recording", "args": {"id": RECORDING}}) + "\n"
        traced = crash_states.trace([HOST], log, input=request, capture_output=True, text=True,
                                    env=dict(os.environ, XDG_DATA_HOME=data_home))
        if json.loads(traced.stdout) != self.clean:
            fail(f"{self.name}: the traced finish answered differently from the clean one")
        return crash_states.Calls(log, folder, before, ignored=[LOCK])

    def check(self, state, k, calls, scratch):
        got = finish_on(state, scratch)
        if got != self.clean:
            return f"the next finish answered {str(got)[:120]} instead of the clean WAV"
        return None


class FinishWritesTwoFiles:
    """finish_recording asked for the separate tracks in FLAC writes them and
    meeting.wav in one pass, each under a temporary name, synced and
    renamed, meeting.wav last, and only then removes the spool files. After
    any cut, the next finish with the same choices answers exactly what the
    clean one did, even after a listing (which takes spool files beside a
    whole meeting.wav for leftovers), and so does the next finish without
    choices: neither file can be lost, nor the spool files before both are
    in place."""
    name = "finish writes meeting-tracks.flac and meeting.wav"
    choices = {"tracks": "separate", "format": "flac"}

    def run(self, scratch, log):
        data_home = os.path.join(scratch, "run")
        folder = recording_folder(data_home)
        mic = floats([0.3 * math.sin(2 * math.pi * 440 * i / 16000) for i in range(32000)])
        system = floats([0.1 * math.sin(2 * math.pi * 220 * i / 16000) for i in range(20000)])
        before = {"mic.f32": mic, "system.f32": system}
        lay_out(folder, before)
        self.clean = finish_on(before, scratch, self.choices)
        self.clean_wav = finish_on(before, scratch)
        if "ok" not in self.clean or bytes(self.clean["ok"][:4]) != b"fLaC":
            fail(f"{self.name}: the clean finish answered {str(self.clean)[:200]}")
        request = json.dumps({"call": "finish_recording",
                              "args": {"id": RECORDING, **self.choices}}) + "\n"
        traced = crash_states.trace([HOST], log, input=request, capture_output=True, text=True,
                                    env=dict(os.environ, XDG_DATA_HOME=data_home))
        if json.loads(traced.stdout) != self.clean:
            fail(f"{self.name}: the traced finish answered differently from the clean one")
        return crash_states.Calls(log, folder, before, ignored=[LOCK])

    def check(self, state, k, calls, scratch):
        got = finish_on(state, scratch, self.choices, listed=True)
        if got != self.clean:
            return f"the next finish answered {str(got)[:120]} instead of the clean tracks"
        if finish_on(state, scratch) != self.clean_wav:
            return "the next finish without choices did not answer the clean WAV"
        return None


# --- the spool files, as the spool writer creates and fills them -------------

class SpoolWriterCreatesTheSpoolFile:
    """The spool writer creates mic.f32 and appends to it; nothing of it is
    synced while it grows, so a cut may leave any prefix. Whatever it
    leaves, the next finish answers a whole WAV file or that no audio was
    captured, and a whole WAV only with a spool file beside it gone."""
    name = "spool writer creates mic.f32"

    def run(self, scratch, log):
        data_home = os.path.join(scratch, "run")
        folder = recording_folder(data_home)
        os.makedirs(folder)
        raw = os.path.join(scratch, "mic-48k.f32")
        with open(raw, "wb") as f:
            f.write(floats([0.3 * math.sin(2 * math.pi * 440 * i / 48000) for i in range(72000)]))
        crash_states.trace([DSP, "resample", "--rate", "48000", raw,
                            os.path.join(folder, "mic.f32")], log, check=True,
                           capture_output=True)
        return crash_states.Calls(log, folder, {}, ignored=[LOCK])

    def check(self, state, k, calls, scratch):
        got = finish_on(state, scratch)
        if "ok" in got:
            return None if whole_wav(bytes(got["ok"])) else "a WAV file that is not whole"
        if NO_AUDIO not in got.get("error", ""):
            return f"the next finish answered {str(got)[:120]}"
        return None


# --- the updater's staged executable -------------------------------------------

class UpdaterReplacesTheExecutable:
    """A self-contained install writes the new executable beside the old one
    under a staging name, syncs it, renames it over the old one and syncs
    the folder. At every cut the executable's name holds the old program or
    the new one, whole; once the install has answered, the new one."""
    name = "updater stages and replaces the executable"
    staging = ".quillmark-update-"

    def run(self, scratch, log):
        crash_states.trace(
            [INSTALLER_TEST,
             "--gtest_filter=SelfContained.ReplacesTheExecutableWithoutSetIdBits*"],
            log, check=True, capture_output=True, env=dict(os.environ, TMPDIR=scratch))
        folder = self.folder_of(log)
        calls = crash_states.Calls(log, folder, {})
        staged = calls.first(lambda e: e[0] == "create" and e[1].startswith(self.staging))
        calls.rebase(staged)
        # The test's own clean-up of its folder ends the install's part.
        calls.cut(calls.first(lambda e: e[0] == "unlink" and e[1] == "quillmark"))
        names_before, names_after = calls.names_at(0), calls.names_at(len(calls.events))
        self.old = calls.content(names_before["quillmark"], 0, durable=False)
        self.new = calls.content(names_after["quillmark"], len(calls.events), durable=False)
        if self.old == self.new or not self.new or self.new.mode is None:
            fail(f"{self.name}: the trace shows no replacement")
        return calls

    def folder_of(self, log):
        with open(log, encoding="ascii", errors="replace") as f:
            for line in f:
                for path in crash_states.renamed_paths(line):
                    parent, _, name = path.rpartition("/")
                    if name.startswith(self.staging):
                        return parent
        fail(f"{self.name}: no staged file was renamed in the trace")

    def check(self, state, k, calls, scratch):
        exe = state.get("quillmark")
        if exe == self.new and exe.mode != self.new.mode:
            return f"the new program with mode {oct(exe.mode or 0)}, not {oct(self.new.mode)}"
        if k == len(calls.events):
            return None if exe == self.new else "the install answered, yet the old program stays"
        if exe not in (self.old, self.new):
            shown = "nothing" if exe is None else f"{len(exe)} bytes of neither version"
            return f"the executable's name holds {shown}"
        return None


SCENARIOS = [FinishWritesTheWav(), FinishWritesTwoFiles(), SpoolWriterCreatesTheSpoolFile(),
             UpdaterReplacesTheExecutable()]


def main():
    if shutil.which("strace") is None:
        fail("strace is not installed (scripts/lib/common.sh lists it)")
    failures = 0
    for scenario in SCENARIOS:
        started = time.monotonic()
        with tempfile.TemporaryDirectory() as scratch:
            calls = scenario.run(scratch, os.path.join(scratch, "trace.log"))
            checked, bad = 0, []
            for k, what, state in crash_states.crash_states(calls):
                checked += 1
                problem = scenario.check(state, k, calls, scratch)
                if problem:
                    shown = {name: len(data) for name, data in sorted(state.items())}
                    bad.append(f"  {what}: folder {shown}: {problem}")
        took = time.monotonic() - started
        print(f"{scenario.name}: {checked} crash states, {len(bad)} bad ({took:.1f} s)")
        if bad:
            failures += 1
            print("  the calls:\n" + crash_states.describe(calls), file=sys.stderr)
            print("\n".join(bad[:12]), file=sys.stderr)
    if failures:
        fail(f"{failures} of {len(SCENARIOS)} durable writes can lose data in a power cut")


main()
