// Tests of the planar picture decoder: decodeSourcePicture on
// bodies fed through fmemopen, and the truncated-body error of the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "pelmor.h"
#include "process.h"

namespace {

constexpr std::uint8_t kSentinel = 0xEE;   // grid cells no stage should touch
constexpr std::int32_t kGuard = 0x5A5A5A;  // table words past the table's end

// The plane table followed by a guard, so that a store past column 79 shows.
struct GuardedTable {
  PlaneTable table;
  std::int32_t guard[4096];
};

GuardedTable gTable;
std::uint8_t gGrid[kSourceGridCells];

struct DecodeRun {
  long position;  // ftell after the call
  bool eof;       // feof after the call
  int next;       // the byte after the stopping point (EOF when none)
};

// Decodes `body` (with `trailer` appended after it, which the decoder must
// not read) into gGrid and gTable.
DecodeRun decode(const Bytes &body, int byteWidth, int lineCount, const Bytes &trailer = {}) {
  Bytes bytes = body;
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  // fmemopen wants a buffer of at least one byte; an empty stream is made
  // by reading the one byte away first.
  bool empty = bytes.empty();
  if (empty) bytes.push_back(0);
  std::FILE *in = fmemopen(bytes.data(), bytes.size(), "rb");
  EXPECT_NE(in, nullptr);
  if (in == nullptr) return {-1, false, EOF};
  if (empty) {
    std::fgetc(in);
    std::fseek(in, 0, SEEK_END);
    std::clearerr(in);
  }
  long start = std::ftell(in);
  decodeSourcePicture(in, byteWidth, lineCount, gGrid, gTable.table);
  DecodeRun run;
  run.position = std::ftell(in) - start;
  run.eof = std::feof(in) != 0;
  run.next = std::fgetc(in);
  std::fclose(in);
  return run;
}

std::vector<int> gridRow(int y, int columns) {
  std::vector<int> row;
  for (int x = 0; x < columns; x++) row.push_back(gGrid[gridCell(x, y)]);
  return row;
}

int entry(int x, int y, int p) { return gTable.table[planeEntry(x, y, p)]; }

// The plane-p byte of byte column x, row y of a full-width grid.
int planeByteOf(const std::uint8_t *grid, int x, int y, int p) {
  int value = 0;
  for (int k = 0; k < kPixelsPerByte; k++)
    if ((grid[gridCell(kPixelsPerByte * x + k, y)] - kBaseColor) & (1 << p)) value |= 0x80 >> k;
  return value;
}

// A plane row of `width` (at most 127) zero bytes: a long run.
Bytes zeroRow(int width) { return {0x00, static_cast<std::uint8_t>(width), 0x00}; }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class DecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(gGrid, kSentinel, sizeof gGrid);
    std::fill(std::begin(gTable.table), std::end(gTable.table), 0);
    std::fill(std::begin(gTable.guard), std::end(gTable.guard), kGuard);
  }
  void TearDown() override {
    for (std::int32_t word : gTable.guard) ASSERT_EQ(word, kGuard) << "write past the table";
  }
};

// ---- The worked examples ----------------------------------------------------

const Bytes kWorkedBody = {0x81, 0x01, 0x0F, 0x02, 0xF0, 0x0F, 0x02,
                           0x00, 0x02, 0x00, 0xFF, 0x10, 0x0F, 0x82};

TEST_F(DecodeTest, WorkedExampleTwoBytesByTwoRows) {
  DecodeRun run = decode(kWorkedBody, 2, 2, {0xAB});
  EXPECT_EQ(run.position, 14);
  EXPECT_FALSE(run.eof);
  EXPECT_EQ(run.next, 0xAB);

  EXPECT_EQ(gridRow(0, 16),
            (std::vector<int>{15, 10, 10, 10, 8, 8, 8, 13, 10, 10, 10, 10, 13, 13, 13, 13}));
  EXPECT_EQ(gridRow(1, 16),
            (std::vector<int>{14, 14, 14, 14, 14, 14, 14, 14, 8, 8, 8, 14, 8, 8, 8, 8}));

  int expected[2][3][2] = {{{0x81, 0x0F}, {0xF0, 0xF0}, {0x81, 0x0F}},
                           {{0x00, 0x00}, {0xFF, 0x10}, {0xFF, 0x10}}};
  for (int y = 0; y < 2; y++)
    for (int p = 0; p < 3; p++)
      for (int x = 0; x < 2; x++)
        EXPECT_EQ(entry(x, y, p), expected[y][p][x]) << "x " << x << " y " << y << " p " << p;
}

