// The conversion driver, run as a whole program on archives built here: the
// walk over the source index, the leading block, the target index and
// padding, the pictures and which positions get the edge fix, the command
// line, and every check that stops a run.
//
// Most pictures are empty (0 bytes by 0 lines, no body), with a screen
// address whose line is the sector they sit at, so the target header tells
// which source record landed where.  Pictures with content have tiny bodies,
// written out by hand or coded by the fixture, and their records must
// unpack to the halved pictures.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "pelmor.h"
#include "target_archive.h"
#include "process.h"

namespace {

const std::string kUsage = "Usage: pelmor startno. infile outfile [tovel]\n";

// The example generator is built next to pelmor: <build>/tools/make_example
// beside <build>/pelmor/pelmor.
std::string makeExamplePath() {
  const std::string pelmor = PELMOR_PATH;
  const std::string tail = "pelmor/pelmor";
  return pelmor.substr(0, pelmor.size() - tail.size()) + "tools/make_example";
}

// What the output name holds before every conversion: a run that fails must
// leave exactly this.
const Bytes kOldOutput = {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't', '\n'};

struct Conversion {
  std::string in, out;
  ProcessResult run;
  bool created;  // the output exists as a regular file
  Bytes target;
  std::vector<std::string> strays;  // files in the output's folder besides in and out
};

Conversion convertFile(const std::string &in, const std::string &out, const std::string &start,
                       const std::vector<std::string> &extra = {}) {
  std::vector<std::string> argv = {PELMOR_PATH, start, in, out};
  argv.insert(argv.end(), extra.begin(), extra.end());
  writeFileBytes(out, kOldOutput);
  Conversion c{in, out, runProcess(argv), false, {}, {}};
  c.created = std::filesystem::is_regular_file(out);
  if (c.created) c.target = readFileBytes(out);
  std::filesystem::path folder = std::filesystem::path(out).parent_path();
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    if (entry.path() != std::filesystem::path(in) && entry.path() != std::filesystem::path(out))
      c.strays.push_back(entry.path().filename().string());
  return c;
}

Conversion convert(const Bytes &source, const std::string &start,
                   const std::vector<std::string> &extra = {}) {
  std::string dir = makeTempDir("driver");
  writeFileBytes(dir + "/in.arc", source);
  return convertFile(dir + "/in.arc", dir + "/out.arc", start, extra);
}

// `text` with every "@" standing for the input's name.
std::string naming(const std::string &in, const std::string &text) {
  std::string named;
  for (char c : text) named += c == '@' ? in : std::string(1, c);
  return named;
}

// Expected standard error: "pelmor: IN: " before every line of `lines`.
std::string notesOn(const std::string &in, const std::string &lines) {
  std::string text, line;
  for (char c : naming(in, lines)) {
    if (c != '\n') {
      line += c;
      continue;
    }
    text += "pelmor: " + in + ": " + line + "\n";
    line.clear();
  }
  return text;
}

long entryAt(const Bytes &archive, int k) { return entrySector(archiveIndex(archive), k); }

std::vector<int> targetEntries(const Bytes &target) {
  SectorIndex index = archiveIndex(target);
  std::vector<int> entries;
  for (int k = 0; k < kIndexEntries; k++)
    entries.push_back(static_cast<int>(entrySector(index, k)));
  return entries;
}

// Bytes that are no terminator anywhere and differ from their neighbours, so
// a shifted or partial copy shows.
Bytes filler(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; i++) bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
  return bytes;
}

// An all-colour-8 body: every plane row one long run of zero bytes.
Bytes blankBody(int byteWidth, int lineCount) {
  Bytes body;
  if (byteWidth > 0)
    for (int row = 0; row < lineCount * kPlanes; row++)
      for (int code : {0, byteWidth, 0}) body.push_back(static_cast<std::uint8_t>(code));
  return body;
}

// An empty picture at screen line `sector`, placed at that sector.
PlacedBlock emptyPicture(int sector) {
  return {sector, sourceRecord(screenAddressAt(0, sector), 0, 0, {})};
}

// The packed header the converter writes for a source header.
Bytes packedHeaderBytes(const SourcePictureHeader &source) {
  return writtenBytes([&source](ByteWriter &out) { writePackedPictureHeader(out, source); });
}

Bytes packedHeaderBytes(int screenAddress, int byteWidth, int lineCount) {
  return packedHeaderBytes({screenAddress, byteWidth, lineCount});
}

std::uint8_t gHalfPixels[kMaxTargetPixels];

// The packed record at `sector` of a target: its 8 header bytes, a body that
// unpacks to the header's width and height (into gHalfPixels), and only zero
// bytes from the body's end to where the record ends by the index, less
// than a sector on.
testing::AssertionResult isPackedRecord(const Bytes &target, long sector, const Bytes &header,
                                        std::size_t *bodyLength = nullptr) {
  auto start = static_cast<std::size_t>(sectorStart(sector));
  if (target.size() < start + kPackedHeaderSize)
    return testing::AssertionFailure() << "the target ends before sector " << sector;
  Bytes written(target.begin() + static_cast<long>(start),
                target.begin() + static_cast<long>(start + kPackedHeaderSize));
  if (written != header)
    return testing::AssertionFailure() << "header differs at sector " << sector;
  PackedPictureHeader stated = readPackedHeader(header.data());
  std::size_t body = start + kPackedHeaderSize;
  std::size_t consumed = 0;
  UnpackResult result = unpackPackedPicture(target.data() + body, target.size() - body,
                                            stated.width, stated.height, gHalfPixels, &consumed);
  if (result != kUnpackOk)
    return testing::AssertionFailure()
           << "body at sector " << sector << ": " << unpackResultText(result);
  auto end = static_cast<std::size_t>(
      recordEnd(archiveIndex(target), sector, static_cast<long long>(target.size())));
  if (end % kSectorSize != 0 || end < body + consumed || end - (body + consumed) >= kSectorSize)
    return testing::AssertionFailure()
           << "the record ends at byte " << end << ", its body at byte " << body + consumed;
  for (std::size_t i = body + consumed; i < end; i++)
    if (target[i] != 0) return testing::AssertionFailure() << "fill byte " << i << " is not zero";
  if (bodyLength) *bodyLength = consumed;
  return testing::AssertionSuccess();
}

// A run that stopped on an error: status 1, one message naming `file`, the
// output name holding what it held before, and no temporary file left.
void expectRejected(const Conversion &c, const std::string &file,
                    const std::vector<std::string> &needles) {
  EXPECT_EQ(c.run.status, 1);
  EXPECT_EQ(c.run.out, "");
  EXPECT_NE(c.run.err.find(file), std::string::npos) << c.run.err;
  EXPECT_EQ(std::count(c.run.err.begin(), c.run.err.end(), '\n'), 1) << c.run.err;
  for (const std::string &needle : needles)
    EXPECT_NE(c.run.err.find(needle), std::string::npos) << c.run.err;
  EXPECT_TRUE(c.created);
  EXPECT_EQ(c.target, kOldOutput);
  EXPECT_EQ(c.strays, std::vector<std::string>{});
}

