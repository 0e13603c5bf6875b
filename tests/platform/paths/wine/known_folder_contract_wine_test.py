#!/usr/bin/env python3
"""The LocalDataDir suite against the user's known folders, under Wine.

  known_folder_contract_wine_test.py CONTRACT_TEST_EXE

Runs the cross-built suite in a fresh prefix, which gives it a user profile
and the registry the suite redirects. Every Wine command writes to files and
is waited on within a bound: a hang fails the test. Exit status: the suite's,
or 77 (a skip) only when Wine itself cannot start.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from wine_prefix import WinePrefix  # noqa: E402

SKIP = 77
SUITE_BOUND_SECONDS = 120


def main():
    exe = os.path.abspath(sys.argv[1])
    with WinePrefix("qm-wine-paths-prefix-") as wine:
        if not wine.start():
            return SKIP
        try:
            result = wine.run(exe, timeout=SUITE_BOUND_SECONDS)
        except subprocess.TimeoutExpired:
            print(f"FAIL: the suite did not end within {SUITE_BOUND_SECONDS} s", file=sys.stderr)
            return 1
        sys.stdout.write(result.stdout.decode(errors="replace"))
        sys.stderr.write(result.stderr.decode(errors="replace")[-4000:])
        return result.returncode


if __name__ == "__main__":
    sys.exit(main())
