#!/usr/bin/env bash
# Benchmark report of the picture converter, measured side by side in one run:
#
#   1. the picture stages per source pixel (bench/stages_bench.cpp);
#   2. the whole conversion of a maximal archive (127 full-size pictures,
#      tools/make_max_archive.cpp) by pelmor, against cat copying the same
#      archive to a file, both as whole processes, with the peak memory of
#      each;
#
# then every target beside its measured figure.  A report, not a test: it
# exits 0 whether the targets are met or not, and non-zero only when it could
# not measure.
#
#   bash scripts/bench.sh                 # 7 timed runs of each program
#   RUNS=15 REPETITIONS=9 bash scripts/bench.sh
#
# Builds in build-bench/.  The digest of the converted archive is kept in
# build-bench/max-output.sha256 on the first run and compared on later ones,
# so that a faster converter shows at once whether it still writes the same
# bytes; remove that file to take a new reference.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-7}
REPETITIONS=${REPETITIONS:-5}
build=build-bench
work=$build/bench-run

# python3 times the processes; GNU time reads their peak memory.
bash scripts/deps.sh python3 time
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON -DBUILD_TESTS=OFF \
  -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target pelmor pelmor_bench make_max_archive >/dev/null

mkdir -p "$work"
echo "== picture stages: 80 x 200 pictures, time per source pixel (640 x 200 per picture)"
"$build/bench/pelmor_bench" \
  --benchmark_repetitions="$REPETITIONS" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/stages.json" --benchmark_out_format=json

echo
echo "== whole program: maximal archive, pelmor against cat"
"$build/tools/make_max_archive" "$work/max.arc"

python3 - "$build/pelmor/pelmor" "$(command -v cat)" "$work" "$RUNS" <<'PY'
import hashlib
import json
import os
import statistics
import sys
import time

pelmor, cat, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
archive = os.path.join(work, "max.arc")
converted = os.path.join(work, "max-converted.arc")
copied = os.path.join(work, "max-copied.arc")


def spawn(argv, stdout_path):
    """Runs argv as a whole process; returns its seconds and exit status."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, stdout_path,
                os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    return time.perf_counter() - start, os.waitstatus_to_exitcode(status)


def peak_memory(argv, stdout_path):
    """The peak resident memory of argv in KiB, as GNU time reads it.

    Not from our own wait4: a child spawned from this interpreter starts out
    with the interpreter's memory, which its peak would count.  GNU time forks
    from a small process, and it is kept out of the timed runs, whose
    resolution it would cut to 10 ms.
    """
    report = os.path.join(work, "peak.txt")
    _, status = spawn(["/usr/bin/time", "-f", "%M", "-o", report] + argv, stdout_path)
    with open(report) as f:
        return int(f.read().split()[-1]), status


programs = {
    "pelmor": ([pelmor, "0", archive, converted, "tovel"], os.devnull),
    "cat": ([cat, archive], copied),
}
times = {name: [] for name in programs}
peaks = {name: 0 for name in programs}
failed = []
# One untimed run each fills the page cache; then the two take turns, so
# that a slower spell of the machine hits both alike.
for round_number in range(runs + 1):
    for name, (argv, stdout_path) in programs.items():
        seconds, status = spawn(argv, stdout_path)
        if status != 0:
            failed.append(f"{name} exited with status {status}")
        if round_number > 0:
            times[name].append(seconds)
for _ in range(3):
    for name, (argv, stdout_path) in programs.items():
        peak, status = peak_memory(argv, stdout_path)
        if status != 0:
            failed.append(f"{name} exited with status {status} under /usr/bin/time")
        peaks[name] = max(peaks[name], peak)

with open(archive, "rb") as f:
    archive_bytes = f.read()
with open(converted, "rb") as f:
    converted_bytes = f.read()
index = converted_bytes[:256]
pictures = sum(1 for k in range(128) if index[2 * k] or index[2 * k + 1])

print(f"archive: {len(archive_bytes)} bytes, {pictures} pictures converted into "
      f"{len(converted_bytes)} bytes; {runs} timed runs each, medians; "
      f"peak memory the highest of 3 runs")
median = {name: statistics.median(times[name]) for name in programs}
for name in programs:
    spread = f"{min(times[name]) * 1e3:.2f} to {max(times[name]) * 1e3:.2f} ms"
    print(f"  {name:7s} {median[name] * 1e3:8.2f} ms  ({spread})   "
          f"peak memory {peaks[name] / 1024:.2f} MiB ({peaks[name]} KiB)")
ratio = median["pelmor"] / median["cat"]
pixels = pictures * 640 * 200
print(f"  ratio pelmor / cat: {ratio:.1f}")
print(f"  pelmor per source pixel, whole process: {median['pelmor'] * 1e9 / pixels:.2f} ns")

# The converted bytes against the reference digest of an earlier run.
archive_digest = hashlib.sha256(archive_bytes).hexdigest()
output_digest = hashlib.sha256(converted_bytes).hexdigest()
reference_path = os.path.join(os.path.dirname(work), "max-output.sha256")
reference = None
if os.path.exists(reference_path):
    with open(reference_path) as f:
        reference = f.read().split()
if reference and reference[0] == archive_digest:
    same = reference[1] == output_digest
    print(f"  output sha256 {output_digest[:16]}: "
          f"{'the same as' if same else 'DIFFERENT FROM'} the reference run")
    if not same:
        failed.append("the converted archive differs from the reference run")
else:
    with open(reference_path, "w") as f:
        f.write(f"{archive_digest} {output_digest}\n")
    print(f"  output sha256 {output_digest[:16]}: kept as the reference in {reference_path}")

# The stage figures: medians of the repetitions.
with open(os.path.join(work, "stages.json")) as f:
    report = json.load(f)
per_pixel = {}
for entry in report["benchmarks"]:
    if entry.get("aggregate_name") == "median" and "items_per_second" in entry:
        per_pixel[entry["run_name"]] = 1e9 / entry["items_per_second"]

print()
print("== stages, median ns per source pixel")
for name, ns in per_pixel.items():
    print(f"  {name:28s} {ns:7.2f} ns")


def target(text, figure, limit, unit):
    verdict = "PASS" if figure <= limit else "FAIL"
    print(f"  {verdict}  {text}: {figure:.2f} {unit} (at most {limit} {unit})")


print()
print("== targets")
# The stage target is judged on the content of the maximal archive, the same
# work as the whole-program target.  Noise, the hardest case, is shown
# beside it: its byte-at-a-time stream calls alone (a coded byte for about
# every 2.5 pixels in, one for every 4 out) come close to the limit.
if "AllStages/archive_mix" in per_pixel:
    target("decode + reduce + encode, archive mix", per_pixel["AllStages/archive_mix"], 2,
           "ns per source pixel")
if "AllStages/noise" in per_pixel:
    print(f"  info  decode + reduce + encode, noise: {per_pixel['AllStages/noise']:.2f} "
          f"ns per source pixel")
target("whole conversion against cat", ratio, 10, "times")
target("peak memory of pelmor", peaks["pelmor"] / 1024, 4, "MiB")
for problem in failed:
    print(f"  NOTE  {problem}")
PY
