#!/usr/bin/env python3
"""scripts/check-layers passes on src/ and fails, naming the line, on each
kind of planted include: upward (the bridge's layer too), between peers,
backend to backend, core to backend, and into a folder that has no layer."""
import pathlib
import shutil
import subprocess
import sys
import tempfile

root = pathlib.Path(__file__).resolve().parents[2]
script = root / "scripts" / "check-layers"


def run(src):
    return subprocess.run([sys.executable, str(script), str(src)], capture_output=True, text=True)


clean = run(root / "src")
assert clean.returncode == 0, clean.stdout + clean.stderr

PLANTS = [
    ("capture/capture_levels.hpp", "session/capture_session.hpp", "may not include session/"),
    ("capture/capture_levels.hpp", "recordings/recording_layout.hpp", "are peers"),
    ("platform/audio/pulseaudio/pulseaudio_device_layer.cpp",
     "platform/paths/xdg/xdg_local_data_dir.hpp", "only its own folder"),
    ("commands/command_table.cpp", "platform/audio/scripted/scripted_audio_layer.hpp",
     "may not include platform/"),
    ("window/shell.hpp", "app/linux_updater.hpp", "may not include app/"),
    ("window/shell.hpp", "bridge/call_router.hpp", "may not include bridge/"),
    ("bridge/call_router.cpp", "platform/shell/headless/headless_host.hpp",
     "may not include platform/"),
    ("common/url.hpp", "nowhere/thing.hpp", "names no folder"),
]
for target, include, expected in PLANTS:
    with tempfile.TemporaryDirectory() as scratch:
        src = pathlib.Path(scratch) / "src"
        shutil.copytree(root / "src", src)
        planted = src / target
        lines = planted.read_text().splitlines()
        lines.insert(2, f'#include "{include}"')
        planted.write_text("\n".join(lines) + "\n")
        result = run(src)
        assert result.returncode == 1, f"{target} -> {include}: not refused"
        assert f'{target}:3: #include "{include}"' in result.stdout, result.stdout
        assert expected in result.stdout, result.stdout
print(f"check-layers: clean tree passes, {len(PLANTS)} planted includes refused")
