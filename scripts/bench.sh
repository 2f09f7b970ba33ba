#!/usr/bin/env bash
# Benchmark report of the picture converter, measured side by side in one run:
#
#   1. the picture stages per source pixel (bench/stages_bench.cpp);
#   2. whole processes against cat copying the same file to a file, in
#      alternating pairs so that a slower spell of the machine hits both:
#        - the maximal archive (127 full-size pictures of the pattern mix,
#          tools/make_max_archive), converted with tovel,
#        - the same size of pure noise, the hardest picture to code,
#        - a 15 MB leading block before an empty walk (start number 1),
#      each with its wall and cpu time (medians) and the ratios to cat;
#   3. instructions per source pixel of the whole run, counted by valgrind,
#      less those of an archive without pictures (start-up and the index);
#   4. peak memory of each run, from GNU time;
#   5. the digests of the converted archives against the ones kept below,
#      so that a faster converter shows at once whether it still writes the
#      same bytes;
#   6. pelview compare of the maximal archive with its conversion: median
#      wall time and peak memory over PELVIEW_RUNS runs (5);
#   7. the total body size of the example archive and of the maximal
#      archive, as stored and re-encoded by the planar encoder
#      (tools/reencode_sizes), whose speed the stage benchmarks report;
#
# then every target beside its measured figure.  A report, not a test: it
# exits 0 whether the targets are met or not, and non-zero only when it could
# not measure or a digest differs.
#
#   bash scripts/bench.sh                 # 15 pairs of each program
#   PAIRS=31 REPETITIONS=9 bash scripts/bench.sh
#
# It uses the build folder of the README's commands (build/, the same flags),
# with the benchmarks added.
set -euo pipefail
cd "$(dirname "$0")/.."

PAIRS=${PAIRS:-15}
REPETITIONS=${REPETITIONS:-5}
build=build
work=$build/bench-run

# python3 times the processes, GNU time reads their peak memory, valgrind
# counts instructions.
bash scripts/deps.sh python3 time valgrind
bash scripts/configure.sh "$build" -DBUILD_BENCHMARKS=ON
cmake --build "$build" -j "$(nproc)" --target pelmor pelview pelmor_bench make_max_archive \
  make_example reencode_sizes >/dev/null

mkdir -p "$work"
echo "== picture stages: 80 x 200 pictures, time per source pixel (640 x 200 per picture)"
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
python3 - "$build/pelmor/pelmor" "$(command -v cat)" "$work" "$PAIRS" <<'PY'
import hashlib
import json
import os
import statistics
import subprocess
import sys
import time

pelmor, cat, work, pairs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
PIXELS_PER_PICTURE = 640 * 200
PICTURES = 127

# sha256 of what the converter writes for each benchmark input.  A change in
# any output byte is a fault unless it is meant.
DIGESTS = {
    "max tovel": "31077cf564ca52ba4a851934ea688b154485347e96f0ff9226354fa340760e47",
    "max": "0d64ea7519c0bae14c10ce1612b2a6ce8daf9ee4fe1296b649e9773bf0c54064",
    "noise": "61b6838ac619e0b1d4c3dc53cb18b68aeb4cc84931c82c194b00720bf32f3775",
    "example": "9bbfffd4218f27fbd5f7f49da9af61f795cc8a323e4130d37c43130a83f42479",
    "leading block": "063a870ac4bd3d563410e64e42485068c0b3fda3b65da5e1db0c2d615d70c083",
}


def path(name):
    return os.path.join(work, name)


def write_archive(name, data):
    with open(path(name), "wb") as f:
        f.write(data)


# An archive without pictures: the index alone, its entry 1 a terminator.
write_archive("empty.arc", bytes([2, 0]) + bytes(254))
# A leading block of 15 MB (61,440 sectors) and nothing after it: start
# number 1, entry 0 sector 2, entry 1 the sector after the block, entry 2 a
# terminator.
block_sectors = 15 * 1024 * 1024 // 256
end_sector = 2 + block_sectors
index = bytes([2, 0, end_sector & 0xFF, end_sector >> 8]) + bytes(252)
block = bytes((i * 7 + 3) & 0xFF for i in range(256)) * block_sectors
write_archive("leading.arc", index + block)

