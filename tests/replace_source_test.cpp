// pelview replace on source archives: the unchanged round trip byte for
// byte, an edit that changes only its picture, a record that grows and
// moves the rest, a later picture re-encoded, the refusals, the colours
// and names of the PNGs it takes, and the library's edit in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "pelview.h"
#include "process.h"
#include "replace_helpers.h"

namespace {

ArchiveListing sourceListing(const Bytes &archive, int startNumber) {
  ArchiveListing listing;
  std::string error;
  EXPECT_TRUE(readArchive(archive.data(), archive.size(), kSourceArchive, startNumber, &listing,
                          &error))
      << error;
  return listing;
}

const ArchiveRecord *pictureIn(const ArchiveListing &listing, int position) {
  for (const ArchiveRecord &record : listing.records)
    if (record.position == position && record.kind == kSourcePicture) return &record;
  return nullptr;
}

// The pictures of a source as `position: pixels`, for comparing two walks.
std::vector<std::pair<int, Bytes>> walkPixels(const Bytes &archive, int startNumber) {
  std::vector<std::pair<int, Bytes>> pictures;
  for (const ArchiveRecord &record : sourceListing(archive, startNumber).records)
    if (record.kind == kSourcePicture) pictures.emplace_back(record.position, record.pixels);
  return pictures;
}

Bytes picturePixels(int byteWidth, int lineCount, int kind, unsigned seed) {
  Bytes full = blankFullGrid();
  drawPattern(full.data(), byteWidth, lineCount, kind, seed);
  full.resize(pixelAt(0, lineCount, kPixelsPerByte * byteWidth));
  return full;
}

Bytes patternRecord(int byteWidth, int lineCount, int kind, unsigned seed, int address = kScreenBase) {
  Bytes pixels = picturePixels(byteWidth, lineCount, kind, seed);
  return sourceRecord(address, byteWidth, lineCount, sourceBody(pixels.data(), byteWidth, lineCount));
}

Bytes withTrailing(Bytes bytes, std::size_t count, std::uint8_t value) {
  bytes.insert(bytes.end(), count, value);
  return bytes;
}

// Picture 2 is one byte wide; its row 4 starts with a short reference
// run at byte column 0, its last, whose reference entry (1, 0) lies right
// of the picture: picture 1, two bytes wide, left it there.
std::vector<Bytes> borrowingRecords() {
  Bytes body;
  for (int y = 0; y < 4; y++)
    for (int p = 0; p < kPlanes; p++) body.insert(body.end(), {0x01, static_cast<std::uint8_t>(0x11 * (y + p))});
  body.insert(body.end(), {0x08, 0x01, 0x00, 0x01, 0x00});
  return {patternRecord(2, 5, 6, 4), sourceRecord(kScreenBase + 8, 1, 5, body)};
}
Bytes borrowingArchive() { return layoutArchive(borrowingRecords(), 0x0000); }

// Picture 0, one byte wide, has a body that runs on past its sector into
// the record of picture 1 and `trailing` bytes of 20 after it, each code
// there one entry: picture 1's header reads as C0, 00 01 01 (a long run of
// one) and `tail`, its 20 other bytes (`tailEntries` entries), its body as
// three short runs of one.
Bytes runningOnArchive(const Bytes &tail, int tailEntries, int trailing) {
  Bytes record1 = sourceRecord(kScreenBase, 1, 1, {0x01, 0x20, 0x01, 0x20, 0x01, 0x20});
  std::copy(tail.begin(), tail.end(), record1.begin() + 4);
  Bytes body0(kSectorSize - kSourceHeaderSize, 0x20);
  int entries0 = static_cast<int>(body0.size()) + 2 + tailEntries + 3 + trailing;
  return buildArchive({2, 3, 4, 0x4040},
                      {{2, sourceRecord(kScreenBase, 1, entries0 / kPlanes, body0)}, {3, record1}},
                      Bytes(static_cast<std::size_t>(trailing), 0x20));
}

struct Archive {
  const char *shows;
  Bytes bytes;
  int startNumber;  // -1: as list reads it
};

std::vector<Archive> roundTripArchives() {
  std::vector<Archive> archives;
  archives.push_back({"the example archive", readFileBytes(SOURCE_DIR "/examples/example.arc"), -1});
  archives.push_back({"start number 0, a 00 00 terminator, bytes between records",
                      layoutArchive({withTrailing(patternRecord(3, 9, 0, 1), 40, 0xA5),
                                     patternRecord(80, 200, 6, 2), patternRecord(1, 1, 4, 3)},
                                    0x0000),
                      -1});
  {
    std::vector<Bytes> records{Bytes(300, 0x77)};
    for (int i = 1; i < 6; i++) records.push_back(patternRecord(2 + i, 3 + i, i, 10u + i));
    archives.push_back({"start number 4: records 1 to 3 left out", layoutArchive(records), 4});
  }
  archives.push_back({"a reference run into the picture before", borrowingArchive(), 0});
  {
    // Entries past the terminator name a decoy record and a sector past
    // the end; the bytes after the last record stay.
    Bytes archive = layoutArchive({patternRecord(2, 4, 1, 5), patternRecord(4, 6, 3, 6)});
    archive = withTrailing(archive, 700, 0x3C);
    SectorIndex index = archiveIndex(archive);
    setEntrySector(index, 4, sectorAtOffset(static_cast<long long>(archive.size())) - 1);
    setEntrySector(index, 5, 900);
    std::copy(std::begin(index.bytes), std::end(index.bytes), archive.begin());
    archives.push_back({"decoys past the terminator", archive, 0});
  }
  archives.push_back({"records out of disk order",
                      buildArchive({10, 6, 2, 14, 0x4040},
                                   {{2, patternRecord(4, 7, 8, 7)},
                                    {6, patternRecord(2, 30, 9, 8)},
                                    {10, patternRecord(3, 12, 10, 9)}},
                                   Bytes(256, 0)),
                      0});
  return archives;
}

std::vector<std::string> startArgs(int startNumber) {
  if (startNumber < 0) return {};
  return {"--start", std::to_string(startNumber)};
}

TEST(ReplaceSource, UnchangedPicturesGiveTheArchiveBackByteForByte) {
  std::string dir = makeTempDir("replace-source-round-trip");
  int n = 0;
  for (const Archive &archive : roundTripArchives()) {
    SCOPED_TRACE(archive.shows);
    std::string base = dir + "/" + std::to_string(n++);
    std::filesystem::create_directory(base);
    writeFileBytes(base + "/source.arc", archive.bytes);
    for (const char *form : {"--native", "--square", ""}) {
      SCOPED_TRACE(form);
      std::string pngs = base + "/pngs" + form;
      std::vector<std::string> render{"render", "--source"};
      if (*form != '\0') render.push_back(form);
      for (const std::string &a : startArgs(archive.startNumber)) render.push_back(a);
      render.insert(render.end(), {base + "/source.arc", pngs});
      ProcessResult r = pelview(render);
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<std::string> replace{"replace"};
      for (const std::string &a : startArgs(archive.startNumber)) replace.push_back(a);
      replace.insert(replace.end(), {base + "/source.arc", base + "/again.arc"});
      for (const std::string &png : pngsIn(pngs)) replace.push_back(png);
      r = pelview(replace);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("changed: none;"), std::string::npos) << r.out;
      EXPECT_TRUE(readFileBytes(base + "/again.arc") == archive.bytes) << "not byte for byte";
    }
  }
}

