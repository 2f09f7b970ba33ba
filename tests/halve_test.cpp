// Tests of the half-width reduction: halveWidth on hand-made
// rows, and the driver's choice of the edge fix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "pelmor.h"
#include "process.h"

namespace {

constexpr std::uint8_t kSentinel = 0xEE;

using Row = std::vector<int>;

// The destination is followed by a guard so that a write past it shows.
struct GuardedHalfGrid {
  std::uint8_t cells[kTargetGridCells];
  std::uint8_t guard[4 * kGridRows];
};

std::uint8_t gSource[kSourceGridCells];
GuardedHalfGrid gDest;

class HalveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(gSource, kBaseColor, sizeof gSource);
    std::memset(&gDest, kSentinel, sizeof gDest);
  }
  void TearDown() override {
    for (std::uint8_t byte : gDest.guard) ASSERT_EQ(byte, kSentinel) << "write past the grid";
  }
};

void putRow(int y, const Row &row) {
  for (std::size_t x = 0; x < row.size(); x++)
    gSource[gridCell(static_cast<int>(x), y)] = static_cast<std::uint8_t>(row[x]);
}

Row destRow(int y, int columns) {
  Row row;
  for (int m = 0; m < columns; m++) row.push_back(gDest.cells[gridCell(m, y)]);
  return row;
}

// Halves one source row placed at row y (lineCount y + 1).
Row halveRow(const Row &source, int edgeFix, int y = 0) {
  putRow(y, source);
  halveWidth(static_cast<int>(source.size()), y + 1, gDest.cells, gSource, edgeFix);
  return destRow(y, static_cast<int>(source.size()) / 2);
}

std::string show(const Row &row) {
  std::string text;
  for (int v : row) {
    if (!text.empty()) text.push_back(' ');
    text.append(std::to_string(v));
  }
  return text;
}

// ---- The worked examples -------------------------------------------------------

struct Example {
  int number;
  Row source;
  Row plain;  // edgeFix 0
  Row fixed;  // edgeFix 1
};

const std::vector<Example> &workedExamples() {
  static const std::vector<Example> examples = {
      {1,
       {8, 9, 10, 11, 12, 13, 14, 15, 8, 9, 10, 11, 12, 13, 14, 15},
       {8, 10, 12, 14, 8, 10, 12, 14},
       {8, 10, 12, 14, 8, 10, 12, 14}},
      {2,
       {8, 12, 8, 12, 8, 12, 8, 12, 8, 12, 8, 12, 8, 12, 8, 12},
       {8, 12, 8, 12, 8, 12, 8, 12},
       {8, 12, 8, 12, 8, 12, 8, 12}},
      {3,
       {9, 9, 9, 9, 9, 8, 12, 8, 12, 8, 12, 8, 12, 9, 9, 9},
       {9, 9, 9, 8, 12, 8, 12, 9},
       {9, 9, 9, 8, 12, 8, 12, 9}},
      {4,
       {8, 8, 12, 12, 8, 8, 12, 12, 8, 8, 12, 12, 8, 8, 12, 12},
       {8, 8, 12, 12, 8, 8, 12, 12},
       {8, 8, 8, 12, 8, 8, 8, 12}},
      {5,
       {8, 12, 15, 12, 8, 12, 15, 12, 8, 12, 15, 12, 8, 12, 15, 12},
       {8, 12, 15, 12, 8, 12, 15, 12},
       {8, 12, 15, 12, 8, 12, 15, 12}},
      {6,
       {8, 9, 10, 11, 8, 9, 10, 11, 8, 9, 10, 11, 8, 9, 10, 11},
       {8, 10, 8, 10, 8, 10, 8, 10},
       {8, 10, 8, 10, 8, 10, 8, 10}},
      {7,
       {12, 8, 12, 8, 12, 12, 12, 8, 12, 12, 12, 8, 8, 12, 8, 8},
       {12, 12, 12, 8, 12, 12, 8, 8},
       {12, 8, 12, 8, 12, 8, 8, 8}},
      {8,
       {12, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 12, 8, 8, 8, 12, 8, 8, 8, 8, 12, 12},
       {12, 8, 8, 8, 8, 12, 8, 8, 8, 12, 8, 12},
       {12, 8, 8, 8, 8, 12, 8, 8, 8, 12, 8, 12}},
      {9,
       {12, 12, 12, 12, 12, 8, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12},
       {12, 12, 12, 12, 12, 12, 12, 12},
       {12, 12, 8, 12, 12, 12, 12, 12}},
      {10,
       {12, 12, 12, 8, 12, 12, 12, 12, 8, 12, 12, 12, 12, 12, 8, 12},
       {12, 12, 12, 12, 8, 12, 12, 8},
       {12, 8, 12, 12, 8, 12, 12, 8}},
      {11,
       {12, 12, 12, 12, 12, 12, 8, 14, 12, 12, 12, 8, 14, 14, 14, 14},
       {12, 12, 12, 8, 12, 12, 14, 14},
       {12, 12, 12, 8, 12, 8, 14, 14}},
      {12,
       {8, 12, 12, 12, 12, 12, 12, 12, 14, 8, 12, 12, 12, 12, 12, 12},
       {8, 12, 12, 12, 14, 12, 12, 12},
       {8, 12, 12, 12, 8, 12, 12, 12}},
  };
  return examples;
}

