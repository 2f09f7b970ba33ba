#!/usr/bin/env python3
"""pelview list --json and compare --json held to the text of the same
commands.

    python3 tests/json_report_test.py PELVIEW PELMOR EXAMPLE.arc WORKDIR

Each command runs twice on the same input, once as text and once with
--json (compare into two folders of the same state).  The JSON is parsed
with Python's json module, its shares kept as the literal digits the
program wrote, and the text is made again from its fields alone: it must
be the text the program printed, line for line (the one exception is the
shell quoting of list's last line, which is split as a shell splits it
and held to convert_with).  So every figure of the text has its field, of
the right type, and no field says other than the text.  The status and
standard error must be the same with and without --json, the folders the
same file for file (the manifest records the command line, which names
--json, and is held to the other's with that line left out), and the files
that compare --json names must be those in its folder.  A run that fails
prints no JSON.

The inputs: the example archive and pelmor's conversions of it, random
mutants of it (tools/fuzz_programs.py's generator) with their conversions
and across each other, an empty picture, a source of a leading block
alone, a second run that removes and keeps files of the first, file
names that need quoting, and one that is not UTF-8.
"""

import decimal
import json
import os
import shlex
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import fuzz_programs  # noqa: E402  (the random archives, and reading the index)

SEED = "json-reports"
RANDOM_CASES = 40
MANIFEST = ".pelview-manifest"
NAMES_SHOWN = 5

LIST_FIELDS = {"archive", "kind", "start", "records"}
RECORD_FIELDS = {"position", "sector", "kind", "x", "y", "width", "height", "body_bytes"}
COMPARE_FIELDS = {"source", "target", "pairs", "only_in_source", "only_in_target", "proof", "files"}
PAIR_FIELDS = {"position", "source", "target", "changed", "total", "share"}
PROOF_FIELDS = {"start", "tovel", "matching", "of", "differing"}
FILES_FIELDS = {"page", "sheets", "pairs", "differences"}


class Failure(Exception):
    pass


