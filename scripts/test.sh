#!/usr/bin/env bash
# Builds everything with warnings as errors and runs all tests.  As root it
# also installs chromium, in which a test opens the review page; elsewhere
# that test is skipped when chromium is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then bash scripts/deps.sh chromium; else bash scripts/deps.sh; fi
bash scripts/configure.sh build -DBUILD_BENCHMARKS=OFF
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
