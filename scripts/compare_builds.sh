#!/usr/bin/env bash
# Shows that the current tree's pelmor writes every byte that an earlier
# revision's writes, on every code path of the picture stages:
#
#   bash scripts/compare_builds.sh REV
#
# REV is any revision git knows: HEAD for the changes not yet committed,
# main or the commit a branch began from for a branch's changes.
# REV is checked out in a temporary clone outside the work tree, where its
# pelmor, make_max_archive and make_example are built; the current tree's
# pelmor is built on every path of scripts/code_paths.sh, in the folders
# bench.sh uses (build/ for best, build-path-NAME for the others).  Then the
# old pelmor and each new one convert, each case in a folder of its own laid
# out the same for every program (the input at one path for all of them,
# the output named out.arc in the folder the program runs in), so that
# messages naming either compare equal:
#
#   - examples/example.arc, and the example archive as the old and as the
#     new make_example make it;
#   - the maximal archive and its noise form, as the old and as the new
#     make_max_archive make them;
#   - every file of the fuzz corpora (fuzz/corpus/*/*);
#   - RANDOM_ARCHIVES (300) random archives from the generator of the
#     whole-program fuzzing (tools/fuzz_programs.py, seed SEED, 1): the
#     example archive mutated, cut short or lengthened;
#
# each at start numbers 0, 1, 2, 4, 11 and 12, with and without tovel.  A
# case differs when a new pelmor's exit status, standard output, standard
# error or the files it leaves in its folder (the output's bytes, or its
# absence) differ from the old one's.  Inputs of the same bytes are run once.
# It prints the number of cases and of those that differ, naming the first
# few, and exits non-zero when any differ (tools/compare_builds.py runs and
# compares the cases).  JOBS (all cores) sets the parallel build jobs and the
# cases run side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/code_paths.sh

if [ $# -ne 1 ]; then
  echo "compare_builds: usage: bash scripts/compare_builds.sh REV" \
    "(the revision whose pelmor the current tree's must match, e.g. HEAD)" >&2
  exit 2
fi
rev=$1
commit=$(git rev-parse --verify --quiet "$rev^{commit}") || {
  echo "compare_builds: no revision $rev" >&2
  exit 2
}
bash scripts/deps.sh python3

temp=$(mktemp -d "${TMPDIR:-/tmp}/compare-builds-XXXXXX")
trap 'rm -rf "$temp"' EXIT
began=$SECONDS

echo "building $rev ($(git log -1 --format='%h %s' "$commit")) in $temp"
git clone --quiet --shared --no-checkout . "$temp/old"
git -C "$temp/old" checkout --quiet --detach "$commit"
cmake -S "$temp/old" -B "$temp/old-build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS= \
  -DBUILD_TESTS=OFF -DBUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$temp/old-build" -j "$build_jobs" --target pelmor make_max_archive make_example \
  >/dev/null

programs=("old=$temp/old-build/pelmor/pelmor")
for name in $(code_path_names); do
  echo "building the current tree's pelmor, $name path"
  targets=(pelmor)
  [ "$name" = best ] && targets+=(make_max_archive make_example)
  build_code_path "$name" "${targets[@]}"
  programs+=("$name=$(code_path_folder "$name")/pelmor/pelmor")
done

status=0
python3 tools/compare_builds.py "$temp" "$temp/old-build" "$(code_path_folder best)" "$build_jobs" \
  "${RANDOM_ARCHIVES:-300}" "${SEED:-1}" "$rev" "${programs[@]}" || status=$?
echo "compare_builds: $((SECONDS - began)) s in all, builds included"
exit "$status"