TEST_F(HalveTest, WorkedExamplesBothWays) {
  for (const Example &example : workedExamples()) {
    SCOPED_TRACE("example " + std::to_string(example.number) + ": " + show(example.source));
    EXPECT_EQ(halveRow(example.source, 0), example.plain);
    EXPECT_EQ(halveRow(example.source, 1), example.fixed);
    // Any flag value other than 1 leaves the edge fix off.
    EXPECT_EQ(halveRow(example.source, 2), example.plain);
    EXPECT_EQ(halveRow(example.source, -1), example.plain);
  }
}

TEST_F(HalveTest, WorkedExamplesAsRowsOfOnePicture) {
  // Rows 0 to 199 of one 16-column picture each hold example (y mod 12);
  // the rows of example 8, which is 24 columns wide, keep colour 8.
  const auto &examples = workedExamples();
  for (int edgeFix = 0; edgeFix < 2; edgeFix++) {
    std::memset(gSource, kBaseColor, sizeof gSource);
    std::memset(&gDest, kSentinel, sizeof gDest);
    for (int y = 0; y < kGridRows; y++) {
      const Example &example = examples[static_cast<std::size_t>(y % 12)];
      if (example.source.size() == 16) putRow(y, example.source);
    }
    halveWidth(16, kGridRows, gDest.cells, gSource, edgeFix);
    for (int y = 0; y < kGridRows; y++) {
      const Example &example = examples[static_cast<std::size_t>(y % 12)];
      if (example.source.size() != 16) continue;
      EXPECT_EQ(destRow(y, 8), edgeFix ? example.fixed : example.plain)
          << "example " << example.number << " at row " << y;
      EXPECT_EQ(gDest.cells[gridCell(8, y)], kSentinel);
    }
  }
}

TEST_F(HalveTest, WorkedExamplesAtTheLastRow) {
  for (const Example &example : workedExamples()) {
    SCOPED_TRACE("example " + std::to_string(example.number));
    EXPECT_EQ(halveRow(example.source, 0, kGridRows - 1), example.plain);
    EXPECT_EQ(halveRow(example.source, 1, kGridRows - 1), example.fixed);
  }
}

// ---- Small widths ----------------------------------------------------------------

TEST_F(HalveTest, WidthZeroOrOneOrNoRowsLeavesTheDestinationAlone) {
  putRow(0, {8, 12, 12, 12, 9, 9});
  halveWidth(0, 5, gDest.cells, gSource, 0);
  halveWidth(1, 5, gDest.cells, gSource, 1);
  halveWidth(-3, 5, gDest.cells, gSource, 1);
  halveWidth(16, 0, gDest.cells, gSource, 1);
  halveWidth(16, -1, gDest.cells, gSource, 0);
  for (int i = 0; i < kTargetGridCells; i++) ASSERT_EQ(gDest.cells[i], kSentinel) << "cell " << i;
}

