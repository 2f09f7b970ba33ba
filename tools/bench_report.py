#!/usr/bin/env python3
"""The measurements of scripts/bench.sh that need whole processes.

    bench_report.py WORK PAIRS PATH_PAIRS CAT DD NOTE NAME=PELMOR...

bench.sh builds the programs, runs the stage benchmarks into
WORK/stages.json and makes the maximal, noise and example archives in
WORK; this reads them and measures, on every code path given (NAME=PELMOR,
best first):

  - whole conversions against DD writing the same file in 64 KiB blocks
    and flushing it to disk (conv=fsync), as pelmor flushes its output
    before the rename, and against CAT copying it (for information), in
    alternating triples (PAIRS rounds on best, PATH_PAIRS on the other
    paths); on best also the 15 MB leading block;
  - instructions per source pixel (valgrind), less those of an archive
    without pictures;
  - peak memory (GNU time);
  - the sha256 of every conversion against the digests kept below;
  - pelview compare of the maximal archive with its conversion (best path,
    PELVIEW_RUNS runs from the environment, 5 unless set);

then prints the stage benchmarks and every target beside its figure.  NOTE,
when not empty, is printed before the figures and among the targets.  It
exits 1 when a run failed or a digest differs, 0 otherwise, whether the
targets are met or not.
"""
import hashlib
import json
import os
import statistics
import subprocess
import sys
import time

if len(sys.argv) < 8:
    sys.exit("bench_report: usage: bench_report.py WORK PAIRS PATH_PAIRS CAT DD NOTE NAME=PELMOR...")
work, pairs, path_pairs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
cat, dd, note = sys.argv[4], sys.argv[5], sys.argv[6]
# The measured paths, best first: name -> its pelmor.
pelmors = dict(arg.split("=", 1) for arg in sys.argv[7:])
names = list(pelmors)
BEST = "best"
PIXELS_PER_PICTURE = 640 * 200
PICTURES = 127

# sha256 of what the converter writes for each benchmark input, on every
# path.  A change in any output byte is a fault unless it is meant.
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
TIMED = ("max tovel", "noise")          # every path; "leading block" on best
MEMORY = ("max tovel", "noise", "leading block", "empty")
COUNTED = ("max tovel", "noise")        # less "empty"