// Edits `position` of the archive by the PNG of `pixels` and returns the
// new archive.
struct Edited {
  ProcessResult run;
  Bytes bytes;
};
Edited replacePicture(const std::string &dir, const Bytes &archive, int startNumber,
                      int position, const Bytes &pixels, int width, int height) {
  writeFileBytes(dir + "/source.arc", archive);
  char name[32];
  std::snprintf(name, sizeof name, "/picture-%03d.png", position);
  writePicturePng(dir + name, pixels, width, height);
  std::vector<std::string> args{"replace", "--source"};
  for (const std::string &a : startArgs(startNumber)) args.push_back(a);
  args.insert(args.end(), {dir + "/source.arc", dir + "/edited.arc", dir + name});
  Edited edited{pelview(args), {}};
  if (fileExists(dir + "/edited.arc")) edited.bytes = readFileBytes(dir + "/edited.arc");
  return edited;
}

TEST(ReplaceSource, OnePixelChangesOnlyItsPictureAndTheResultConverts) {
  std::string dir = makeTempDir("replace-source-pixel");
  Bytes example = readFileBytes(SOURCE_DIR "/examples/example.arc");
  ArchiveListing listing = sourceListing(example, 1);
  const ArchiveRecord &picture = *pictureIn(listing, 12);
  Bytes pixels = picture.pixels;
  std::uint8_t &pixel = pixels[pixelAt(5, 7, picture.width)];
  pixel = pixel == 15 ? 8 : 15;
  Edited edited = replacePicture(dir, example, 1, 12, pixels, picture.width, picture.height);
  ASSERT_EQ(edited.run.status, 0) << edited.run.err;
  EXPECT_EQ(edited.run.out, "wrote " + dir + "/edited.arc from " + dir +
                                "/source.arc: changed: 012; unchanged: none\n");
  auto before = walkPixels(example, 1), after = walkPixels(edited.bytes, 1);
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); i++) {
    EXPECT_EQ(before[i].first, after[i].first);
    if (before[i].first == 12)
      EXPECT_TRUE(after[i].second == pixels);
    else
      EXPECT_TRUE(after[i].second == before[i].second) << "picture " << before[i].first;
  }
  // The new body fits its record: every byte outside it is as it was.
  ASSERT_EQ(edited.bytes.size(), example.size());
  SectorIndex index = archiveIndex(example);
  long long start = sectorStart(entrySector(index, 12)), end = sectorStart(entrySector(index, 13));
  for (std::size_t i = 0; i < example.size(); i++) {
    if (static_cast<long long>(i) >= start && static_cast<long long>(i) < end) continue;
    ASSERT_EQ(edited.bytes[i], example[i]) << "byte " << i;
  }
  ProcessResult converted = runProcess({PELMOR_PATH, "1", dir + "/edited.arc", dir + "/out.arc", "tovel"});
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(converted.err, "");
}