// ---- the whole target ---------------------------------------------------------

// Start number 1 on a 1,024-byte archive: a one-sector leading block, picture
// 1 of 2 bytes by 10 lines at sectors 3 and 4, and a 40 40 terminator at
// entry 3.  Entry 2 only ends picture 1.
TEST(Conversion, WorkedArchive) {
  Bytes grid = blankFullGrid();
  drawPattern(grid.data(), 2, 10, 0, 1);
  Bytes source =
      buildArchive({0x0002, 0x0003, 0x0005, 0x4040},
                   {{2, filler(kSectorSize)},
                    {3, sourceRecord(0xC32A, 2, 10, sourceBody(grid.data(), 2, 10))}});
  for (int i = 8; i < kIndexBytes; i++)
    source[i] = static_cast<std::uint8_t>(i * 13);  // never read
  ASSERT_LE(source.size(), 1024u) << "the body must end within sector 4";
  source.resize(1024, 0);

  Conversion c = convert(source, "1");
  EXPECT_EQ(c.run.status, 0);
  EXPECT_EQ(c.run.out + c.run.err, "");
  ASSERT_EQ(c.target.size(), 768u);
  std::vector<int> entries(kIndexEntries, 0);
  entries[0] = 2;
  entries[1] = 3;
  EXPECT_EQ(targetEntries(c.target), entries);
  EXPECT_EQ(Bytes(c.target.begin() + sectorStart(2), c.target.begin() + sectorStart(3)),
            Bytes(source.begin() + sectorStart(2), source.begin() + sectorStart(3)));
  std::size_t bodyLength = 0;
  EXPECT_TRUE(
      isPackedRecord(c.target, 3, {0x28, 0x00, 0x0A, 0x00, 0x08, 0x00, 0x0A, 0x00}, &bodyLength));
  EXPECT_GT(bodyLength, 0u);
}

// ---- the walk over the index ------------------------------------------------

struct WalkCase {
  const char *what;
  std::string start;
  std::vector<int> entries;   // the source index
  std::vector<int> pictures;  // sectors holding an empty picture; other sectors hold filler
  int sectors;                // the source's length in sectors, the index included
  int leadingSectors;         // sectors carried over from sector 2; -1 with start number 0
  std::vector<int> target;    // target entries from 0 on; the rest must be 00 00
  std::string err = "";       // standard error, lines after "pelmor: IN: " ("@" for IN)
  std::vector<PlacedBlock> more = {};  // blocks placed after the others
};