TEST_F(HalveTest, WidthTwoTakesOnlyTheFirstPixel) {
  const Row rows[] = {{8, 12}, {12, 8}, {9, 15}};
  for (const Row &row : rows)
    for (int edgeFix = 0; edgeFix < 2; edgeFix++) {
      // Columns 2 and 3 would make windows match if a pass ran past n - 1.
      Row wide = row;
      wide.insert(wide.end(), {row[0], row[1], 12, 12});
      putRow(0, wide);
      halveWidth(2, 1, gDest.cells, gSource, edgeFix);
      EXPECT_EQ(destRow(0, 2), (Row{row[0], kSentinel})) << show(row) << ", edge fix " << edgeFix;
    }
}

TEST_F(HalveTest, WidthFourHasOneAlternationAndOneEdgeWindow) {
  EXPECT_EQ(halveRow({9, 10, 9, 10}, 0), (Row{9, 10}));  // pass 2, k = 0
  EXPECT_EQ(halveRow({9, 10, 11, 10}, 0), (Row{9, 11}));
  EXPECT_EQ(halveRow({12, 8, 12, 12}, 0), (Row{12, 12}));
  EXPECT_EQ(halveRow({12, 8, 12, 12}, 1), (Row{8, 12}));  // rule b
  EXPECT_EQ(halveRow({12, 12, 12, 8}, 0), (Row{12, 12}));
  EXPECT_EQ(halveRow({12, 12, 12, 8}, 1), (Row{12, 8}));  // rule c
  EXPECT_EQ(halveRow({8, 12, 12, 12}, 1), (Row{8, 12}));  // rule a
  EXPECT_EQ(halveRow({12, 12, 8, 9}, 1), (Row{12, 8}));   // rule d
  EXPECT_EQ(gDest.cells[gridCell(2, 0)], kSentinel);
}

TEST_F(HalveTest, WidthSixHasNoFourCycleWindow) {
  // Columns 6 and 7 continue the four-pixel cycle 8 8 12 12: a pass 3
  // window at i = 0 would turn D(1) into 8 and write D(3).
  putRow(0, {8, 8, 12, 12, 8, 8, 12, 12});
  halveWidth(6, 1, gDest.cells, gSource, 0);
  EXPECT_EQ(destRow(0, 4), (Row{8, 12, 8, kSentinel}));
}

TEST_F(HalveTest, WidthEightHasExactlyOneFourCycleWindow) {
  // The window i = 0 covers the whole row; further source columns that
  // would match a window i = 1 are not read.
  putRow(0, {8, 8, 12, 12, 8, 8, 12, 12, 8, 8, 12, 12});
  halveWidth(8, 1, gDest.cells, gSource, 0);
  EXPECT_EQ(destRow(0, 5), (Row{8, 8, 12, 12, kSentinel}));
  putRow(0, {9, 10, 11, 12, 9, 10, 11, 12});  // four different colours: no match
  halveWidth(8, 1, gDest.cells, gSource, 0);
  EXPECT_EQ(destRow(0, 4), (Row{9, 11, 9, 11}));
}

TEST_F(HalveTest, FourCycleMatchesWhicheverPairIsEqual) {
  // Each group has exactly one pair of equal colours.
  const Row groups[] = {{8, 9, 8, 10}, {9, 8, 10, 8}, {8, 8, 9, 10},
                        {9, 8, 8, 10}, {9, 10, 8, 8}, {8, 9, 10, 8}};
  for (const Row &g : groups) {
    Row row = g;
    row.insert(row.end(), g.begin(), g.end());
    EXPECT_EQ(halveRow(row, 0), g) << show(row);
  }
}

