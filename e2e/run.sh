#!/usr/bin/env bash
# Runs one end-to-end suite, e2e/<suite>_e2e.py, under a time limit. The
# suites drive the desktop program under Xvfb and openbox through
# WebKitWebDriver, on the harness in e2e/harness; each suite is one
# subsystem's, and CTest runs each as e2e_<suite> (see e2e/suites.cmake).
# Usage: e2e/run.sh <suite> --program <qorvane> [--test-host <qorvane_test_host>] [--out <folder>] [--only <text>]
# Prints a final line "N passed, N failed" and exits non-zero on any failure.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
suite="${1:-}"
if [ -z "$suite" ] || [ ! -f "$here/${suite}_e2e.py" ]; then
  suites=$(cd "$here" && ls ./*_e2e.py 2>/dev/null | sed 's|^\./||; s|_e2e\.py$||' | paste -sd '|')
  echo "usage: $0 ${suites:-<suite>} --program <qorvane> [--test-host <qorvane_test_host>] [--out <folder>]" >&2
  echo "0 passed, 1 failed"
  exit 2
fi
shift
# The limit only catches a suite that hangs: each wait inside gives up on its
# own once nothing moves, and a suite on a busy shared machine runs several
# times its usual minute or so while it does move.
exec timeout --kill-after=10 540 python3 "$here/${suite}_e2e.py" "$@"
