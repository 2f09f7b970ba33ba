#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each one for
# a bounded time, printing how many inputs each executed.
#
#   bash scripts/fuzz.sh [SECONDS [TARGET...]]
#
# SECONDS per target defaults to 60 (what CI runs); give more for a longer
# search, e.g. `bash scripts/fuzz.sh 3600 fuzz_picture`.  Each target starts
# from its committed seeds in fuzz/corpus/<target>/ and from what earlier runs
# left in build-fuzz/corpus/<target>/, where the inputs it finds are kept.
# An input that fails is written to build-fuzz/artifacts/ and ends the script
# with status 1; `build-fuzz/fuzz/<target> FILE` replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh clang libclang-rt-14-dev

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_picture fuzz_encode fuzz_unpack fuzz_archive_reader)

build=${FUZZ_BUILD_DIR:-build-fuzz}
# The whole configuration carries the coverage instrumentation and the
# sanitizers, so that the fuzzer sees the branches of the libraries under test.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DBUILD_FUZZERS=ON -DBUILD_TESTS=OFF -DSANITIZE=address,undefined \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

mkdir -p "$build/artifacts" "$build/logs"
failed=()
summary=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  log="$build/logs/$target.log"
  echo "fuzzing $target for ${seconds}s" >&2
  status=0
  # -timeout: an input that takes this long is reported as a hang.
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" \
    "$build/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  summary+=("$(printf '%-22s %10s executions  %s' "$target" "${runs:-?}" \
    "$([ "$status" -eq 0 ] && echo ok || echo "FAILED (status $status, log $log)")")")
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    tail -n 40 "$log" >&2
  fi
done

printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
