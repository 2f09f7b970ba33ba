#!/usr/bin/env bash
# Builds the programs, converts the bundled example archive and writes a
# before-and-after comparison of every picture in it: pairs, difference
# pictures, sheets, the change report and the review page.  Then it
# touches up the source where the halving loses a line: picture 3's rings
# one pixel wide lose their left and right sides; widened to two pixels in
# the source (tools/widen_lines stands in for a paint program) they keep
# them in the new conversion, which it compares again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/configure.sh build -DBUILD_BENCHMARKS=OFF
# The three programs that its last lines name, which `cmake --install build`
# installs, and the stand-in for the paint program.
cmake --build build -j "$(nproc)" --target pelmor tavisk pelview widen_lines
mkdir -p build/demo
build/pelmor/pelmor 1 examples/example.arc build/demo/example-packed.arc tovel
echo "converted examples/example.arc into build/demo/example-packed.arc"
echo "build/demo/compare/sheet-1.png will show every picture before (left) and after (right)"
echo "conversion; open the review page that compare names last in a browser, and sort it by"
echo "share changed to see what the halving lost"
build/pelview/pelview compare examples/example.arc build/demo/example-packed.arc build/demo/compare

echo
echo "picture 3 loses the sides of its one-pixel rings in the halving (its pair on the review"
echo "page shows it); touching up its source picture:"
build/pelview/pelview render --source --native --force examples/example.arc build/demo/edit
build/tools/widen_lines build/demo/edit/picture-003.png 11 14 15
build/pelview/pelview replace examples/example.arc build/demo/example-edited.arc \
  build/demo/edit/picture-003.png
build/pelmor/pelmor 1 build/demo/example-edited.arc build/demo/example-edited-packed.arc tovel
build/pelview/pelview compare build/demo/example-edited.arc \
  build/demo/example-edited-packed.arc build/demo/compare-edited | grep -E '^003|conversion|review'
echo "build/demo/compare-edited/pair-003.png: the rings now keep their sides after conversion"
echo "programs: build/pelmor/pelmor, build/tavisk/tavisk and build/pelview/pelview"
echo "(cmake --install build puts them on PATH); README.md shows how to touch up a conversion"
