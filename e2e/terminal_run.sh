#!/usr/bin/env bash
# The terminal in the real program, under Xvfb and openbox through
# WebKitWebDriver, against a real sshd started for the run.
# Usage: e2e/terminal_run.sh <qorvane> [output folder for logs and screenshots]
# Prints a final line "N passed, N failed" and exits non-zero on any failure.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
if [ $# -lt 1 ]; then
  echo "usage: $0 <qorvane> [output folder]" >&2
  echo "0 passed, 1 failed"
  exit 2
fi
args=(--program "$1")
if [ $# -ge 2 ]; then args+=(--out "$2"); fi
exec timeout --kill-after=10 280 python3 "$here/terminal_e2e.py" "${args[@]}"
