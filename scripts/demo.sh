#!/usr/bin/env bash
# Builds the programs, converts the bundled example archive and writes a
# before-and-after comparison of every picture in it: pairs, difference
# pictures, sheets, the change report and the review page.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/configure.sh build -DBUILD_BENCHMARKS=OFF
cmake --build build -j "$(nproc)" --target pelmor pelview
mkdir -p build/demo
build/pelmor/pelmor 1 examples/example.arc build/demo/example-packed.arc tovel
echo "converted examples/example.arc into build/demo/example-packed.arc"
echo "build/demo/compare/sheet-1.png will show every picture before (left) and after (right)"
echo "conversion; open the review page that compare names last in a browser, and sort it by"
echo "share changed to see what the halving lost"
build/pelview/pelview compare examples/example.arc build/demo/example-packed.arc build/demo/compare
echo "programs: build/pelmor/pelmor, build/pelview/pelview and build/tavisk/tavisk"
echo "(cmake --install build puts them on PATH); README.md shows how to touch up a conversion"