TEST_F(DecodeTest, WorkedExampleBodyEndingAtTheEndOfInputIsNoEndOfInput) {
  DecodeRun run = decode(kWorkedBody, 2, 2);
  EXPECT_EQ(run.position, 14);
  EXPECT_FALSE(run.eof) << "the decoder read past its last code";
}

TEST_F(DecodeTest, ReferenceRunTakesTheByteOneRightAndFourUp) {
  Bytes body = concat({{0x40, 0xC0}, zeroRow(2), zeroRow(2),            // row 0
                       {0x01, 0x11, 0x01, 0x22}, zeroRow(2), zeroRow(2),  // row 1
                       zeroRow(2), zeroRow(2), zeroRow(2),                // row 2
                       {0x40, 0x40}, zeroRow(2), zeroRow(2),              // row 3
                       {0x08}, zeroRow(2), zeroRow(2)});                  // row 4
  DecodeRun run = decode(body, 2, 5, {0xAB});
  EXPECT_EQ(run.position, static_cast<long>(body.size()));
  EXPECT_EQ(run.next, 0xAB);
  EXPECT_EQ(entry(0, 4, 0), 0xC0);
  EXPECT_EQ(entry(1, 4, 0), 0xC0);
  EXPECT_EQ(gridRow(4, 16),
            (std::vector<int>{9, 9, 8, 8, 8, 8, 8, 8, 9, 9, 8, 8, 8, 8, 8, 8}));
}

// ---- Single codes -------------------------------------------------------------

struct ZeroCountCase {
  const char *name;
  Bytes code;
};

class ZeroCountCodeTest : public DecodeTest,
                          public ::testing::WithParamInterface<ZeroCountCase> {};

