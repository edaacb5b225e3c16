#!/usr/bin/env bash
# End-to-end suites of the desktop program under Xvfb and openbox, driven
# through WebKitWebDriver:
#   desktop   the bridge between page and program (needs --test-host)
#   ui        the interface's flows, against a real sshd started for the run
#   terminal  the terminal, against a real sshd started for the run
# Usage: e2e/run.sh <suite> --program <qorvane> [--test-host <qorvane_test_host>] [--out <folder>]
# Prints a final line "N passed, N failed" and exits non-zero on any failure.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
suite="${1:-}"
case "$suite" in
  desktop|ui|terminal) shift ;;
  *)
    echo "usage: $0 desktop|ui|terminal --program <qorvane> [--test-host <qorvane_test_host>] [--out <folder>]" >&2
    echo "0 passed, 1 failed"
    exit 2 ;;
esac
exec timeout --kill-after=10 280 python3 "$here/${suite}_e2e.py" "$@"
