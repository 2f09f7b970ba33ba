#!/usr/bin/env bash
# Builds everything with warnings as errors and runs all tests.  As root it
# also installs chromium (and node when it is missing), in which a test
# drives the review page; the npm packages of that test are installed into
# tests/node_modules with npm ci where npm is.  Elsewhere that test is
# skipped when chromium, node or the packages are missing.  As root it
# installs clang for wasm32-wasi too, for pelmor.wasm, the editor's
# converter, and its test in node.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then bash scripts/deps.sh --browser-tests --wasm chromium; else bash scripts/deps.sh --browser-tests --wasm; fi
bash scripts/configure.sh build -DBUILD_BENCHMARKS=OFF
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