TEST(Conversion, WalkOverTheIndex) {
  std::vector<int> allSectorTwo(kIndexEntries, 0x0002);
  std::vector<int> upTo127;
  for (int k = 0; k < kIndexEntries - 1; k++) upTo127.push_back(k + 2);
  std::vector<int> only126(kIndexEntries - 1, 0);
  only126[0] = 2;
  only126[126] = 2;

  // what; start; source entries; picture sectors; source sectors; sectors
  // carried over; target entries
  const std::vector<WalkCase> cases = {
      {"start 0: entry 0 is a picture, with no header test and no copy",
       "0", {0x0003, 0x0004, 0x0000}, {3}, 3, -1, {2}},
      {"' +1' reads as 1",
       " +1", {0x0002, 0x0005, 0x0008, 0x0000}, {5}, 7, 3, {2, 5}},
      {"start 1: sectors 2 to 4 carried over, picture 1 follows at sector 5",
       "1", {0x0002, 0x0005, 0x0008, 0x0000}, {5}, 7, 3, {2, 5}},
      {"'1.' reads as 1",
       "1.", {0x0002, 0x0005, 0x0008, 0x0000}, {5}, 7, 3, {2, 5}},
      {"an empty leading block: picture 1 lands at sector 2 too",
       "1", {0x0002, 0x0002, 0x0005, 0x0000}, {2}, 4, 0, {2, 2}},
      {"start 3: records 1 and 2 neither copied nor converted, and a note names them",
       "3", {0x0002, 0x0004, 0x0005, 0x0006, 0x0007, 0x0000}, {4, 5, 6}, 6, 2, {2, 0, 0, 4},
       "positions 1 to 2 hold pictures; start number 3 leaves them out\n"},
      {"the note ends at the position before the start number, a picture or not",
       "3", {0x0002, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008, 0x0000}, {4, 5, 6, 7}, 8, 2,
       {2, 0, 0, 4, 5}, "positions 1 to 2 hold pictures; start number 3 leaves them out\n"},
      {"the note names only the positions left out that read as pictures",
       "5", {0x0002, 0x0004, 0x0050, 0x0005, 0x0006, 0x0007, 0x0008, 0x0000}, {4, 5, 6, 7}, 7, 2,
       {2, 0, 0, 0, 0, 4}, "positions 1 and 3 to 4 hold pictures; start number 5 leaves them out\n"},
      {"the last run left out begins right before the start number",
       "4", {0x0002, 0x0004, 0x0050, 0x0005, 0x0006, 0x0007, 0x0000}, {4, 5, 6}, 6, 2,
       {2, 0, 0, 0, 4}, "positions 1 and 3 hold pictures; start number 4 leaves them out\n"},
      {"one position left out that reads as a picture",
       "3", {0x0002, 0x0003, 0x0050, 0x0004, 0x0005, 0x0000}, {3, 4}, 4, 1, {2, 0, 0, 3},
       "position 1 holds a picture; start number 3 leaves it out\n"},
      {"a leading block that decodes in full as a picture gets a note",
       "1", {0x0002, 0x0003, 0x0005, 0x0000}, {3}, 4, 1, {2, 3},
       "the leading block reads in full as a picture (2 bytes by 2 lines); start number 0 would "
       "convert it\n",
       {{2, sourceRecord(kScreenBase, 2, 2, blankBody(2, 2))}}},
      {"one a single byte wide gets it too",
       "1", {0x0002, 0x0003, 0x0005, 0x0000}, {3}, 4, 1, {2, 3},
       "the leading block reads in full as a picture (1 bytes by 3 lines); start number 0 would "
       "convert it\n",
       {{2, sourceRecord(kScreenBase, 1, 3, blankBody(1, 3))}}},
      {"a leading block that reads as a picture of no pixels gets none",
       "1", {0x0002, 0x0003, 0x0004, 0x0000}, {2, 3}, 3, 1, {2, 3}},
      {"nor one that reads as a picture 2 bytes wide and no line high",
       "1", {0x0002, 0x0003, 0x0004, 0x0000}, {3}, 3, 1, {2, 3}, "",
       {{2, sourceRecord(kScreenBase, 2, 0, {})}}},
      {"nor one that reads as a picture 2 lines high and no byte wide",
       "1", {0x0002, 0x0003, 0x0004, 0x0000}, {3}, 3, 1, {2, 3}, "",
       {{2, sourceRecord(kScreenBase, 0, 2, {})}}},
      {"the entry before the terminator only ends the last picture",
       "1", {0x0002, 0x0003, 0x0005, 0x0007, 0x0000}, {3, 5, 7}, 7, 1, {2, 3, 4}},
      {"the entry after start 0 is a terminator: nothing converted",
       "0", {0x0002, 0x0000}, {2}, 2, -1, {}},
      {"the entry after start 1 is a terminator: only the leading block",
       "1", {0x0002, 0x0004, 0x4040}, {4}, 4, 2, {2}},
      {"40 40 ends the walk as 00 00 does",
       "0", {0x0002, 0x0003, 0x4040, 0x0005, 0x0000}, {2, 3, 5}, 5, -1, {2}},
      {"40 00 and 00 40 are sector numbers, not terminators",
       "0", {0x0002, 0x0003, 0x0040, 0x4000, 0x0000}, {2, 3, 0x40}, 0x40, -1, {2, 3, 4}},
      {"no terminator: the walk stops at entry 127",
       "0", allSectorTwo, {2}, 2, -1, upTo127},
      {"start 126: entry 127 still ends its record",
       "126", allSectorTwo, {2}, 2, 0, only126,
       "positions 1 to 125 hold pictures; start number 126 leaves them out\n"},
      {"a record past the end of the input ends the run, with a word about it",
       "0", {0x0002, 0x0009, 0x000A, 0x0000}, {2}, 2, -1, {2},
       "record 1 starts at sector 9, past the end of the input (2 sectors); the walk ends there\n"},
      {"an input ending one byte into a sector: that sector counts",
       "0", {0x0002, 0x0009, 0x000A, 0x0000}, {2}, 2, -1, {2},
       "record 1 starts at sector 9, past the end of the input (3 sectors); the walk ends there\n",
       {{3, {0x11}}}},
      {"a record past the end named by both bytes of its entry",
       "0", {0x0002, 0x0109, 0x010A, 0x0000}, {2}, 2, -1, {2},
       "record 1 starts at sector 265, past the end of the input (2 sectors); the walk ends "
       "there\n"},
      {"a first record past the end of the input: nothing converted, said plainly",
       "0", {0x0009, 0x000A, 0x0000}, {}, 2, -1, {},
       "nothing converted: record 0 starts at sector 9, past the end of the input (2 sectors); @ "
       "may not be a sector archive (`pelview list @` shows what it holds)\n"},
      {"nothing converted from an input ending one byte into a sector",
       "0", {0x0009, 0x000A, 0x0000}, {}, 2, -1, {},
       "nothing converted: record 0 starts at sector 9, past the end of the input (3 sectors); @ "
       "may not be a sector archive (`pelview list @` shows what it holds)\n",
       {{3, {0x11}}}},
      {"only the leading block before a first record past the end: nothing converted",
       "1", {0x0002, 0x0003, 0x0009, 0x0000}, {}, 2, 1, {2},
       "nothing converted: record 1 starts at sector 3, past the end of the input (2 sectors); @ "
       "may not be a sector archive (`pelview list @` shows what it holds)\n"},
      {"a leading block ending at sector 1 copies nothing",
       "1", {0x0002, 0x0001, 0x0000}, {}, 3, 0, {2}},
      {"a leading block ending at sector 0 copies nothing",
       "1", {0x0002, 0x0000, 0x0000}, {}, 3, 0, {2}},
  };
  for (const WalkCase &w : cases) {
    SCOPED_TRACE(w.what);
    std::vector<PlacedBlock> blocks = {
        {2, filler(static_cast<std::size_t>(w.sectors - 1) * kSectorSize)}};
    for (int sector : w.pictures) blocks.push_back(emptyPicture(sector));
    blocks.insert(blocks.end(), w.more.begin(), w.more.end());
    Bytes source = buildArchive(w.entries, blocks);

    Conversion c = convert(source, w.start);
    EXPECT_EQ(c.run.status, 0);
    EXPECT_EQ(c.run.out, "");
    EXPECT_EQ(c.run.err, notesOn(c.in, w.err));
    EXPECT_EQ(c.strays, std::vector<std::string>{});
    ASSERT_TRUE(c.created);
    ASSERT_GE(c.target.size(), static_cast<std::size_t>(kIndexBytes));

    std::vector<int> expected = w.target;
    expected.resize(kIndexEntries, 0);
    EXPECT_EQ(targetEntries(c.target), expected);

    std::size_t copied = static_cast<std::size_t>(std::max(w.leadingSectors, 0)) * kSectorSize;
    ASSERT_GE(c.target.size(), kIndexBytes + copied);
    EXPECT_TRUE(std::equal(source.begin() + kIndexBytes,
                           source.begin() + static_cast<long>(kIndexBytes + copied),
                           c.target.begin() + kIndexBytes))
        << "the leading block is carried over byte for byte";

    std::size_t records = 0;
    for (int k = 0; k < kIndexEntries; k++) {
      if (expected[k] == 0 || (k == 0 && w.leadingSectors >= 0)) continue;
      SCOPED_TRACE("position " + std::to_string(k));
      int sourceSector = w.entries[static_cast<std::size_t>(k)];
      EXPECT_TRUE(isPackedRecord(
          c.target, expected[k],
          packedHeaderBytes(screenAddressAt(0, sourceSector), 0, 0)));
      records++;
    }
    EXPECT_EQ(c.target.size(), kIndexBytes + copied + records * kSectorSize);
  }
}

// A body of 248 bytes fills its sector exactly behind the 8 header bytes;
// the next picture must follow in the very next sector.
TEST(Conversion, BodyEndingOnASectorBoundaryGetsNoFill) {
  Bytes source = layoutArchive({sourceRecord(kScreenBase, 2, 124, blankBody(2, 124)),
                                sourceRecord(kScreenBase, 1, 1, blankBody(1, 1))},
                               0x0000);
  Conversion c = convert(source, "0");
  EXPECT_EQ(c.run.status, 0);
  std::size_t bodyLength = 0;
  ASSERT_TRUE(isPackedRecord(c.target, 2, packedHeaderBytes(kScreenBase, 2, 124), &bodyLength));
  ASSERT_EQ(kPackedHeaderSize + bodyLength, static_cast<std::size_t>(kSectorSize))
      << "the picture no longer packs into exactly one sector; pick another height";
  EXPECT_EQ(entryAt(c.target, 0), 2);
  EXPECT_EQ(entryAt(c.target, 1), 3);
  EXPECT_TRUE(isPackedRecord(c.target, 3, packedHeaderBytes(kScreenBase, 1, 1)));
  EXPECT_EQ(c.target.size(), 3u * kSectorSize);
}

// ---- pictures and their halves ------------------------------------------------

// The usual layout, the file ending right after the last record's bytes
// instead of at its sector's end.
Bytes endingWithTheLastRecord(const std::vector<Bytes> &records) {
  Bytes archive = layoutArchive(records);
  long last = entrySector(archiveIndex(archive), static_cast<int>(records.size()) - 1);
  archive.resize(static_cast<std::size_t>(sectorStart(last)) + records.back().size());
  return archive;
}