// Rows where a pattern pass has overwritten the column that one edge rule
// sets, and no other rule sets it: each rule is needed on its own.
TEST_F(HalveTest, EachEdgeRuleRestoresAnEightThatAPatternPassOverwrote) {
  // Rule a at k = 1 after pass 2 (k = 0) wrote 12 into D(1).
  EXPECT_EQ(halveRow({8, 12, 8, 12, 12, 12}, 0), (Row{8, 12, 12}));
  EXPECT_EQ(halveRow({8, 12, 8, 12, 12, 12}, 1), (Row{8, 8, 12}));
  // Rule b at k = 1, with S(2) = 8 too, after pass 3 (i = 1) wrote 12.
  EXPECT_EQ(halveRow({9, 9, 8, 8, 12, 12, 8, 8, 12, 12}, 0), (Row{9, 12, 8, 8, 12}));
  EXPECT_EQ(halveRow({9, 9, 8, 8, 12, 12, 8, 8, 12, 12}, 1), (Row{9, 8, 8, 8, 12}));
  // Rule d at k = 0 after pass 2 (k = 1) wrote 9 into D(1).
  EXPECT_EQ(halveRow({12, 12, 8, 9, 8, 9}, 0), (Row{12, 9, 8}));
  EXPECT_EQ(halveRow({12, 12, 8, 9, 8, 9}, 1), (Row{12, 8, 8}));
  // Rule c at the last window (k = n - 2), the 8 in the last column.
  EXPECT_EQ(halveRow({9, 9, 12, 12, 12, 8}, 0), (Row{9, 12, 12}));
  EXPECT_EQ(halveRow({9, 9, 12, 12, 12, 8}, 1), (Row{9, 12, 8}));
}

TEST_F(HalveTest, OddWidthNineGivesWhatEightGives) {
  unsigned state = 7;
  for (int trial = 0; trial < 400; trial++) {
    Row row(9);
    for (int &v : row) {
      state = state * 1103515245u + 12345u;
      int r = static_cast<int>((state >> 16) % 4);
      v = r == 0 ? 8 : (r == 1 ? 12 : 8 + static_cast<int>((state >> 20) % 8));
    }
    for (int edgeFix = 0; edgeFix < 2; edgeFix++) {
      std::memset(&gDest, kSentinel, sizeof gDest);
      putRow(0, row);
      halveWidth(8, 1, gDest.cells, gSource, edgeFix);
      Row eight = destRow(0, 5);
      for (int last = 8; last < 16; last++) {
        std::memset(&gDest, kSentinel, sizeof gDest);
        gSource[gridCell(8, 0)] = static_cast<std::uint8_t>(last);
        halveWidth(9, 1, gDest.cells, gSource, edgeFix);
        ASSERT_EQ(destRow(0, 5), eight) << show(row) << ", column 8 " << last;
      }
    }
  }
}

// ---- Properties -------------------------------------------------------------------

TEST_F(HalveTest, OneColourRowStaysOneColour) {
  for (int colour = 8; colour < 16; colour++)
    for (int edgeFix = 0; edgeFix < 2; edgeFix++)
      EXPECT_EQ(halveRow(Row(40, colour), edgeFix), Row(20, colour))
          << "colour " << colour << ", edge fix " << edgeFix;
}

TEST_F(HalveTest, LoneEightInAFieldOfTwelve) {
  const int widths[] = {4, 16, 30, kMaxSourceColumns};
  for (int w : widths)
    for (int x = 0; x < w; x++) {
      Row row(static_cast<std::size_t>(w), 12);
      row[static_cast<std::size_t>(x)] = 8;
      Row plain(static_cast<std::size_t>(w / 2), 12), fixed = plain;
      if (x % 2 == 0) {
        plain[static_cast<std::size_t>(x / 2)] = 8;
        fixed[static_cast<std::size_t>(x / 2)] = 8;
      } else {
        fixed[static_cast<std::size_t>((x - 1) / 2)] = 8;
      }
      ASSERT_EQ(halveRow(row, 0), plain) << "width " << w << ", 8 at " << x;
      ASSERT_EQ(halveRow(row, 1), fixed) << "width " << w << ", 8 at " << x << ", edge fix";
    }
}

