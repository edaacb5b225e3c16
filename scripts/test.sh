#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite. Ends with a
# timing summary (each phase, and the five slowest suites), then one summary
# line, and exits non-zero when anything failed.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build/debug"
jobs=$(nproc)
passed=0
failed=0
start=$(date +%s)
phases=()

# phase NAME COMMAND...: runs COMMAND and records how long it took.
phase() {
  local name=$1 begin status
  shift
  begin=$(date +%s)
  "$@"
  status=$?
  phases+=("$(printf '%-10s %5d s' "$name" $(( $(date +%s) - begin )))")
  return $status
}

count_failure() {
  echo "$1"
  echo "0 passed, 1 failed"
  exit 1
}

# ccache_counts: "hits misses" so far, from ccache's running totals.
ccache_counts() {
  command -v ccache >/dev/null 2>&1 || { echo "0 0"; return; }
  ccache --print-stats 2>/dev/null | awk -F'\t' '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" {h += $2}
    $1 == "cache_miss" {m = $2} END {print h + 0, m + 0}'
}

phase set-up "$top/scripts/setup.sh" --no-build || count_failure "set-up failed"
read -r hits_before misses_before < <(ccache_counts)
# Ninja appends one line per finished step to its log: the lines this build
# adds give the slowest compiles of the run.
ninja_log="$build/.ninja_log"
log_lines_before=$(wc -l 2>/dev/null < "$ninja_log" || echo 0)
build_c() {
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null && cmake --build "$build"
}
phase build build_c || count_failure "build failed"
read -r hits_after misses_after < <(ccache_counts)
slowest_steps=$(tail -n +"$((log_lines_before + 1))" "$ninja_log" 2>/dev/null \
  | awk -F'\t' '$4 ~ /\.o$/ {printf "%.1f %s\n", ($2 - $1) / 1000, $4}' | sort -rn | head -n 5)

# The fuzz targets are a clang build of their own. The suites below wait on
# servers, handshakes and windows for about a third of their time, so that
# build runs beside them at the lowest priority, taking only the cores they
# leave idle; its targets run at the end.
fuzz_build_log="$build/fuzz-build.log"
fuzz_build_pid=
if [ -x "$top/scripts/fuzz.sh" ]; then
  fuzz_build_begin=$(date +%s)
  ( nice -n 19 "$top/scripts/fuzz.sh" --build >"$fuzz_build_log" 2>&1
    status=$?
    echo $(( $(date +%s) - fuzz_build_begin )) >"$fuzz_build_log.seconds"
    exit $status ) &
  fuzz_build_pid=$!
fi

# Every file must compile and link on its own, as a file-by-file (Release,
# benchmark) build compiles it, though the build above compiles them in
# unity batches. The first check compiles again only the files that name
# something an earlier file of their batch brought in; the second compiles
# into objects only the files whose batch holds template definitions they
# do not include themselves, and looks for what only the batch defined.
# Both run beside the suites, at the lowest priority.
standalone_log="$build/standalone-check.log"
standalone_begin=$(date +%s)
( nice -n 19 python3 "$top/scripts/lib/standalone_check.py" "$build" --jobs "$jobs" >"$standalone_log" 2>&1
  status=$?
  nice -n 19 python3 "$top/scripts/lib/link_check.py" "$build" --jobs "$jobs" >>"$standalone_log" 2>&1 || status=1
  echo $(( $(date +%s) - standalone_begin )) >"$standalone_log.seconds"
  exit $status ) &
standalone_pid=$!

# C++ suites (Debug build with AddressSanitizer and UndefinedBehaviorSanitizer).
# Each GoogleTest suite is one CTest entry; its JSON report gives the count
# of its tests.
ctest_log=$(mktemp)
junit="$build/ctest-junit.xml"
rm -rf "$build/gtest-results" "$junit"
# Most suites wait on servers, handshakes and the program's windows more than
# they compute, so twice as many run as there are cores; they are written to
# pass under that load. Sixteen at most: each holds a sanitized binary and
# its servers in memory.
ctest_jobs=$(( jobs * 2 < 16 ? jobs * 2 : 16 ))
run_ctest() {
  ctest --test-dir "$build" -j "$ctest_jobs" --output-on-failure --timeout 600 --output-junit "$junit" 2>&1 | tee "$ctest_log"
}
phase ctest run_ctest
if [ -f "$junit" ] && counts=$(python3 "$top/scripts/lib/count_tests.py" "$junit" "$build/gtest-results") \
   && [ "$counts" != "0 0" ]; then
  echo "C++ tests: ${counts% *} passed, ${counts#* } failed"
  passed=$((passed + ${counts% *}))
  failed=$((failed + ${counts#* }))
else
  echo "ctest ran no test"
  failed=$((failed + 1))
fi
# CTest's label summary gives each suite's summed time ("name = 12.34 sec*proc").
slowest=$(sed -n '/^Label Time Summary:/,/^$/p' "$ctest_log" | grep -E ' = ' \
  | awk '{print $3, $1}' | sort -rn | head -n 5)
rm -f "$ctest_log"

# Interface unit tests (Vitest).
ui_log=$(mktemp)
run_vitest() { "$top/ui/test.sh" 2>&1 | tee "$ui_log"; }
phase vitest run_vitest
ui_summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$ui_log" | tail -n1)
rm -f "$ui_log"
if [ -n "$ui_summary" ]; then
  passed=$((passed + ${ui_summary%% passed*}))
  f=${ui_summary#*, }
  failed=$((failed + ${f%% failed*}))
else
  failed=$((failed + 1))
fi

if phase alone-wait wait "$standalone_pid"; then
  phases+=("$(printf '%-10s %5d s (beside ctest and vitest)' alone "$(cat "$standalone_log.seconds")")")
  grep -E '^[0-9]+ of [0-9]+ files' "$standalone_log"
  passed=$((passed + 1))
else
  cat "$standalone_log"
  echo "standalone: files above do not compile or link on their own; see $standalone_log"
  failed=$((failed + 1))
fi

# Fuzz targets, each for a bounded time, once their build is done.
if [ -n "$fuzz_build_pid" ]; then
  if phase fuzz-wait wait "$fuzz_build_pid"; then
    phases+=("$(printf '%-10s %5d s (beside ctest and vitest)' fuzz-build "$(cat "$fuzz_build_log.seconds")")")
    if phase fuzz "$top/scripts/fuzz.sh" --run; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  else
    tail -n 40 "$fuzz_build_log"
    echo "fuzz: the build failed; see $fuzz_build_log"
    failed=$((failed + 1))
  fi
fi

echo
echo "Timing summary ($jobs cores):"
printf '  %s\n' "${phases[@]}"
printf '  %-10s %5d s\n' total $(( $(date +%s) - start ))
if [ -n "$slowest" ]; then
  echo "  slowest suites (summed test time):"
  echo "$slowest" | while read -r secs name; do printf '    %-22s %8.1f s\n' "$name" "$secs"; done
fi
if [ -n "$slowest_steps" ]; then
  echo "  slowest compiles:"
  echo "$slowest_steps" | while read -r secs name; do printf '    %-60s %8.1f s\n' "${name/CMakeFiles\//}" "$secs"; done
fi
printf '  compiler cache: %d hits, %d misses in the build\n' $(( hits_after - hits_before )) $(( misses_after - misses_before ))
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
