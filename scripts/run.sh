#!/usr/bin/env bash
# Installs what is missing, builds the program and opens it. Arguments are
# passed on to the program.
#
#   scripts/run.sh [program arguments...]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The optimised build without sanitizers, in its own folder: the tests keep
# their Debug build with AddressSanitizer in build/debug.
build="$top/build/release"

"$top/scripts/setup.sh" --no-build
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target qorvane
exec "$build/desktop/qorvane" "$@"
