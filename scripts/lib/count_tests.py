#!/usr/bin/env python3
"""Counts passed and failed tests of a CTest run, with each GoogleTest entry
counted by its individual tests.

CTest runs a GoogleTest binary one suite (or one shard of a long suite) per
entry, and each entry writes GoogleTest's JSON report; an entry without a
report (an end-to-end suite, or a binary that crashed before writing one)
counts as one test, and an entry that CTest saw fail counts at least one
failure even when its report shows none (a crash at exit, a sanitizer
report, a time-out).

  count_tests.py <ctest junit file> <gtest results folder>
Prints "passed failed".
"""
import json
import os
import sys
import xml.etree.ElementTree as ET


def reports(folder):
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            if name.endswith(".json"):
                found[name[:-5]] = os.path.join(root, name)
    return found


def gtest_counts(path):
    try:
        with open(path, encoding="utf-8") as f:
            report = json.load(f)
    except (OSError, ValueError):
        return None
    passed = failed = 0
    for suite in report.get("testsuites", []):
        for test in suite.get("testsuite", []):
            if test.get("status") != "RUN" or test.get("result") == "SKIPPED":
                continue
            if test.get("failures"):
                failed += 1
            else:
                passed += 1
    return passed, failed


def main():
    junit, folder = sys.argv[1], sys.argv[2]
    by_name = reports(folder)
    passed = failed = 0
    for case in ET.parse(junit).getroot().iter("testcase"):
        name = case.get("name", "")
        ok = case.get("status") == "run" and case.find("failure") is None and case.find("error") is None
        if case.get("status") == "disabled" or case.find("skipped") is not None:
            continue
        counts = gtest_counts(by_name[name.replace("/", "_")]) if name.replace("/", "_") in by_name else None
        if counts is None:
            passed, failed = (passed + 1, failed) if ok else (passed, failed + 1)
            continue
        p, f = counts
        if not ok and f == 0:
            f = 1
        passed += p
        failed += f
    print(passed, failed)


if __name__ == "__main__":
    main()