TEST_F(HalveTest, EdgeFixOnlyAddsEightsAndRowsAreIndependent) {
  Bytes grid(kSourceGridCells, kBaseColor);
  static std::uint8_t plainAll[kTargetGridCells], fixedAll[kTargetGridCells];
  for (int kind = 0; kind < 24; kind++) {
    drawPattern(grid.data(), 80, 200, kind, static_cast<unsigned>(kind) * 31u + 5u);
    std::memcpy(gSource, grid.data(), sizeof gSource);
    halveWidth(640, 200, gDest.cells, gSource, 0);
    std::memcpy(plainAll, gDest.cells, sizeof plainAll);
    halveWidth(640, 200, gDest.cells, gSource, 1);
    std::memcpy(fixedAll, gDest.cells, sizeof fixedAll);
    for (int i = 0; i < kTargetGridCells; i++)
      ASSERT_TRUE(fixedAll[i] == plainAll[i] || fixedAll[i] == kBaseColor) << "cell " << i;
    // The source is only read.
    ASSERT_EQ(std::memcmp(gSource, grid.data(), sizeof gSource), 0);
    // One row alone, at row 0, gives the same as in the whole picture.
    for (int y = 0; y < 200; y += 37) {
      Row row;
      for (int x = 0; x < 640; x++) row.push_back(grid[gridCell(x, y)]);
      std::memset(gSource, 0, sizeof gSource);
      Row alone = halveRow(row, 0);
      for (int m = 0; m < 320; m++) ASSERT_EQ(alone[static_cast<std::size_t>(m)], plainAll[gridCell(m, y)]);
      std::memcpy(gSource, grid.data(), sizeof gSource);
    }
  }
}

TEST_F(HalveTest, CellsOutsideTheWrittenAreaAreLeftAlone) {
  const int sizes[][2] = {{40, 7}, {17, 3}, {640, 200}, {64, 200}, {640, 1}};
  for (const auto &size : sizes)
    for (int edgeFix = 0; edgeFix < 2; edgeFix++) {
      std::memset(&gDest, kSentinel, sizeof gDest);
      drawPattern(gSource, 80, 200, 5 + edgeFix, 11);
      int n = size[0] / 2, lines = size[1];
      halveWidth(size[0], lines, gDest.cells, gSource, edgeFix);
      for (int m = 0; m < kMaxTargetColumns; m++)
        for (int y = 0; y < kGridRows; y++) {
          int cell = gDest.cells[gridCell(m, y)];
          if (m < n && y < lines)
            ASSERT_TRUE(cell >= 8 && cell <= 15) << "m " << m << " y " << y;
          else
            ASSERT_EQ(cell, kSentinel) << size[0] << " by " << lines << ": m " << m << " y " << y;
        }
    }
}

// ---- Through the program: which records get the edge fix -------------------------

constexpr int kRecords = 17;  // index positions 0 to 16
constexpr int kByteWidth = 4;
constexpr int kLines = 6;

// Lone 8s, at odd and even columns, in a field of 12.
void drawLoneEights(std::uint8_t *grid) {
  for (int y = 0; y < kLines; y++)
    for (int x = 0; x < 8 * kByteWidth; x++) grid[gridCell(x, y)] = 12;
  const int eights[][2] = {{1, 0}, {6, 0}, {13, 1}, {31, 1}, {3, 2}, {20, 2},
                           {9, 3}, {27, 4}, {10, 4}, {0, 5}, {17, 5}, {29, 5}};
  for (const auto &e : eights) grid[gridCell(e[0], e[1])] = 8;
}

struct Converted {
  ProcessResult result;
  Bytes output;
};

