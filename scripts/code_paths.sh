# shellcheck shell=bash
# The code paths of the picture stages, for the scripts that build and run
# pelmor on each of them (bench.sh, compare_builds.sh); sourced, from the top
# of the source tree.
#
# One path a line: its name, then the extra cmake arguments of its build,
# which pick the library's lanes with PELMOR_LANES (pelmor/CMakeLists.txt).
# best is the default build, which picks its widest lanes at run time (AVX2
# with BMI2 where the processor has both, else SSE2); it lives in build/,
# the folder of the README's commands.  sse2 leaves out the AVX2 lanes
# (narrow), plain has no SIMD at all.  Every other path has a build folder
# of its own, build-path-NAME, with neither tests nor benchmarks.  Every
# path sets PELMOR_LANES, and empties CMAKE_CXX_FLAGS, so that a value
# cached in its folder by another configuration stays out of it.
CODE_PATHS=(
  "best  -DPELMOR_LANES="
  "sse2  -DPELMOR_LANES=narrow"
  "plain -DPELMOR_LANES=plain"
)

# Parallel build jobs (and runs, where a script runs programs side by side).
build_jobs=${JOBS:-$(nproc)}

code_path_names() {
  local line
  for line in "${CODE_PATHS[@]}"; do echo "${line%% *}"; done
}

code_path_folder() {
  if [ "$1" = best ]; then echo build; else echo "build-path-$1"; fi
}

# Configures the build folder of path NAME; the arguments after NAME go to
# cmake as well.
configure_code_path() {
  local name=$1 line words=() found=false
  shift
  for line in "${CODE_PATHS[@]}"; do
    read -r -a words <<<"$line"
    if [ "${words[0]}" = "$name" ]; then found=true; break; fi
  done
  if ! $found; then
    echo "no code path named $name" >&2
    return 1
  fi
  local own=()
  [ "$name" = best ] || own=(-DBUILD_TESTS=OFF -DBUILD_BENCHMARKS=OFF)
  bash scripts/configure.sh "$(code_path_folder "$name")" ${own[@]+"${own[@]}"} \
    -DCMAKE_CXX_FLAGS= "${words[@]:1}" "$@"
}

# Configures the build folder of path NAME and builds the targets given
# after NAME there.
build_code_path() {
  local name=$1
  shift
  configure_code_path "$name"
  cmake --build "$(code_path_folder "$name")" -j "$build_jobs" --target "$@" >/dev/null
}

# True when best takes the AVX2 lanes here; elsewhere it runs the code that
# the sse2 build runs.
wide_lanes_here() {
  local flags
  flags=$(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null || true)
  [[ " $flags " == *" avx2 "* && " $flags " == *" bmi2 "* ]]
}