// A zero-count code writes nothing and decoding goes on at the same byte
// column; the literal after it must land in column 0.  The value bytes are
// chosen as literals, so that a code that took a byte too few or too many
// would shift everything after it.
TEST_P(ZeroCountCodeTest, ConsumesItsBytesAndWritesNothing) {
  const ZeroCountCase &c = GetParam();
  Bytes body = concat({c.code, {0x31, 0x32}, zeroRow(2), zeroRow(2)});
  DecodeRun run = decode(body, 2, 1, {0xAB});
  EXPECT_EQ(run.position, static_cast<long>(body.size()));
  EXPECT_EQ(run.next, 0xAB);
  EXPECT_EQ(entry(0, 0, 0), 0x31);
  EXPECT_EQ(entry(1, 0, 0), 0x32);
  EXPECT_EQ(entry(0, 0, 1), 0);
  EXPECT_EQ(entry(0, 0, 2), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ZeroCountCodeTest,
    ::testing::Values(ZeroCountCase{"LongRunOfZero", {0x00, 0x00, 0x40}},
                      ZeroCountCase{"LongRunOfZeroValueZero", {0x00, 0x00, 0x00}},
                      ZeroCountCase{"LongReferenceRunOfZero", {0x00, 0x80}},
                      ZeroCountCase{"PlaneZeroCopyOfZero", {0x0F, 0x00}},
                      ZeroCountCase{"PlaneOneCopyOfZero", {0x0F, 0x80}},
                      ZeroCountCase{"SeveralInARow", {0x00, 0x00, 0x50, 0x0F, 0x80, 0x00, 0x80}}),
    [](const ::testing::TestParamInfo<ZeroCountCase> &info) { return std::string(info.param.name); });

TEST_F(DecodeTest, ShortRunOfSevenFillsATwoByteRowAndEndsIt) {
  Bytes body = {0x07, 0xA5,  // plane 0: both columns, and five past the end
                0x40, 0x41,  // plane 1 begins at column 0
                0x01, 0x05, 0x01, 0x0F};  // plane 2: single bytes below 16
  DecodeRun run = decode(body, 2, 1, {0xAB});
  EXPECT_EQ(run.position, static_cast<long>(body.size()));
  EXPECT_EQ(run.next, 0xAB);
  EXPECT_EQ(entry(0, 0, 0), 0xA5);
  EXPECT_EQ(entry(1, 0, 0), 0xA5);
  EXPECT_EQ(entry(0, 0, 1), 0x40);
  EXPECT_EQ(entry(1, 0, 1), 0x41);
  EXPECT_EQ(entry(0, 0, 2), 0x05);
  EXPECT_EQ(entry(1, 0, 2), 0x0F);
  // Team choice: entries past the row's end are stored.
  for (int x = 2; x < 7; x++) EXPECT_EQ(entry(x, 0, 0), 0xA5) << "x " << x;
  EXPECT_EQ(entry(7, 0, 0), 0);
}

TEST_F(DecodeTest, LongRunWritesItsCountAndLiteralsStandForThemselves) {
  Bytes body = concat({{0x00, 0x05, 0x03, 0x10, 0xFF}, zeroRow(7), zeroRow(7)});
  DecodeRun run = decode(body, 7, 1, {0xAB});
  EXPECT_EQ(run.position, static_cast<long>(body.size()));
  for (int x = 0; x < 5; x++) EXPECT_EQ(entry(x, 0, 0), 0x03);
  EXPECT_EQ(entry(5, 0, 0), 0x10);
  EXPECT_EQ(entry(6, 0, 0), 0xFF);
}

TEST_F(DecodeTest, ShortReferenceRunWritesItsOneValueEightTimes) {
  // Row 0 of plane 0 holds eight different bytes; row 4 begins with 0E.
  Bytes row0 = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  Bytes body = concat({row0, zeroRow(8), zeroRow(8)});
  for (int y = 1; y < 4; y++) body = concat({body, row0, zeroRow(8), zeroRow(8)});
  body = concat({body, {0x0E}, zeroRow(8), zeroRow(8)});
  DecodeRun run = decode(body, 8, 5, {0xAB});
  EXPECT_EQ(run.position, static_cast<long>(body.size()));
  for (int x = 0; x < 8; x++) EXPECT_EQ(entry(x, 4, 0), 0x20) << "x " << x;
  // 0x20 sets pixel 2 of every byte: colour 9 there, 8 elsewhere.
  for (int x = 0; x < 64; x++) EXPECT_EQ(gGrid[gridCell(x, 4)], x % 8 == 2 ? 9 : 8) << "x " << x;
}

TEST_F(DecodeTest, LongReferenceRunInLaterColumnsUsesItsOwnStartColumn) {
  // Row 0 plane 1: 11 22 33 44 55; row 4 plane 1: literal, then 00 83 at
  // column 1, which takes entry (2, 0, 1) = 33 for all three entries.
  Bytes body;
  for (int y = 0; y < 4; y++)
    body = concat({body, zeroRow(5), {0x11, 0x22, 0x33, 0x44, 0x55}, zeroRow(5)});
  body = concat({body, zeroRow(5), {0x99, 0x00, 0x83, 0x01, 0x07}, zeroRow(5)});
  DecodeRun run = decode(body, 5, 5, {0xAB});
  EXPECT_EQ(run.position, static_cast<long>(body.size()));
  EXPECT_EQ(entry(0, 4, 1), 0x99);
  EXPECT_EQ(entry(1, 4, 1), 0x33);
  EXPECT_EQ(entry(2, 4, 1), 0x33);
  EXPECT_EQ(entry(3, 4, 1), 0x33);
  EXPECT_EQ(entry(4, 4, 1), 0x07);
}

TEST_F(DecodeTest, PlaneCopiesTakeAStretchOfPlaneZeroOrOne) {
  Bytes body = {0x11, 0x22, 0x33,        // plane 0
                0x0F, 0x02, 0x44,        // plane 1: 11 22 from plane 0, then 44
                0x0F, 0x83,              // plane 2: 11 22 44 from plane 1
                0x55, 0x66, 0x77,        // row 1, plane 0
                0x0F, 0x01, 0x0F, 0x02,  // plane 1: 55, then 66 77 from plane 0
                0x0F, 0x03};             // plane 2: 55 66 77 from plane 0
  DecodeRun run = decode(body, 3, 2, {0xAB});
  EXPECT_EQ(run.position, static_cast<long>(body.size()));
  int expected[2][3][3] = {{{0x11, 0x22, 0x33}, {0x11, 0x22, 0x44}, {0x11, 0x22, 0x44}},
                           {{0x55, 0x66, 0x77}, {0x55, 0x66, 0x77}, {0x55, 0x66, 0x77}}};
  for (int y = 0; y < 2; y++)
    for (int p = 0; p < 3; p++)
      for (int x = 0; x < 3; x++)
        EXPECT_EQ(entry(x, y, p), expected[y][p][x]) << "x " << x << " y " << y << " p " << p;
}

TEST_F(DecodeTest, PlaneCopyFromANotYetDecodedPlaneReadsTheTable) {
  // Team choice: plane 0 copying from plane 1 reads what the table holds;
  // plane 1 copying onto itself leaves its entries.
  gTable.table[planeEntry(0, 0, 1)] = 0x5C;
  gTable.table[planeEntry(1, 0, 1)] = 0xC5;
  Bytes body = {0x0F, 0x82,  // plane 0 <- plane 1 (old 5C C5)
                0x0F, 0x82,  // plane 1 <- itself
                0x0F, 0x02};  // plane 2 <- plane 0
  DecodeRun run = decode(body, 2, 1, {0xAB});
  EXPECT_EQ(run.position, static_cast<long>(body.size()));
  EXPECT_EQ(entry(0, 0, 0), 0x5C);
  EXPECT_EQ(entry(1, 0, 0), 0xC5);
  EXPECT_EQ(entry(0, 0, 1), 0x5C);
  EXPECT_EQ(entry(1, 0, 1), 0xC5);
  EXPECT_EQ(entry(0, 0, 2), 0x5C);
  EXPECT_EQ(entry(1, 0, 2), 0xC5);
}

TEST_F(DecodeTest, BitSevenIsTheLeftmostPixel) {
  decode({0x80, 0x01, 0x00, 0x01, 0x00}, 1, 1);
  EXPECT_EQ(gridRow(0, 8), (std::vector<int>{9, 8, 8, 8, 8, 8, 8, 8}));
  decode({0x01, 0x00, 0x01, 0x01, 0x40}, 1, 1);
  EXPECT_EQ(gridRow(0, 8), (std::vector<int>{8, 12, 8, 8, 8, 8, 8, 10}));
  decode({0xFF, 0x01, 0x00, 0xAA}, 1, 1);
  EXPECT_EQ(gridRow(0, 8), (std::vector<int>{13, 9, 13, 9, 13, 9, 13, 9}));
}

// ---- The grid and the table across calls -------------------------------------

TEST_F(DecodeTest, CellsOutsideThePictureAreLeftAlone) {
  Bytes body;
  for (int y = 0; y < 3; y++)
    body = concat({body, {0xFF, 0xFF}, {0x02, 0xFF}, {0x0F, 0x82}});
  decode(body, 2, 3);
  for (int x = 0; x < kMaxSourceColumns; x++)
    for (int y = 0; y < kGridRows; y++) {
      int cell = gGrid[gridCell(x, y)];
      if (x < 16 && y < 3)
        ASSERT_EQ(cell, 15) << "x " << x << " y " << y;
      else
        ASSERT_EQ(cell, kSentinel) << "x " << x << " y " << y;
    }
}

TEST_F(DecodeTest, EmptyPictureReadsNothingAndTouchesNothing) {
  const int sizes[][2] = {{0, 0}, {0, 5}, {3, 0}};
  for (const auto &size : sizes) {
    DecodeRun run = decode({0x01, 0x02}, size[0], size[1]);
    EXPECT_EQ(run.position, 0) << size[0] << " by " << size[1];
    EXPECT_EQ(run.next, 0x01);
  }
  for (int i = 0; i < kSourceGridCells; i++) ASSERT_EQ(gGrid[i], kSentinel) << "cell " << i;
  for (int i = 0; i < kPlaneTableEntries; i++) ASSERT_EQ(gTable.table[i], 0) << "entry " << i;
}

TEST_F(DecodeTest, TableCarriesRowsOneNinetySixUpIntoTheNextPicture) {
  // First picture: 2 bytes by 200 rows of noise.
  Bytes first(kSourceGridCells, kBaseColor);
  drawPattern(first.data(), 2, 200, 6, 17);
  for (int y = 196; y < 200; y++)  // make sure every byte below is distinct
    for (int k = 0; k < 16; k++)
      first[gridCell(k, y)] = static_cast<std::uint8_t>(8 + ((y * 5 + k * 3 + k / 8) % 8));
  decode(encodeSourceBody(first.data(), 2, 200), 2, 200);
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 16; x++) ASSERT_EQ(gGrid[gridCell(x, y)], first[gridCell(x, y)]);

  // Second picture, 2 bytes by 4 rows: reference runs at column 0 of rows 0
  // and 1 and at column 1 of rows 2 and 3, in all three planes.
  Bytes body;
  for (int y = 0; y < 4; y++)
    for (int p = 0; p < 3; p++) {
      if (y < 2)
        body.push_back(0x08);
      else
        body.insert(body.end(), {0x20, 0x08});
    }
  DecodeRun run = decode(body, 2, 4, {0xAB});
  EXPECT_EQ(run.position, static_cast<long>(body.size()));
  for (int y = 0; y < 4; y++)
    for (int p = 0; p < 3; p++) {
      if (y < 2) {
        int ref = planeByteOf(first.data(), 0, 196 + y, p);
        EXPECT_EQ(entry(0, y, p), ref) << "y " << y << " p " << p;
        EXPECT_EQ(entry(1, y, p), ref) << "y " << y << " p " << p;
      } else {
        EXPECT_EQ(entry(0, y, p), 0x20);
        EXPECT_EQ(entry(1, y, p), planeByteOf(first.data(), 1, 196 + y, p))
            << "y " << y << " p " << p;
      }
    }
  // The first picture's rows 4 to 199 are still in the grid: only the
  // second picture's area was set to 8.
  for (int y = 4; y < 200; y++)
    for (int x = 0; x < 16; x++) ASSERT_EQ(gGrid[gridCell(x, y)], first[gridCell(x, y)]);
  for (int y = 0; y < 200; y++) ASSERT_EQ(gGrid[gridCell(16, y)], kSentinel);
}

