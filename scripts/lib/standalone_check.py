#!/usr/bin/env python3
"""Checks that every project source file compiles on its own.

The test build compiles in unity batches, where a file that forgets an
include still compiles because an earlier file of its batch made the
declaration visible. This check takes each batch's compile command from the
build's compile_commands.json and runs it once per file of the batch with
-fsyntax-only, so that such a file fails here as it would in a file-by-file
(Release, benchmark) build.

  standalone_check.py <build folder> [--jobs N] [--only PATH_SUBSTRING ...]
Exits non-zero and prints each failing file's first errors.
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

INCLUDE = re.compile(r'^#include "(.+)"\s*$')
# Flags that change nothing for a syntax check but cost time.
DROPPED_PREFIXES = ("-fsanitize", "-fno-sanitize", "-g", "-fno-omit-frame-pointer")


def file_commands(build):
    """Yields (source, argv) for every file of every unity batch."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    for entry in entries:
        unity = entry["file"]
        if "/Unity/" not in unity:
            continue  # compiled on its own by the build already
        argv = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        base = []
        skip = False
        for arg in argv:
            if skip:
                skip = False
                continue
            if arg in ("-o", "-c"):
                skip = True
                continue
            if arg == unity or arg.startswith(DROPPED_PREFIXES):
                continue
            base.append(arg)
        with open(unity) as f:
            for line in f:
                m = INCLUDE.match(line)
                if m:
                    yield m.group(1), base + ["-fsyntax-only", m.group(1)], entry["directory"]


def check(item):
    source, argv, directory = item
    run = subprocess.run(argv, cwd=directory, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    return source, run.returncode, run.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--only", nargs="*", default=[])
    args = parser.parse_args()

    items = [i for i in file_commands(args.build)
             if not args.only or any(s in i[0] for s in args.only)]
    failures = []
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for source, status, errors in pool.map(check, items):
            if status != 0:
                failures.append(source)
                lines = [l for l in errors.splitlines() if "error" in l][:5]
                print(f"does not compile on its own: {source}")
                for line in lines:
                    print(f"    {line}")
    print(f"{len(items) - len(failures)} of {len(items)} files compile on their own")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