CASES = {
    # name: (pelmor arguments, input file)
    "max tovel": (["0", path("max.arc"), path("max-tovel.out"), "tovel"], "max.arc"),
    "max": (["0", path("max.arc"), path("max.out")], "max.arc"),
    "noise": (["0", path("noise.arc"), path("noise.out")], "noise.arc"),
    "example": (["1", path("example.arc"), path("example.out"), "tovel"], "example.arc"),
    "leading block": (["1", path("leading.arc"), path("leading.out")], "leading.arc"),
    "empty": (["0", path("empty.arc"), path("empty.out")], "empty.arc"),
}


def spawn(argv, stdout_path=os.devnull):
    """Runs argv as a whole process; returns wall seconds, cpu seconds, status."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, stdout_path,
                os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


failed = []


def run_pelmor(case):
    args, _ = CASES[case]
    return spawn([pelmor] + args)


def run_cat(case):
    _, source = CASES[case]
    return spawn([cat, path(source)], path("cat.out"))


def side_by_side(case):
    """Medians of wall and cpu time of pelmor and cat, in alternating pairs
    after one untimed pair that fills the page cache."""
    times = {"pelmor": ([], []), "cat": ([], [])}
    for round_number in range(pairs + 1):
        for name, run in (("pelmor", run_pelmor), ("cat", run_cat)):
            wall, cpu, status = run(case)
            if status != 0:
                failed.append(f"{name} on {case} exited with status {status}")
            if round_number > 0:
                times[name][0].append(wall)
                times[name][1].append(cpu)
    return {name: (statistics.median(w), statistics.median(c)) for name, (w, c) in times.items()}


def peak_memory(argv):
    """Peak resident memory in KiB, as GNU time reads it (not our own wait4:
    a child spawned from this interpreter starts out with its memory)."""
    report = path("peak.txt")
    _, _, status = spawn(["/usr/bin/time", "-f", "%M", "-o", report] + argv)
    if status != 0:
        failed.append(f"{argv[0]} exited with status {status} under /usr/bin/time")
    with open(report) as f:
        return int(f.read().split()[-1])


def instructions(case):
    """Instructions of the whole pelmor run, as valgrind counts them."""
    args, _ = CASES[case]
    out = path("cachegrind.out")
    subprocess.run(["valgrind", "--tool=cachegrind", "--cache-sim=no", f"--cachegrind-out-file={out}",
                    pelmor] + args, check=True, capture_output=True)
    with open(out) as f:
        for line in f:
            if line.startswith("summary:"):
                return int(line.split()[1])
    raise SystemExit("no summary in the cachegrind output")


results = {}
for case in ("max tovel", "noise", "leading block"):
    results[case] = side_by_side(case)
peaks = {case: peak_memory([pelmor] + CASES[case][0]) for case in ("max tovel", "noise", "leading block", "empty")}
peaks["cat"] = peak_memory([cat, path("max.arc")])
counts = {case: instructions(case) for case in ("max tovel", "noise", "empty")}

print(f"== whole program, {pairs} alternating pairs with cat, medians")
ratios = {}
for case, medians in results.items():
    (pw, pc), (cw, cc) = medians["pelmor"], medians["cat"]
    ratios[case] = (pw / cw, pc / cc if cc > 0 else float("inf"))
    print(f"  {case:14s} pelmor {pw * 1e3:7.2f} ms wall {pc * 1e3:7.2f} ms cpu   "
          f"cat {cw * 1e3:7.2f} ms wall {cc * 1e3:7.2f} ms cpu   "
          f"ratio {ratios[case][0]:.2f} wall, {ratios[case][1]:.2f} cpu")

print("\n== instructions per source pixel (valgrind), less the empty archive's")
per_pixel = {}
for case in ("max tovel", "noise"):
    per_pixel[case] = (counts[case] - counts["empty"]) / (PICTURES * PIXELS_PER_PICTURE)
    print(f"  {case:14s} {counts[case]:>12,d} instructions, {per_pixel[case]:.2f} per source pixel")
print(f"  {'empty':14s} {counts['empty']:>12,d} instructions (start-up and the index)")

print("\n== peak memory (GNU time)")
for name, kib in peaks.items():
    print(f"  {name:14s} {kib / 1024:.2f} MiB ({kib} KiB)")

print("\n== output digests")
for case in DIGESTS:
    run_pelmor(case)
    with open(CASES[case][0][2], "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    same = digest == DIGESTS[case]
    print(f"  {case:14s} {digest[:16]}  {'the same as kept' if same else 'DIFFERENT from ' + DIGESTS[case][:16]}")
    if not same:
        failed.append(f"the output for {case} differs from the kept digest")

with open(path("stages.json")) as f:
    report = json.load(f)
stage_ns = {}
for entry in report["benchmarks"]:
    if entry.get("aggregate_name") == "median" and "items_per_second" in entry:
        stage_ns[entry["run_name"]] = 1e9 / entry["items_per_second"]
print("\n== stages, median ns per source pixel")
for name, ns in stage_ns.items():
    print(f"  {name:28s} {ns:7.2f} ns")


def target(text, figure, limit, unit):
    verdict = "PASS" if figure <= limit else "FAIL"
    print(f"  {verdict}  {text}: {figure:.2f} {unit} (at most {limit} {unit})")


print("\n== targets")
target("whole conversion of the maximal archive, wall, against cat", ratios["max tovel"][0], 3, "times")
print(f"  info  the same, cpu: {ratios['max tovel'][1]:.2f} times; noise: "
      f"{ratios['noise'][0]:.2f} wall, {ratios['noise'][1]:.2f} cpu")
target("instructions per source pixel, maximal mix", per_pixel["max tovel"], 6, "")
target("instructions per source pixel, noise", per_pixel["noise"], 8, "")
target("peak memory, any archive up to 16 MiB", max(peaks[c] for c in ("max tovel", "noise", "leading block", "empty")) / 1024, 2, "MiB")
target("15 MB leading block, wall, against cat", ratios["leading block"][0], 2, "times")

# ---- pelview compare of the maximal archive with its conversion -----------
# A section of its own: pelview is found beside pelmor in the build folder,
# the maximal archive is converted here (start number 0, tovel), and
# `pelview compare` writes its 127 pairs and its sheets into a fresh folder
# on each run, under GNU time for the peak memory.
PELVIEW_RUNS = int(os.environ.get("PELVIEW_RUNS", "5"))
pelview = os.path.join(os.path.dirname(os.path.dirname(pelmor)), "pelview", "pelview")
view_target = path("max-packed.arc")
view_out = path("compare")
_, _, status = spawn([pelmor, "0", path("max.arc"), view_target, "tovel"])
if status != 0:
    failed.append(f"pelmor could not convert the maximal archive for pelview (status {status})")
view_walls, view_peaks = [], []
for _ in range(PELVIEW_RUNS):
    subprocess.run(["rm", "-rf", view_out], check=True)
    report = path("pelview-peak.txt")
    wall, _, status = spawn(["/usr/bin/time", "-f", "%M", "-o", report, pelview, "compare",
                             path("max.arc"), view_target, view_out])
    if status != 0:
        failed.append(f"pelview compare exited with status {status}")
        break
    with open(report) as f:
        view_peaks.append(int(f.read().split()[-1]))
    view_walls.append(wall)
if view_walls:
    sheets = sorted(n for n in os.listdir(view_out) if n.startswith("sheet-"))
    pairs_written = sum(1 for n in os.listdir(view_out) if n.startswith("pair-"))
    print(f"\n== pelview compare of the maximal archive and its conversion, {len(view_walls)} runs")
    print(f"  median wall {statistics.median(view_walls) * 1e3:.0f} ms "
          f"(fastest {min(view_walls) * 1e3:.0f}, slowest {max(view_walls) * 1e3:.0f}), "
          f"median peak {statistics.median(view_peaks) / 1024:.1f} MiB; "
          f"{pairs_written} pairs, {len(sheets)} sheets")
    target("pelview compare of the maximal archive, wall", statistics.median(view_walls), 1.5, "s")
    target("pelview compare of the maximal archive, peak memory",
           statistics.median(view_peaks) / 1024, 64, "MiB")

for problem in failed:
    print(f"  NOTE  {problem}")
sys.exit(1 if failed else 0)
PY