TEST_F(DecodeTest, ReferenceRunAtColumn79OfRowsZeroToThreeReadsRow196Up) {
  for (int y = 196; y < 200; y++)
    for (int p = 0; p < 3; p++) gTable.table[planeEntry(79, y, p)] = 0x30 + 4 * (y - 196) + p;
  Bytes body;
  for (int y = 0; y < 4; y++)
    for (int p = 0; p < 3; p++) body = concat({body, {0x00, 79, 0x00}, {0x08}});
  DecodeRun run = decode(body, 80, 4, {0xAB});
  EXPECT_EQ(run.position, static_cast<long>(body.size()));
  for (int y = 0; y < 4; y++)
    for (int p = 0; p < 3; p++) EXPECT_EQ(entry(79, y, p), 0x30 + 4 * y + p);
}

TEST_F(DecodeTest, EntriesPastTheRowEndAreReadBackFourRowsDown) {
  // 3 bytes wide: row 0 plane 0 ends with a run of five 33s, of which columns
  // 3 to 6 lie past the row's end.  Row 4 then starts a reference run at the
  // last column, whose reference byte is entry (3, 0, 0).
  gTable.table[planeEntry(3, 0, 0)] = 0x77;  // overwritten by the run
  Bytes body = concat({{0x01, 0x11, 0x01, 0x22, 0x05, 0x33}, zeroRow(3), zeroRow(3)});
  for (int y = 1; y < 4; y++) body = concat({body, zeroRow(3), zeroRow(3), zeroRow(3)});
  body = concat({body, {0x02, 0x44, 0x08}, zeroRow(3), zeroRow(3)});
  DecodeRun run = decode(body, 3, 5, {0xAB});
  EXPECT_EQ(run.position, static_cast<long>(body.size()));
  for (int x = 2; x < 7; x++) EXPECT_EQ(entry(x, 0, 0), 0x33) << "x " << x;
  EXPECT_EQ(entry(7, 0, 0), 0);
  EXPECT_EQ(entry(2, 4, 0), 0x33);
  EXPECT_EQ(entry(3, 4, 0), 0x33);  // the run's second entry, past the end
  // 0x33 = 00110011: pixels 2, 3, 6 and 7 of byte column 2.
  for (int k = 0; k < 8; k++)
    EXPECT_EQ(gGrid[gridCell(16 + k, 4)], (0x33 & (0x80 >> k)) ? 9 : 8) << "k " << k;
  EXPECT_EQ(gGrid[gridCell(24, 4)], kSentinel);
}

