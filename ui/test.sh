#!/usr/bin/env bash
# Runs the interface's unit tests (Vitest). Ends with one line
# "N passed, N failed" and exits non-zero when anything failed.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here"

if ! ./build.sh --install-only; then
  echo "ui: installing the packages failed"
  echo "0 passed, 1 failed"
  exit 1
fi

report=$(mktemp)
trap 'rm -f "$report"' EXIT
# Vitest keeps one core for itself and runs its test files on the others, so
# on a two-core machine they ran one at a time; most of a file's time is
# spent loading its modules and its environment, so one more worker than
# cores keeps every core busy.
npx vitest run --maxWorkers="$(( $(nproc) + 1 ))" --reporter=default --reporter=json --outputFile.json="$report"
status=$?

# A file that fails to load has no failed test of its own: count it.
summary=$(node -e '
  const fs = require("fs");
  let r;
  try { r = JSON.parse(fs.readFileSync(process.argv[1], "utf8")); } catch { console.log("0 1"); process.exit(0); }
  const broken = r.testResults.filter((f) => f.status === "failed" && f.assertionResults.every((a) => a.status !== "failed")).length;
  console.log(r.numPassedTests + " " + (r.numFailedTests + broken));
' "$report")
passed=${summary% *}
failed=${summary#* }
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