TEST(ReplaceSource, ABodyThatOutgrowsItsRecordMovesTheRecordsAfterIt) {
  std::string dir = makeTempDir("replace-source-grow");
  // Picture 0 is flat (a short body); noise in its place needs more
  // sectors.  After the terminator (entry 4), decoy entries name the grown
  // record, a later one and a sector far past the end.
  Bytes archive = layoutArchive({patternRecord(10, 40, 2, 1), withTrailing(patternRecord(3, 4, 0, 2), 9, 0xEE),
                                 patternRecord(2, 2, 6, 3)});
  SectorIndex index = archiveIndex(archive);
  setEntrySector(index, 5, entrySector(index, 0));
  setEntrySector(index, 6, entrySector(index, 2));
  setEntrySector(index, 7, 0x4040 - 9);  // far past the end: moves, to no 40 40
  std::copy(std::begin(index.bytes), std::end(index.bytes), archive.begin());
  Bytes noise = picturePixels(10, 40, 6, 9);
  Edited edited = replacePicture(dir, archive, 0, 0, noise, 80, 40);
  ASSERT_EQ(edited.run.status, 0) << edited.run.err;

  SectorIndex moved = archiveIndex(edited.bytes);
  long grown = entrySector(moved, 1) - entrySector(index, 1);
  ASSERT_GT(grown, 0);
  EXPECT_EQ(edited.bytes.size(), archive.size() + static_cast<std::size_t>(grown) * kSectorSize);
  struct Entry {
    int k;
    long shift;
    const char *shows;
  } entries[] = {{0, 0, "the grown record stays"},  {1, grown, "a later record"},
                 {2, grown, "a later record"},      {3, grown, "the end entry"},
                 {4, 0, "the terminator 40 40"},    {5, 0, "a decoy naming the grown record"},
                 {6, grown, "a decoy naming a later record"},          {7, grown, "a sector past the end"},
                 {8, 0, "00 00 after the terminator"}};
  for (const Entry &e : entries)
    EXPECT_EQ(entrySector(moved, e.k), entrySector(index, e.k) + e.shift) << e.shows;
  // The records after it are the same bytes, whole sectors later.
  long long from = sectorStart(entrySector(index, 1));
  EXPECT_TRUE(std::equal(archive.begin() + from, archive.end(),
                         edited.bytes.begin() + from + grown * kSectorSize));
  auto before = walkPixels(archive, 0), after = walkPixels(edited.bytes, 0);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_TRUE(after[0].second == noise);
  EXPECT_TRUE(after[1] == before[1] && after[2] == before[2]);
  EXPECT_EQ(runProcess({PELMOR_PATH, "0", dir + "/edited.arc", dir + "/out.arc"}).status, 0);

  // What moves is what lies after the record on disk, whatever the order
  // of the index: record 2 comes first on disk, so records 1 and 0 and the
  // end entry past the file move, and nothing before it.
  Bytes unordered = buildArchive({4, 3, 2, 8, 0x4040},
                                 {{2, patternRecord(4, 20, 2, 7)},
                                  {3, patternRecord(2, 5, 9, 8)},
                                  {4, patternRecord(3, 4, 10, 9)}},
                                 Bytes(256, 0));
  Bytes bigger = picturePixels(4, 20, 6, 5);
  edited = replacePicture(dir, unordered, 0, 2, bigger, 32, 20);
  ASSERT_EQ(edited.run.status, 0) << edited.run.err;
  SectorIndex was = archiveIndex(unordered), now = archiveIndex(edited.bytes);
  long shift = entrySector(now, 1) - entrySector(was, 1);
  EXPECT_GT(shift, 0);
  for (int k : {0, 1, 3}) EXPECT_EQ(entrySector(now, k), entrySector(was, k) + shift) << k;
  EXPECT_EQ(entrySector(now, 2), 2);
  EXPECT_EQ(entrySector(now, 4), 0x4040);
  auto unorderedBefore = walkPixels(unordered, 0), unorderedAfter = walkPixels(edited.bytes, 0);
  ASSERT_EQ(unorderedAfter.size(), 3u);
  EXPECT_TRUE(unorderedAfter[0] == unorderedBefore[0] && unorderedAfter[1] == unorderedBefore[1]);
  EXPECT_TRUE(unorderedAfter[2].second == bigger);
}

TEST(ReplaceSource, APictureThatDrewOnAnEditedOnesPlaneDataIsReEncoded) {
  std::string dir = makeTempDir("replace-source-reencode");
  Bytes archive = borrowingArchive();
  auto before = walkPixels(archive, 0);
  Bytes pixels = before[0].second;
  // Row 0, byte column 1 of picture 1: what picture 2's reference run reads.
  for (int x = 8; x < 16; x++) pixels[pixelAt(x, 0, 16)] = pixels[pixelAt(x, 0, 16)] ^ 1;
  Edited edited = replacePicture(dir, archive, 0, 0, pixels, 16, 5);
  ASSERT_EQ(edited.run.status, 0) << edited.run.err;
  EXPECT_EQ(edited.run.out.substr(0, edited.run.out.find('\n') + 1),
            "picture 1 re-encoded: it drew on plane data that picture 0 left\n");
  EXPECT_NE(edited.run.out.find("changed: 000; unchanged: none\n"), std::string::npos) << edited.run.out;
  auto after = walkPixels(edited.bytes, 0);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after[0].second == pixels);
  EXPECT_TRUE(after[1].second == before[1].second) << "picture 1's pixels changed";

  // A picture walked before every edited one changes only when its body
  // runs on into an edited record: picture 0 reads picture 1's body up to
  // its end, and the new one (FF FF FF) gives its last row other pixels.
  Bytes tail{0x01, 0x20, 0x01, 0x20};
  tail.insert(tail.end(), 16, 0x20);
  Bytes runsOn = runningOnArchive(tail, 18, 0);
  auto runsOnBefore = walkPixels(runsOn, 0);
  ASSERT_EQ(runsOnBefore.size(), 2u);
  edited = replacePicture(dir, runsOn, 0, 1, Bytes(8, 15), 8, 1);
  ASSERT_EQ(edited.run.status, 0) << edited.run.err;
  EXPECT_EQ(edited.run.out.substr(0, edited.run.out.find('\n') + 1),
            "picture 0 re-encoded: its body runs on into a record written afresh\n");
  after = walkPixels(edited.bytes, 0);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after[0].second == runsOnBefore[0].second) << "picture 0's pixels changed";
  EXPECT_TRUE(after[1].second == Bytes(8, 15));
}