TEST_F(DecodeTest, EntriesPastColumn79AreDropped) {
  // A run of 7 at column 79 of a full-width row: one entry in the row,
  // six with no place in the table.  Row 199 of column 79 is the last entry.
  Bytes body;
  for (int y = 0; y < 200; y++)
    for (int p = 0; p < 3; p++) body = concat({body, {0x00, 79, 0x00}, {0x07, 0x66}});
  DecodeRun run = decode(body, 80, 200, {0xAB});
  EXPECT_EQ(run.position, static_cast<long>(body.size()));
  EXPECT_EQ(entry(79, 199, 2), 0x66);
  // TearDown checks the guard after the table.
}

TEST_F(DecodeTest, ReferenceByteIsZeroPastTheEndOfTheTable) {
  std::fill(std::begin(gTable.table), std::end(gTable.table), 0xA5);
  std::fill(std::begin(gTable.guard), std::end(gTable.guard), kGuard);
  Bytes body;
  for (int y = 0; y < 6; y++)
    for (int p = 0; p < 3; p++) {
      if (y < 4)
        body = concat({body, {0x00, 80, 0xFF}});
      else if (y == 4)
        body = concat({body, {0x00, 79, 0xFF}, {0x08}});  // column 79: short reference run
      else
        body = concat({body, {0x00, 79, 0xFF}, {0x00, 0x85}});  // long reference run
    }
  DecodeRun run = decode(body, 80, 6, {0xAB});
  EXPECT_EQ(run.position, static_cast<long>(body.size()));
  for (int y = 4; y < 6; y++)
    for (int p = 0; p < 3; p++) {
      EXPECT_EQ(entry(78, y, p), 0xFF);
      EXPECT_EQ(entry(79, y, p), 0) << "y " << y << " p " << p;
    }
  for (int k = 0; k < 8; k++) {
    EXPECT_EQ(gGrid[gridCell(632 + k, 4)], 8);
    EXPECT_EQ(gGrid[gridCell(624 + k, 5)], 15);
  }
}

