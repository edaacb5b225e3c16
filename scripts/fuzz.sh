#!/usr/bin/env bash
# Builds the fuzz targets of core/fuzz with clang 14 (libFuzzer, ASan, UBSan)
# into build/fuzz and runs each one for a bounded time, starting from the
# committed seed corpus. Exits non-zero when a target crashes or a build
# fails; the crashing input is left in build/fuzz/artifacts/.
#
#   QOR_FUZZ_SECONDS   running time shared by the targets (default 30)
#
#   fuzz.sh            builds, then runs
#   fuzz.sh --build    builds only (the test command builds beside its suites)
#   fuzz.sh --run      runs what was built
set -euo pipefail
mode=${1:-all}
case $mode in all|--build|--run) ;; *) echo "usage: fuzz.sh [--build|--run]" >&2; exit 2 ;; esac

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/fuzz"
seconds=${QOR_FUZZ_SECONDS:-30}

if [[ $mode != --run ]]; then
  cmake -S "$root/core/fuzz" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Fuzz >/dev/null
  cmake --build "$build" -j4
fi
[[ $mode == --build ]] && exit 0

mapfile -t targets < <(find "$root/core/fuzz" -maxdepth 1 -name '*_fuzz.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "fuzz: no targets" >&2
  exit 1
fi
per_target=$(( seconds / ${#targets[@]} ))
(( per_target < 1 )) && per_target=1

mkdir -p "$build/artifacts"

# fuzz_one TARGET: runs one target for its share of the time; its output
# goes to its log, and only a failure's tail is printed.
fuzz_one() {
  local target=$1 seeds corpus
  seeds="$root/core/fuzz/corpus/$target"
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  # New inputs go to the corpus in the build folder; the committed seeds are
  # only read.
  if ! "$build/$target" -max_total_time="$per_target" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$corpus" "$seeds" 2>"$build/$target.log"; then
    { tail -n 40 "$build/$target.log"
      echo "fuzz: $target failed; see $build/$target.log and $build/artifacts/"; } >&2
    return 1
  fi
  echo "fuzz: $target for ${per_target}s: $(grep -E '^stat::number_of_executed_units' "$build/$target.log" | awk '{print $2}') runs"
}
export -f fuzz_one
export root build per_target

# Each target is single-threaded and keeps its full share of the time; as
# many run at once as there are cores.
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'fuzz_one "$1"' _ {}
