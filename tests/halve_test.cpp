// Tests of the half-width reduction: halveRow on hand-made rows and against
// a transcription of the passes as the table states them.  Which positions
// of a run get the edge fix is tested with the whole program, in
// driver_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "packed_measure.h"
#include "pelmor.h"

namespace {

constexpr std::uint8_t kSentinel = 0xEE;
constexpr int kGuardBytes = 64;

using Row = std::vector<int>;

std::string show(const Row &row) {
  std::string text;
  for (int v : row) {
    if (!text.empty()) text.push_back(' ');
    text.append(std::to_string(v));
  }
  return text;
}

// Row y of a plane table of random bytes, its first byteWidth columns split
// from `row` (8 * byteWidth colours), halved as the converter halves it,
// from the planes, into a destination followed by a guard.
Row halvePlanes(const Row &row, int y, bool edgeFix) {
  static std::mt19937 random(23);
  static PlaneTable table;
  for (std::uint8_t &entry : table) entry = static_cast<std::uint8_t>(random());
  int byteWidth = static_cast<int>(row.size()) / kPixelsPerByte;
  std::vector<std::uint8_t> colors(row.begin(), row.end());
  splitRow(colors.data(), byteWidth, y, table);
  int n = kHalfPixelsPerByte * byteWidth;
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(n + kGuardBytes), kSentinel);
  halvePlaneRow(table, byteWidth, y, dst.data(), edgeFix);
  for (std::size_t m = static_cast<std::size_t>(n); m < dst.size(); m++)
    if (dst[m] != kSentinel) ADD_FAILURE() << "destination column " << m << " written";
  return Row(dst.begin(), dst.begin() + n);
}

// Halves a row given as exactly its w source bytes (so that a checked
// build reports any read past them) into a destination followed by a
// guard, and checks that nothing past w / 2 was written.  A row of whole
// plane bytes is also halved from its planes, at a row of the table that
// changes from call to call, and the two forms must agree.
Row halveRow(const Row &source, bool edgeFix, int w = -1) {
  if (w < 0) w = static_cast<int>(source.size());
  std::vector<std::uint8_t> src(source.begin(), source.begin() + w);
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(w / 2 + kGuardBytes), kSentinel);
  ::halveRow(src.data(), w, dst.data(), edgeFix);
  for (std::size_t m = static_cast<std::size_t>(w / 2); m < dst.size(); m++)
    if (dst[m] != kSentinel) ADD_FAILURE() << "destination column " << m << " written";
  if (!std::equal(src.begin(), src.end(), source.begin())) ADD_FAILURE() << "source written";
  Row passes(dst.begin(), dst.begin() + w / 2);
  static int y = 0;
  if (w % kPixelsPerByte == 0) {
    y = (y + 1) % kGridRows;
    Row fromPlanes = halvePlanes(Row(source.begin(), source.begin() + w), y, edgeFix);
    if (fromPlanes != passes)
      ADD_FAILURE() << "from the planes " << show(fromPlanes) << "\nthe passes give "
                    << show(passes) << "\nfor " << show(Row(source.begin(), source.begin() + w))
                    << ", edge fix " << edgeFix;
  }
  return passes;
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

TEST(Halve, WorkedExamplesBothWays) {
  for (const Example &example : workedExamples()) {
    SCOPED_TRACE("example " + std::to_string(example.number) + ": " + show(example.source));
    EXPECT_EQ(halveRow(example.source, 0), example.plain);
    EXPECT_EQ(halveRow(example.source, 1), example.fixed);
  }
}

TEST(Halve, WorkedExamplesAtEveryPlaceInAFullRow) {
  // Each example placed at every even offset of a 640-pixel row of colour
  // 9, so that its windows fall on every place of the reduction's blocks of
  // sixteen columns; at offsets that are multiples of 8 its own columns
  // keep the example's result (away from its first and last three, which
  // share windows with the colour 9 around it).
  for (const Example &example : workedExamples()) {
    int length = static_cast<int>(example.source.size());
    for (int at = 0; at + length <= kMaxSourceColumns; at += 2) {
      Row row(kMaxSourceColumns, 9);
      std::copy(example.source.begin(), example.source.end(), row.begin() + at);
      for (bool edgeFix : {false, true}) {
        SCOPED_TRACE("example " + std::to_string(example.number) + " at " + std::to_string(at) +
                     ", edge fix " + std::to_string(edgeFix));
        Row half = halveRow(row, edgeFix);
        if (at % 8 != 0) continue;
        const Row &expected = edgeFix ? example.fixed : example.plain;
        Row inside(half.begin() + at / 2 + 3, half.begin() + (at + length) / 2 - 3);
        ASSERT_EQ(inside, Row(expected.begin() + 3, expected.end() - 3));
      }
    }
  }
}