// Positions whose entries name one record read one header and one body.
// An edited picture that needs other bytes than another picture of its
// record gets a record of its own, appended after the last sector of the
// file (its length rounded up to a whole sector) and zero filled to a whole
// sector: only its entry changes, and every other byte stays where it was.
// The plane table goes by index order, not by where a record lies: picture
// 2 draws on what picture 1 left, wherever picture 1's record is now.
TEST(ReplaceSource, AnEditedPictureThatSharesItsRecordGetsARecordOfItsOwnAtTheEnd) {
  std::string dir = makeTempDir("replace-source-own-record");
  auto sectors = [](const Bytes &record) {
    return static_cast<int>(sectorCeiling(static_cast<long long>(record.size())) / kSectorSize);
  };
  // Pictures 0 and 1 on one record, and the file ending inside a sector.
  Bytes record = patternRecord(2, 3, 6, 1);
  Bytes shared = buildArchive({2, 2, 2 + sectors(record), 0}, {{2, record}}, Bytes(1000, 0xA5));
  ASSERT_NE(shared.size() % kSectorSize, 0u);
  Bytes x = picturePixels(2, 3, 4, 2), y = picturePixels(2, 3, 1, 7);
  // A leading block, and pictures 1 and 2 on one record.
  int at = 2 + sectors(Bytes(300));
  Bytes behindBlock = buildArchive({2, at, at, at + sectors(record), 0x4040},
                                   {{2, Bytes(300, 0x77)}, {at, record}}, Bytes(10, 0x5A));
  // Pictures 0 and 1 on one record, and picture 2 drawing on plane data
  // that picture 1 left: row 0, byte column 1 of the record's picture.
  std::vector<Bytes> borrowing = borrowingRecords();
  int second = 2 + sectors(borrowing[0]);
  Bytes sharedThenBorrowing =
      buildArchive({2, 2, second, second + sectors(borrowing[1]), 0},
                   {{2, borrowing[0]}, {second, borrowing[1]}});
  Bytes flipped = walkPixels(sharedThenBorrowing, 0)[1].second;
  for (int i = 8; i < 16; i++) flipped[pixelAt(i, 0, 16)] ^= 1;

  struct Case {
    const char *shows;
    Bytes archive;
    int startNumber;
    std::vector<std::pair<int, Bytes>> pngs;  // position and new pixels
    std::vector<int> moved;      // the positions given records of their own, one each
    std::vector<int> rewritten;  // the positions whose records are written afresh where they are
    std::string reencoded;       // what replace says before its last line
  } cases[] = {
      {"the first of two edited", shared, 0, {{0, x}}, {0}, {}, ""},
      {"the second of two edited", shared, 0, {{1, x}}, {1}, {}, ""},
      {"both edited, each to another picture", shared, 0, {{0, x}, {1, y}}, {0, 1}, {}, ""},
      {"both edited alike: they keep sharing their record", shared, 0, {{1, x}, {0, x}}, {},
       {0}, ""},
      {"the second behind a leading block", behindBlock, 1, {{2, x}}, {2}, {}, ""},
      // Entry 1 ends the leading block: picture 1 stays, picture 2 moves.
      {"the first behind a leading block", behindBlock, 1, {{1, x}}, {2}, {1},
       "picture 2 re-encoded into a record of its own: it shared its record with picture 1, "
       "which stays there as entry 1 ends the leading block\n"},
      {"the first, before a picture that draws on the second", sharedThenBorrowing, 0,
       {{0, flipped}}, {0}, {}, ""},
      {"the second, before a picture that draws on it", sharedThenBorrowing, 0, {{1, flipped}},
       {1}, {2}, "picture 2 re-encoded: it drew on plane data that picture 1 left\n"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shows);
    std::string base = dir + "/" + std::to_string(n++);
    std::filesystem::create_directory(base);
    writeFileBytes(base + "/source.arc", c.archive);
    std::vector<std::string> args{"replace", "--start", std::to_string(c.startNumber),
                                  base + "/source.arc", base + "/edited.arc"};
    auto before = walkPixels(c.archive, c.startNumber), expected = before;
    std::string changed;
    for (const auto &[position, pixels] : c.pngs) {
      char name[32];
      std::snprintf(name, sizeof name, "/picture-%03d.png", position);
      writePicturePng(base + name, pixels, 16, pixels.size() == 48 ? 3 : 5);
      args.push_back(base + name);
      for (auto &[p, old] : expected)
        if (p == position) old = pixels;
    }
    for (const auto &[position, pixels] : expected)
      for (const auto &png : c.pngs)
        if (png.first == position) {
          char number[8];
          std::snprintf(number, sizeof number, " %03d", position);
          changed += number;
        }
    ProcessResult r = pelview(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.reencoded + "wrote " + base + "/edited.arc from " + base +
                         "/source.arc: changed:" + changed + "; unchanged: none\n");
    Bytes edited = readFileBytes(base + "/edited.arc");
    EXPECT_TRUE(walkPixels(edited, c.startNumber) == expected);
    EXPECT_TRUE(readFileBytes(base + "/source.arc") == c.archive);

    // Every byte of the old file where it was, but the moved entries and
    // the records written afresh in place; then zeros to a whole sector
    // and the new records, one after another in index order.
    SectorIndex was = archiveIndex(c.archive), now = archiveIndex(edited);
    for (int k = 0; k < kIndexEntries; k++) {
      if (std::find(c.moved.begin(), c.moved.end(), k) == c.moved.end()) {
        EXPECT_EQ(entrySector(now, k), entrySector(was, k)) << "entry " << k;
      }
    }
    std::vector<bool> kept(c.archive.size(), true);
    for (int position : c.rewritten) {
      // Up to the next sector an entry names.
      long long from = sectorStart(entrySector(was, position));
      long long to = static_cast<long long>(c.archive.size());
      for (int k = 0; k < kIndexEntries; k++)
        if (entrySector(was, k) > 0 && sectorStart(entrySector(was, k)) > from)
          to = std::min(to, sectorStart(entrySector(was, k)));
      for (long long i = from; i < to; i++) kept[static_cast<std::size_t>(i)] = false;
    }
    ASSERT_GE(edited.size(), c.archive.size());
    for (std::size_t i = kIndexBytes; i < c.archive.size(); i++) {
      if (!kept[i]) continue;
      ASSERT_EQ(edited[i], c.archive[i]) << "byte " << i;
    }
    if (c.moved.empty()) {
      EXPECT_EQ(edited.size(), c.archive.size());
      continue;
    }
    long long end = sectorCeiling(static_cast<long long>(c.archive.size()));
    EXPECT_TRUE(std::all_of(edited.begin() + static_cast<long>(c.archive.size()),
                            edited.begin() + end, [](std::uint8_t b) { return b == 0; }));
    long previous = 0;
    for (int position : c.moved) {
      SCOPED_TRACE(position);
      long sector = entrySector(now, position);
      if (previous == 0) {
        EXPECT_EQ(sector, sectorAtOffset(end));
      } else {
        EXPECT_GT(sector, previous);
      }
      previous = sector;
      // Its header as it was, then its body.
      long long old = sectorStart(entrySector(was, position));
      EXPECT_TRUE(std::equal(c.archive.begin() + old, c.archive.begin() + old + kSourceHeaderSize,
                             edited.begin() + sectorStart(sector)));
    }
    EXPECT_EQ(edited.size() % kSectorSize, 0u);
    ProcessResult converted = runProcess({PELMOR_PATH, std::to_string(c.startNumber),
                                          base + "/edited.arc", base + "/out.arc"});
    EXPECT_EQ(converted.status, 0) << converted.err;
  }
}

