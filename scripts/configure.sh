#!/usr/bin/env bash
# The one configuration of a build folder (build/ by default) that the demo,
# the tests and the benchmarks share, so that one command after another
# rebuilds nothing it need not.  Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWARNINGS_AS_ERRORS=ON "$@" >/dev/null
