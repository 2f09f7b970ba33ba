#!/usr/bin/env python3
"""Whole-program fuzzing of pelmor and tavisk.

pelmor ends the process on every error, so it is fuzzed as a program: the
example archive is mutated (cut at byte offsets, bytes flipped, index
entries, picture header fields, start numbers and "tovel" changed) and each
mutant is converted by the sanitizer build.  tavisk gets random inputs of 0
to 2,000 bytes.  Every run must

  - end with status 0 or 1 (a signal or a sanitizer's own status is a fault),
  - print no sanitizer report,
  - finish within the hang limit (--timeout, 5 s; a run over 1 s is only
    reported as slow),
  - and, with status 0, leave a well-formed output: for pelmor a target
    archive whose every picture entry unpacks to exactly width by height
    pixels of 8 to 15, with every record on a sector boundary and zero fill
    behind it; for tavisk exactly the 640-byte image of its input.

Before every case a file of known content (naming the case) is put under
the output name.  With status 1 it must be byte-identical afterwards, and
whatever the status no temporary file (NAME.incomplete-XXXXXX) may be left
beside it.  A tenth of the mutants, and every foreign input (random bytes,
some beginning as a PNG file does, converted with start number 0), find
pelmor's conversion of the example there instead: a run that converts no
picture and copies no leading block must then keep it, with status 1 and
"; OUT kept as it was", and only then may a run say so.  tavisk's notes on an
input shorter than its header or longer than the image takes must be there
exactly when they are true.

When the build holds pelview too, `pelview list` reads every mutant (it
must accept it exactly when pelmor converts it, as it reads with the
converter's checks) and every archive that pelmor wrote (which it must
accept), and `pelview compare` of every mutant and what pelmor left under
the output name, without a start number, must succeed exactly when pelmor
succeeded, under the same rules for status, reports and hangs.  On
every case that converts, compare must pair exactly the positions that
pelmor converted, each at its picture's size, and its proof line must say
that all of them are pelmor's conversion with the start number used.  And
the round trips must be exact: `pelview render --native` of the
conversion, and of the source with the start number used, then `pelview
replace` with every PNG unchanged, gives each archive back byte for byte.

    python3 tools/fuzz_programs.py          # what CI runs: about 5,000 runs
    python3 tools/fuzz_programs.py --cases 100000 --truncations all \\
        --tavisk-cases 20000 --seed 7       # a longer search

The build folder must hold pelmor/pelmor, tavisk/tavisk and
tools/make_example (scripts/sanitize.sh makes build-asan).  Each case is
drawn from its own generator seeded by --seed and its number, so a run is
repeatable; failing inputs are kept in BUILD/fuzz-programs/ with the command
that replays them.  `--truncations all` cuts the archive at every offset.
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

SECTOR = 256
INDEX_ENTRIES = 128
SOURCE_HEADER = 24
PACKED_HEADER = 8
MAX_TARGET_COLUMNS = 320
MAX_ROWS = 200
FIRST_RECORD_SECTOR = 2
LAST_START_NUMBER = 126
SANITIZER_MARKS = ("Sanitizer", "runtime error:", "LeakSanitizer")
# The sanitizers' status, set apart from the programs' 0 and 1.
SANITIZER_EXIT = 86

# tavisk's image: input byte i belongs at 0xD0FC + i; the image is 0xD100 to
# 0xD37F, copied up to 0xD362, with seven bytes patched.
IMAGE_START, HEADER_START, COPY_END, IMAGE_END = 0xD100, 0xD0FC, 0xD363, 0xD380
PATCHES = {0xD11C: 0x09, 0xD11D: 0xD7, 0xD141: 0xC3, 0xD142: 0x03, 0xD143: 0xD7,
           0xD2B5: 0x09, 0xD2B6: 0xD7}


# ---- Checking a target archive ---------------------------------------------

RUN_STEPS = (16, 32, 64, 128)  # a run's length nibble L = 0..3
REPEAT_COPIES = {1: 16, 2: 32}  # a repeat's count nibble 1 and 2; 3..7 stand for themselves


class Unpacked(Exception):
    pass


def unpack(data, start, width, height, limit=None):
    """Unpacks the packed body at data[start:limit]; returns the bytes it took.

    Raises Unpacked on a body that does not cover exactly width pixels in
    each of its height rows with colours 8 to 15, or that runs out."""
    body = data[start:limit]
    nibbles = [0] * (2 * len(body))
    nibbles[0::2] = [b >> 4 for b in body]
    nibbles[1::2] = [b & 0xF for b in body]
    at = 0
    try:
        for _ in range(height):
            x = 0
            while x < width:
                first = nibbles[at]
                if first == 0:
                    length = nibbles[at + 1]
                    colours = nibbles[at + 2] >= 8
                    at += 3
                    pixels = RUN_STEPS[length] if length < 4 else length
                elif first < 8:
                    copies = REPEAT_COPIES.get(first, first)
                    if nibbles[at + 1] >= 8:
                        colours = nibbles[at + 2] >= 8
                        at += 3
                        pixels = 2 * copies
                    else:
                        colours = nibbles[at + 2] >= 8 and nibbles[at + 3] >= 8 and nibbles[at + 4] >= 8
                        at += 5
                        pixels = 4 * copies
                else:
                    colours = True
                    at += 1
                    pixels = 1
                if not colours:
                    raise Unpacked("colour nibble below 8")
                if pixels > width - x:
                    raise Unpacked("a code covers %d pixels, %d remain in the row" % (pixels, width - x))
                x += pixels
            if at % 2 == 1:
                if nibbles[at] != 0:
                    raise Unpacked("spare nibble at a row's end is not 0")
                at += 1
    except IndexError:
        raise Unpacked("body ends inside a row") from None
    return at // 2


def is_number(text):
    """A start number pelmor reads: a digit after blanks and a sign (one
    without is refused as a misuse)."""
    return re.match(r"[ \t\n\v\f\r]*[+-]?[0-9]", text) is not None


def atol(text):
    """The start number as the program reads it: leading blanks, a sign,
    then digits up to the first other character."""
    i = 0
    while i < len(text) and text[i] in " \t\n\v\f\r":
        i += 1
    sign = 1
    if i < len(text) and text[i] in "+-":
        sign = -1 if text[i] == "-" else 1
        i += 1
    digits = ""
    while i < len(text) and text[i].isdigit():
        digits += text[i]
        i += 1
    return sign * int(digits) if digits else 0


def word(data, at):
    """A 16-bit field, low byte first: an index entry, a packed header's."""
    return data[at] | data[at + 1] << 8


