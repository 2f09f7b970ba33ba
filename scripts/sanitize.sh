#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan and runs the whole test suite there.
#
# Every report ends the process that made it (-fno-sanitize-recover=all).  The
# sanitizers' own exit status is set apart from the programs' 0 and 1, so
# that a test expecting status 1 from a failed run cannot mistake a report
# for that failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${SANITIZE_BUILD_DIR:-build-asan}
# The library of this build takes the stages' plain path, so that the suite
# (and the whole-program fuzzing that runs on this build) checks the rule's
# plain statement.  The narrow_lanes. copy of the halving's tests checks the
# path without AVX2 here as well (word_lanes. that path on 64-bit words),
# and the fuzzing build of scripts/fuzz.sh runs the default path, AVX2 where
# the processor has it, under the same sanitizers.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON \
  -DSANITIZE=address,undefined -DPELMOR_LANES=plain -DCMAKE_CXX_FLAGS= >/dev/null
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-exitcode=86:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-exitcode=86:print_stacktrace=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
