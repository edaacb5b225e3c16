#!/usr/bin/env bash
# Runs two builds of one benchmark in turn, A B A B ..., RUNS times each, so
# that both sides meet the same machine, and prints every counter of every
# run and their medians per side. One comparison at a time on the machine:
# the runs hold the bench lock (flock on $QOR_BENCH_LOCK, /tmp/qor-bench.lock
# by default) for as long as they take.
#
#   bench/side_by_side.sh RUNS BINARY_A BINARY_B [benchmark options...]
#   e.g. bench/side_by_side.sh 5 base/keystroke_login_load_bench \
#          build/release/bench/keystroke_login_load_bench
set -euo pipefail
if [ $# -lt 3 ]; then
  sed -n '2,10p' "$0" >&2
  exit 2
fi
runs=$1
side_a=$2
side_b=$3
shift 3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

exec 9>"${QOR_BENCH_LOCK:-/tmp/qor-bench.lock}"
flock 9
for ((run = 1; run <= runs; run++)); do
  for side in a b; do
    if [ "$side" = a ]; then binary=$side_a; else binary=$side_b; fi
    echo "run $run, side $side: $binary" >&2
    "$binary" --benchmark_format=json "$@" >"$out/$side-$run.json"
  done
done

python3 - "$out" "$runs" "$side_a" "$side_b" <<'EOF'
import json, statistics, sys
folder, runs, names = sys.argv[1], int(sys.argv[2]), {"a": sys.argv[3], "b": sys.argv[4]}
skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations", "real_time",
        "cpu_time", "time_unit", "family_index", "per_family_instance_index", "aggregate_name", "error_occurred",
        "error_message"}
table = {}
for side in "ab":
    for run in range(1, runs + 1):
        with open(f"{folder}/{side}-{run}.json") as f:
            for bench in json.load(f)["benchmarks"]:
                if bench.get("error_occurred"):
                    print(f"{side} run {run} {bench['name']}: {bench.get('error_message')}")
                    continue
                for key, value in bench.items():
                    if key in skip or not isinstance(value, (int, float)):
                        continue
                    table.setdefault((bench["name"], key), {"a": [], "b": []})[side].append(value)
print(f"a: {names['a']}\nb: {names['b']}")
for (name, counter), sides in table.items():
    cells = []
    for side in "ab":
        values = sides[side]
        shown = " ".join(f"{v:.3g}" for v in values)
        median = f"{statistics.median(values):.3g}" if values else "-"
        cells.append(f"{side} median {median} [{shown}]")
    print(f"{name} {counter}: " + "; ".join(cells))
EOF