Converted convert(const std::string &dir, const std::string &name, bool tovel) {
  std::uint8_t *grid = gSource;
  std::memset(grid, kBaseColor, kSourceGridCells);
  drawLoneEights(grid);
  Bytes body = encodeSourceBody(grid, kByteWidth, kLines);
  std::vector<Bytes> records(kRecords, sourceRecord(0xC000 + 80 * 3 + 2, kByteWidth, kLines, body));
  std::string in = dir + "/" + name + ".in", out = dir + "/" + name + ".out";
  writeFileBytes(in, layoutArchive(records));
  std::vector<std::string> argv = {PELMOR_PATH, "0", in, out};
  if (tovel) argv.push_back("tovel");
  Converted converted;
  converted.result = runProcess(argv);
  if (fileExists(out)) converted.output = readFileBytes(out);
  return converted;
}

TEST_F(HalveTest, DriverAppliesTheEdgeFixToPositionsElevenToFourteenInTovelMode) {
  // The expected halves, from the decoder's picture of the record body.
  static std::uint8_t decoded[kSourceGridCells];
  static PlaneTable table;
  std::memset(gSource, kBaseColor, sizeof gSource);
  drawLoneEights(gSource);
  Bytes body = encodeSourceBody(gSource, kByteWidth, kLines);
  std::FILE *in = fmemopen(body.data(), body.size(), "rb");
  ASSERT_NE(in, nullptr);
  decodeSourcePicture(in, kByteWidth, kLines, decoded, table);
  std::fclose(in);
  static std::uint8_t plain[kTargetGridCells], fixed[kTargetGridCells];
  halveWidth(8 * kByteWidth, kLines, plain, decoded, 0);
  halveWidth(8 * kByteWidth, kLines, fixed, decoded, 1);
  const int n = 4 * kByteWidth;
  auto picture = [&](const std::uint8_t *grid) {
    Row cells;
    for (int y = 0; y < kLines; y++)
      for (int m = 0; m < n; m++) cells.push_back(grid[gridCell(m, y)]);
    return cells;
  };
  ASSERT_NE(picture(plain), picture(fixed)) << "the test picture must show the edge fix";

  std::string dir = makeTempDir("halve-tovel");
  for (int tovel = 0; tovel < 2; tovel++) {
    SCOPED_TRACE(tovel ? "with tovel" : "without tovel");
    Converted converted = convert(dir, tovel ? "tovel" : "plain", tovel);
    ASSERT_EQ(converted.result.status, 0) << converted.result.err;
    const Bytes &out = converted.output;
    ASSERT_GE(out.size(), static_cast<std::size_t>(kIndexBytes));
    for (int k = 0; k < kRecords; k++) {
      SCOPED_TRACE("position " + std::to_string(k));
      long sector = out[2 * k] + 256L * out[2 * k + 1];
      ASSERT_GE(sector, 2);
      std::size_t at = static_cast<std::size_t>(sector - 1) * kSectorSize;
      ASSERT_LE(at + kPackedHeaderSize, out.size());
      int width = out[at + 4] + 256 * out[at + 5];
      int height = out[at + 6] + 256 * out[at + 7];
      ASSERT_EQ(width, n);
      ASSERT_EQ(height, kLines);
      static std::uint8_t unpacked[kTargetGridCells];
      std::memset(unpacked, kSentinel, sizeof unpacked);
      std::size_t consumed = 0;
      UnpackResult result = unpackPackedPicture(out.data() + at + kPackedHeaderSize,
                                                out.size() - at - kPackedHeaderSize, width,
                                                height, unpacked, &consumed);
      ASSERT_EQ(result, kUnpackOk) << unpackResultText(result);
      bool fixedPosition = tovel && k >= 11 && k <= 14;
      EXPECT_EQ(picture(unpacked), picture(fixedPosition ? fixed : plain));
    }
    // Entries past the last converted picture stay 00 00.
    for (int k = kRecords; k < kIndexEntries; k++) {
      EXPECT_EQ(out[2 * k], 0);
      EXPECT_EQ(out[2 * k + 1], 0);
    }
  }
}

}  // namespace