def run(argv):
    done = subprocess.run([os.fsencode(a) if isinstance(a, str) else a for a in argv],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def text_of(data):
    return data.decode("utf-8", errors="surrogateescape")


def parse_json(out):
    """The document; its shares and other numbers with a point as the
    digits written (Decimal keeps them), so that 12.3 is told from
    12.300000000000001 and 50.0 from 50."""
    try:
        text = out.decode("utf-8")
    except UnicodeDecodeError as error:
        raise Failure("the JSON is not UTF-8: %s" % error)
    try:
        return json.loads(text, parse_float=decimal.Decimal)
    except ValueError as error:
        raise Failure("no JSON document: %s\n%s" % (error, text[:2000]))


def need(obj, fields, what):
    if not isinstance(obj, dict) or not fields <= set(obj):
        raise Failure("%s lacks %s: %r" % (what, sorted(fields - set(obj or {})), obj))


def integer(value, what):
    if type(value) is not int:
        raise Failure("%s is %r, not an integer" % (what, value))
    return value


def share(value, what):
    """A share as its digits: a number with exactly one decimal."""
    if not isinstance(value, decimal.Decimal) or value.as_tuple().exponent != -1:
        raise Failure("%s is %r, not a number with one decimal" % (what, value))
    return str(value)


def ranges(positions, digits):
    """"2, 5, 17 to 126", three or more neighbours as a range."""
    parts, i = [], 0
    while i < len(positions):
        last = i
        while last + 1 < len(positions) and positions[last + 1] == positions[last] + 1:
            last += 1
        if last - i >= 2:
            parts.append("%0*d to %0*d" % (digits, positions[i], digits, positions[last]))
            i = last + 1
        else:
            parts.append("%0*d" % (digits, positions[i]))
            i += 1
    return ", ".join(parts)


def plural(count, word):
    return "%d %s" % (count, word if count == 1 else word + "s")


# ---- list ---------------------------------------------------------------------

def list_lines(doc):
    """list's text, made again from its JSON: every line but the shell
    quoting of the last, which comes back as (words, comment)."""
    need(doc, LIST_FIELDS, "list's document")
    if doc["kind"] not in ("source", "target"):
        raise Failure("kind %r" % doc["kind"])
    lines = ["%3s %6s  %-15s %-10s %-8s %6s" % ("pos", "sector", "kind", "x,y", "size", "body")]
    pictures = []
    for record in doc["records"]:
        need(record, RECORD_FIELDS, "a record")
        k = integer(record["position"], "position")
        if record["kind"] == "leading block":
            if any(record[f] is not None for f in ("x", "y", "width", "height")):
                raise Failure("the leading block has a place or size: %r" % record)
            kind, place, size = "leading block", "-", "-"
        else:
            x, y, w, h = (integer(record[f], f) for f in ("x", "y", "width", "height"))
            if record["kind"] != ("empty picture" if w == 0 or h == 0 else "picture"):
                raise Failure("picture %d of %d by %d is of kind %r" % (k, w, h, record["kind"]))
            kind = "source picture" if doc["kind"] == "source" else "packed picture"
            place, size = "%d,%d" % (x, y), "%dx%d" % (w, h)
            pictures.append(k)
        lines.append("%3d %6d  %-15s %-10s %-8s %6d" % (
            k, integer(record["sector"], "sector"), kind, place, size,
            integer(record["body_bytes"], "body_bytes")))
    block = any(r["kind"] == "leading block" for r in doc["records"])
    summary = "%s archive %s, %d bytes: %s%s" % (
        doc["kind"], doc["archive"], integer(doc["bytes"], "bytes"),
        "a leading block and " if block else "no leading block, ", plural(len(pictures), "picture"))
    if pictures:
        summary += " (positions %d to %d)" % (pictures[0], pictures[-1])
    if doc.get("walk_end") is not None:
        summary += "; " + doc["walk_end"]
    lines.append(summary)
    convert = None
    if "convert_with" in doc:
        if doc["kind"] != "source":
            raise Failure("convert_with for a target")
        fixed = doc["edge_fix_changes"]
        comment = ("  # tovel: the edge fix changes %s %s" % (
            "picture" if len(fixed) == 1 else "pictures", ranges(fixed, 0))) if fixed else ""
        convert = (doc["convert_with"], comment)
    elif doc["kind"] == "source" and pictures:
        raise Failure("a source of pictures without convert_with")
    return lines, convert


def check_list(pelview, args, name):
    status, out, err = run([pelview, "list"] + args)
    jstatus, jout, jerr = run([pelview, "list", "--json"] + args)
    if (status, err) != (jstatus, jerr):
        raise Failure("with --json status %d and %r; without %d and %r" % (jstatus, jerr, status, err))
    if status != 0:
        if jout:
            raise Failure("a list that fails prints JSON: %r" % jout[:200])
        return None
    doc = parse_json(jout)
    if doc["archive"] != name:
        raise Failure("archive %r, given as %r" % (doc["archive"], name))
    lines, convert = list_lines(doc)
    printed = text_of(out).splitlines()
    if convert is not None:
        last = printed.pop()
        prefix = "convert with: "
        command, _, comment = last.partition("  #")
        if not last.startswith(prefix) or shlex.split(command[len(prefix):]) != convert[0] \
                or (comment and "  #" + comment) != convert[1]:
            raise Failure("the last line %r, but convert_with %r and %r" % (last, *convert))
    if printed != lines:
        raise Failure(difference(printed, lines))
    return doc


# ---- compare ------------------------------------------------------------------

def few_names(prefix, names):
    text = ", ".join(prefix + name for name in names[:NAMES_SHOWN])
    if len(names) > NAMES_SHOWN:
        text += " and %d more" % (len(names) - NAMES_SHOWN)
    return text


def compare_lines(doc, outdir):
    """compare's text, made again from its JSON."""
    need(doc, COMPARE_FIELDS, "compare's document")
    need(doc["proof"], PROOF_FIELDS, "the proof")
    need(doc["files"], FILES_FIELDS, "the files")
    source, target, proof, files = doc["source"], doc["target"], doc["proof"], doc["files"]
    if doc["outdir"] != outdir:
        raise Failure("outdir %r, given as %r" % (doc["outdir"], outdir))
    prefix = outdir if outdir.endswith("/") else outdir + "/"
    lines = []
    for name, positions in ((source, doc["only_in_source"]), (target, doc["only_in_target"])):
        if positions:
            lines.append("pictures only in %s, at %s %s" % (
                name, "position" if len(positions) == 1 else "positions", ranges(positions, 0)))
    pairs = doc["pairs"]
    if not pairs:
        if files["page"] is not None or any(files[f] for f in ("sheets", "pairs", "differences")):
            raise Failure("files of no pair: %r" % files)
        lines.append("neither %s%s nor %s holds a picture: nothing written" % (
            source, " from position %d on" % proof["start"] if doc["only_in_source"] else "", target))
        return lines
    for pair in pairs:
        need(pair, PAIR_FIELDS, "a pair")
        if not pair["drawn"]:
            lines.append("picture %d is empty (%d by %d pixels): no pair file written" % (
                pair["position"], pair["source"]["width"], pair["source"]["height"]))
    for pair in pairs:
        s = pair["source"]
        lines.append("%03d  %dx%d  changed %d of %d pixels (%s%%)" % (
            integer(pair["position"], "position"), integer(s["width"], "width"),
            integer(s["height"], "height"), integer(pair["changed"], "changed"),
            integer(pair["total"], "total"), share(pair["share"], "share")))
    summary = doc["summary"]
    lines.append("%s: changed %d of %d pixels (%s%%); most changed: %03d (%s%%)" % (
        plural(integer(summary["pairs"], "pairs"), "pair"), summary["changed"], summary["total"],
        share(summary["share"], "share"), summary["most_changed"],
        share(summary["most_changed_share"], "most_changed_share")))
    matching, of, differing = proof["matching"], proof["of"], proof["differing"]
    if matching != of - len(differing) or of != len(pairs):
        raise Failure("proof %r of %d pairs" % (proof, len(pairs)))
    if matching == 0 and of > 0:
        lines.append("the target is not pelmor's conversion of %s: 0 of %d pictures match" % (source, of))
    else:
        setting = {None: ", with or without tovel", True: ", tovel", False: ""}[proof["tovel"]]
        lines.append("pelmor's conversion (start %d%s): %s" % (
            integer(proof["start"], "start"), setting,
            "all %d pictures match" % of if not differing else
            "%d of %d pictures match; differing: %s" % (matching, of, ranges(differing, 3))))
    if files["removed"]:
        lines.append("removed %s of the last run: %s" % (
            plural(len(files["removed"]), "file"), few_names(prefix, files["removed"])))
    for name in files["kept"]:
        lines.append("kept %s%s: changed since pelview wrote it" % (prefix, name))
    sheets = files["sheets"]
    lines.append("wrote %s (pair-NNN.png: source left, target right; diff-NNN.png: the changed "
                 "pixels) and %s, %s%s%s" % (
                     plural(len(files["pairs"]), "pair"), plural(len(sheets), "sheet"), prefix, sheets[0],
                     " to " + sheets[-1] if len(sheets) > 1 else ""))
    lines.append("review page: %s%s" % (prefix, files["page"]))
    return lines


def folder_files(folder):
    """Each file's bytes; the manifest without its command line."""
    files = {}
    if not os.path.isdir(folder):
        return None
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        if name == MANIFEST:
            data = b"\n".join(line for line in data.split(b"\n") if not line.startswith(b"command "))
        files[name] = data
    return files


def check_compare(pelview, args, text_dir, json_dir, json_outdir=None):
    """compare ARGS... into text_dir and, with --json, into json_dir (as
    json_outdir names it on the command line, where given), which must be
    in the same state before."""
    status, out, err = run([pelview, "compare"] + args + [text_dir])
    given = json_outdir or json_dir
    jstatus, jout, jerr = run([pelview, "compare", "--json"] + args + [given])
    # The text run's messages as they name the folder of the JSON run.
    text_prefix, prefix = text_dir + "/", given if given.endswith("/") else given + "/"
    err = err.replace(os.fsencode(text_prefix), os.fsencode(prefix))
    if (status, err) != (jstatus, jerr):
        raise Failure("with --json status %d and %r; without %d and %r" % (jstatus, jerr, status, err))
    if folder_files(text_dir) != folder_files(json_dir):
        raise Failure("the folders differ: %s and %s" % (text_dir, json_dir))
    if status != 0:
        if jout:
            raise Failure("a compare that fails prints JSON: %r" % jout[:200])
        return None
    doc = parse_json(jout)
    lines = compare_lines(doc, given)
    printed = text_of(out).replace(text_prefix, prefix).splitlines()
    if printed != lines:
        raise Failure(difference(printed, lines))
    files = doc["files"]
    named = set(files["sheets"] + files["pairs"] + files["differences"] + files["scripts"] + files["kept"])
    if files["page"] is not None:
        named.add(files["page"])
    there = set(os.listdir(json_dir)) - {MANIFEST}
    if named != there:
        raise Failure("the files named %s; %s holds %s" % (sorted(named), json_dir, sorted(there)))
    return doc


def difference(printed, made):
    for i, (a, b) in enumerate(zip(printed, made)):
        if a != b:
            return "line %d: the text %r, from the JSON %r" % (i + 1, a, b)
    return "the text has %d lines, the JSON gives %d:\n%s\n%s" % (
        len(printed), len(made), "\n".join(printed[-3:]), "\n".join(made[-3:]))


# ---- the cases ----------------------------------------------------------------

class Cases:
    def __init__(self, pelview, pelmor, example, work):
        self.pelview, self.pelmor, self.work = pelview, pelmor, work
        with open(example, "rb") as f:
            self.example = f.read()
        self.count = 0
        self.faults = []
        self.picture = None  # a PNG that compare wrote, given where an archive goes

    def path(self, name, data=None):
        path = os.path.join(self.work, name)
        if data is not None:
            with open(path, "wb") as f:
                f.write(data)
        return path

    def folders(self, tag):
        self.count += 1
        return self.path("%s-%d-text" % (tag, self.count)), self.path("%s-%d-json" % (tag, self.count))

    def convert(self, source, target, start="1", mode=("tovel",)):
        status, _, _ = run([self.pelmor, start, source, target] + list(mode))
        return status == 0

    def attempt(self, what, check, *args, **kwargs):
        try:
            return check(self.pelview, *args, **kwargs)
        except Failure as failure:
            self.faults.append("%s: %s" % (what, failure))
        except (KeyError, TypeError, AttributeError, IndexError) as error:
            self.faults.append("%s: a field is missing or of another type: %r" % (what, error))
        return None

    def compare(self, what, source, target):
        text_dir, json_dir = self.folders("compare")
        return self.attempt(what, check_compare, [source, target], text_dir, json_dir)

    def example_and_its_conversions(self):
        source = self.path("example.arc", self.example)
        fixed, plain = self.path("example-tovel.arc"), self.path("example-plain.arc")
        assert self.convert(source, fixed) and self.convert(source, plain, mode=())
        doc = self.attempt("list of the example", check_list, [source], source)
        if doc is not None and doc["convert_with"] != ["pelmor", "1", source, "OUT", "tovel"]:
            self.faults.append("the example converts with %r" % doc["convert_with"])
        self.attempt("list of its conversion", check_list, [fixed], fixed)
        self.attempt("list --target --start 1 of it", check_list, ["--target", "--start", "1", fixed], fixed)
        for name, target, tovel in (("tovel", fixed, True), ("plain", plain, False)):
            doc = self.compare("compare of the example and its %s conversion" % name, source, target)
            self.picture = os.path.join(self.path("compare-%d-json" % self.count), "pair-001.png")
            if doc is not None and (doc["proof"]["tovel"], doc["proof"]["differing"]) != (tovel, []):
                self.faults.append("the proof of the %s conversion: %r" % (name, doc["proof"]))
        # A relative OUTDIR with a slash at its end, as given.
        text_dir, json_dir = self.folders("slash")
        os.makedirs(json_dir)
        here = os.getcwd()
        os.chdir(json_dir)
        try:
            self.attempt("compare into ./", check_compare, [source, fixed], text_dir, json_dir, "./")
        finally:
            os.chdir(here)
        return source, fixed

    def random_archives(self, example, conversion):
        for number in range(RANDOM_CASES):
            tag, data, start, mode = fuzz_programs.random_case(SEED, number, self.example)
            what = "random case %d (%s, start %r %s)" % (number, tag, start, " ".join(mode))
            source = self.path("random-%d.arc" % number, data)
            target = self.path("random-%d-converted.arc" % number)
            self.attempt(what + ": list", check_list, [source], source)
            if not self.convert(source, target, start, mode):
                continue
            self.attempt(what + ": list of its conversion", check_list, [target], target)
            self.compare(what + ": compare with its conversion", source, target)
            self.compare(what + ": compare with the example's conversion", source, conversion)
            self.compare(what + ": the example compared with its conversion", example, target)

    def edited_archives(self, source, conversion):
        # Picture 16 of no columns: listed as an empty picture, named by compare.
        empty = bytearray(self.example)
        at = (fuzz_programs.entry(empty, 16) - 1) * fuzz_programs.SECTOR
        empty[at + 2] = 0
        empty_source = self.path("empty-16.arc", bytes(empty))
        empty_target = self.path("empty-16-converted.arc")
        assert self.convert(empty_source, empty_target)
        doc = self.attempt("list of an empty picture", check_list, [empty_source], empty_source)
        if doc is not None and doc["records"][16]["kind"] != "empty picture":
            self.faults.append("picture 16 of no columns is listed as %r" % doc["records"][16])
        doc = self.compare("compare of an empty picture", empty_source, empty_target)
        if doc is not None and [p["position"] for p in doc["pairs"] if not p["drawn"]] != [16]:
            self.faults.append("the pairs drawn: %r" % doc["pairs"])

        # A leading block alone: no pairs; and against a target of pictures,
        # which fails after the text has named them.
        alone = bytearray(self.example)
        fuzz_programs.set_entry(alone, 2, 0x4040)
        alone_source = self.path("block-alone.arc", bytes(alone))
        alone_target = self.path("block-alone-converted.arc")
        assert self.convert(alone_source, alone_target)
        self.attempt("list of a leading block alone", check_list, [alone_source], alone_source)
        doc = self.compare("compare of a leading block alone", alone_source, alone_target)
        if doc is not None and (doc["pairs"] or doc["files"]["page"] is not None):
            self.faults.append("a leading block alone gives %r" % doc)
        self.compare("compare of no common position", alone_source, conversion)

        # A second run into the folders of the first removes the files of
        # the pairs it no longer has, and keeps the one edited there.
        text_dir, json_dir = self.folders("again")
        self.attempt("the first run", check_compare, [source, conversion], text_dir, json_dir)
        for folder in (text_dir, json_dir):
            with open(os.path.join(folder, "pair-016.png"), "ab") as f:
                f.write(b"edited")
        fewer = bytearray(self.example)
        fuzz_programs.set_entry(fewer, 14, 0x4040)
        fewer_source = self.path("fewer.arc", bytes(fewer))
        fewer_target = self.path("fewer-converted.arc")
        assert self.convert(fewer_source, fewer_target)
        doc = self.attempt("the second run", check_compare, [fewer_source, fewer_target], text_dir, json_dir)
        if doc is not None and (len(doc["files"]["removed"]) != 11 or doc["files"]["kept"] != ["pair-016.png"]):
            self.faults.append("the second run removed %r and kept %r" % (
                doc["files"]["removed"], doc["files"]["kept"]))

    def names(self):
        # Names as given, not as a shell needs them; one that is no UTF-8
        # comes out with U+FFFD for its odd byte.
        quoted = self.path("it's an archive.arc", self.example)
        target = self.path("the $conversion.arc")
        assert self.convert(quoted, target)
        doc = self.attempt("list of a name to quote", check_list, [quoted], quoted)
        if doc is not None and doc["convert_with"][2] != quoted:
            self.faults.append("convert_with names %r" % doc["convert_with"][2])
        self.compare("compare of names to quote", quoted, target)
        odd = os.path.join(os.fsencode(self.work), b"odd-\xff.arc")
        with open(odd, "wb") as f:
            f.write(self.example)
        status, out, err = run([self.pelview, "list", "--json", odd])
        try:
            doc = parse_json(out)
            if status != 0 or err or doc["archive"] != os.path.join(self.work, "odd-\ufffd.arc"):
                raise Failure("status %d, %r, archive %r" % (status, err, doc["archive"]))
        except Failure as failure:
            self.faults.append("list --json of a name that is no UTF-8: %s" % failure)
        text_dir = os.path.join(os.fsencode(self.work), b"odd-\xff-out")
        status, out, err = run([self.pelview, "compare", "--json", odd, target, text_dir])
        try:
            doc = parse_json(out)
            if status != 0 or doc["outdir"] != os.path.join(self.work, "odd-\ufffd-out"):
                raise Failure("status %d, %r, outdir %r" % (status, err, doc["outdir"]))
        except Failure as failure:
            self.faults.append("compare --json of names that are no UTF-8: %s" % failure)

    def failures(self, source, conversion):
        for args in ([self.path("missing.arc")], [self.picture], ["--source", conversion],
                     ["--start", "5", conversion]):
            self.attempt("list %s" % args, check_list, args, args[-1])
        text_dir, json_dir = self.folders("failing")
        self.attempt("compare of swapped archives", check_compare, [conversion, source], text_dir, json_dir)
        # A file of no manifest in the way: nothing written.
        text_dir, json_dir = self.folders("in-the-way")
        for folder in (text_dir, json_dir):
            os.makedirs(folder)
            with open(os.path.join(folder, "index.html"), "w") as f:
                f.write("mine\n")
        self.attempt("compare into a folder of another's files", check_compare,
                     [source, conversion], text_dir, json_dir)


def main(argv):
    if len(argv) != 5:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    pelview, pelmor, example, work = (os.path.abspath(a) for a in argv[1:])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cases = Cases(pelview, pelmor, example, work)
    source, conversion = cases.example_and_its_conversions()
    cases.random_archives(source, conversion)
    cases.edited_archives(source, conversion)
    cases.names()
    cases.failures(source, conversion)
    for fault in cases.faults:
        print("FAIL: " + fault, file=sys.stderr)
    print("list and compare, with and without --json: %d compares, %d faults" % (
        cases.count, len(cases.faults)))
    return 1 if cases.faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
