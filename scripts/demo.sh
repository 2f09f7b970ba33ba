#!/usr/bin/env bash
# Builds the programs and converts the bundled example archive.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target pelmor
mkdir -p build/demo
build/pelmor/pelmor 1 examples/example.arc build/demo/example-packed.arc tovel
echo "converted examples/example.arc into build/demo/example-packed.arc"
