#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite. Ends with one
# summary line and exits non-zero when anything failed.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build/debug"
jobs=$(nproc)
passed=0
failed=0
start=$(date +%s)

"$top/scripts/setup.sh" --build-dir "$build" --build-type Debug || {
  echo "set-up or build failed"
  echo "0 passed, 1 failed"
  exit 1
}

# C++ suites (Debug build with AddressSanitizer and UndefinedBehaviorSanitizer).
ctest_log=$(mktemp)
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 2>&1 | tee "$ctest_log"
summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_log" | tail -n1)
if [ -n "$summary" ]; then
  f=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  t=$(echo "$summary" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
  passed=$((passed + t - f))
  failed=$((failed + f))
else
  echo "ctest ran no test"
  failed=$((failed + 1))
fi
rm -f "$ctest_log"

# Interface unit tests (Vitest).
ui_log=$(mktemp)
"$top/ui/test.sh" 2>&1 | tee "$ui_log"
ui_summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$ui_log" | tail -n1)
rm -f "$ui_log"
if [ -n "$ui_summary" ]; then
  passed=$((passed + ${ui_summary%% passed*}))
  f=${ui_summary#*, }
  failed=$((failed + ${f%% failed*}))
else
  failed=$((failed + 1))
fi

# Fuzz targets, each for a bounded time.
if [ -x "$top/scripts/fuzz.sh" ]; then
  if "$top/scripts/fuzz.sh"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
fi

echo "test run took $(( $(date +%s) - start )) s on $jobs cores"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