TEST(ReplaceSource, RefusesWhatWouldBreakTheArchiveAndWritesNothing) {
  std::string dir = makeTempDir("replace-source-refused");
  Bytes flat = layoutArchive({patternRecord(10, 40, 2, 1), patternRecord(2, 2, 6, 3)});
  Bytes noise = picturePixels(10, 40, 6, 9);
  // How many sectors noise in place of the flat picture 0 adds.
  Edited grows = replacePicture(dir, flat, 0, 0, noise, 80, 40);
  ASSERT_EQ(grows.run.status, 0) << grows.run.err;
  long grown = entrySector(archiveIndex(grows.bytes), 1) - entrySector(archiveIndex(flat), 1);
  ASSERT_GT(grown, 0);
  auto sectorText = [](long sector) { return std::to_string(sector); };
  auto withEntry = [](Bytes archive, int k, long sector) {
    SectorIndex index = archiveIndex(archive);
    setEntrySector(index, k, sector);
    std::copy(std::begin(index.bytes), std::end(index.bytes), archive.begin());
    return archive;
  };
  // Two pictures on one record, the file's end at sector 16448 (40 40) or
  // past sector 65535: an edit of one has nowhere to get a record of its own.
  Bytes shared = buildArchive({2, 2, 6, 0}, {{2, patternRecord(2, 3, 6, 1)}}, Bytes(1024, 0));
  Bytes sharedNew = picturePixels(2, 3, 4, 2);
  Bytes sharedTo4040 = shared, sharedTo65536 = shared;
  sharedTo4040.resize(static_cast<std::size_t>(sectorStart(0x4040)) - 100, 0);
  sharedTo65536.resize(static_cast<std::size_t>(sectorStart(kMaxSectorNumber + 1)), 0);
  // Picture 0's body runs on into picture 1's record and the four bytes
  // after it; picture 1's new body is shorter, and the zero fill after it
  // reads as runs of no entries up to the end of the file.
  Bytes runsOn = runningOnArchive(Bytes(20, 0x20), 20, 4);
  struct Case {
    const char *shows;
    Bytes archive;
    int position;
    Bytes pixels;
    int width, height;
    std::string expected;
  } cases[] = {
      {"an entry that would become 40 40", withEntry(flat, 4, 0x4040 - grown), 0, noise, 80, 40,
       "entry 4 would move from sector " + sectorText(0x4040 - grown) +
           " to 16448, whose entry reads 40 40"},
      {"an entry that would pass sector 65535", withEntry(flat, 5, 65535 - grown + 1), 0, noise,
       80, 40,
       "entry 5 would move from sector " + sectorText(65535 - grown + 1) +
           " to 65536, past the last sector 65535"},
      {"a record of its own at sector 16448", sharedTo4040, 1, sharedNew, 16, 3,
       "picture 1 shares the record at sector 2 with picture 0; a record of its own would begin "
       "at sector 16448, whose entry reads 40 40: a terminator that would end the walk there; "
       "nothing written"},
      {"a record of its own past sector 65535", sharedTo65536, 0, sharedNew, 16, 3,
       "picture 0 shares the record at sector 2 with picture 1; a record of its own would begin "
       "at sector 65536, past the last sector 65535 an index can name; nothing written"},
      {"a body that runs on into the edited record", runsOn, 1, Bytes(8, 15), 8, 1,
       "the edited archive does not read as the source did"},
      {"an empty picture",
       layoutArchive({patternRecord(2, 2, 6, 3), sourceRecord(kScreenBase, 0, 5, {})}), 1,
       Bytes(8, 8), 8, 1, "picture 1 is empty (0 by 5 pixels): nothing to replace"},
      {"the square form of a target is no source form", flat, 1, Bytes(32 * 2, 8), 32, 2,
       "16 by 2 (native) or 16 by 4 (the screen's aspect)\n"},
      {"a target's native form", flat, 1, Bytes(8 * 2, 8), 8, 2,
       "16 by 2 (native) or 16 by 4 (the screen's aspect); at 8 by 2 it looks like target "
       "picture 1 (native), which replace --target puts into a target archive\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shows);
    std::filesystem::remove(dir + "/edited.arc");
    Edited edited = replacePicture(dir, c.archive, 0, c.position, c.pixels, c.width, c.height);
    EXPECT_EQ(edited.run.status, 1);
    EXPECT_EQ(edited.run.out, "");
    EXPECT_NE(edited.run.err.find(c.expected), std::string::npos) << edited.run.err;
    EXPECT_FALSE(fileExists(dir + "/edited.arc")) << "written despite the refusal";
  }

  // A source where --target asks for a target; a target archive as OUTPUT.
  writeFileBytes(dir + "/source.arc", flat);
  ASSERT_EQ(runProcess({PELMOR_PATH, "0", dir + "/source.arc", dir + "/target.arc"}).status, 0);
  writePicturePng(dir + "/picture-001.png", picturePixels(2, 2, 0, 1), 16, 2);
  ProcessResult r = pelview({"replace", "--target", dir + "/source.arc", dir + "/edited.arc",
                             dir + "/picture-001.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is a source archive, not the target archive that --target asks for"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fileExists(dir + "/edited.arc"));
  Bytes target = readFileBytes(dir + "/target.arc");
  r = pelview({"replace", dir + "/source.arc", dir + "/target.arc", dir + "/picture-001.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("OUTPUT is a target archive, and replace would write a source archive"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(readFileBytes(dir + "/target.arc") == target);
}

// The colours a PNG stands for: --palette where given; else the palette
// with which render drew the PNG's folder, as the folder's manifest records
// it (standard error says so); else the default.  Every PNG is read by the
// colours its pixels show, matched against that palette, whatever the
// order, length or repeats of an indexed PNG's own palette: an optimizer or
// an editor may reorder it.  A colour off that palette is refused with how
// many pixels are off, the first few, the palette, where it came from and
// --palette.  And only render's names are taken.
TEST(ReplaceSource, ReadsEveryPngByItsColoursInThePaletteOfItsFoldersManifest) {
  std::string dir = makeTempDir("replace-source-palettes");
  Bytes archive = layoutArchive({patternRecord(1, 1, 0, 1), patternRecord(1, 1, 0, 2)});
  writeFileBytes(dir + "/source.arc", archive);
  const Bytes ramp{8, 9, 10, 11, 12, 13, 14, 15};  // one pixel of each colour
  Colormap digital = pictureColormap(digitalPalette());
  Colormap reversed(digital.rbegin(), digital.rend());
  Colormap greys;
  for (int k = 0; k < 8; k++) {
    auto level = static_cast<std::uint8_t>(0x20 * k);
    greys.push_back({level, level, level});
  }
  const std::string greysOption = "000000,202020,404040,606060,808080,A0A0A0,C0C0C0,E0E0E0";
  Colormap greysReversed(greys.rbegin(), greys.rend());
  Colormap greysTwice = greys;  // entry 5 the same as entry 0
  greysTwice[5] = greys[0];
  Colormap greysOneOff = greys;
  greysOneOff[7] = {0x12, 0x34, 0x56};
  Colormap greysAndMore = greys;  // sixteen entries, the last eight unused
  for (int k = 0; k < 8; k++) greysAndMore.push_back({0x11, static_cast<std::uint8_t>(k), 0x22});
  Bytes reversedRamp(ramp.rbegin(), ramp.rend());
  const std::string reversedOption = "FFFFFF,FFFF00,00FFFF,00FF00,FF00FF,FF0000,0000FF,000000";
  const std::string oneOffOption = "000000,202020,404040,606060,808080,A0A0A0,C0C0C0,123456";
  const std::string defaultText =
      "000000,0000FF,FF0000,FF00FF,00FF00,00FFFF,FFFF00,FFFFFF (the default; --palette gives "
      "others)";
  const std::string manifestFrom = " (from the manifest of " + dir + "/; --palette gives others)";
  struct Case {
    const char *shows;
    Colormap png;
    std::vector<std::string> palette;
    std::string manifest;  // render's palette in the folder's manifest; "" for no manifest
    Bytes pixels;          // "" when refused
    std::string refusal;
  } cases[] = {
      {"the default's colours", digital, {}, "", ramp, ""},
      {"the default's colours in another order", reversed, {}, "", reversedRamp, ""},
      {"eight other colours, and no manifest: the default", greys, {}, "", {},
       "picture-001.png: 7 pixels are not one of the palette's eight colours, first (1, 0) "
       "#202020, (2, 0) #404040, (3, 0) #606060, (4, 0) #808080, (5, 0) #A0A0A0, ...; the "
       "palette is " + defaultText},
      {"eight other colours, as the manifest gives them", greys, {}, greysOption, ramp, ""},
      {"the default's colours in the order the manifest gives them", reversed, {}, reversedOption,
       ramp, ""},
      {"a colour the manifest's palette lacks", greysOneOff, {}, greysOption, {},
       "picture-001.png: 1 pixel is not one of the palette's eight colours: (7, 0) #123456; "
       "the palette is " + greysOption + manifestFrom},
      {"--palette over the manifest's", greysOneOff, {"--palette", greysOption}, oneOffOption, {},
       "picture-001.png: 1 pixel is not one of the palette's eight colours: (7, 0) #123456; "
       "the palette is " + greysOption + " (from --palette)"},
      {"--palette and the PNG's own alike", greys, {"--palette", greysOption}, "", ramp, ""},
      {"--palette, the PNG's own in another order", greysReversed, {"--palette", greysOption}, "",
       reversedRamp, ""},
      {"--palette, the PNG's own with a colour twice", greysTwice, {"--palette", greysOption}, "",
       {8, 9, 10, 11, 12, 8, 14, 15}, ""},
      {"--palette, the PNG's own of sixteen entries", greysAndMore, {"--palette", greysOption}, "",
       ramp, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shows);
    std::filesystem::remove(dir + "/edited.arc");
    std::filesystem::remove(dir + "/" + kManifestName);
    if (!c.manifest.empty()) {
      Manifest manifest{"pelview render --native source.arc .", {}};
      manifest.hasPalette[kRenderOutput] = true;
      ASSERT_TRUE(parsePalette(c.manifest, &manifest.palettes[kRenderOutput]));
      std::string text = manifestText(manifest);
      writeFileBytes(dir + "/" + kManifestName, Bytes(text.begin(), text.end()));
    }
    writePicturePng(dir + "/picture-001.png", ramp, 8, 1, c.png);
    std::vector<std::string> args{"replace"};
    args.insert(args.end(), c.palette.begin(), c.palette.end());
    args.insert(args.end(), {dir + "/source.arc", dir + "/edited.arc", dir + "/picture-001.png"});
    ProcessResult r = pelview(args);
    // Said once, whenever the manifest's palette is the one in use.
    std::string said = "pelview: palette of " + dir + "/ from its manifest: " + c.manifest + "\n";
    EXPECT_EQ(r.err.find(said) != std::string::npos, !c.manifest.empty() && c.palette.empty())
        << r.err;
    if (c.pixels.empty()) {
      EXPECT_EQ(r.status, 1);
      std::string refusal = r.err;
      if (refusal.rfind(said, 0) == 0) refusal.erase(0, said.size());
      EXPECT_EQ(refusal, "pelview: " + dir + "/" + c.refusal + "\n");
      EXPECT_FALSE(fileExists(dir + "/edited.arc"));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    auto after = walkPixels(readFileBytes(dir + "/edited.arc"), 0);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[1].second == c.pixels);
  }
  EXPECT_TRUE(readFileBytes(dir + "/source.arc") == archive);
  std::filesystem::remove(dir + "/" + kManifestName);

  // Three digits that are not all digits are no position, though the
  // characters after '9' would count on from it; nor is one past the
  // index's last entry; and render's name with more after it is no name.
  for (const char *name :
       {"picture-00:.png", "picture-0A1.png", "picture-128.png", "picture-001.png.png"}) {
    writePicturePng(dir + "/" + name, ramp, 8, 1);
    ProcessResult r =
        pelview({"replace", dir + "/source.arc", dir + "/edited.arc", dir + "/" + name});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string(name) + ": not a name that render writes"), std::string::npos)
        << r.err;
  }
}

// The library's edit in this process: new bytes only for a record the
// file holds, past its index and inside the file, up to the next sector
// any entry names, a record that grows by the fewest whole sectors, and
// a record of two pictures only where their new bytes agree.
TEST(ReplaceSource, TheEditWritesRecordsInsideTheFileWithinTheirExtentsOrWholeSectorsMore) {
  Bytes archive = layoutArchive({patternRecord(2, 3, 0, 1), patternRecord(2, 3, 1, 2)}, 0x0000);
  long end = static_cast<long>(archive.size() / kSectorSize) + 1;  // the sector after the file
  Bytes record = patternRecord(2, 3, 4, 3);
  struct Case {
    const char *shows;
    long sector;  // of entry 1
    std::string fault;  // "" when edited
  } cases[] = {
      {"the last record", end - 1, ""},
      {"the index's sector", 1, "record 1: sector 1 holds no record of the file"},
      {"sector 0", 0, "record 1: sector 0 holds no record of the file"},
      {"the sector right after the file", end,
       "record 1: sector " + std::to_string(end) + " holds no record of the file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shows);
    Bytes bytes = archive;
    SectorIndex index = archiveIndex(bytes);
    setEntrySector(index, 1, c.sector);
    std::copy(std::begin(index.bytes), std::end(index.bytes), bytes.begin());
    SourceRecordEdit edit{1, record.data(), record.size()};
    char fault[kMessageBytes] = "";
    bool edited = false;
    Bytes out = writtenBytes([&](ByteWriter &writer) {
      edited = editSourceArchive(bytes.data(), bytes.size(), &edit, 1, writer, fault, sizeof fault);
    });
    EXPECT_EQ(edited, c.fault.empty()) << fault;
    EXPECT_EQ(fault, c.fault);
    if (edited) {
      EXPECT_EQ(out.size(), bytes.size());
      EXPECT_TRUE(std::equal(record.begin(), record.end(), out.begin() + sectorStart(c.sector)));
    } else {
      EXPECT_TRUE(out.empty()) << "written despite the fault";
    }
  }

  // New bytes past the record's extent (one sector here) add the fewest
  // whole sectors that hold them, and the record after it moves by as
  // many, with every entry that names it, entry 127 past the terminator too.
  Bytes growing = archive;
  SectorIndex growingIndex = archiveIndex(growing);
  setEntrySector(growingIndex, kIndexEntries - 1, 3);
  std::copy(std::begin(growingIndex.bytes), std::end(growingIndex.bytes), growing.begin());
  struct Growth {
    std::size_t size;
    long sectors;
  } growths[] = {
      {kSectorSize, 0}, {kSectorSize + 1, 1}, {2 * kSectorSize, 1}, {2 * kSectorSize + 1, 2}};
  for (const Growth &g : growths) {
    SCOPED_TRACE(g.size);
    Bytes bytes(g.size, 0x5A);
    SourceRecordEdit edit{0, bytes.data(), bytes.size()};
    char fault[kMessageBytes] = "";
    Bytes out = writtenBytes([&](ByteWriter &writer) {
      EXPECT_TRUE(editSourceArchive(growing.data(), growing.size(), &edit, 1, writer, fault,
                                    sizeof fault))
          << fault;
    });
    ASSERT_EQ(out.size(), growing.size() + static_cast<std::size_t>(g.sectors) * kSectorSize);
    for (int k : {1, kIndexEntries - 1})
      EXPECT_EQ(entrySector(archiveIndex(out), k), 3 + g.sectors) << "entry " << k;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin() + sectorStart(2)));
    EXPECT_TRUE(std::equal(growing.begin() + sectorStart(3), growing.end(),
                           out.begin() + sectorStart(3 + g.sectors)));
  }

  // A record's extent ends at the next sector that any entry names: entry
  // 0, or entry 127 past the terminator.  What lies there is kept.
  Bytes kept(kSectorSize, 0x77), fresh(40, 0x11);
  std::vector<int> entries0(128, 0), entries127(128, 0);
  entries0[0] = 3;
  entries0[1] = 2;
  entries0[2] = 4;
  entries127[0] = 2;
  entries127[1] = 4;
  entries127[127] = 3;
  for (const std::vector<int> &entries : {entries0, entries127}) {
    SCOPED_TRACE(entries[0] == 3 ? "entry 0" : "entry 127");
    Bytes laidOut = buildArchive(entries, {{2, Bytes(kSectorSize, 0x33)}, {3, kept}});
    SourceRecordEdit edit{entries[0] == 3 ? 1 : 0, fresh.data(), fresh.size()};
    char fault[kMessageBytes] = "";
    Bytes out = writtenBytes([&](ByteWriter &writer) {
      EXPECT_TRUE(editSourceArchive(laidOut.data(), laidOut.size(), &edit, 1, writer, fault,
                                    sizeof fault))
          << fault;
    });
    Bytes expected = laidOut;
    std::fill(expected.begin() + sectorStart(2), expected.begin() + sectorStart(3), 0);
    std::copy(fresh.begin(), fresh.end(), expected.begin() + sectorStart(2));
    EXPECT_TRUE(out == expected);
  }

  // Two pictures on one record may get new bytes only when they agree.
  Bytes sharedArchive = buildArchive({2, 2, 3, 0x4040}, {{2, Bytes(kSectorSize, 0x33)}});
  Bytes same(40, 0x11), nextUp(40, 0x11), shorter(39, 0x11);
  nextUp[0] = 0x12;  // one more than same's first byte
  struct Pair {
    const char *shows;
    const Bytes &second;
    bool edited;
  } pairs[] = {{"the same bytes", same, true},
               {"a first byte one apart", nextUp, false},
               {"one byte shorter", shorter, false}};
  for (const Pair &pair : pairs) {
    SCOPED_TRACE(pair.shows);
    SourceRecordEdit edits[] = {{0, pair.second.data(), pair.second.size()},
                                {1, same.data(), same.size()}};
    char fault[kMessageBytes] = "";
    bool edited = false;
    Bytes out = writtenBytes([&](ByteWriter &writer) {
      edited = editSourceArchive(sharedArchive.data(), sharedArchive.size(), edits, 2, writer,
                                 fault, sizeof fault);
    });
    EXPECT_EQ(edited, pair.edited) << fault;
    if (pair.edited) {
      EXPECT_EQ(out.size(), sharedArchive.size());
      EXPECT_TRUE(std::equal(same.begin(), same.end(), out.begin() + sectorStart(2)));
    } else {
      EXPECT_STREQ(fault, "pictures 0 and 1 share the record at sector 2 and cannot get different "
                          "bytes");
    }
  }

  // Edits in any order land at their records, each zero filled to its end.
  Bytes first(40, 0x11), second(30, 0x22);
  for (bool diskOrder : {true, false}) {
    SCOPED_TRACE(diskOrder ? "in disk order" : "out of disk order");
    SourceRecordEdit edits[] = {{0, first.data(), first.size()}, {1, second.data(), second.size()}};
    if (!diskOrder) std::swap(edits[0], edits[1]);
    char fault[kMessageBytes] = "";
    Bytes out = writtenBytes([&](ByteWriter &writer) {
      EXPECT_TRUE(editSourceArchive(archive.data(), archive.size(), edits, 2, writer, fault,
                                    sizeof fault))
          << fault;
    });
    Bytes expected = archive;
    for (int sector : {2, 3}) {
      const Bytes &bytes = sector == 2 ? first : second;
      auto at = expected.begin() + sectorStart(sector);
      std::fill(at, at + kSectorSize, 0);
      std::copy(bytes.begin(), bytes.end(), at);
    }
    EXPECT_TRUE(out == expected);
  }
}

}  // namespace
