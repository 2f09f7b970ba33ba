#!/usr/bin/env bash
# Benchmark report of the picture converter on each code path of its
# picture stages that this machine runs (scripts/code_paths.sh: best, the
# default build with its widest lanes picked at run time; sse2, built
# without the AVX2 lanes; plain, plain loops), measured side by side in one
# run:
#
#   1. the picture stages per source pixel (bench/stages_bench.cpp), best
#      path;
#   2. whole processes against dd writing the same file in 64 KiB blocks
#      and flushing it to disk (conv=fsync), as pelmor flushes its output
#      before it renames it, and against cat copying it to a file (for
#      information), in alternating triples so that a slower spell of the
#      machine hits all three, each with its wall and cpu time (medians)
#      and the ratios to dd and to cat:
#        - the maximal archive (127 full-size pictures of the pattern mix,
#          tools/make_max_archive), converted with tovel, every path,
#        - the same number of pictures of pure noise, the hardest picture
#          to code, every path,
#        - a 15 MB leading block before an empty walk (start number 1),
#          best path;
#   3. instructions per source pixel of the whole run, counted by valgrind,
#      less those of an archive without pictures (start-up and the index),
#      every path;
#   4. peak memory of each run, from GNU time, every path;
#   5. the digests of the converted archives against the ones kept in
#      tools/bench_report.py, every path, so that a faster converter shows
#      at once whether it still writes the same bytes;
#   6. pelview compare of the maximal archive with its conversion: median
#      wall time and peak memory over PELVIEW_RUNS runs (5), best path;
#   7. the total body size of the example archive and of the maximal
#      archive, as stored and re-encoded by the planar encoder
#      (tools/reencode_sizes), whose speed the stage benchmarks report;
#   8. the review page's editor in headless Chromium: a stroke on a picture
#      of 640 by 200 repainted, the median over 50 strokes
#      (bench/editor_bench.mjs; where chromium, node, the browser tests'
#      npm packages and pelmor.wasm are, else one line says what is missing);
#
# then every target beside its measured figure (best path, and the sse2
# path's instructions; the other figures of the other paths as
# information).  Where the processor lacks AVX2 or BMI2,
# best runs the sse2 build's code: the report says so and measures it once.
# A report, not a test: it exits 0 whether the targets are met or not, and
# non-zero only when it could not measure or a digest differs on any path.
#
#   bash scripts/bench.sh       # 31 rounds on best, 15 on the other paths
#   PAIRS=61 PATH_PAIRS=31 REPETITIONS=9 bash scripts/bench.sh
#   JOBS=4 bash scripts/bench.sh          # build jobs (default: all cores)
#
# best uses the build folder of the README's commands (build/, the same
# flags) with the benchmarks added; every other path builds pelmor alone in
# its own folder, build-path-NAME.  This script builds, makes the inputs and
# runs the stage benchmarks; tools/bench_report.py measures the processes
# (2 to 6) and prints the figures and the targets.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/code_paths.sh

PAIRS=${PAIRS:-31}
PATH_PAIRS=${PATH_PAIRS:-15}
REPETITIONS=${REPETITIONS:-5}
build=$(code_path_folder best)
work=$build/bench-run

# python3 times the processes, GNU time reads their peak memory, valgrind
# counts instructions.
bash scripts/deps.sh python3 time valgrind
configure_code_path best -DBUILD_BENCHMARKS=ON
cmake --build "$build" -j "$build_jobs" --target pelmor pelview pelmor_bench make_max_archive \
  make_example reencode_sizes >/dev/null

# The paths measured, best first, each as NAME=PELMOR for the report.
measured=()
note=""
for name in $(code_path_names); do
  if [ "$name" = sse2 ] && ! wide_lanes_here; then
    note="this processor lacks AVX2 or BMI2, so best runs the sse2 build's lanes: measured once, as best"
    continue
  fi
  [ "$name" = best ] || build_code_path "$name" pelmor
  measured+=("$name=$(code_path_folder "$name")/pelmor/pelmor")
done

mkdir -p "$work"
echo "== picture stages (best path): 80 x 200 pictures, time per source pixel (640 x 200 per picture)"
"$build/bench/pelmor_bench" \
  --benchmark_repetitions="$REPETITIONS" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/stages.json" --benchmark_out_format=json

"$build/tools/make_max_archive" "$work/max.arc"
"$build/tools/make_max_archive" "$work/noise.arc" noise
"$build/tools/make_example" "$work/example.arc"

# What the planar encoder (pelview replace's) makes of the same pixels.
echo
echo "== source bodies, as stored and re-encoded by the planar encoder"
echo "  example archive  $("$build/tools/reencode_sizes" examples/example.arc 1)"
echo "  maximal archive  $("$build/tools/reencode_sizes" "$work/max.arc" 0)"

echo
python3 tools/bench_report.py "$work" "$PAIRS" "$PATH_PAIRS" "$(command -v cat)" "$(command -v dd)" \
  "$note" "${measured[@]}"

echo
if [ -x /usr/bin/chromium ] && command -v node >/dev/null && [ -d tests/node_modules/playwright-core ] &&
  [ -f "$build/pelmor.wasm" ]; then
  node bench/editor_bench.mjs "$build"
else
  echo "editor: not measured (it needs /usr/bin/chromium, node, tests/node_modules and $build/pelmor.wasm)"
fi