def spawn(argv, stdout_path=os.devnull, stderr_path=None):
    """Runs argv as a whole process; returns wall seconds, cpu seconds, status."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, stdout_path,
                os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    if stderr_path is not None:
        actions.append((os.POSIX_SPAWN_OPEN, 2, stderr_path, os.O_WRONLY, 0))
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


failed = []


def pelmor_run(name, case):
    return [pelmors[name]] + CASES[case][0], os.devnull, None


def cat_run(case):
    return [cat, path(CASES[case][1])], path("cat.out"), None


def dd_run(case):
    # The yardstick of the wall times: the same bytes, written in blocks as
    # pelmor's writer hands them on and flushed to disk at the end as
    # pelmor's output is.  dd's counts on stderr are dropped.
    return ([dd, "if=" + path(CASES[case][1]), "of=" + path("dd.out"), "bs=64K", "conv=fsync"],
            os.devnull, os.devnull)


def flush_untimed(output):
    """Puts a file that a timed program left unflushed (cat's copy) on disk
    before the next program starts, so that its writeback falls in no one's
    time: left to the kernel, it would run during the next conversion."""
    if output == os.devnull:
        return
    fd = os.open(output, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def side_by_side(case, programs, rounds):
    """Medians of wall and cpu time of each program (name: (argv, stdout,
    stderr)), run in turn, over `rounds` rounds after one untimed round
    that fills the page cache."""
    times = {name: ([], []) for name in programs}
    for round_number in range(rounds + 1):
        for name, (argv, stdout, stderr) in programs.items():
            wall, cpu, status = spawn(argv, stdout, stderr)
            if status != 0:
                failed.append(f"{name} on {case} exited with status {status}")
            flush_untimed(stdout)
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


def instructions(argv):
    """Instructions of the whole run, as valgrind counts them."""
    out = path("cachegrind.out")
    subprocess.run(["valgrind", "--tool=cachegrind", "--cache-sim=no", f"--cachegrind-out-file={out}"]
                   + argv, check=True, capture_output=True)
    with open(out) as f:
        for line in f:
            if line.startswith("summary:"):
                return int(line.split()[1])
    raise SystemExit("no summary in the cachegrind output")


def digest_of(name, case):
    """Converts the case's input on the path; the sha256 of the output."""
    argv = pelmor_run(name, case)[0]
    _, _, status = spawn(argv)
    if status != 0:
        failed.append(f"pelmor ({name}) on {case} exited with status {status}")
    with open(argv[3], "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


timings, peaks, per_pixel, counts, digests = {}, {}, {}, {}, {}
for name in names:
    rounds = pairs if name == BEST else path_pairs
    cases = TIMED + (("leading block",) if name == BEST else ())
    timings[name] = {case: side_by_side(case, {"pelmor": pelmor_run(name, case), "dd": dd_run(case),
                                               "cat": cat_run(case)}, rounds) for case in cases}
    peaks[name] = {case: peak_memory(pelmor_run(name, case)[0]) for case in MEMORY}
    counts[name] = {case: instructions(pelmor_run(name, case)[0]) for case in COUNTED + ("empty",)}
    per_pixel[name] = {case: (counts[name][case] - counts[name]["empty"]) / (PICTURES * PIXELS_PER_PICTURE)
                       for case in COUNTED}
    digests[name] = {case: digest_of(name, case) for case in DIGESTS}
cat_peak = peak_memory(cat_run("max tovel")[0])


def ratio(a, b):
    return a / b if b > 0 else float("inf")


if note:
    print(f"note: {note}\n")
print("== whole program, alternating triples with dd (64 KiB blocks, fsync) and cat, medians")
# ratios[path][case][yardstick] = (wall ratio, cpu ratio), the yardstick "dd" or "cat".
ratios = {}
for name in names:
    print(f"  {name}, {pairs if name == BEST else path_pairs} rounds")
    ratios[name] = {}
    for case, medians in timings[name].items():
        pw, pc = medians["pelmor"]
        ratios[name][case] = {}
        print(f"    {case:14s} pelmor {pw * 1e3:7.2f} ms wall {pc * 1e3:7.2f} ms cpu")
        for yardstick in ("dd", "cat"):
            w, c = medians[yardstick]
            wall_ratio, cpu_ratio = ratio(pw, w), ratio(pc, c)
            ratios[name][case][yardstick] = (wall_ratio, cpu_ratio)
            print(f"    {'':14s} {yardstick:6s} {w * 1e3:7.2f} ms wall {c * 1e3:7.2f} ms cpu   "
                  f"ratio {wall_ratio:.2f} wall, {cpu_ratio:.2f} cpu")

print("\n== instructions per source pixel (valgrind), less the empty archive's")
for name in names:
    print(f"  {name}")
    for case in COUNTED:
        print(f"    {case:14s} {counts[name][case]:>13,d} instructions, {per_pixel[name][case]:.2f} per source pixel")
    print(f"    {'empty':14s} {counts[name]['empty']:>13,d} instructions (start-up and the index)")

print("\n== peak memory (GNU time), MiB")
print(f"  {'':14s}" + "".join(f"{name:>8s}" for name in names))
for case in MEMORY:
    print(f"  {case:14s}" + "".join(f"{peaks[name][case] / 1024:8.2f}" for name in names))
print(f"  {'cat':14s}{cat_peak / 1024:8.2f}")

print("\n== output digests, every path against the kept ones")
for case, kept in DIGESTS.items():
    verdicts = []
    for name in names:
        if digests[name][case] == kept:
            verdicts.append(f"{name} the same")
        else:
            verdicts.append(f"{name} DIFFERENT ({digests[name][case][:16]})")
            failed.append(f"the output of {name} for {case} differs from the kept digest")
    print(f"  {case:14s} {kept[:16]}  " + ", ".join(verdicts))

with open(path("stages.json")) as f:
    report = json.load(f)
stage_ns = {}
for entry in report["benchmarks"]:
    if entry.get("aggregate_name") == "median" and "items_per_second" in entry:
        stage_ns[entry["run_name"]] = 1e9 / entry["items_per_second"]
print("\n== stages (best path), median ns per source pixel")
for name, ns in stage_ns.items():
    print(f"  {name:28s} {ns:7.2f} ns")


def target(text, figure, limit, unit=""):
    verdict = "PASS" if figure <= limit else "FAIL"
    unit = " " + unit if unit else ""
    print(f"  {verdict}  {text}: {figure:.2f}{unit} (at most {limit}{unit})")


def against(name, case, yardstick):
    """The wall and cpu ratios of a case as words, for the info lines."""
    wall, cpu = ratios[name][case][yardstick]
    return f"{wall:.2f} wall, {cpu:.2f} cpu"


print("\n== targets (best path, and the sse2 path's instructions)")
if note:
    print(f"  note  {note}")
target("whole conversion of the maximal archive, wall, against dd writing it with fsync",
       ratios[BEST]["max tovel"]["dd"][0], 1.15, "times")
print(f"  info  the same, cpu: {ratios[BEST]['max tovel']['dd'][1]:.2f} times; against cat: "
      f"{against(BEST, 'max tovel', 'cat')}; noise against dd: {against(BEST, 'noise', 'dd')}, "
      f"against cat: {against(BEST, 'noise', 'cat')}")
target("15 MB leading block, wall, against dd writing it with fsync",
       ratios[BEST]["leading block"]["dd"][0], 1.0, "times")
print(f"  info  the same against cat: {ratios[BEST]['leading block']['cat'][0]:.2f} times wall")
target("instructions per source pixel, maximal mix", per_pixel[BEST]["max tovel"], 4.5)
target("instructions per source pixel, noise", per_pixel[BEST]["noise"], 4.5)
if "sse2" in per_pixel:
    target("instructions per source pixel, maximal mix, sse2 path", per_pixel["sse2"]["max tovel"], 7)
else:
    print("  info  the sse2 path was not measured on its own: no target for it")
heaviest = max(((peaks[name][case], name, case) for name in names for case in MEMORY))
target(f"peak memory, every case on every path (most: {heaviest[2]}, {heaviest[1]})",
       heaviest[0] / 1024, 2, "MiB")
for name in names:
    if name != BEST:
        print(f"  info  {name}: {per_pixel[name]['max tovel']:.2f} / {per_pixel[name]['noise']:.2f} "
              f"instructions per source pixel (mix / noise); maximal archive against dd "
              f"{against(name, 'max tovel', 'dd')}, against cat {against(name, 'max tovel', 'cat')}; "
              f"noise against dd {against(name, 'noise', 'dd')}")

# ---- pelview compare of the maximal archive with its conversion -----------
# A section of its own, on the best path: pelview is found beside its pelmor
# in the build folder, the maximal archive is converted here (start number
# 0, tovel), and `pelview compare` writes its 127 pairs and its sheets into
# a fresh folder on each run, under GNU time for the peak memory.
PELVIEW_RUNS = int(os.environ.get("PELVIEW_RUNS", "5"))
pelmor = pelmors[BEST]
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
