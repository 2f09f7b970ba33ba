// pelview compare (compare_command.h).
#include "compare_command.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive_file.h"
#include "failure.h"
#include "jobs.h"
#include "json_report.h"
#include "outdir.h"
#include "picture_image.h"
#include "review.h"
#include "run_output.h"

namespace {

// The proof of a target against pelmor's conversion of the source, both
// read with one start number; false with a message naming the archive and
// its fault when either does not read so.
bool proveReading(ArchiveFile &sourceFile, ArchiveFile &targetFile, int startNumber, Proof *proof,
                  std::string *error, std::string *targetFault = nullptr) {
  std::vector<StoredPicture> stored;
  Conversion plain, fixed;
  std::string fault;
  if (!readStoredPictures(*targetFile.in, targetFile.size, startNumber, &stored, &fault)) {
    *error = targetFile.name + ": not a target archive: " + fault;
    if (targetFault != nullptr) *targetFault = fault;
    return false;
  }
  if (!convertSource(*sourceFile.in, sourceFile.size, startNumber, false, &plain, &fault) ||
      !convertSource(*sourceFile.in, sourceFile.size, startNumber, true, &fixed, &fault)) {
    *error = sourceFile.name + ": not a source archive: " + fault;
    return false;
  }
  *proof = provePairs(stored, plain, fixed);
  return true;
}

// More pictures that are pelmor's conversion, and then fewer that are not.
bool provesMore(const Proof &a, const Proof &b) {
  int matchesA = matchingPairs(a), matchesB = matchingPairs(b);
  return matchesA != matchesB ? matchesA > matchesB : a.differing.size() < b.differing.size();
}

// A target whose index sets entry 0 alone reads as a leading block and no
// picture with any start number from 1 on: the one it was converted with is
// the first from which pelmor's walk of the source converts nothing.  Only
// the walk's first step is taken for each (or 1 when there is none).
int firstStartConvertingNothing(ArchiveFile &sourceFile) {
  auto walk = std::make_unique<ArchiveWalk>();
  for (int start = 1; start <= kLastStartNumber; start++) {
    if (!seekReader(*sourceFile.in, 0)) break;
    WalkStep step = beginWalk(*walk, *sourceFile.in, sourceFile.size, start);
    if (step != kWalkReady) break;  // no start number from 1 on reads it
    if (nextPicture(*walk) == kWalkEnd) return start;
  }
  return 1;
}

// Archives given in each other's places, or one of them in the wrong
// place, told apart from a damaged archive by what each reads as.  Only
// once reading has failed.
void failOnWrongRoles(ArchiveFile &sourceFile, ArchiveFile &targetFile) {
  std::string target = wrongKindSentence(targetFile, kTargetArchive, "TARGET");
  std::string source = wrongKindSentence(sourceFile, kSourceArchive, "SOURCE");
  if (!target.empty()) fail(target + (!source.empty() ? "; SOURCE comes first" : ""));
  if (!source.empty()) fail(source);
}

// The start number of a comparison and its proof.  With --start it is
// given.  Without, the target's index gives it; in the two shapes of index
// that allow two readings, both are proved, and the one under which more
// pictures are pelmor's conversion of the source wins (then the one under
// which fewer are not); on a tie, the target's own guess (record 0 a packed
// picture when it fits as one) stands, and standard error says so when the
// guess was one.  The proofs hold no pixels, so trying both costs little.
Proof proveStartNumber(const Options &options, ArchiveFile &sourceFile, ArchiveFile &targetFile) {
  Proof proof;
  std::string error;
  if (options.startNumber != kDetectStart) {
    std::string targetFault;
    if (!proveReading(sourceFile, targetFile, options.startNumber, &proof, &error, &targetFault)) {
      failOnWrongRoles(sourceFile, targetFile);
      if (!targetFault.empty()) {
        std::string wrongStart = wrongStartSentence(targetFile, options.startNumber, targetFault);
        if (!wrongStart.empty()) fail(wrongStart);
      }
      fail(error);
    }
    return proof;
  }
  auto walk = std::make_unique<TargetWalk>();
  if (beginTargetWalk(*walk, *targetFile.in, targetFile.size, kDetectStart) != kWalkReady) {
    failOnWrongRoles(sourceFile, targetFile);
    fail(targetFile.name + ": not a target archive: " + walk->fault);
  }
  int given = walk->startNumber;
  if (walk->lone && given != 0) given = firstStartConvertingNothing(sourceFile);
  bool proved = proveReading(sourceFile, targetFile, given, &proof, &error);
  if (walk->ambiguous) {
    Proof other;
    std::string ignored;
    int otherStart = walk->otherStart;
    if (walk->lone && otherStart != 0) otherStart = firstStartConvertingNothing(sourceFile);
    bool otherProved = proveReading(sourceFile, targetFile, otherStart, &other, &ignored);
    if (otherProved && (!proved || provesMore(other, proof))) return other;
    std::string ambiguity = targetAmbiguity(*walk);
    if (proved && otherProved && !provesMore(proof, other) && !ambiguity.empty())
      note(targetFile.name + ": " + ambiguity);
  }
  if (proved) return proof;
  failOnWrongRoles(sourceFile, targetFile);
  fail(targetFile.name + ": its index gives start number " + std::to_string(given) +
       (given == 0 ? " (no leading block)"
                   : " (a leading block at sector 2, the first picture at position " +
                         std::to_string(given) + ")") +
       ", but " + error);
}

// compare --json's parts: a picture's size, and the proof's figures, with
// tovel null where both settings leave the same pictures differing.
JsonObject sizeJson(const ArchiveRecord &record) {
  return {{"width", record.width}, {"height", record.height}};
}

JsonObject proofJson(const Proof &proof) {
  JsonObject json;
  json["start"] = proof.startNumber;
  json["tovel"] = proof.eitherSetting ? JsonObject() : JsonObject(proof.tovel);
  json["matching"] = matchingPairs(proof);
  json["of"] = proof.pairs;
  json["differing"] = proof.differing;
  return json;
}

// The closing line's figures; no most changed pair where there is no pair.
JsonObject summaryJson(const std::vector<PairChange> &changes) {
  ChangeTotals totals = changeTotals(changes);
  JsonObject json;
  json["pairs"] = changes.size();
  json["changed"] = totals.changed;
  json["total"] = totals.total;
  json["share"] = shareNumber(totals.changed, totals.total);
  json["most_changed"] = totals.most != nullptr ? JsonObject(totals.most->position) : JsonObject();
  json["most_changed_share"] = totals.most != nullptr
                                   ? shareNumber(totals.most->changed, totals.most->total)
                                   : JsonObject();
  return json;
}

// The files of a run by their names in OUTDIR, each kind in index order,
// and those of the last run that it removed or kept; a run that writes
// nothing has no page.
struct RunFiles {
  std::string page;
  std::vector<std::string> sheets, pairs, differences, scripts, removed, kept;
};

JsonObject filesJson(const RunFiles &files) {
  JsonObject json;
  json["page"] = files.page.empty() ? JsonObject() : JsonObject(files.page);
  json["sheets"] = files.sheets;
  json["pairs"] = files.pairs;
  json["differences"] = files.differences;
  json["scripts"] = files.scripts;
  json["removed"] = files.removed;
  json["kept"] = files.kept;
  return json;
}

}  // namespace