def entry(archive, k):
    return word(archive, 2 * k)


def check_target(target, source, start):
    """Returns what is wrong with a target archive that pelmor made from
    source with start number start, or None."""
    if len(target) < SECTOR:
        return "target of %d bytes, shorter than its index" % len(target)
    if len(target) % SECTOR:
        return "target of %d bytes, not a whole number of sectors" % len(target)
    records = []  # (offset, position, kind)
    for k in range(INDEX_ENTRIES):
        sector = entry(target, k)
        if sector == 0:
            continue
        if 0 < k < start:
            return "entry %d below the start number %d is set" % (k, start)
        if sector < FIRST_RECORD_SECTOR:
            return "entry %d names sector %d" % (k, sector)
        offset = (sector - 1) * SECTOR
        kind = "leading" if k == 0 and start != 0 else "picture"
        if offset >= len(target) and not (kind == "leading" and offset == len(target)):
            return "entry %d names sector %d, past the end of the target" % (k, sector)
        records.append((offset, k, kind))
    if start != 0:
        if entry(target, 0) != FIRST_RECORD_SECTOR:
            return "entry 0 is %d, not the leading block's sector 2" % entry(target, 0)
        length = max(0, (entry(source, 1) - 1) * SECTOR - SECTOR)
        if target[SECTOR:SECTOR + length] != source[SECTOR:SECTOR + length]:
            return "the leading block differs from the source's"

    records.sort()
    for i, (offset, k, kind) in enumerate(records):
        limit = records[i + 1][0] if i + 1 < len(records) else len(target)
        if kind == "leading":
            end = offset + max(0, (entry(source, 1) - 1) * SECTOR - SECTOR)
        else:
            if offset + PACKED_HEADER > len(target):
                return "record %d: header cut short" % k
            width, height = word(target, offset + 4), word(target, offset + 6)
            if width > MAX_TARGET_COLUMNS or height > MAX_ROWS or width % 4:
                return "record %d: picture %d by %d" % (k, width, height)
            try:
                used = unpack(target, offset + PACKED_HEADER, width, height, limit)
            except Unpacked as problem:
                return "record %d (%d by %d): %s" % (k, width, height, problem)
            end = offset + PACKED_HEADER + used
        if end > limit:  # only a leading block can: a body is unpacked up to the limit
            return "record %d runs to byte %d, into the next record at %d" % (k, end, limit)
        fill_end = -(-end // SECTOR) * SECTOR
        if kind == "picture" and any(target[end:fill_end]):
            return "record %d: fill after its body is not zero" % k
    return None


def check_kept_output(path, old):
    """A failed run leaves the output name holding what it held."""
    if not os.path.lexists(path):
        return "status 1, and the old output is gone"
    with open(path, "rb") as f:
        now = f.read()
    if now != old:
        return "status 1, but the old output was changed (%d bytes, was %d)" % (len(now), len(old))
    return None


def check_leftovers(path):
    """No temporary file of the output is left in its folder; any found
    is removed, so that it is reported once."""
    folder, name = os.path.split(path)
    left = [n for n in os.listdir(folder) if n.startswith(name + ".incomplete-")]
    for n in left:
        os.remove(os.path.join(folder, n))
    return "temporary file left: " + ", ".join(left) if left else None


# The notes pelmor may give with status 0, after "pelmor: IN: ".
PAST_END = re.compile(r"record (\d+) starts at sector (\d+), past the end of the input "
                      r"\((\d+) sectors\); the walk ends there")
NOTHING = re.compile(r"nothing converted: record (\d+) starts at sector (\d+), past the end of "
                     r"the input \((\d+) sectors\); (.*) may not be a sector archive "
                     r"\(`pelview list (.*)` shows what it holds\)")
PNG_NOTHING = re.compile(r"nothing converted: (.*) is a PNG picture, not a sector archive")
LEFT_OUT = re.compile(r"positions? [0-9 ,andto]+ holds? (a picture|pictures); start number "
                      r"(\d+) leaves (it|them) out")
BLOCK = re.compile(r"the leading block reads in full as a picture \(\d+ bytes by \d+ lines\); "
                   r"start number 0 would convert it")


def check_walk_note(out, err, source):
    """Status 0 says nothing, except true notes: a walk ended by a record
    past the end of the input (having converted nothing, or something),
    positions before the start number that hold pictures, and a leading
    block that reads as a picture."""
    if out:
        return "status 0 with output: " + out[-500:]
    for line in err.splitlines():
        match = re.fullmatch(r"pelmor: (.*?): (.*)", line)
        note = match.group(2) if match else ""
        ended = PAST_END.fullmatch(note) or NOTHING.fullmatch(note)
        if ended:
            k, sector, sectors = (int(ended.group(g)) for g in (1, 2, 3))
            if sectors != -(-len(source) // SECTOR) or (sector - 1) * SECTOR < len(source):
                return "a wrong note: " + line
            if entry(source, k) != sector:
                return "the note names sector %d, entry %d is %d" % (sector, k, entry(source, k))
        elif PNG_NOTHING.fullmatch(note):
            if not source.startswith(PNG_SIGNATURE):
                return "called a PNG picture without its signature: " + line
        elif not (LEFT_OUT.fullmatch(note) or BLOCK.fullmatch(note)):
            return "status 0 with a message: " + err[-500:]
    return None


def converted_pictures(target, start):
    """The pictures of a target that pelmor wrote with start number start,
    in index order: (position, width, height) for every entry it set but
    the leading block's."""
    pictures = []
    for k in range(INDEX_ENTRIES):
        sector = entry(target, k)
        if sector == 0 or (k == 0 and start != 0):
            continue
        offset = (sector - 1) * SECTOR
        pictures.append((k, word(target, offset + 4), word(target, offset + 6)))
    return pictures


# compare's line for each pair, in index order: position, the source
# picture's width by height, and its changed pixels of W x H.
PAIR_LINE = re.compile(r"(\d{3})  (\d+)x(\d+)  changed (\d+) of (\d+) pixels \(\d+\.\d%\)")
PROOF_PREFIX = "pelmor's conversion (start "


def parse_positions(text):
    """The index positions of "2, 5, 17 to 126", as pelview lists them;
    [] for text of another form."""
    positions = []
    for part in text.split(", "):
        ends = part.split(" to ")
        if not all(end.isdigit() for end in ends) or len(ends) > 2:
            return []
        positions.extend(range(int(ends[0]), int(ends[-1]) + 1))
    return positions


def check_compare_report(out, pictures, start, tovel, src):
    """compare of a source and pelmor's conversion of it: one pair line per
    converted picture, at its position, at the source's size (twice the
    packed width, the same height); then the summary line and the proof
    that all of them are pelmor's conversion with this start number (", tovel"
    only where the edge fix was asked for, as only then can it be the
    better match).  With no picture converted compare pairs none and proves
    nothing."""
    lines = out.splitlines()
    for line in (line for line in lines if line.startswith("pictures only in ")):
        # Only the source pictures that a start number above 1 left out,
        # positions 1 to start - 1, may be named.
        named = re.split(r", at positions? ", line, maxsplit=1)
        positions = parse_positions(named[1]) if len(named) == 2 else []
        if not positions or not line.startswith("pictures only in %s," % src) \
                or any(p < 1 or p >= start for p in positions):
            return "compare of a conversion finds " + line
    pairs = [(i, m) for i, m in ((i, PAIR_LINE.fullmatch(line)) for i, line in enumerate(lines)) if m]
    paired = [int(m.group(1)) for _, m in pairs]
    expected = [k for k, _, _ in pictures]
    if paired != expected:
        return "compare pairs positions [%s], pelmor converted [%s]" % (
            " ".join("%03d" % k for k in paired), " ".join("%03d" % k for k in expected))
    for (_, m), (k, width, height) in zip(pairs, pictures):
        w, h, changed, total = (int(m.group(g)) for g in range(2, 6))
        if (w, h) != (2 * width, height) or total != w * h or changed > total:
            return "pair line %r for a packed picture of %d by %d" % (m.group(0), width, height)
    proofs = [line for line in lines if line.startswith(PROOF_PREFIX)
              or line.startswith("the target is not pelmor's conversion")]
    if not pictures:
        return ("compare proves a conversion of no pictures: " + proofs[0]) if proofs else None
    last = pairs[-1][0]
    summary = "%d %s: " % (len(pictures), "pair" if len(pictures) == 1 else "pairs")
    if last + 2 >= len(lines) or not lines[last + 1].startswith(summary):
        return "no summary line %r after the pairs" % summary
    allowed = ["%s%d%s): all %d pictures match" % (PROOF_PREFIX, start, fix, len(pictures))
               for fix in ([", tovel"] if tovel else [""]) + [", with or without tovel"]]
    if len(proofs) != 1:
        return "compare prints %d proof lines" % len(proofs)
    if lines[last + 2] not in allowed:
        return "the line after the summary is %r, not %s" % (
            lines[last + 2], " or ".join(repr(a) for a in allowed))
    return None


def pelmor_reason(err, src):
    """What pelmor found wrong with the input src, from its message, less
    the hint it may add about the start number or the kind of archive."""
    prefix = "pelmor: %s: " % src
    lines = [line for line in err.strip().splitlines() if line.startswith(prefix)]
    line = lines[-1] if lines else (err.strip().splitlines() or [""])[-1]
    reason = line[len(prefix):] if line.startswith(prefix) else line
    for hint in (" (record 0 may be a leading block: `pelview list %s` shows the archive; "
                 "try start number " % src, " (%s looks like a converted (target) archive)" % src):
        if hint in reason:
            reason = reason[:reason.index(hint)]
    return reason


def pelview_reason(err, src):
    """What pelview found wrong with the source archive src."""
    prefix = "pelview: %s: not a source archive: " % src
    line = err.strip().splitlines()[-1] if err.strip() else ""
    return line[len(prefix):] if line.startswith(prefix) else line


# ---- Mutating the example archive ------------------------------------------

def record_offsets(archive):
    offsets = []
    for k in range(INDEX_ENTRIES):
        sector = entry(archive, k)
        if sector in (0, 0x4040):
            break
        offsets.append((sector - 1) * SECTOR)
    return offsets


def set_entry(archive, k, value):
    archive[2 * k] = value & 0xFF
    archive[2 * k + 1] = value >> 8 & 0xFF


def mutate_flips(rng, archive, offsets):
    for _ in range(rng.randint(1, 32)):
        where = rng.random()
        if where < 0.3:
            at = rng.randrange(SECTOR)
        elif where < 0.6 and offsets:
            at = rng.choice(offsets) + rng.randrange(SOURCE_HEADER + 64)
        else:
            at = rng.randrange(len(archive))
        if at < len(archive):
            archive[at] = rng.randrange(256) if rng.random() < 0.5 else archive[at] ^ 1 << rng.randrange(8)
    return "flips"


def mutate_entries(rng, archive, offsets):
    sectors = len(archive) // SECTOR + 1
    for _ in range(rng.randint(1, 4)):
        k = rng.randrange(INDEX_ENTRIES) if rng.random() < 0.3 else rng.randrange(min(INDEX_ENTRIES, 20))
        value = rng.choice([
            rng.randrange(0x10000), rng.randrange(4), sectors + rng.randrange(-3, 4),
            0x4040, 0x0000, 0x4000, 0x0040, 0xFFFF, 0xFF00, 0x00FF,
            entry(archive, rng.randrange(INDEX_ENTRIES)),
        ])
        set_entry(archive, k, value % 0x10000)
    return "entries"


def mutate_headers(rng, archive, offsets):
    for _ in range(rng.randint(1, 3)):
        if not offsets:
            break
        at = rng.choice(offsets)
        if at + 4 > len(archive):
            continue
        field = rng.randrange(3)
        if field == 0:
            address = rng.choice([0x0000, 0xBFFF, 0xBFB0, 0xC000, 0xC04F, 0xFE7F, 0xFFFF,
                                  rng.randrange(0x10000)])
            archive[at], archive[at + 1] = address >> 8, address & 0xFF
        elif field == 1:
            archive[at + 2] = rng.choice([0, 1, 2, 79, 80, 81, 127, 128, 255, rng.randrange(256)])
        else:
            archive[at + 3] = rng.choice([0, 1, 4, 5, 199, 200, 201, 255, rng.randrange(256)])
    return "headers"


def mutate_bodies(rng, archive, offsets):
    if offsets:
        at = rng.choice(offsets) + SOURCE_HEADER + rng.randrange(2048)
        for i in range(rng.randint(1, 64)):
            if at + i < len(archive):
                archive[at + i] = rng.choice([0, 15, 128, 255, rng.randrange(256), rng.randrange(16)])
    return "bodies"


MUTATORS = (mutate_flips, mutate_entries, mutate_headers, mutate_bodies)

# Start numbers as typed: the example's 1 most of the time, and the edges of
# what the program takes and refuses.
ODD_STARTS = ["0", "2", "10", "11", "15", "16", "17", "126", "127", "-1", "1.", "1x", "abc", "",
              " 3", "+1", "99999999999999999999", "-99999999999999999999", "0x10"]


def pick_start(rng):
    if rng.random() < 0.7:
        return "1"
    return rng.choice(ODD_STARTS + [str(rng.randrange(-5, 140))])


def pick_mode(rng):
    roll = rng.random()
    if roll < 0.8:
        return ["tovel"]
    if roll < 0.95:
        return []
    return [rng.choice(["Tovel", "tovelx", "", "tovel tovel"])]


def random_case(seed, number, example):
    rng = random.Random("%s-%d" % (seed, number))
    archive = bytearray(example)
    offsets = record_offsets(example)
    applied = [rng.choice(MUTATORS)(rng, archive, offsets) for _ in range(rng.randint(1, 3))]
    if rng.random() < 0.15:
        del archive[rng.randrange(len(archive) + 1):]
        applied.append("cut")
    if rng.random() < 0.05:
        archive += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 600)))
        applied.append("tail")
    return "+".join(applied), bytes(archive), pick_start(rng), pick_mode(rng)