// Lone 8s, at odd and even columns, in a field of 12: 4 bytes by 6 lines.
Bytes loneEights() {
  constexpr int kWidth = 4 * kPixelsPerByte;
  Bytes picture(pixelAt(0, 6, kWidth), 12);
  const int eights[][2] = {{1, 0}, {6, 0}, {13, 1}, {31, 1}, {3, 2}, {20, 2},
                           {9, 3}, {27, 4}, {10, 4}, {0, 5}, {17, 5}, {29, 5}};
  for (const auto &e : eights) picture[pixelAt(e[0], e[1], kWidth)] = 8;
  return picture;
}

struct PictureCase {
  const char *what;
  std::string start;
  bool tovel;
  Bytes source;
  std::vector<int> positions;  // where it is converted; other entries past 0 stay 00 00
  SourcePictureHeader header;  // of every converted picture
  Bytes plain, fixed;          // its halved pixels without and with the edge fix
  std::string err = "";        // standard error after "pelmor: IN: "
};

// Each converted record holds the halved picture, with the edge fix at
// exactly the positions that get it in tovel mode, whatever the start number.
TEST(Conversion, PicturesBecomeTheirHalves) {
  // One row, 8 12 12 12 12 12 12 12 14 8 12 ...: halving keeps the 14 at
  // half-width column 4, the edge fix turns it into 8 because the 8 behind
  // it meets a run of 12.
  const Bytes oneRow = {0x02, 0x00,        // plane 0: two zero bytes
                        0x01, 0x00, 0x80,  // plane 1: one zero byte, then 0x80
                        0x7F, 0xBF};       // plane 2: two literal bytes
  std::vector<int> fromNine(19, 0x0002);   // positions 9..16 converted, all from sector 2
  fromNine[18] = 0x0000;
  const Bytes oneRowSource = buildArchive(fromNine, {{2, sourceRecord(kScreenBase, 2, 1, oneRow)}});
  const std::vector<int> nineTo16 = {9, 10, 11, 12, 13, 14, 15, 16};
  const Bytes oneRowPlain = {8, 12, 12, 12, 14, 12, 12, 12};
  const Bytes oneRowFixed = {8, 12, 12, 12, 8, 12, 12, 12};

  const Bytes eights = loneEights();
  const SourcePictureHeader eightsHeader = {screenAddressAt(2, 3), 4, 6};
  const Bytes eightsSource = layoutArchive(std::vector<Bytes>(
      17, sourceRecord(eightsHeader.screenAddress, 4, 6, sourceBody(eights.data(), 4, 6))));
  std::vector<int> zeroTo16;
  for (int k = 0; k <= 16; k++) zeroTo16.push_back(k);
  const Bytes eightsPlain = halvePicture(eights.data(), 32, 6, false);
  const Bytes eightsFixed = halvePicture(eights.data(), 32, 6, true);

  // The first picture of a run: every plane row a reference run, whose
  // reference entries (rows 196 + y) no picture has written yet.
  Bytes references;
  for (int row = 0; row < 4 * kPlanes; row++) references.insert(references.end(), {0x00, 0x80 + 3});

  // A body whose last code is the last byte of the file.
  Bytes pattern = blankFullGrid();
  drawPattern(pattern.data(), 2, 2, 0, 1);
  const Bytes patternRecord =
      sourceRecord(kScreenBase, 2, 2, sourceBody(pattern.data(), 2, 2));
  const Bytes endsWithTheFile = endingWithTheLastRecord({patternRecord});

  const std::vector<PictureCase> cases = {
      {"tovel: positions 11 to 14 of 9 to 16 get the edge fix", "9", true, oneRowSource, nineTo16,
       {kScreenBase, 2, 1}, oneRowPlain, oneRowFixed,
       "positions 1 to 8 hold pictures; start number 9 leaves them out\n"},
      {"without tovel no position gets it", "9", false, oneRowSource, nineTo16,
       {kScreenBase, 2, 1}, oneRowPlain, {},
       "positions 1 to 8 hold pictures; start number 9 leaves them out\n"},
      {"tovel from start number 0: lone 8s in 12 at positions 0 to 16", "0", true, eightsSource,
       zeroTo16, eightsHeader, eightsPlain, eightsFixed},
      {"lone 8s in 12 without tovel", "0", false, eightsSource, zeroTo16, eightsHeader,
       eightsPlain, {}},
      {"the plane table starts all zero: reference runs in rows 0 to 3 read colour 8", "0", false,
       layoutArchive({sourceRecord(kScreenBase, 3, 4, references)}), {0}, {kScreenBase, 3, 4},
       Bytes(12 * 4, kBaseColor), {}},
      {"a complete body ending at the end of the file", "0", false, endsWithTheFile, {0},
       {kScreenBase, 2, 2}, halvePicture(pattern.data(), 16, 2, false), {}},
      {"the largest picture", "0", false,
       layoutArchive({sourceRecord(kScreenBase, kMaxByteColumns, kGridRows,
                                   blankBody(kMaxByteColumns, kGridRows))}),
       {0}, {kScreenBase, kMaxByteColumns, kGridRows}, Bytes(kMaxTargetPixels, kBaseColor), {}},
  };
  for (const PictureCase &p : cases) {
    SCOPED_TRACE(p.what);
    if (!p.fixed.empty()) {
      ASSERT_NE(p.plain, p.fixed) << "the picture must show the edge fix";
    }
    std::vector<std::string> extra;
    if (p.tovel) extra.push_back("tovel");
    Conversion c = convert(p.source, p.start, extra);
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_EQ(c.run.out, "");
    EXPECT_EQ(c.run.err, notesOn(c.in, p.err));
    std::vector<bool> converted(kIndexEntries, false);
    for (int k : p.positions) {
      SCOPED_TRACE("position " + std::to_string(k));
      converted[static_cast<std::size_t>(k)] = true;
      ASSERT_TRUE(isPackedRecord(c.target, entryAt(c.target, k), packedHeaderBytes(p.header)));
      const Bytes &half = edgeFixApplies(k, p.tovel) ? p.fixed : p.plain;
      ASSERT_EQ(half.size(),
                pixelAt(0, p.header.lineCount, kHalfPixelsPerByte * p.header.byteWidth));
      EXPECT_EQ(Bytes(gHalfPixels, gHalfPixels + half.size()), half);
    }
    for (int k = 1; k < kIndexEntries; k++) {
      if (converted[static_cast<std::size_t>(k)]) continue;
      EXPECT_EQ(entryAt(c.target, k), 0) << "entry " << k;
    }
  }
}

// ---- the command line ---------------------------------------------------------