// The text goes to standard output as the run goes; with --json the same
// figures are gathered into one document, printed once every file is
// written (a run that fails prints none).
void compareCommand(const Options &options) {
  ArchiveFile sourceFile = openArchive(options.files[0]);
  ArchiveFile targetFile = openArchive(options.files[1]);
  refusePngArchive(sourceFile, options, "SOURCE");
  refusePngArchive(targetFile, options, "TARGET");
  Proof proof = proveStartNumber(options, sourceFile, targetFile);
  ArchiveListing target = loadArchive(targetFile, kTargetArchive, proof.startNumber, "TARGET");
  ArchiveListing source = loadArchive(sourceFile, kSourceArchive, proof.startNumber, "SOURCE");
  const std::string &sourceName = sourceFile.name, &targetName = targetFile.name;

  struct Pair {
    const ArchiveRecord *source, *target;
  };
  std::vector<Pair> pairs;
  std::vector<int> onlySource, onlyTarget;
  // A start number S > 1 takes records 1 to S - 1 into the leading block,
  // so the walk from S never sees them; the walk from 1 tells which of them
  // are pictures that the target lacks.  Where that walk fails, it tells
  // nothing, and none is named.
  std::vector<int> skipped;
  if (proof.startNumber > 1 &&
      !readSkippedSourcePictures(*sourceFile.in, sourceFile.size, proof.startNumber, &skipped))
    skipped.clear();
  for (const ArchiveRecord &record : source.records) {
    if (!isPicture(record)) continue;
    const ArchiveRecord *converted = pictureAt(target, record.position);
    if (converted == nullptr)
      onlySource.push_back(record.position);
    else
      pairs.push_back({&record, converted});
  }
  for (const ArchiveRecord &record : target.records)
    if (isPicture(record) && pictureAt(source, record.position) == nullptr)
      onlyTarget.push_back(record.position);
  std::vector<int> missing = skipped;  // every source picture the target lacks, in index order
  missing.insert(missing.end(), onlySource.begin(), onlySource.end());
  bool text = !options.json;
  JsonObject json;
  json["source"] = sourceName;
  json["target"] = targetName;
  json["outdir"] = options.files[2];
  json["pairs"] = JsonObject::array();
  json["only_in_source"] = missing;
  json["only_in_target"] = onlyTarget;
  json["proof"] = proofJson(proof);
  if (text && !missing.empty())
    std::printf("pictures only in %s, at %s %s\n", sourceName.c_str(),
                missing.size() == 1 ? "position" : "positions", positionRanges(missing, 0).c_str());
  if (text && !onlyTarget.empty())
    std::printf("pictures only in %s, at %s %s\n", targetName.c_str(),
                onlyTarget.size() == 1 ? "position" : "positions",
                positionRanges(onlyTarget, 0).c_str());
  if (pairs.empty() && !(onlySource.empty() && onlyTarget.empty()))
    fail("no index position holds a picture in both " + sourceName + " and " + targetName);
  OutputFolder out;
  prepareOutputFolder(options.files[2], options, &out);
  const std::string &prefix = out.prefix;
  if (pairs.empty()) {
    json["summary"] = summaryJson({});
    json["files"] = filesJson({});
    if (!text)
      std::fputs(jsonText(json).c_str(), stdout);
    else if (skipped.empty())
      std::printf("neither %s nor %s holds a picture: nothing written\n", sourceName.c_str(),
                  targetName.c_str());
    else
      std::printf("neither %s from position %d on nor %s holds a picture: nothing written\n",
                  sourceName.c_str(), proof.startNumber, targetName.c_str());
    return;
  }

  std::vector<Pair> drawn;
  std::vector<CellSize> cells;
  for (const Pair &pair : pairs) {
    cells.push_back(pairCellSize(*pair.source, *pair.target, options.aspect));
    if (isEmptyPicture(*pair.source) && isEmptyPicture(*pair.target)) {
      if (text)
        std::printf("picture %d is empty (%s): no pair file written\n", pair.source->position,
                    sizeText(*pair.source).c_str());
    } else {
      drawn.push_back(pair);
    }
  }
  // Each source picture with pixels goes into source-NNN.js for the page's
  // editor: those of the pairs beside their pairs' pictures, then those
  // that the target lacks.
  std::vector<const ArchiveRecord *> lacking;
  for (int position : onlySource) {
    const ArchiveRecord *record = pictureAt(source, position);
    if (!isEmptyPicture(*record)) lacking.push_back(record);
  }
  auto scriptName = [](const ArchiveRecord &record) {
    return numberedName("source", record.position, ".js");
  };
  // Every name this run writes, checked before the first is written, and
  // each kind of them in index order for compare --json.
  std::vector<SheetPage> pages = layoutSheets(cells);
  std::vector<std::string> names;
  RunFiles files;
  for (const Pair &pair : drawn) {
    files.pairs.push_back(numberedName("pair", pair.source->position));
    names.push_back(files.pairs.back());
    if (isEmptyPicture(*pair.source)) continue;
    files.differences.push_back(numberedName("diff", pair.source->position));
    files.scripts.push_back(scriptName(*pair.source));
    names.push_back(files.differences.back());
    names.push_back(files.scripts.back());
  }
  for (const ArchiveRecord *record : lacking) {
    files.scripts.push_back(scriptName(*record));
    names.push_back(files.scripts.back());
  }
  for (std::size_t i = 0; i < pages.size(); i++) {
    files.sheets.push_back(sheetName(i));
    names.push_back(files.sheets.back());
  }
  files.page = "index.html";
  names.push_back(files.page);
  checkOutputNames(out, names, options.force);

  // The review page takes the sizes and places of its images from the
  // images as drawn: each job notes those of its own in its own slot.
  struct DrawnImages {
    int pairWidth = 0, pairHeight = 0;
    CellPictures pictures{};
    int diffWidth = 0, diffHeight = 0;
  };
  std::vector<DrawnImages> drawnImages(drawn.size());
  InkTable inks = inkTable(options.palette);
  Colormap differenceColors = differenceColormap(options.palette);
  auto saveScript = [&](const ArchiveRecord &record, std::string *error) {
    std::string script = sourceScript(record);
    return saveFile(out, scriptName(record), reinterpret_cast<const std::uint8_t *>(script.data()),
                    script.size(), error);
  };
  // Three jobs a pair: its pair file, its difference picture and its
  // source picture's script, so that writing the scripts, which is mostly
  // waiting for the disk, overlaps drawing the pictures.
  runJobs(3 * drawn.size() + lacking.size(), kMaxWorkers, [&](std::size_t i, std::string *error) {
    if (i >= 3 * drawn.size()) return saveScript(*lacking[i - 3 * drawn.size()], error);
    const Pair &pair = drawn[i / 3];
    DrawnImages &images = drawnImages[i / 3];
    if (i % 3 == 0) {
      IndexedImage image = pairImage(*pair.source, *pair.target, options.aspect, &images.pictures);
      images.pairWidth = image.width;
      images.pairHeight = image.height;
      return savePng(out, numberedName("pair", pair.source->position), image, inks, error);
    }
    if (isEmptyPicture(*pair.source)) return true;  // nothing to show changed, nothing to edit
    if (i % 3 == 2) return saveScript(*pair.source, error);
    IndexedImage image = differenceImage(*pair.source, *pair.target, options.aspect);
    images.diffWidth = image.width;
    images.diffHeight = image.height;
    return savePng(out, numberedName("diff", pair.source->position), image, differenceColors,
                   error);
  });

  // The change report, in index order, and the review page.
  std::vector<PairChange> changes;
  std::vector<ReviewEntry> entries;
  std::size_t next = 0;  // the pair's place in `drawn`, which keeps their order
  for (const Pair &pair : pairs) {
    PairChange change = countChanges(*pair.source, *pair.target);
    changes.push_back(change);
    if (text) std::printf("%s\n", changeLine(*pair.source, change).c_str());
    bool drawnPair = next < drawn.size() && drawn[next].source == pair.source;
    json["pairs"].push_back({{"position", change.position},
                             {"source", sizeJson(*pair.source)},
                             {"target", sizeJson(*pair.target)},
                             {"changed", change.changed},
                             {"total", change.total},
                             {"share", shareNumber(change.changed, change.total)},
                             {"drawn", drawnPair}});
    DrawnImages images = drawnPair ? drawnImages[next++] : DrawnImages{};
    bool differs =
        std::binary_search(proof.differing.begin(), proof.differing.end(), pair.source->position);
    entries.push_back({pair.source, pair.target, change, differs, drawnPair, images.pairWidth,
                       images.pairHeight, images.pictures, images.diffWidth, images.diffHeight});
  }
  std::string proofText = proofLine(proof, sourceName);
  if (text) std::printf("%s\n%s\n", changeSummary(changes).c_str(), proofText.c_str());
  json["summary"] = summaryJson(changes);

  // A page is up to 16 MB of pixels: one at a time.
  runJobs(pages.size(), 1, [&](std::size_t i, std::string *error) {
    const SheetPage &page = pages[i];
    IndexedImage sheet;
    sheet.width = page.width;
    sheet.height = page.height;
    sheet.pixels.assign(static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height),
                        kInkBackground);
    for (const SheetCell &cell : page.cells)
      drawPairCell(sheet, cell.left, cell.top, *pairs[static_cast<std::size_t>(cell.pair)].source,
                   *pairs[static_cast<std::size_t>(cell.pair)].target, options.aspect);
    return savePng(out, sheetName(i), sheet, inks, error);
  });
  std::string page = reviewPage(sourceName, targetName, proofText,
                                PageSetting{&proof, &options.palette}, entries, missing);
  savePage(out, files.page, page);
  finishOutput(out, text ? nullptr : &files.removed, text ? nullptr : &files.kept);
  if (!text) {
    json["files"] = filesJson(files);
    std::fputs(jsonText(json).c_str(), stdout);
    return;
  }
  std::printf("wrote %zu %s (pair-NNN.png: source left, target right; diff-NNN.png: the "
              "changed pixels) and %zu %s, %ssheet-1.png%s\n",
              drawn.size(), drawn.size() == 1 ? "pair" : "pairs", pages.size(),
              pages.size() == 1 ? "sheet" : "sheets", prefix.c_str(),
              pages.size() > 1 ? (" to sheet-" + std::to_string(pages.size()) + ".png").c_str()
                               : "");
  std::printf("review page: %sindex.html\n", prefix.c_str());
}
