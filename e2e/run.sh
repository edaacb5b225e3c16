#!/usr/bin/env bash
# End-to-end tests of the desktop program under Xvfb and openbox, driven
# through WebKitWebDriver. Usage: e2e/run.sh <qorvane> <qorvane_test_host> [output folder]
# Prints a final line "N passed, N failed" and exits non-zero on any failure.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
if [ $# -lt 2 ]; then
  echo "usage: $0 <qorvane> <qorvane_test_host> [output folder]" >&2
  echo "0 passed, 1 failed"
  exit 2
fi
args=(--program "$1" --test-host "$2")
if [ $# -ge 3 ]; then args+=(--out "$3"); fi
exec timeout --kill-after=10 280 python3 "$here/desktop_e2e.py" "${args[@]}"