// Arguments rejected before the output is opened: no output file appears,
// and an old one keeps its bytes.
TEST(CommandLine, RejectedBeforeAnyOutput) {
  struct Case {
    const char *what;
    std::vector<std::string> args;  // "IN", "OUT" and "MISSING" stand for paths
    bool usage;  // "pelmor: " `needle`, then the usage line, exactly; else a message holding it
    std::string needle;
  };
  const std::vector<Case> cases = {
      {"a fourth word differing in case", {"1", "IN", "OUT", "Tovel"}, true,
       "the fourth argument must be exactly \"tovel\", not \"Tovel\""},
      {"a fourth word that only begins with tovel", {"1", "IN", "OUT", "tovels"}, true,
       "the fourth argument must be exactly \"tovel\", not \"tovels\""},
      {"an empty fourth word", {"1", "IN", "OUT", ""}, true,
       "the fourth argument must be exactly \"tovel\", not \"\""},
      {"tovel before the files", {"1", "tovel", "IN", "OUT"}, true,
       "\"tovel\" comes last, after infile and outfile"},
      {"tovel between the files", {"1", "IN", "tovel", "OUT"}, true,
       "\"tovel\" comes last, after infile and outfile"},
      {"tovel first", {"tovel", "1", "IN", "OUT"}, true,
       "\"tovel\" comes last, after infile and outfile"},
      {"tovel as the start number of three words", {"tovel", "IN", "OUT"}, true,
       "\"tovel\" comes last, after infile and outfile"},
      {"one argument", {"IN"}, true, "1 argument given, 3 or 4 expected"},
      {"two arguments", {"1", "IN"}, true, "2 arguments given, 3 or 4 expected"},
      {"five arguments", {"1", "IN", "OUT", "tovel", "tovel"}, true,
       "5 arguments given, 3 or 4 expected"},
      {"no arguments", {}, true, "0 arguments given, 3 or 4 expected"},
      {"-h is no option", {"-h"}, true, "'-h' is no option (pelmor --help shows the help)"},
      {"--help among other arguments is a start number", {"--help", "IN", "OUT"}, true,
       "start number '--help' is not a number"},
      {"a start number of letters", {"abc", "IN", "OUT"}, true,
       "start number 'abc' is not a number"},
      {"an empty start number", {"", "IN", "OUT", "tovel"}, true,
       "start number '' is not a number"},
      {"a sign without digits", {" -", "IN", "OUT"}, true, "start number ' -' is not a number"},
      {"a sign and a letter", {"+x1", "IN", "OUT"}, true, "start number '+x1' is not a number"},
      {"start number 127 leaves no entry to end its record", {"127", "IN", "OUT"}, false, "127"},
      {"a negative start number", {"-1", "IN", "OUT"}, false, "-1"},
      {"a start number too large for a long",
       {"99999999999999999999", "IN", "OUT"}, false, "99999999999999999999"},
      {"an input that does not exist", {"0", "MISSING", "OUT"}, false, "MISSING"},
      {"an output in a folder that does not exist",
       {"0", "IN", "MISSING/out.arc"}, false, "MISSING/out.arc"},
      {"an output name that looks like an option", {"1", "IN", "--help"}, true,
       "'--help' as output looks like an option; write ./--help for a file of that name"},
      {"an output name like an option, then tovel", {"1", "IN", "-o", "tovel"}, true,
       "'-o' as output looks like an option; write ./-o for a file of that name"},
      {"standard output cannot be rewound", {"1", "IN", "-"}, false,
       "'-' as output would be standard output; the archive's index is written last"},
  };
  std::string dir = makeTempDir("args");
  writeFileBytes(dir + "/in.arc", layoutArchive({sourceRecord(kScreenBase, 0, 0, {})}));
  auto path = [&dir](const std::string &word) -> std::string {
    if (word == "IN") return dir + "/in.arc";
    if (word == "OUT") return dir + "/out.arc";
    if (word.rfind("MISSING", 0) == 0) return dir + "/none" + word.substr(7);
    return word;
  };
  // Run from the folder, so that a file made under a name such as "-" or
  // "--help" shows in it.
  const std::filesystem::path startedIn = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  for (const Case &c : cases)
    for (bool oldOutput : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (oldOutput ? ", over an old output" : ""));
      std::filesystem::remove(dir + "/out.arc");
      if (oldOutput) writeFileBytes(dir + "/out.arc", kOldOutput);
      std::vector<std::string> argv = {PELMOR_PATH};
      for (const std::string &arg : c.args) argv.push_back(path(arg));
      ProcessResult run = runProcess(argv);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      if (c.usage)
        EXPECT_EQ(run.err, "pelmor: " + c.needle + "\n" + kUsage);
      else
        EXPECT_NE(run.err.find(path(c.needle)), std::string::npos) << run.err;
      if (oldOutput)
        EXPECT_EQ(readFileBytes(dir + "/out.arc"), kOldOutput);
      else
        EXPECT_FALSE(fileExists(dir + "/out.arc"));
      std::vector<std::string> names;
      for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (oldOutput ? std::vector<std::string>{"in.arc", "out.arc"}
                                 : std::vector<std::string>{"in.arc"}));
    }
  std::filesystem::current_path(startedIn);
}

// --help, the only argument, tells what the program does on standard
// output; make_max_archive takes no argument that begins with '-' for its
// output's name.
TEST(CommandLine, HelpGoesToStandardOutput) {
  ProcessResult help = runProcess({PELMOR_PATH, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char *needle : {"Usage: pelmor startno. infile outfile [tovel]\n", "startno.",
                             "infile", "outfile", "tovel", "Example: pelmor 1 ", "see man pelmor"})
    EXPECT_NE(help.out.find(needle), std::string::npos) << needle;

  const std::string tail = "pelmor/pelmor";
  const std::string maker = std::string(PELMOR_PATH).substr(
                                0, std::string(PELMOR_PATH).size() - tail.size()) +
                            "tools/make_max_archive";
  const std::string makerUsage = "Usage: make_max_archive outfile [noise]\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    bool onStandardOutput;
  };
  std::string dir = makeTempDir("maker");
  for (const Case &c : {Case{{"--help"}, 0, true}, Case{{"-h"}, 1, false},
                        Case{{dir + "/max.arc", "-noise"}, 1, false}}) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> argv = {maker};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult run = runProcess(argv);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.onStandardOutput ? makerUsage : "");
    EXPECT_EQ(run.err, c.onStandardOutput ? "" : makerUsage);
    for (const std::string &arg : c.args) EXPECT_FALSE(fileExists(arg)) << arg;
  }
}