// ---- End of input --------------------------------------------------------------

TEST_F(DecodeTest, EndOfInputStopsTheDecoderAtOnce) {
  // The codes of the worked example: body bytes [begin, end) write entries
  // (x0 + i, y, p) = values[i].
  struct Code {
    std::size_t end;
    int y, p, x0;
    std::vector<int> values;
  };
  const std::vector<Code> codes = {{1, 0, 0, 0, {0x81}},        {3, 0, 0, 1, {0x0F}},
                                   {5, 0, 1, 0, {0xF0, 0xF0}},  {7, 0, 2, 0, {0x81, 0x0F}},
                                   {10, 1, 0, 0, {0x00, 0x00}}, {11, 1, 1, 0, {0xFF}},
                                   {12, 1, 1, 1, {0x10}},       {14, 1, 2, 0, {0xFF, 0x10}}};
  constexpr int kUnwritten = 0x77;
  for (std::size_t cut = 0; cut < kWorkedBody.size(); cut++) {
    SCOPED_TRACE("body cut to " + std::to_string(cut) + " bytes");
    std::memset(gGrid, kSentinel, sizeof gGrid);
    std::fill(std::begin(gTable.table), std::end(gTable.table), kUnwritten);
    Bytes body(kWorkedBody.begin(), kWorkedBody.begin() + static_cast<long>(cut));
    DecodeRun run = decode(body, 2, 2);
    EXPECT_TRUE(run.eof);
    EXPECT_EQ(run.position, static_cast<long>(cut));
    // Only the codes that were complete have written anything.
    int expected[2][3][2];
    for (auto &row : expected)
      for (auto &plane : row) plane[0] = plane[1] = kUnwritten;
    for (const Code &code : codes)
      if (code.end <= cut)
        for (std::size_t i = 0; i < code.values.size(); i++)
          expected[code.y][code.p][code.x0 + static_cast<int>(i)] = code.values[i];
    for (int y = 0; y < 2; y++)
      for (int p = 0; p < 3; p++)
        for (int x = 0; x < 2; x++)
          EXPECT_EQ(entry(x, y, p), expected[y][p][x]) << "x " << x << " y " << y << " p " << p;
    EXPECT_EQ(entry(2, 0, 0), kUnwritten);
    EXPECT_EQ(entry(0, 2, 0), kUnwritten);
    // The area was set to 8 first; row 0 is expanded once its 7 bytes are in.
    if (cut >= 7)
      EXPECT_EQ(gridRow(0, 16),
                (std::vector<int>{15, 10, 10, 10, 8, 8, 8, 13, 10, 10, 10, 10, 13, 13, 13, 13}));
    else
      EXPECT_EQ(gridRow(0, 16), std::vector<int>(16, 8));
    EXPECT_EQ(gridRow(1, 16), std::vector<int>(16, 8));
    EXPECT_EQ(gGrid[gridCell(16, 0)], kSentinel);
    EXPECT_EQ(gGrid[gridCell(0, 2)], kSentinel);
  }
}

