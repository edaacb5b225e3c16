#!/usr/bin/env bash
# Installs what is missing, builds the program and opens it. Arguments are
# passed on to the program.
#
#   scripts/run.sh [program arguments...]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The same Debug build that scripts/setup.sh and scripts/test.sh make.
build="$top/build/debug"

"$top/scripts/setup.sh" --no-build
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" --target qorvane

# The Debug build carries AddressSanitizer; WebKit's own caches look like
# leaks to it at exit.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
exec "$build/desktop/qorvane" "$@"
