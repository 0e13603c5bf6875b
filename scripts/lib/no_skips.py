#!/usr/bin/env python3
"""no_skips.py JUNIT.xml...   |   no_skips.py --name NAME

Fails when a test was skipped (ctest's "notrun" or "disabled": a skip
return code, a GTEST_SKIP, a missing tool), or a test that ran a whole
GoogleTest binary behind a script reports one of its cases skipped, unless
scripts/lib/allowed_skips.txt allows it; prints every skip with its reason
either way. The JUnit file must hold the whole output of passed tests
(ctest --test-output-size-passed). With --name, says
whether one skip (a Wine test's exit 77) is allowed."""
import fnmatch
import os
import re
import sys
import xml.etree.ElementTree as ET

ALLOWED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "allowed_skips.txt")


def allow_list():
    entries = []
    with open(ALLOWED, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, _, reason = line.rstrip("\n").partition("\t")
                entries.append((name.strip(), reason.strip()))
    return entries


def reason_allowed(name):
    return next((r for pattern, r in allow_list() if fnmatch.fnmatchcase(name, pattern)), None)


def judge(skips):
    bad = 0
    for name, message in skips:
        reason = reason_allowed(name)
        if reason:
            print(f"allowed skip: {name}: {reason}")
        else:
            bad += 1
            print(f"SKIPPED, not allowed: {name} ({message})", file=sys.stderr)
    if bad:
        print(f"{bad} test(s) skipped that must run here (scripts/lib/allowed_skips.txt)",
              file=sys.stderr)
    return 1 if bad else 0


def main(argv):
    if argv[:1] == ["--name"]:
        return judge([(argv[1], "exit 77")])
    skips = []
    for path in argv:
        for case in ET.parse(path).getroot().iter("testcase"):
            if case.get("status") in ("notrun", "disabled"):
                skipped = case.find("skipped")
                skips.append((case.get("name"), skipped.get("message", "") if skipped is not None
                              else case.get("status")))
                continue
            out = case.find("system-out")
            for inner in INNER_SKIP.findall(out.text or "" if out is not None else ""):
                if inner not in [n for n, _ in skips]:
                    skips.append((inner, f"skipped inside {case.get('name')}"))
    return judge(skips)


# GoogleTest's line for a skipped case, not its summary line.
INNER_SKIP = re.compile(r"^\[  SKIPPED \] (?!\d+ tests?, listed below)(\S+)", re.M)


sys.exit(main(sys.argv[1:]))
