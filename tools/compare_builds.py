#!/usr/bin/env python3
"""The comparison of scripts/compare_builds.sh: every case run by an
earlier revision's pelmor and by the current tree's on each code path.

    compare_builds.py TEMP OLD_BUILD NEW_BUILD JOBS COUNT SEED REV old=PELMOR NAME=PELMOR...

Run from the top of the source tree (it reads examples/example.arc and
fuzz/corpus/ from there), as compare_builds.sh does.  The inputs are the
example archive, the example, maximal and noise archives as OLD_BUILD's and
NEW_BUILD's tools/make_example and tools/make_max_archive make them, every
file of the fuzz corpora and COUNT random archives from the generator of
tools/fuzz_programs.py (seed SEED); each is converted at start numbers 0,
1, 2, 4, 11 and 12 with and without tovel, by every program given (old is
REV's pelmor, each other NAME a path of the current tree), JOBS cases side
by side, in folders under TEMP.  A case differs when a new pelmor's exit
status, standard output, standard error or the files it leaves differ from
the old one's.  It prints the cases and those that differ, naming the first
few, and exits 1 when any differ.
"""
import concurrent.futures
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time

import fuzz_programs  # its generator of random archives, beside this file

if len(sys.argv) < 10:
    sys.exit("compare_builds: usage: compare_builds.py TEMP OLD_BUILD NEW_BUILD JOBS COUNT SEED REV "
             "old=PELMOR NAME=PELMOR...")
temp, old_build, new_build, jobs, count, seed, rev = sys.argv[1:8]
jobs, count = int(jobs), int(count)
programs = {name: os.path.abspath(pelmor) for name, pelmor in (a.split("=", 1) for a in sys.argv[8:])}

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