// Replacing the input by its own conversion would lose the source, so the
// output may not be the input under any name.
TEST(CommandLine, OutputNamingTheInputIsRefused) {
  std::string dir = makeTempDir("same");
  std::string in = dir + "/in.arc";
  Bytes source = layoutArchive({sourceRecord(kScreenBase, 0, 0, {})});
  writeFileBytes(in, source);
  std::filesystem::create_symlink(in, dir + "/link.arc");
  std::filesystem::create_hard_link(in, dir + "/hard.arc");
  const std::vector<std::string> outputs = {
      in,                                                                          // the same name
      dir + "/./in.arc",                                                           // another path
      dir + "/../" + std::filesystem::path(dir).filename().string() + "/in.arc",  // another path
      dir + "/link.arc",                                                           // a symlink
      dir + "/hard.arc",                                                           // a hard link
  };
  for (const std::string &out : outputs) {
    SCOPED_TRACE(out);
    ProcessResult run = runProcess({PELMOR_PATH, "0", in, out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pelmor: " + in + " and " + out + " are the same file\n");
    EXPECT_EQ(readFileBytes(in), source);
  }
}

// ---- archives that stop the run -------------------------------------------

// A run that converts no picture and copies no leading block leaves a bare
// index.  Over a conversion with pictures (a picture file given as the
// input by mistake, say) it ends with status 1 and keeps it; over anything
// else, or no file at all, it writes the bare index as it always has.
TEST(Conversion, NothingConvertedKeepsAnOldConversion) {
  Conversion made = convert(layoutArchive({sourceRecord(kScreenBase, 2, 2, blankBody(2, 2))}), "0");
  ASSERT_EQ(made.run.status, 0) << made.run.err;
  const Bytes conversion = made.target;
  const Bytes bareIndex(kIndexBytes, 0);
  // A PNG file's signature reads as entry 0 = sector 0x5089, entry 1 "NG".
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  png.resize(700, 0x33);
  const Bytes terminatorFirst = buildArchive({0x0002, 0x0000}, {{2, filler(kSectorSize)}});
  const Bytes emptyLeadingBlock = buildArchive({0x0002, 0x0002, 0x0000}, {{2, filler(kSectorSize)}});
  const Bytes leadingBlockOnly = buildArchive({0x0002, 0x0003, 0x0000}, {{2, filler(kSectorSize)}});
  Bytes leadingBlockCopied = bareIndex;
  leadingBlockCopied[0] = kFirstRecordSector;
  Bytes leadingSector = filler(kSectorSize);
  leadingBlockCopied.insert(leadingBlockCopied.end(), leadingSector.begin(), leadingSector.end());
  // Its signature names it, whatever its first bytes read as.
  const std::string nothingInPng = "nothing converted: @ is a PNG picture, not a sector archive";

  struct Case {
    const char *what;
    const Bytes &input;
    std::string start;
    bool oldOutput;  // the output name holds `old` before the run; else it does not exist
    Bytes old;
    bool kept;      // status 1 and `old` kept; else status 0 and `written`
    Bytes written;
    std::string err;  // lines after "pelmor: IN: " ("@" for IN, "%" for OUT)
  };
  const std::vector<Case> cases = {
      {"a picture file over a conversion", png, "0", true, conversion, true, {},
       nothingInPng + "; % kept as it was\n"},
      {"entry 1 a terminator, over a conversion", terminatorFirst, "0", true, conversion, true,
       {}, "nothing converted: the terminator at entry 1 ends the walk; % kept as it was\n"},
      {"an empty leading block and no picture, over a conversion", emptyLeadingBlock, "1", true,
       conversion, true, {},
       "nothing converted: the terminator at entry 2 ends the walk; % kept as it was\n"},
      {"a leading block copied, over a conversion", leadingBlockOnly, "1", true, conversion,
       false, leadingBlockCopied, ""},
      {"a picture file over a file that is no archive", png, "0", true, kOldOutput, false,
       bareIndex, nothingInPng + "\n"},
      {"a picture file over a bare index", png, "0", true, bareIndex, false, bareIndex,
       nothingInPng + "\n"},
      {"a picture file, and no output yet", png, "0", false, {}, false, bareIndex,
       nothingInPng + "\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = makeTempDir("kept");
    std::string in = dir + "/in.png", out = dir + "/good.arc";
    writeFileBytes(in, c.input);
    if (c.oldOutput) writeFileBytes(out, c.old);
    ProcessResult run = runProcess({PELMOR_PATH, c.start, in, out});
    std::string err;
    for (char ch : notesOn(in, c.err)) err += ch == '%' ? out : std::string(1, ch);
    EXPECT_EQ(run.status, c.kept ? 1 : 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, err);
    ASSERT_TRUE(fileExists(out));
    EXPECT_EQ(readFileBytes(out), c.kept ? c.old : c.written);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"good.arc", "in.png"})) << "no temporary file left";
  }
}

// Only a regular file holds a conversion to keep: a device given as the
// output takes the bare index, and the run is no failure.
TEST(Conversion, NothingConvertedWritesTheBareIndexIntoADevice) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  png.resize(700, 0x33);
  std::string dir = makeTempDir("kept-device");
  std::string in = dir + "/in.png";
  writeFileBytes(in, png);
  ProcessResult run = runProcess({PELMOR_PATH, "0", in, "/dev/null"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "pelmor: " + in + ": nothing converted: " + in +
                         " is a PNG picture, not a sector archive\n");
}

// "Header error" on standard output as it always was; standard error says
// what is wrong, and the old output stays.
TEST(Conversion, HeaderErrorLeavesTheOutputAsItWas) {
  struct Case {
    std::vector<int> entries;
    const char *sector;
  };
  // An index of zero bytes walks as a target of no pictures: no word that
  // the input looks converted.
  for (const Case &e : {Case{{0x0102, 0x0003, 0x0004, 0x0000}, "sector 258"},
                        Case{{0x0003, 0x0003, 0x0004, 0x0000}, "sector 3"},
                        Case{{}, "sector 0"}}) {
    SCOPED_TRACE(e.sector);
    Bytes source = buildArchive(e.entries, {emptyPicture(3)});
    Conversion c = convert(source, "1");
    EXPECT_EQ(c.run.status, 1);
    EXPECT_EQ(c.run.out, "Header error\n");
    EXPECT_EQ(c.run.err, "pelmor: " + c.in + ": entry 0 is " + e.sector +
                             "; with a start number other than 0 the leading block must begin "
                             "at sector 2\n");
    EXPECT_EQ(c.target, kOldOutput);
    EXPECT_EQ(c.strays, std::vector<std::string>{});
  }
  // A PNG file given as the input: its signature names it.
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  png.resize(700, 0x33);
  Conversion c = convert(png, "1");
  EXPECT_EQ(c.run.status, 1);
  EXPECT_EQ(c.run.out, "Header error\n");
  EXPECT_EQ(c.run.err, "pelmor: " + c.in + ": entry 0 is sector 20617; with a start number other "
                       "than 0 the leading block must begin at sector 2 (" + c.in +
                       " is a PNG picture, not a sector archive)\n");
  EXPECT_EQ(c.target, kOldOutput);
  // The same bytes but for the signature's last one: no PNG, and no hint.
  Bytes nearPng = png;
  nearPng[7] = 0x0B;
  Conversion near = convert(nearPng, "1");
  EXPECT_EQ(near.run.status, 1);
  EXPECT_EQ(near.run.err, "pelmor: " + near.in + ": entry 0 is sector 20617; with a start number "
                          "other than 0 the leading block must begin at sector 2\n");
  EXPECT_EQ(near.target, kOldOutput);
}