TEST_F(DecodeTest, EndOfInputInALargePictureStopsTheDecoderAtOnce) {
  Bytes grid(kSourceGridCells, kBaseColor);
  drawPattern(grid.data(), 80, 200, 6, 3);
  Bytes body = encodeSourceBody(grid.data(), 80, 200);
  const std::size_t cuts[] = {1, body.size() / 3, body.size() / 2, body.size() - 1};
  for (std::size_t cut : cuts) {
    Bytes part(body.begin(), body.begin() + static_cast<long>(cut));
    DecodeRun run = decode(part, 80, 200);
    EXPECT_TRUE(run.eof) << "cut " << cut;
    EXPECT_EQ(run.position, static_cast<long>(cut));
  }
}

// ---- Property: the fixture's coder and the decoder agree ------------------------

TEST_F(DecodeTest, DecodingAnEncodedGridGivesItBackAndConsumesExactlyTheBody) {
  const int widths[] = {1, 2, 3, 5, 8, 13, 40, 79, 80};
  const int heights[] = {1, 2, 4, 5, 9, 31, 200};
  unsigned seed = 1;
  Bytes grid(kSourceGridCells);
  for (int w : widths)
    for (int h : heights)
      for (int kind = 0; kind < 13; kind++, seed++) {
        SCOPED_TRACE(std::to_string(w) + " by " + std::to_string(h) + ", pattern " +
                     std::to_string(kind) + ", seed " + std::to_string(seed));
        // Garbage outside the picture, and in the table from "earlier pictures".
        unsigned state = seed * 2654435761u;
        for (auto &cell : grid) {
          state = state * 1103515245u + 12345u;
          cell = static_cast<std::uint8_t>(8 + ((state >> 16) & 7));
        }
        for (auto &word : gTable.table) {
          state = state * 1103515245u + 12345u;
          word = static_cast<std::int32_t>((state >> 16) & 0xFF);
        }
        if (kind == 12) {  // random colours
          for (int x = 0; x < 8 * w; x++)
            for (int y = 0; y < h; y++) {
              state = state * 1103515245u + 12345u;
              grid[gridCell(x, y)] = static_cast<std::uint8_t>(8 + ((state >> 16) & 7));
            }
        } else {
          drawPattern(grid.data(), w, h, kind, seed);
        }
        Bytes body = encodeSourceBody(grid.data(), w, h);
        std::memset(gGrid, kSentinel, sizeof gGrid);
        DecodeRun run = decode(body, w, h, {0xAB, 0xCD});
        ASSERT_EQ(run.position, static_cast<long>(body.size()));
        ASSERT_EQ(run.next, 0xAB);
        for (int x = 0; x < kMaxSourceColumns; x++)
          for (int y = 0; y < kGridRows; y++) {
            int want = (x < 8 * w && y < h) ? grid[gridCell(x, y)] : kSentinel;
            ASSERT_EQ(gGrid[gridCell(x, y)], want) << "x " << x << " y " << y;
          }
      }
}