// ---- Small widths ----------------------------------------------------------------

TEST(Halve, WidthZeroOrOneLeavesTheDestinationAlone) {
  Row source = {8, 12, 12, 12, 9, 9};
  for (int w : {0, 1})
    for (bool edgeFix : {false, true}) EXPECT_EQ(halveRow(source, edgeFix, w), Row{});
  std::uint8_t dst[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
  const std::uint8_t src[1] = {8};
  ::halveRow(src, -3, dst, 1);
  EXPECT_EQ(dst[0], kSentinel);
}

TEST(Halve, WidthTwoTakesOnlyTheFirstPixel) {
  const Row rows[] = {{8, 12}, {12, 8}, {9, 15}};
  for (const Row &row : rows)
    for (bool edgeFix : {false, true}) {
      // Columns 2 and 3 would make windows match if a pass ran past n - 1.
      Row wide = row;
      wide.insert(wide.end(), {row[0], row[1], 12, 12});
      EXPECT_EQ(halveRow(wide, edgeFix, 2), (Row{row[0]})) << show(row) << ", edge fix " << edgeFix;
    }
}

TEST(Halve, WidthFourHasOneAlternationAndOneEdgeWindow) {
  EXPECT_EQ(halveRow({9, 10, 9, 10}, 0), (Row{9, 10}));  // pass 2, k = 0
  EXPECT_EQ(halveRow({9, 10, 11, 10}, 0), (Row{9, 11}));
  EXPECT_EQ(halveRow({12, 8, 12, 12}, 0), (Row{12, 12}));
  EXPECT_EQ(halveRow({12, 8, 12, 12}, 1), (Row{8, 12}));  // rule b
  EXPECT_EQ(halveRow({12, 12, 12, 8}, 0), (Row{12, 12}));
  EXPECT_EQ(halveRow({12, 12, 12, 8}, 1), (Row{12, 8}));  // rule c
  EXPECT_EQ(halveRow({8, 12, 12, 12}, 1), (Row{8, 12}));  // rule a
  EXPECT_EQ(halveRow({12, 12, 8, 9}, 1), (Row{12, 8}));   // rule d
}

TEST(Halve, WidthSixHasNoFourCycleWindow) {
  // Columns 6 and 7 continue the four-pixel cycle 8 8 12 12: a pass 3
  // window at i = 0 would turn D(1) into 8.
  EXPECT_EQ(halveRow({8, 8, 12, 12, 8, 8, 12, 12}, 0, 6), (Row{8, 12, 8}));
}

TEST(Halve, WidthEightHasExactlyOneFourCycleWindow) {
  // The window i = 0 covers the whole row; further source columns that
  // would match a window i = 1 are not read.
  EXPECT_EQ(halveRow({8, 8, 12, 12, 8, 8, 12, 12, 8, 8, 12, 12}, 0, 8), (Row{8, 8, 12, 12}));
  // Four different colours: no match.
  EXPECT_EQ(halveRow({9, 10, 11, 12, 9, 10, 11, 12}, 0), (Row{9, 11, 9, 11}));
}

TEST(Halve, FourCycleMatchesWhicheverPairIsEqual) {
  // Each group has exactly one pair of equal colours.
  const Row groups[] = {{8, 9, 8, 10}, {9, 8, 10, 8}, {8, 8, 9, 10},
                        {9, 8, 8, 10}, {9, 10, 8, 8}, {8, 9, 10, 8}};
  for (const Row &g : groups) {
    Row row = g;
    row.insert(row.end(), g.begin(), g.end());
    EXPECT_EQ(halveRow(row, 0), g) << show(row);
  }
}

TEST(Halve, FourCycleWindowsThreeApartDisagreeAndTheLaterWins) {
  // Windows i = 2 (9 10 9 11 twice over S(4..11)) and i = 5 (9 11 12 12
  // twice over S(10..17)) are the only matching ones; they share
  // destination column 5, which window 2 gives S(5) = 10 and window 5
  // gives S(13) = 12.
  Row row = {13, 14, 15, 8, 9, 10, 9, 11, 9, 10, 9, 11, 12, 12, 9, 11, 12, 12};
  EXPECT_EQ(halveRow(row, 0), (Row{13, 15, 9, 11, 9, 12, 9, 11, 12}));
  // Without window 5 (a row of 12 pixels), window 2's colour stays.
  EXPECT_EQ(halveRow(row, 0, 12), (Row{13, 15, 9, 11, 9, 10}));
}

// Rows where a pattern pass has overwritten the column that one edge rule
// sets, and no other rule sets it: each rule is needed on its own.
TEST(Halve, EachEdgeRuleRestoresAnEightThatAPatternPassOverwrote) {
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

TEST(Halve, OddWidthGivesWhatOneLessGives) {
  std::mt19937 random(7);
  for (int w : {9, 17, 33, 639}) {
    for (int trial = 0; trial < 100; trial++) {
      Row row(static_cast<std::size_t>(w));
      for (int &v : row) {
        int r = static_cast<int>(random() % 4);
        v = r == 0 ? 8 : (r == 1 ? 12 : 8 + static_cast<int>(random() % 8));
      }
      for (bool edgeFix : {false, true}) {
        Row even = halveRow(row, edgeFix, w - 1);
        for (int last = 8; last < 16; last++) {
          row.back() = last;
          ASSERT_EQ(halveRow(row, edgeFix), even) << show(row) << ", last column " << last;
        }
      }
    }
  }
}

// ---- Both forms on random rows ------------------------------------------------------

// Random rows that make every pass match often: few colours, 8 and 12
// among them, periods 1 to 8 with errors sprinkled in.
Row texturedRow(std::mt19937 &random, int w) {
  auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  int palette[4] = {8, 12, 8 + below(8), 8 + below(8)};
  int colors = 2 + below(3), period = 1 + below(8), noise = below(3) == 0 ? 0 : 2 + below(20);
  int pattern[8];
  for (int &c : pattern) c = palette[below(colors)];
  Row row(static_cast<std::size_t>(w));
  for (int x = 0; x < w; x++)
    row[static_cast<std::size_t>(x)] =
        noise != 0 && below(100) < noise ? palette[below(colors)] : pattern[x % period];
  return row;
}

TEST(Halve, RandomRowsGiveTheSameFromThePlanes) {
  std::mt19937 random(4096);
  for (int trial = 0; trial < 6000; trial++) {
    int w = trial % 3 == 0 ? kMaxSourceColumns
                           : kPixelsPerByte * static_cast<int>(random() % (kMaxByteColumns + 1));
    Row row = texturedRow(random, w);
    for (bool edgeFix : {false, true}) halveRow(row, edgeFix);
  }
}

// ---- One row after another ----------------------------------------------------------

// Halves `before` (640 pixels) and then `source` from their planes, both
// with the same edge fix, in two calls right after each other, as the
// program halves the rows of a picture: the second finds on the stack
// whatever the first left in the reduction's working rows.  Returns what
// the second gives.
Row halveAfter(const Row &before, const Row &source, bool edgeFix) {
  halvePlanes(before, 5, edgeFix);
  return halvePlanes(source, 6, edgeFix);
}

TEST(Halve, ARowGivesTheSameAfterAnyRowBeforeIt) {
  // Rows before that make every window of one kind match, up to their end
  // at column 639: the edge rules a to d at even or at odd windows, and
  // passes 2 and 3 everywhere.  A flag that one of them leaves past the
  // end of a shorter row must not count in it.
  auto repeated = [](const Row &group) {
    Row row;
    while (static_cast<int>(row.size()) < kMaxSourceColumns)
      row.insert(row.end(), group.begin(), group.end());
    row.resize(kMaxSourceColumns);
    return row;
  };
  const Row before[] = {repeated({8, 12, 12, 12}), repeated({12, 12, 8, 12}),
                        repeated({12, 8, 12, 12}), repeated({12, 12, 12, 8}),
                        repeated({12, 12, 8, 9}),  repeated({8, 9, 12, 12}),
                        Row(kMaxSourceColumns, 9)};
  std::mt19937 random(31);
  for (int w = 0; w <= kMaxSourceColumns; w += kPixelsPerByte) {
    const Row rows[] = {Row(static_cast<std::size_t>(w), 9), texturedRow(random, w)};
    for (const Row &row : rows)
      for (bool edgeFix : {false, true}) {
        Row expected = halveRow(row, edgeFix);
        for (std::size_t b = 0; b < std::size(before); b++)
          ASSERT_EQ(halveAfter(before[b], row, edgeFix), expected)
              << "width " << w << " after row " << b << ", edge fix " << edgeFix << ": "
              << show(row);
      }
  }
}

// ---- Properties -------------------------------------------------------------------

TEST(Halve, OneColourRowStaysOneColour) {
  for (int colour = 8; colour < 16; colour++)
    for (bool edgeFix : {false, true})
      EXPECT_EQ(halveRow(Row(40, colour), edgeFix), Row(20, colour))
          << "colour " << colour << ", edge fix " << edgeFix;
}

TEST(Halve, LoneEightInAFieldOfTwelve) {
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

TEST(Halve, EdgeFixOnlyAddsEights) {
  Bytes picture = blankFullGrid();
  for (int kind = 0; kind < 24; kind++) {
    drawPattern(picture.data(), 80, 200, kind, static_cast<unsigned>(kind) * 31u + 5u);
    Bytes plain = halvePicture(picture.data(), 640, 200, 0);
    Bytes fixed = halvePicture(picture.data(), 640, 200, 1);
    for (std::size_t i = 0; i < plain.size(); i++)
      ASSERT_TRUE(fixed[i] == plain[i] || fixed[i] == kBaseColor) << "pixel " << i;
  }
}

}  // namespace

// ---- The planes of a row among others -------------------------------------------

// halvePlaneRow reads only row y's first byteWidth columns of the table,
// whatever the rest holds, at every width.
TEST(HalvePlanes, GivesWhatThePassesGiveAtEveryWidthAndRow) {
  std::mt19937 random(23);
  for (int byteWidth = 0; byteWidth <= kMaxByteColumns; byteWidth++)
    for (int trial = 0; trial < 40; trial++) {
      Row row = texturedRow(random, kPixelsPerByte * byteWidth);
      int y = static_cast<int>(random() % kGridRows);
      for (bool edgeFix : {false, true}) {
        std::vector<std::uint8_t> src(row.begin(), row.end()), dst(row.size() / 2 + 1);
        ::halveRow(src.data(), static_cast<int>(src.size()), dst.data(), edgeFix);
        ASSERT_EQ(halvePlanes(row, y, edgeFix), Row(dst.begin(), dst.end() - 1))
            << "width " << byteWidth << " bytes, row " << y << ", edge fix " << edgeFix << ": "
            << show(row);
      }
    }
}

// What halving the first 8 * byteWidth colours of `colors` and then packing
// them writes, both as their rules state them.
Bytes packedByTheRules(const std::uint8_t *colors, int byteWidth, bool edgeFix) {
  std::vector<std::uint8_t> half(static_cast<std::size_t>(kHalfPixelsPerByte * byteWidth));
  ::halveRow(colors, kPixelsPerByte * byteWidth, half.data(), edgeFix);
  Bytes packed;
  ByteWriter out;
  openWriter(out, appendToVector, &packed);
  encodePackedRowByRule(out, half.data(), static_cast<int>(half.size()));
  flushWriter(out);
  return packed;
}

// What halveAndPackRow, the converter's step, writes for row y.
Bytes packedInOneStep(const PlaneTable table, int byteWidth, int y, bool edgeFix) {
  Bytes packed;
  ByteWriter out;
  openWriter(out, appendToVector, &packed);
  halveAndPackRow(out, table, byteWidth, y, edgeFix);
  flushWriter(out);
  return packed;
}

// halveAndPackRow writes what halving the row and then packing it writes,
// at every width, with the packed bytes measured from the planes where the
// processor takes that path.
TEST(HalvePlanes, HalvingAndPackingInOneStepGivesWhatTheTwoGive) {
  std::mt19937 random(11);
  static PlaneTable table;
  for (int byteWidth = 0; byteWidth <= kMaxByteColumns; byteWidth++)
    for (int trial = 0; trial < 30; trial++) {
      for (std::uint8_t &entry : table) entry = static_cast<std::uint8_t>(random());
      Row row = texturedRow(random, kPixelsPerByte * byteWidth);
      std::vector<std::uint8_t> colors(row.begin(), row.end());
      int y = static_cast<int>(random() % kGridRows);
      splitRow(colors.data(), byteWidth, y, table);
      for (bool edgeFix : {false, true})
        ASSERT_EQ(packedInOneStep(table, byteWidth, y, edgeFix),
                  packedByTheRules(colors.data(), byteWidth, edgeFix))
            << "width " << byteWidth << " bytes, row " << y << ", edge fix " << edgeFix << ": "
            << show(row);
    }
}

// The step packs a row's nibbles straight into the writer's buffer only
// where the buffer has room for all the stores of the packing, else into a
// copy that it appends: after bytes that leave each amount of room about a
// row's bytes and about that of the stores, it must append the bytes it
// appends with the buffer empty, and nothing else.
TEST(HalvePlanes, HalvingAndPackingGiveTheSameBytesHoweverLittleRoomTheWriterHasLeft) {
  std::mt19937 random(29);
  static PlaneTable table;
  for (std::uint8_t &entry : table) entry = static_cast<std::uint8_t>(random());
  // Colours that change at every source pixel, so that the halved row is
  // mostly literals and takes about as many bytes as a row can.
  std::vector<std::uint8_t> colors(kMaxSourceColumns);
  for (std::size_t i = 0; i < colors.size(); i++)
    colors[i] = static_cast<std::uint8_t>(kBaseColor + (i * 5 + i / 7) % 8);
  const int y = 3;
  splitRow(colors.data(), kMaxByteColumns, y, table);
  const int rooms[] = {0,   1,   2,   7,   159, 160, 161, kRowNibbleRoom / 2 - 1,
                       kRowNibbleRoom / 2, kRowNibbleRoom / 2 + 1};
  for (int byteWidth : {kMaxByteColumns, kMaxByteColumns - 1, 9}) {
    Bytes alone = packedInOneStep(table, byteWidth, y, false);
    for (int room : rooms) {
      std::size_t filler = static_cast<std::size_t>(kStreamBufferSize - room);
      Bytes packed;
      auto out = std::make_unique<ByteWriter>();
      openWriter(*out, appendToVector, &packed);
      for (std::size_t i = 0; i < filler; i++) putByte(*out, 0x5A);
      halveAndPackRow(*out, table, byteWidth, y, false);
      flushWriter(*out);
      ASSERT_GE(packed.size(), filler);
      EXPECT_EQ(Bytes(packed.begin() + static_cast<long>(filler), packed.end()), alone)
          << "width " << byteWidth << " bytes, " << room << " bytes of room left";
    }
  }
}

// Rows whose runs, pair repeats and group repeats reach their last column,
// or stop one to five columns short of it, while the table's row goes on
// with the same pattern past the picture's width: a code measured from the
// planes must stop at the row's end (inside a word of columns at most
// widths), as the colours' own codes do.  Up to seven literals before the
// pattern move where the last code of the row starts.
TEST(HalvePlanes, PackedCodesStopAtTheRowsEndWhateverTheTableHoldsPastIt) {
  // Halved rows: a run, pairs, groups, a group with a pair inside.  Each
  // column m is source pixel 2m; the odd pixels between them cycle through
  // three colours other than 8 and 12, so that no window of passes 2 and 3
  // and no edge rule matches, and the halved row is the pattern itself.
  const Row patterns[] = {{9}, {9, 14}, {9, 10, 11, 12}, {8, 8, 12, 15}};
  const int oddPixels[] = {13, 11, 10};
  static PlaneTable table;
  std::mt19937 random(5);
  for (std::uint8_t &entry : table) entry = static_cast<std::uint8_t>(random());
  for (const Row &pattern : patterns)
    for (int lead = 0; lead <= 7; lead++)
      for (int stop = 0; stop <= 5; stop++)
        for (int byteWidth = 1; byteWidth <= kMaxByteColumns; byteWidth++) {
          int n = kHalfPixelsPerByte * byteWidth;
          std::vector<std::uint8_t> colors(kMaxSourceColumns);
          for (int m = 0; m < kMaxTargetColumns; m++) {
            // The first `lead` columns and the last `stop` ones of the row
            // in colours of their own, the pattern between them and after
            // the row.
            bool own = m < lead || (m < n && m >= n - stop);
            int color = own ? 15 - (m & 1)
                            : pattern[static_cast<std::size_t>(m - lead) % pattern.size()];
            colors[2 * static_cast<std::size_t>(m)] = static_cast<std::uint8_t>(color);
            colors[2 * static_cast<std::size_t>(m) + 1] =
                static_cast<std::uint8_t>(oddPixels[m % 3]);
          }
          int y = byteWidth % kGridRows;
          splitRow(colors.data(), kMaxByteColumns, y, table);
          for (bool edgeFix : {false, true})
            ASSERT_EQ(packedInOneStep(table, byteWidth, y, edgeFix),
                      packedByTheRules(colors.data(), byteWidth, edgeFix))
                << "width " << byteWidth << " bytes, pattern " << show(pattern) << " after "
                << lead << " columns, " << stop << " columns of their own at the end, edge fix "
                << edgeFix;
        }
}
