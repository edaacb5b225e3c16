#!/usr/bin/env bash
# Builds the benchmarks in Release (no sanitizers) and runs them.
#   scripts/bench.sh [name-filter]   e.g. scripts/bench.sh json
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build/release"
"$top/scripts/setup.sh" --no-build
# The discovery benchmark scans beside nmap's service scan.
command -v nmap >/dev/null || apt-get install -y nmap >/dev/null
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_BUILD_BENCH=ON >/dev/null
cmake --build "$build"
for bin in "$build"/bench/*_bench; do
  [ -x "$bin" ] || continue
  case "$(basename "$bin")" in *"${1:-}"*) ;; *) continue ;; esac
  echo "== $(basename "$bin")"
  "$bin" --benchmark_counters_tabular=true
done