def truncation_offsets(example, count):
    """Every offset for "all"; otherwise count offsets: first those in the
    index and around each record's header, then an even spread over the
    rest of the archive."""
    size = len(example)
    if count == "all":
        return list(range(size + 1))
    count = int(count)
    near = set(range(0, SECTOR + 1, 2)) | {size}
    for offset in record_offsets(example):
        near.update(o for o in range(offset - 1, offset + SOURCE_HEADER + 3) if 0 <= o <= size)
    near = sorted(near)
    if count <= len(near):
        return [near[i * len(near) // count] for i in range(count)]
    spread = range(1, size, max(1, size // (count - len(near))))
    return sorted(set(near) | set(spread))[:count]


# ---- Running ----------------------------------------------------------------

def tavisk_image(data):
    image = bytearray(IMAGE_END - IMAGE_START)
    copied = data[IMAGE_START - HEADER_START:COPY_END - HEADER_START]
    image[:len(copied)] = copied
    for address, byte in PATCHES.items():
        if address - IMAGE_START < len(copied):
            image[address - IMAGE_START] = byte
    return bytes(image)


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def foreign_input(seed, number):
    """Bytes that are no archive, as given to pelmor by mistake: 0 to 4,000
    random bytes, a third of them after a PNG file's signature."""
    rng = random.Random("%s-f%d" % (seed, number))
    data = bytes(rng.randrange(256) for _ in range(rng.randrange(4001)))
    return PNG_SIGNATURE + data if rng.random() < 1 / 3 else data


def over_conversion(seed, number):
    """Whether a mutant finds the example's conversion under the output name."""
    return random.Random("%s-o%d" % (seed, number)).random() < 0.1


def tavisk_note(data, src):
    """What tavisk says of an input it used in part, or nothing."""
    if len(data) < IMAGE_START - HEADER_START:
        return "tavisk: %s is shorter than its 4-byte header; the image is all zero\n" % src
    if len(data) > COPY_END - HEADER_START:
        return "tavisk: only the first %d bytes of %s are used\n" % (COPY_END - HEADER_START, src)
    return ""


def tavisk_input(seed, number):
    rng = random.Random("%s-t%d" % (seed, number))
    length = rng.choice([rng.randrange(9), rng.randrange(608, 624), rng.randrange(2001)])
    if rng.random() < 0.2:
        return bytes([rng.choice([0, 0xFF])]) * length
    return bytes(rng.randrange(256) for _ in range(length))


class Runner:
    """Makes, runs and checks one case at a time; only a faulty case's input
    is kept, in the keep folder, with the command that replays it."""

    def __init__(self, args, work, keep, example, conversion):
        self.args = args
        self.work = work
        self.keep = keep
        self.example = example
        self.conversion = conversion  # pelmor's conversion of the example
        self.cuts = truncation_offsets(example, args.truncations)
        self.env = dict(os.environ)
        self.env.setdefault("ASAN_OPTIONS", "exitcode=%d:detect_leaks=1" % SANITIZER_EXIT)
        self.env.setdefault("UBSAN_OPTIONS", "exitcode=%d:print_stacktrace=1" % SANITIZER_EXIT)

    def pelmor_cases(self):
        return 1 + len(self.cuts) + self.args.cases + self.args.foreign_cases

    def pelmor_input(self, number):
        """The example as it is, then the cuts, then the random mutants,
        then the foreign inputs; and whether the output name holds the
        example's conversion before the run."""
        if number == 0:
            return "example", self.example, "1", ["tovel"], False
        if number <= len(self.cuts):
            cut = self.cuts[number - 1]
            return "cut at %d" % cut, self.example[:cut], "1", ["tovel"], False
        number -= 1 + len(self.cuts)
        if number < self.args.cases:
            return random_case(self.args.seed, number, self.example) + \
                (over_conversion(self.args.seed, number),)
        data = foreign_input(self.args.seed, number - self.args.cases)
        return "foreign, %d bytes" % len(data), data, "0", [], True

    def run(self, argv):
        began = time.monotonic()
        try:
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=self.args.timeout, env=self.env)
        except subprocess.TimeoutExpired:
            return None, "", "", time.monotonic() - began
        return (done.returncode, done.stdout.decode(errors="replace"),
                done.stderr.decode(errors="replace"), time.monotonic() - began)

    def common_fault(self, status, err):
        if status is None:
            return "no end after %.1f s: a hang" % self.args.timeout
        if any(mark in err for mark in SANITIZER_MARKS):
            return "sanitizer report:\n" + err[-3000:]
        if status not in (0, 1):
            return "status %d%s%s" % (status, " (a signal)" if status < 0 else "",
                                      "\n" + err[-2000:] if err else "")
        return None

    def execute(self, program, number, name, data, argv_for, old=None):
        """Runs argv_for(input, output) on data, with `old` (by default a
        line naming the case) under the output name; returns (program,
        number, status, seconds, fault text or None)."""
        tag = "%s-%d" % (program, number)
        src = os.path.join(self.work, tag + ".in")
        dst = os.path.join(self.work, tag + ".out")
        with open(src, "wb") as f:
            f.write(data)
        given_old = old is not None
        if not given_old:
            old = ("the output before %s case %d\n" % (program, number)).encode()
        with open(dst, "wb") as f:
            f.write(old)
        status, out, err, took = self.run(argv_for(src, dst))
        fault = self.common_fault(status, err) or check_leftovers(dst)
        if fault is None and status == 1:
            fault = check_kept_output(dst, old)
        if fault is None:
            fault = (self.check_pelmor if program == "pelmor" else self.check_tavisk)(
                status, out, err, dst, data, name)
        if fault is not None:
            kept, kept_out = os.path.join(self.keep, tag + ".in"), os.path.join(self.keep, tag + ".out")
            shutil.copyfile(src, kept)
            if given_old:  # the replay finds it where the run did
                with open(kept_out, "wb") as f:
                    f.write(old)
            replay = " ".join("'%s'" % a if not a or " " in a else a for a in argv_for(kept, kept_out))
            fault = fault.replace(src, kept).replace(dst, kept_out)
            fault = "%s case %d (%s): %s\n  replay: %s" % (program, number, name[0], fault, replay)
        for path in (src, dst):
            if os.path.exists(path):
                os.remove(path)
        return program, number, status, took, fault

    def check_pelmor(self, status, out, err, dst, data, name):
        start, over = name[1], name[3]
        src = dst[:-len(".out")] + ".in"
        lines = err.splitlines()
        # A run that converted nothing over a conversion: status 1, and the
        # old output kept (checked as for every status 1).
        kept = status == 1 and bool(lines) and lines[-1].endswith("; %s kept as it was" % dst)
        if status == 0:
            fault = check_walk_note(out, err, data)
            if fault is None:
                with open(dst, "rb") as f:
                    target = f.read()
                fault = check_target(target, data, atol(start))
            if fault is None and over and not converted_pictures(target, atol(start)) and \
                    (atol(start) == 0 or (entry(data, 1) - 1) * SECTOR - SECTOR <= 0):
                fault = "status 0, and a conversion was replaced by an archive of no picture"
        elif kept and not over:
            fault = "the output was kept, but it held no conversion: " + lines[-1]
        elif kept and not lines[-1].startswith("pelmor: %s: nothing converted: " % src):
            fault = "the output was kept without a word that nothing was converted: " + lines[-1]
        else:
            fault = None if err or out else "status 1 without a message"
        if fault is None and self.args.pelview:
            # The old conversion under the output name is no result of this
            # run: only the source is read then.
            fault = self.check_pelview(0 if kept else status, err, dst, data, name,
                                       status == 0 or not over)
        if fault is None and self.args.pelview and status == 0:
            fault = self.check_round_trip(dst, "--target", [])
        if fault is None and self.args.pelview and status == 0:
            # The source converts with this start number, so it reads with it.
            fault = self.check_round_trip(dst[:-len(".out")] + ".in", "--source",
                                          ["--start", str(atol(name[1]))])
        return fault

    def check_round_trip(self, archive, kind, start):
        """render --native of the archive (the conversion, or the source
        that converts), then replace with every PNG as it is: the archive
        comes back byte for byte."""
        folder = archive + ".native"
        again = archive + ".again"
        argv = [self.args.pelview, "render", "--native", kind] + start + [archive, folder]
        status, out, err, took = self.run(argv)
        fault = self.common_fault(status, err)
        if fault is None and status != 0:
            fault = "pelview render refuses the %s that pelmor %s: %s" % (
                kind[2:], "wrote" if kind == "--target" else "converts", err[-500:].strip())
        pngs = sorted(n for n in os.listdir(folder) if n.endswith(".png")) \
            if fault is None and os.path.isdir(folder) else []
        if fault is None and pngs:
            argv = [self.args.pelview, "replace", kind] + start + [archive, again] + \
                [os.path.join(folder, n) for n in pngs]
            status, out, err, took = self.run(argv)
            fault = self.common_fault(status, err)
            if fault is None and status != 0:
                fault = "pelview replace refuses the unchanged pictures: " + err[-500:].strip()
            if fault is None:
                with open(archive, "rb") as f, open(again, "rb") as g:
                    before, after = f.read(), g.read()
                if before != after:
                    first = next((i for i in range(min(len(before), len(after)))
                                  if before[i] != after[i]), min(len(before), len(after)))
                    fault = "the round trip is not exact: %d bytes, were %d; first difference at " \
                            "byte %d" % (len(after), len(before), first)
        shutil.rmtree(folder, ignore_errors=True)
        if os.path.exists(again):
            os.remove(again)
        return None if fault is None else "%s\n  (%s)" % (fault, " ".join(argv))

    def check_pelview(self, converted, pelmor_err, dst, data, name, own_output):
        """pelview reads archives with the converter's own walk: it must
        list the source exactly when pelmor converts it, refuse it for the
        same reason when pelmor refuses it, and list every target that
        pelmor writes.  Only when the output name holds what this run left
        there (own_output: its conversion, or the line of a failed run) is
        that compared with the source.  A PNG file is the one input that
        pelview refuses where pelmor converts nothing: it names it as a
        PNG picture, whatever the command, and pelmor says the same."""
        start, mode = name[1], name[2]
        number = atol(start)
        src = dst[:-len(".out")] + ".in"
        argv = [self.args.pelview, "list", "--source", "--start", str(number), src]
        comparable = is_number(start) and 0 <= number <= LAST_START_NUMBER and \
            mode in ([], ["tovel"])
        if not comparable:
            argv[2:5] = []  # let the reader tell the kind and the leading block
        status, out, err, took = self.run(argv)
        fault = self.common_fault(status, err)
        if data.startswith(PNG_SIGNATURE):
            if fault is None and (status == 0 or "%s is a PNG picture, not " % src not in err):
                fault = "pelview list does not name the PNG picture: %d, %s" % (
                    status, err[-500:].strip())
            if fault is None and "%s is a PNG picture, not a sector archive" % src not in pelmor_err:
                fault = "pelmor does not name the PNG picture: " + pelmor_err[-500:].strip()
            return None if fault is None else "%s\n  (%s)" % (fault, " ".join(argv))
        if fault is None and comparable and (status == 0) != (converted == 0):
            fault = "pelview list ends with %d where pelmor ends with %d: %s" % (
                status, converted, err[-500:].strip())
        if fault is None and comparable and status != 0:
            seen, said = pelmor_reason(pelmor_err, src), pelview_reason(err, src)
            if seen != said:
                fault = "pelmor and pelview refuse for different reasons:\n  %s\n  %s" % (seen, said)
        if fault is None and converted == 0 and comparable and own_output:
            argv = [self.args.pelview, "list", "--target", "--start", str(number), dst]
            status, out, err, took = self.run(argv)
            fault = self.common_fault(status, err)
            if fault is None and status != 0:
                fault = "pelview refuses the target that pelmor wrote: " + err[-500:].strip()
        if fault is None and own_output:
            argv, fault = self.check_compare(converted, src, dst, number, mode)
        return None if fault is None else "%s\n  (%s)" % (fault, " ".join(argv))

    def check_compare(self, converted, src, dst, start, mode):
        """compare of the archive and what pelmor left under the output name
        (its conversion, or on failure the old output), with the start
        number taken from the target's index.  It must succeed exactly when
        pelmor did, and then pair exactly the pictures that pelmor converted
        and prove every one of them pelmor's conversion with that start
        number.  compare runs on every case anyway (its PNG files are the
        slow part), so checking its report costs nothing more.  Returns the
        command and the fault or None."""
        folder = dst[:-len(".out")] + ".compare"
        argv = [self.args.pelview, "compare", src, dst, folder]
        status, out, err, took = self.run(argv)
        fault = self.common_fault(status, err)
        pictures = None
        if converted == 0:
            with open(dst, "rb") as f:
                pictures = converted_pictures(f.read(), start)
        if fault is None and (status == 0) != (converted == 0):
            fault = "pelview compare ends with %d where pelmor ends with %d: %s" % (
                status, converted, err[-500:].strip())
        if fault is None and status == 0 and pictures is not None:
            fault = check_compare_report(out, pictures, start, mode == ["tovel"], src)
        if fault is None and os.path.isdir(folder):
            left = [n for n in os.listdir(folder) if ".incomplete-" in n]
            if left:
                fault = "pelview compare left temporary files: " + ", ".join(left)
        shutil.rmtree(folder, ignore_errors=True)
        return argv, fault

    def check_tavisk(self, status, out, err, dst, data, name):
        if status != 0:
            return "status %d for a readable input: %s" % (status, err[-500:].strip())
        note = tavisk_note(data, dst[:-len(".out")] + ".in")
        if out or err != note:
            return "status 0 with %r on standard error and %r on standard output, not %r" % (
                err[-500:], out[-500:], note)
        with open(dst, "rb") as f:
            image = f.read()
        expected = tavisk_image(data)
        if len(image) != len(expected):
            return "status 0 with %d bytes, not %d" % (len(image), len(expected))
        if image != expected:
            first = next(i for i in range(len(image)) if image[i] != expected[i])
            return "image differs first at address 0x%04X" % (IMAGE_START + first)
        return None

    def pelmor_case(self, number):
        name, data, start, mode, over = self.pelmor_input(number)
        return self.execute("pelmor", number, (name, start, mode, over), data,
                            lambda src, dst: [self.args.pelmor, start, src, dst] + mode,
                            self.conversion if over else None)

    def tavisk_case(self, number):
        data = tavisk_input(self.args.seed, number)
        return self.execute("tavisk", number, ("%d bytes" % len(data),), data,
                            lambda src, dst: [self.args.tavisk, src, dst])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build-asan", help="build folder (default build-asan)")
    parser.add_argument("--cases", type=int, default=3000, help="randomly mutated pelmor cases")
    parser.add_argument("--truncations", default="1000",
                        help="pelmor cases that cut the example archive short, or 'all'")
    parser.add_argument("--foreign-cases", type=int, default=100,
                        help="pelmor cases of random bytes over a conversion")
    parser.add_argument("--tavisk-cases", type=int, default=1000, help="random tavisk inputs")
    parser.add_argument("--seed", default="1", help="seed of the case generators")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--timeout", type=float, default=5.0, help="hang limit per run, seconds")
    parser.add_argument("--slow", type=float, default=1.0, help="runs longer than this are listed")
    args = parser.parse_args()
    args.pelmor = os.path.abspath(os.path.join(args.build, "pelmor", "pelmor"))
    args.tavisk = os.path.abspath(os.path.join(args.build, "tavisk", "tavisk"))
    # pelview, when built, reads every mutant and every converted archive too.
    args.pelview = os.path.abspath(os.path.join(args.build, "pelview", "pelview"))
    if not os.access(args.pelview, os.X_OK):
        args.pelview = None
    make_example = os.path.join(args.build, "tools", "make_example")
    for program in (args.pelmor, args.tavisk, make_example):
        if not os.access(program, os.X_OK):
            sys.exit("fuzz_programs: %s is missing: build %s first" % (program, args.build))

    keep = os.path.abspath(os.path.join(args.build, "fuzz-programs"))
    shutil.rmtree(keep, ignore_errors=True)
    os.makedirs(keep)
    work = tempfile.mkdtemp(prefix="fuzz-programs-")
    example_path = os.path.join(work, "example.arc")
    subprocess.run([make_example, example_path], check=True)
    with open(example_path, "rb") as f:
        example = f.read()
    conversion_path = os.path.join(work, "example-packed.arc")
    subprocess.run([args.pelmor, "1", example_path, conversion_path, "tovel"], check=True)
    with open(conversion_path, "rb") as f:
        conversion = f.read()

    runner = Runner(args, work, keep, example, conversion)
    jobs = [(runner.pelmor_case, i) for i in range(runner.pelmor_cases())]
    jobs += [(runner.tavisk_case, i) for i in range(args.tavisk_cases)]
    began = time.monotonic()
    results = []
    step = max(1, len(jobs) // 10)
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for result in pool.map(lambda job: job[0](job[1]), jobs, chunksize=16):
            results.append(result)
            if result[4] is not None:
                print("FAULT " + result[4], flush=True)
            if len(results) % step == 0 and len(jobs) >= 5000:
                print("%d of %d runs, %.0f s" % (len(results), len(jobs), time.monotonic() - began),
                      file=sys.stderr, flush=True)
    elapsed = time.monotonic() - began
    shutil.rmtree(work, ignore_errors=True)

    for program, number, status, took, fault in results:
        if fault is None and took > args.slow:
            print("warning: %s case %d took %.2f s" % (program, number, took))
    faults = 0
    for program in ("pelmor", "tavisk"):
        mine = [r for r in results if r[0] == program]
        wrong = sum(1 for r in mine if r[4] is not None)
        faults += wrong
        print("%s: %d cases, status 0: %d, status 1: %d, faults: %d" % (
            program, len(mine), sum(1 for r in mine if r[2] == 0),
            sum(1 for r in mine if r[2] == 1), wrong))
    print("%d cases in %.0f s, seed %s%s%s" % (
        len(results), elapsed, args.seed, ", each pelmor case also read by pelview and every conversion and its source round-tripped" if args.pelview else "",
        "; failing inputs in " + keep if faults else ""))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
