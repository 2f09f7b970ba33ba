#!/usr/bin/env bash
# Shows that the current tree's pelmor writes every byte that an earlier
# revision's writes, on every code path of the picture stages:
#
#   bash scripts/compare_builds.sh [REV]     # REV: a9a4bb9 unless given
#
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
# few, and exits non-zero when any differ.  JOBS (all cores) sets the
# parallel build jobs and the cases run side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/code_paths.sh

rev=${1:-a9a4bb9}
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
python3 - "$temp" "$temp/old-build" "$(code_path_folder best)" "$build_jobs" \
  "${RANDOM_ARCHIVES:-300}" "${SEED:-1}" "$rev" "${programs[@]}" <<'PY' || status=$?
import concurrent.futures
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time

temp, old_build, new_build, jobs, count, seed, rev = sys.argv[1:8]
jobs, count = int(jobs), int(count)
programs = {name: os.path.abspath(pelmor) for name, pelmor in (a.split("=", 1) for a in sys.argv[8:])}
sys.path.insert(0, "tools")
import fuzz_programs  # noqa: E402  (its generator of random archives)

STARTS = ("0", "1", "2", "4", "11", "12")
MODES = ((), ("tovel",))
TIMEOUT = 120  # seconds; a run over it is recorded as a hang, on either side
inputs_folder = os.path.join(temp, "inputs")
runs_folder = os.path.join(temp, "runs")
os.makedirs(inputs_folder)
os.makedirs(runs_folder)

# Every input under one name per distinct content, with the names of all
# that gave it: label -> file, and the labels of each file.
files, labels = {}, {}


def add_input(label, data):
    digest = hashlib.sha256(data).hexdigest()
    if digest not in files:
        files[digest] = os.path.join(inputs_folder, "%04d.arc" % len(files))
        with open(files[digest], "wb") as f:
            f.write(data)
        labels[digest] = []
    labels[digest].append(label)


def read(path):
    with open(path, "rb") as f:
        return f.read()


add_input("examples/example.arc", read("examples/example.arc"))
made = os.path.join(temp, "made.arc")
for side, build in (("old", old_build), ("new", new_build)):
    for maker, forms in (("make_example", ((),)), ("make_max_archive", ((), ("noise",)))):
        for form in forms:
            subprocess.run([os.path.join(build, "tools", maker), made, *form], check=True)
            add_input(" ".join((side, maker) + form), read(made))
corpus = sorted(glob.glob("fuzz/corpus/*/*"))
for path in corpus:
    add_input(path, read(path))
example = read("examples/example.arc")
for number in range(count):
    what, data, _, _ = fuzz_programs.random_case(seed, number, example)
    add_input("random archive %d (seed %s, %s)" % (number, seed, what), data)

cases = [(digest, start, mode) for digest in files for start in STARTS for mode in MODES]
TEMPORARY = re.compile(r"\.incomplete-[A-Za-z0-9]{6}$")


def run(pelmor, folder, source, start, mode):
    """Runs one conversion in its own folder; returns what it left: status,
    stdout, stderr and the folder's files (temporary names with their
    random part masked) with the digest of each."""
    os.makedirs(folder)
    try:
        done = subprocess.run([pelmor, start, source, "out.arc", *mode], cwd=folder,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        status, out, err = done.returncode, done.stdout, done.stderr
    except subprocess.TimeoutExpired:
        status, out, err = "a hang", b"", b""
    left = {}
    for name in sorted(os.listdir(folder)):
        left[TEMPORARY.sub(".incomplete-XXXXXX", name)] = hashlib.sha256(
            read(os.path.join(folder, name))).hexdigest()
    shutil.rmtree(folder)
    return status, out, err, left


def show_apart(was, now):
    """The two texts from a little before their first difference on, with
    the temporary folder's name shortened."""
    was, now = (t.decode(errors="replace") if isinstance(t, bytes) else str(t) for t in (was, now))
    was, now = (t.replace(temp, "TEMP") for t in (was, now))
    first = next((i for i, (a, b) in enumerate(zip(was, now)) if a != b), min(len(was), len(now)))
    begin = max(0, first - 40)

    def cut(text):
        part = text[begin:begin + 120]
        return ("..." if begin else "") + repr(part)[1:-1] + ("..." if begin + 120 < len(text) else "")
    return "was '%s', now '%s'" % (cut(was), cut(now))


def compare(number):
    """Runs case `number` with every program; returns the old run's status
    and the differences of the new ones from it, each with the paths that
    show it."""
    digest, start, mode = cases[number]
    folder = os.path.join(runs_folder, str(number))
    seen = {name: run(pelmor, os.path.join(folder, name), files[digest], start, mode)
            for name, pelmor in programs.items()}
    os.rmdir(folder)
    old = seen["old"]
    differences = {}
    for name, new in seen.items():
        if name == "old":
            continue
        for part, what in enumerate(("exit status", "standard output", "standard error", "files left")):
            if new[part] != old[part]:
                was, now = (sorted(old[3].items()), sorted(new[3].items())) if part == 3 else (old[part], new[part])
                differences.setdefault("%s differs: %s" % (what, show_apart(was, now)), []).append(name)
    return old[0], ["%s: %s" % (", ".join(names), text) for text, names in differences.items()]


def describe(number):
    digest, start, mode = cases[number]
    return "%s, start %s%s" % (" = ".join(labels[digest]), start, " tovel" if mode else "")


began = time.monotonic()
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    results = list(pool.map(compare, range(len(cases)), chunksize=8))
took = time.monotonic() - began

statuses = {}
for status, _ in results:
    statuses[status] = statuses.get(status, 0) + 1
differing = [number for number, (_, differences) in enumerate(results) if differences]
new_paths = [name for name in programs if name != "old"]
print("%d inputs (%d distinct: example, maximal and noise archives, %d corpus files, %d random "
      "archives) at %d start numbers with and without tovel: %d cases, each run by pelmor of %s "
      "and of the current tree on %s, in %.0f s"
      % (sum(map(len, labels.values())), len(files), len(corpus), count, len(STARTS), len(cases), rev,
         ", ".join(new_paths), took))
print("exit status of %s's pelmor: %s" % (rev, ", ".join(
    "%s in %d cases" % (status, n) for status, n in sorted(statuses.items(), key=str))))
print("cases that differ: %d" % len(differing))
for number in differing[:10]:
    print("  " + describe(number))
    for difference in results[number][1][:3]:
        print("    " + difference)
if len(differing) > 10:
    print("  and %d more" % (len(differing) - 10))
sys.exit(1 if differing else 0)
PY
echo "compare_builds: $((SECONDS - began)) s in all, builds included"
exit "$status"
