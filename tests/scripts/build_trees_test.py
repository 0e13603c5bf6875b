#!/usr/bin/env python3
"""Each script configures only build trees of its own: a tree one script
configures is never configured by another (a development run that set
build/'s cache to no tests once left scripts/test's release run with
nothing to run). And every ctest run of scripts/test fails when it finds
no tests, so a tree without them cannot pass unnoticed."""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parents[2]
scripts = [root / "scripts" / "run", root / "scripts" / "test"]

CONFIGURES = re.compile(r"qm_configure\s+([\w./-]+)|cmake\s+(?:-S\s+\S+\s+)?-B\s+([\w./\"$-]+)")
owners = {}
for script in scripts:
    text = script.read_text()
    trees = {a or b for a, b in CONFIGURES.findall(text)}
    assert trees, f"{script.name} configures no tree"
    for tree in trees:
        assert tree not in owners, f"{tree} is configured by both {owners[tree]} and {script.name}"
        owners[tree] = script.name

assert owners.get("build") == "test", f"build/ belongs to scripts/test, not {owners.get('build')}"
assert "build-headless" in owners and owners["build-headless"] == "run", owners

test_script = (root / "scripts" / "test").read_text()
runs = re.findall(r"^\s*(?:\S+=\S+\s+)*(?:qm_)?ctest\b.*$", test_script, re.M)
assert runs, "scripts/test runs no ctest"
for line in runs:
    assert "--no-tests=error" in line, f"a ctest run that passes on no tests: {line.strip()}"
print(f"build_trees: ok ({', '.join(f'{t}: {s}' for t, s in sorted(owners.items()))})")
