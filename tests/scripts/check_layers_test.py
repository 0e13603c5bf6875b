#!/usr/bin/env python3
"""scripts/check-layers passes on the tree and fails, naming the line, on each
kind of planted include: in src/ upward, between peers, backend to backend,
core to backend, into a folder that has no layer, an OS header in the neutral
core, a neutral file reaching into an OS half, the bridge reached from below or
reaching a backend; in tests/, bench/ and fuzz/ a
test reaching above its layer or to a peer, test support using a backend, a
file that does not exist, and a test folder that mirrors no layer."""
import pathlib
import shutil
import subprocess
import sys
import tempfile

root = pathlib.Path(__file__).resolve().parents[2]
script = root / "scripts" / "check-layers"
FOLDERS = ("src", "tests", "bench", "fuzz")


def run(tree):
    return subprocess.run([sys.executable, str(script), str(tree)], capture_output=True, text=True)


clean = run(root)
assert clean.returncode == 0, clean.stdout + clean.stderr

# (file, the include line planted as its third line, what the refusal says)
PLANTS = [
    ("src/capture/capture_levels.hpp", '"session/capture_session.hpp"', "may not include session/"),
    ("src/capture/capture_levels.hpp", '"recordings/recording_layout.hpp"', "are peers"),
    ("src/platform/audio/pulseaudio/pulseaudio_device_layer.cpp",
     '"platform/paths/xdg/xdg_local_data_dir.hpp"', "only its own folder"),
    ("src/commands/command_table.cpp", '"platform/audio/scripted/scripted_audio_layer.hpp"',
     "may not include platform/"),
    ("src/window/shell.hpp", '"app/linux_updater.hpp"', "may not include app/"),
    ("src/common/url.hpp", '"nowhere/thing.hpp"', "names no folder"),
    ("src/window/shell.hpp", '"bridge/call_router.hpp"', "may not include bridge/"),
    ("src/bridge/call_router.cpp", '"platform/shell/headless/headless_host.hpp"',
     "may not include platform/"),
    ("src/common/url.cpp", "<windows.h>", "OS or desktop header"),
    ("src/recordings/recording_store.cpp", "<sys/stat.h>", "OS or desktop header"),
    ("src/config/settings.cpp", "<gtk/gtk.h>", "OS or desktop header"),
    ("src/common/posix/file_sync.cpp", "<gtk/gtk.h>", None),  # an OS half: allowed
    ("src/session/capture_session.cpp", '"common/posix/stat.hpp"', "an OS half is for backends"),
    ("tests/capture/capture_levels_test.cpp", '"session/capture_session.hpp"',
     "capture/ may include only layers up to"),
    ("tests/window/opening_rate_test.cpp", '"commands/command_table.hpp"', "includes no peer"),
    ("tests/support/test_app.hpp", '"platform/audio/pulseaudio/pulseaudio_device_layer.hpp"',
     "support/ may include only layers up to bridge/"),
    ("fuzz/mix_fuzz.cpp", '"app/command_line.hpp"', "may include only layers up to"),
    ("bench/mixdown_bench.cpp", '"recordings/no_such_file.hpp"', "names no file"),
    ("tests/session/capture_session_test.cpp", '"recordings/recordings_fixture.hpp"', None),
    ("tests/common/log_test.cpp", "<sys/stat.h>", None),  # tests may look at the system
    ("tests/gadgets/gadget_test.cpp", '"common/url.hpp"', "mirrors no folder"),
]
refused = 0
with tempfile.TemporaryDirectory() as scratch:
    tree = pathlib.Path(scratch)
    for folder in FOLDERS:
        shutil.copytree(root / folder, tree / folder)
    for target, include, expected in PLANTS:
        planted = tree / target
        before = planted.read_text() if planted.exists() else None
        planted.parent.mkdir(parents=True, exist_ok=True)
        lines = before.splitlines() if before is not None else ["", ""]
        lines.insert(2, f"#include {include}")
        planted.write_text("\n".join(lines) + "\n")
        result = run(tree)
        if before is None:
            shutil.rmtree(planted.parent)
        else:
            planted.write_text(before)
        if expected is None:
            assert result.returncode == 0, f"{target} -> {include}: refused\n{result.stdout}"
            continue
        refused += 1
        assert result.returncode == 1, f"{target} -> {include}: not refused"
        if "mirrors no folder" not in expected:
            assert f"{target}:3: #include {include}" in result.stdout, result.stdout
        assert expected in result.stdout, result.stdout
        assert len(result.stdout.splitlines()) == 1, result.stdout
print(f"check-layers: clean tree passes, {refused} planted includes refused, "
      f"{len(PLANTS) - refused} allowed")