// ---- Through the program ---------------------------------------------------------

TEST(DecodeDriverTest, TruncatedBodyIsReportedWithFileAndRecordNumber) {
  std::string dir = makeTempDir("decode-trunc");
  Bytes grid(kSourceGridCells, kBaseColor);
  drawPattern(grid.data(), 4, 20, 6, 9);
  Bytes body = encodeSourceBody(grid.data(), 4, 20);
  Bytes whole = sourceRecord(0xC000, 4, 20, body);
  Bytes cut = sourceRecord(0xC000, 4, 20, Bytes(body.begin(), body.end() - 5));
  Bytes archive = layoutArchive({whole, cut});
  // layoutArchive pads the last record to a sector; cut the file right
  // after the shortened body so that the input ends inside it.
  long secondSector = archive[2] + 256L * archive[3];
  std::size_t cutEnd = static_cast<std::size_t>(secondSector - 1) * kSectorSize + cut.size();
  ASSERT_LT(cutEnd, archive.size());
  archive.resize(cutEnd);
  std::string in = dir + "/in.arc", out = dir + "/out.arc";
  writeFileBytes(in, archive);
  ProcessResult result = runProcess({PELMOR_PATH, "0", in, out});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find(in), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("record 1"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("truncated"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

TEST(DecodeDriverTest, TruncatedBodyOfTheFirstRecordIsRecordZero) {
  std::string dir = makeTempDir("decode-trunc0");
  Bytes cut = sourceRecord(0xC000, 2, 2, Bytes(kWorkedBody.begin(), kWorkedBody.begin() + 9));
  Bytes archive = layoutArchive({cut});
  archive.resize(kSectorSize + cut.size());
  std::string in = dir + "/in.arc", out = dir + "/out.arc";
  writeFileBytes(in, archive);
  ProcessResult result = runProcess({PELMOR_PATH, "0", in, out, "tovel"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find(in), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("record 0: picture body truncated"), std::string::npos) << result.err;
}

TEST(DecodeDriverTest, PlaneTableStartsAllZero) {
  // The first picture of a run: every plane row is a reference run, whose
  // reference entries (rows 196 + y) no picture has written yet.
  std::string dir = makeTempDir("decode-zero");
  Bytes body;
  for (int y = 0; y < 4; y++)
    for (int p = 0; p < 3; p++) body.insert(body.end(), {0x00, 0x80 + 3});
  Bytes archive = layoutArchive({sourceRecord(0xC000, 3, 4, body)});
  std::string in = dir + "/in.arc", out = dir + "/out.arc";
  writeFileBytes(in, archive);
  ProcessResult result = runProcess({PELMOR_PATH, "0", in, out});
  ASSERT_EQ(result.status, 0) << result.err;
  Bytes output = readFileBytes(out);
  long sector = output[0] + 256L * output[1];
  ASSERT_GE(sector, 2);
  std::size_t at = static_cast<std::size_t>(sector - 1) * kSectorSize + kPackedHeaderSize;
  ASSERT_LT(at, output.size());
  static std::uint8_t half[kTargetGridCells];
  std::memset(half, kSentinel, sizeof half);
  std::size_t consumed = 0;
  ASSERT_EQ(unpackPackedPicture(output.data() + at, output.size() - at, 12, 4, half, &consumed),
            kUnpackOk);
  for (int m = 0; m < 12; m++)
    for (int y = 0; y < 4; y++) EXPECT_EQ(half[gridCell(m, y)], 8) << "m " << m << " y " << y;
}

TEST(DecodeDriverTest, CompleteBodyEndingAtTheEndOfTheFileIsConverted) {
  std::string dir = makeTempDir("decode-exact");
  Bytes record = sourceRecord(0xC000, 2, 2, kWorkedBody);
  Bytes archive = layoutArchive({record});
  archive.resize(kSectorSize + record.size());
  std::string in = dir + "/in.arc", out = dir + "/out.arc";
  writeFileBytes(in, archive);
  ProcessResult result = runProcess({PELMOR_PATH, "0", in, out});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
}

}  // namespace