TEST(Conversion, MalformedArchivesAreRejected) {
  struct Case {
    const char *what;
    std::string start;
    Bytes source;
    std::vector<std::string> needles;  // besides the input's name
    std::vector<std::string> extra = {};
    std::string ends = "";  // when set, the message ends so ("@" for the input's name)
  };
  const std::string leadingHint =
      " (record 0 may be a leading block: `pelview list @` shows the archive; try start number "
      "1)";
  const std::string targetHint = " (@ looks like a converted (target) archive)";
  // A target archive, pelmor's own conversion of the example.
  std::string made = makeTempDir("target");
  Conversion example =
      convertFile(std::string(SOURCE_DIR) + "/examples/example.arc", made + "/target.arc", "1");
  ASSERT_EQ(example.run.status, 0) << example.run.err;
  Bytes picture = blankFullGrid();
  drawPattern(picture.data(), 4, 20, 6, 9);
  const Bytes body = sourceBody(picture.data(), 4, 20);
  const Bytes shortBody(body.begin(), body.end() - 5);
  const Bytes endsInRowOne = {0x81, 0x01, 0x0F, 0x02, 0xF0, 0x0F, 0x02,  // row 0, 2 bytes wide
                              0x00, 0x02};  // row 1, plane 0: a long run of 2, its value missing
  auto withHeaderBytes = [](const Bytes &header) {
    Bytes source = buildArchive({0x0002, 0x0003, 0x0000}, {});
    source.insert(source.end(), header.begin(), header.end());
    return source;
  };
  const std::vector<Case> cases = {
      {"an input shorter than its index: no hint of any kind",
       "0", Bytes(100, 0x02), {"truncated"}, {}, "100 bytes, shorter than its 256-byte index"},
      {"an empty input",
       "0", {}, {"truncated"}},
      {"record 0 at sector 0",
       "0", buildArchive({0x0000, 0x0003, 0x0000}, {emptyPicture(2), emptyPicture(3)}),
       {"record 0", "bad sector"}},
      {"record 0 at sector 1, the index",
       "0", buildArchive({0x0001, 0x0003, 0x0000}, {emptyPicture(2), emptyPicture(3)}),
       {"record 0", "bad sector"}},
      {"record 1 at sector 1 behind a leading block",
       "1", buildArchive({0x0002, 0x0001, 0x0003, 0x0000}, {emptyPicture(3)}),
       {"record 1", "bad sector"}},
      {"a leading block running past the end of the input",
       "1", buildArchive({0x0002, 0x0004, 0x0005, 0x0000}, {{2, filler(300)}}),
       {"record 0: leading block truncated: it ends at byte 768, the input at byte 556"}},
      {"a picture header of one byte",
       "0", withHeaderBytes({0xC0}), {"record 0", "truncated"}, {}, leadingHint},
      {"a picture header of two bytes",
       "0", withHeaderBytes({0xC0, 0x00}), {"record 0", "truncated"}},
      {"a picture header of three bytes",
       "0", withHeaderBytes({0xC0, 0x00, 0x00}), {"record 0", "truncated"}},
      {"a picture 81 bytes wide",
       "0", layoutArchive({sourceRecord(kScreenBase, 81, 1, blankBody(81, 1))}),
       {"record 0", "too large", "81"}, {}, leadingHint},
      {"record 0 too large, not at sector 2: no leading block to hint at",
       "0", buildArchive({0x0003, 0x0004, 0x0000},
                         {{3, sourceRecord(kScreenBase, 81, 1, blankBody(81, 1))}}),
       {"record 0", "too large", "81"}, {}, "at most 80 by 200"},
      {"record 0 too large at sector 258, whose low byte alone is 02: no hint either",
       "0", buildArchive({0x0102, 0x0103, 0x0000},
                         {{258, sourceRecord(kScreenBase, 81, 1, blankBody(81, 1))}}),
       {"record 0", "too large", "81"}, {}, "at most 80 by 200"},
      {"a fault at record 1 with start number 1: no start number hinted",
       "1", buildArchive({0x0002, 0x0003, 0x0004, 0x0000},
                         {{2, filler(kSectorSize)},
                          {3, sourceRecord(kScreenBase, 81, 1, blankBody(81, 1))}}),
       {"record 1", "too large", "81"}, {}, "at most 80 by 200"},
      {"a fault at record 1 behind a record 0 outside the screen: no start number hinted",
       "0", buildArchive({0x0002, 0x0003, 0x0004, 0x0000},
                         {{2, sourceRecord(kScreenBase - 1, 1, 1, blankBody(1, 1))},
                          {3, sourceRecord(kScreenBase, 81, 1, blankBody(81, 1))}}),
       {"record 1", "too large", "81"}, {}, "at most 80 by 200"},
      {"a target archive converted again from 0: said so, and no start number hinted",
       "0", example.target, {"record 0", "too large"}, {}, targetHint},
      {"a target archive converted again from 1",
       "1", example.target, {"record 2", "too large"}, {"tovel"}, targetHint},
      {"a picture 201 lines high",
       "0", layoutArchive({sourceRecord(kScreenBase, 1, 201, blankBody(1, 201))}),
       {"record 0", "too large", "201"}},
      {"the input ending right after a long run's count byte in plane 2",
       "0", buildArchive({0x0002, 0x0003, 0x0000},
                         {{2, sourceRecord(kScreenBase, 1, 1, {0x01, 0x00, 0x01, 0x00, 0x00, 0x05})}}),
       {"record 0", "picture body truncated"}, {}, leadingHint},
      {"a body cut short in record 1, after a whole record 0: no hint",
       "0", endingWithTheLastRecord({sourceRecord(kScreenBase, 4, 20, body),
                                     sourceRecord(kScreenBase, 4, 20, shortBody)}),
       {"record 1", "picture body truncated"}, {}, "(4 bytes by 20 lines)"},
      {"the input ending after a long run's count byte in row 1, in tovel mode",
       "0", endingWithTheLastRecord({sourceRecord(kScreenBase, 2, 2, endsInRowOne)}),
       {"record 0: picture body truncated"}, {"tovel"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Conversion run = convert(c.source, c.start, c.extra);
    expectRejected(run, run.in, c.needles);
    std::string ends = naming(run.in, c.ends) + "\n";
    if (!c.ends.empty()) {
      EXPECT_TRUE(run.run.err.size() >= ends.size() &&
                  run.run.err.compare(run.run.err.size() - ends.size(), ends.size(), ends) == 0)
          << run.run.err;
    }
  }
}

// Entry 1 = FF FF: a leading block that fills the target up to sector
// 65535, the last one an entry can name.  The sparse source is all zero
// bytes past its index, so every record in it is an empty picture.
TEST(Conversion, RecordsUpToTheLastSectorAnIndexCanName) {
  const long long kLastSectorEnd = sectorStart(kMaxSectorNumber + 1);
  auto sparseSource = [kLastSectorEnd](const std::vector<int> &entries) {
    std::string dir = makeTempDir("sparse");
    std::string in = dir + "/in.arc";
    writeFileBytes(in, buildArchive(entries, {}));
    EXPECT_EQ(truncate(in.c_str(), kLastSectorEnd), 0);
    return dir;
  };

  std::string dir = sparseSource({0x0002, 0xFFFF, 0x0003, 0x0000});
  Conversion last = convertFile(dir + "/in.arc", dir + "/out.arc", "1");
  EXPECT_EQ(last.run.status, 0) << last.run.err;
  EXPECT_EQ(entryAt(last.target, 1), 0xFFFF);
  EXPECT_EQ(static_cast<long long>(last.target.size()), kLastSectorEnd);
  // The outputs are 16 MiB of real data; keep them only after a failure.
  if (!HasFailure()) std::filesystem::remove_all(dir);

  dir = sparseSource({0x0002, 0xFFFF, 0x0003, 0x0004, 0x0000});
  Conversion past = convertFile(dir + "/in.arc", dir + "/out.arc", "1");
  expectRejected(past, past.out, {"record 2", "65536"});
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

TEST(Conversion, ReadAndWriteErrorsAreReported) {
  Bytes small = layoutArchive({sourceRecord(kScreenBase, 1, 1, blankBody(1, 1))});
  std::string dir = makeTempDir("streams");
  writeFileBytes(dir + "/small.arc", small);
  std::string example = std::string(SOURCE_DIR) + "/examples/example.arc";

  struct Case {
    const char *what;
    std::string in;
    std::string start;
  };
  const std::vector<Case> full = {
      {"an output that fails only when the index is flushed", dir + "/small.arc", "0"},
      {"an output that fails in the middle of the pictures", example, "1"},
  };
  for (const Case &c : full) {
    SCOPED_TRACE(c.what);
    ProcessResult run = runProcess({PELMOR_PATH, c.start, c.in, "/dev/full"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("/dev/full"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("write error"), std::string::npos) << run.err;
  }

  // The bytes of the first record are still in the writer's buffer when the
  // second turns out to be cut short: the write error came first.
  Bytes threeBytes = blankBody(2, 2);
  threeBytes.resize(3);
  Bytes cut = endingWithTheLastRecord({sourceRecord(kScreenBase, 1, 1, blankBody(1, 1)),
                                       sourceRecord(kScreenBase, 2, 2, threeBytes)});
  writeFileBytes(dir + "/cut.arc", cut);
  ProcessResult first = runProcess({PELMOR_PATH, "0", dir + "/cut.arc", "/dev/full"});
  EXPECT_EQ(first.status, 1);
  EXPECT_NE(first.err.find("/dev/full: write error"), std::string::npos) << first.err;
  EXPECT_EQ(first.err.find("truncated"), std::string::npos) << first.err;

  // A folder opens for reading, but every read of it fails.
  std::string alone = makeTempDir("folder");
  std::filesystem::create_directory(alone + "/folder.arc");
  Conversion folder = convertFile(alone + "/folder.arc", alone + "/out.arc", "0");
  expectRejected(folder, folder.in, {"read error"});
}

// An input read from a pipe converts as from a file, but its length is not
// known: the note of a walk that ended past it (here right at its end, which
// the reader still holds) counts no sectors.
TEST(Conversion, InputFromAPipe) {
  Bytes source = buildArchive({0x0002, 0x0003, 0x0004, 0x0000},
                              {{2, filler(kSectorSize)}, emptyPicture(2)});
  Conversion fromFile = convert(source, "0");
  ASSERT_EQ(fromFile.run.status, 0) << fromFile.run.err;
  EXPECT_EQ(fromFile.run.err, notesOn(fromFile.in, "record 1 starts at sector 3, past the end of "
                                                   "the input (2 sectors); the walk ends there\n"));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], source.data(), source.size()), static_cast<ssize_t>(source.size()));
  close(ends[1]);
  std::string dir = makeTempDir("pipe");
  ProcessOptions options;
  options.stdinFd = ends[0];
  ProcessResult run = runProcess({PELMOR_PATH, "0", "/dev/stdin", dir + "/out.arc"}, options);
  close(ends[0]);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, notesOn("/dev/stdin", "record 1 starts at sector 3, past the end of the "
                                           "input; the walk ends there\n"));
  EXPECT_EQ(readFileBytes(dir + "/out.arc"), fromFile.target);
}

// With standard output and error closed, the note of a walk that ended past
// the input must not land in the output: the input would take descriptor 1
// and the output descriptor 2.
TEST(Conversion, ClosedStandardStreamsNeverReachTheOutput) {
  Bytes source = buildArchive({0x0002, 0x0009, 0x000A, 0x0000}, {emptyPicture(2)});
  std::string dir = makeTempDir("closed");
  writeFileBytes(dir + "/in.arc", source);
  ProcessOptions options;
  options.closedFds = {1, 2};
  ProcessResult run = runProcess({PELMOR_PATH, "0", dir + "/in.arc", dir + "/out.arc"}, options);
  EXPECT_EQ(run.status, 0);
  Bytes target = readFileBytes(dir + "/out.arc");
  ASSERT_EQ(target.size(), 2u * kSectorSize) << "the index and one record, nothing else";
  EXPECT_TRUE(
      isPackedRecord(target, 2, packedHeaderBytes(screenAddressAt(0, 2), 0, 0)));
}

// ---- the bundled example ----------------------------------------------------------

TEST(Example, CommittedArchiveIsWhatTheGeneratorMakes) {
  std::string dir = makeTempDir("example");
  ProcessResult made = runProcess({makeExamplePath(), dir + "/example.arc"});
  ASSERT_EQ(made.status, 0) << made.err;
  Bytes source = readFileBytes(std::string(SOURCE_DIR) + "/examples/example.arc");
  EXPECT_TRUE(readFileBytes(dir + "/example.arc") == source)
      << "regenerate examples/example.arc with make_example";

  Bytes converted[2];
  for (bool tovel : {false, true}) {
    SCOPED_TRACE(tovel ? "tovel" : "without tovel");
    Conversion c =
        convertFile(std::string(SOURCE_DIR) + "/examples/example.arc", dir + "/out.arc", "1",
                    tovel ? std::vector<std::string>{"tovel"} : std::vector<std::string>{});
    EXPECT_EQ(c.run.status, 0);
    EXPECT_EQ(c.run.out + c.run.err, "");
    ASSERT_GE(c.target.size(), static_cast<std::size_t>(kIndexBytes));
    EXPECT_EQ(entryAt(c.target, 0), 2);
    ConvertedArchive walked = convertSourcePictures(source, 1, tovel);
    ASSERT_TRUE(walked.complete) << walked.fault;
    int k = 1;
    for (const ConvertedPicture &picture : walked.pictures) {
      SCOPED_TRACE("position " + std::to_string(k));
      EXPECT_EQ(picture.position, k++);
      EXPECT_TRUE(isPackedRecord(c.target, entryAt(c.target, picture.position),
                                 packedHeaderBytes(picture.source)));
    }
    EXPECT_EQ(k, 17) << "sixteen pictures at positions 1 to 16";
    for (; k < kIndexEntries; k++) EXPECT_EQ(entryAt(c.target, k), 0);
    converted[tovel] = c.target;
  }
  // Position 12 holds colour-8 outlines on colour 12: the edge fix shows.
  auto record12 = [](const Bytes &target) {
    SectorIndex index = archiveIndex(target);
    long sector = entrySector(index, 12);
    return Bytes(target.begin() + sectorStart(sector),
                 target.begin() + recordEnd(index, sector, static_cast<long long>(target.size())));
  };
  EXPECT_FALSE(record12(converted[0]) == record12(converted[1]))
      << "tovel changes nothing at position 12";
}

}  // namespace
