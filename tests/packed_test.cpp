// Tests of the packed picture body: the encoder, byte for byte on hand-worked
// rows, and on every row packed against the plain statement of its rule;
// its inverse, on round trips and on malformed bodies; and the packed
// records that the whole program writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "packed_measure.h"
#include "pelmor.h"
#include "target_archive.h"
#include "process.h"

namespace {

// Never a colour: pixels that must keep it were not written.
constexpr std::uint8_t kSentinel = 0xEE;
// Room past a picture of any size, so that a write past its last pixel
// lands in memory the test owns and can see.
constexpr int kGuardPixels = 2 * kMaxTargetColumns;

Bytes hexBytes(const std::string &text) {
  Bytes bytes;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      i++;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

std::string hexText(const Bytes &bytes) {
  std::string text;
  char digits[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", b);
    text += digits;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// A row written as pieces: each piece a pattern and how often it repeats.
struct Piece {
  std::vector<int> pattern;
  int times;
};
using Row = std::vector<int>;

Row rowOf(const std::vector<Piece> &pieces) {
  Row row;
  for (const Piece &piece : pieces)
    for (int t = 0; t < piece.times; t++)
      row.insert(row.end(), piece.pattern.begin(), piece.pattern.end());
  return row;
}

using RowEncoder = void (*)(ByteWriter &out, const std::uint8_t *row, int width);

// Encodes rows of `width` pixels, each given with room after it up to
// column 319 that continues its last colour, so that an encoder that
// measured past the width would find a longer run there.
Bytes packRowsWith(RowEncoder encode, const std::vector<Row> &rows, int width) {
  return writtenBytes([&](ByteWriter &out) {
    for (const Row &row : rows) {
      std::uint8_t pixels[kMaxTargetColumns];
      std::fill(std::begin(pixels), std::end(pixels), row.empty() ? kBaseColor : row.back());
      std::copy(row.begin(),
                row.begin() + std::min<long>(static_cast<long>(row.size()), kMaxTargetColumns),
                pixels);
      encode(out, pixels, width);
    }
  });
}

// The rows as the converter's encoder packs them, which must give the
// bytes of the rule as encodePackedRowByRule states it.
Bytes packRows(const std::vector<Row> &rows, int width) {
  Bytes measured = packRowsWith(encodePackedRow, rows, width);
  Bytes rule = packRowsWith(encodePackedRowByRule, rows, width);
  if (measured != rule)
    ADD_FAILURE() << "the encoder gives " << hexText(measured) << "\nthe rule gives     "
                  << hexText(rule) << "\nat width " << width;
  return measured;
}

// The rows as a picture of `width` pixels, row after row.
Bytes pictureOf(const std::vector<Row> &rows, int width) {
  Bytes picture;
  for (const Row &row : rows)
    for (int x = 0; x < width; x++)
      picture.push_back(static_cast<std::uint8_t>(row[static_cast<std::size_t>(x)]));
  return picture;
}

// Unpacks into pixels of sentinels and checks that nothing past the
// picture's width * height pixels was written.
UnpackResult unpackChecked(const Bytes &body, std::size_t size, int width, int height,
                           Bytes &pixels, std::size_t *consumed) {
  std::size_t area = width < 0 || height < 0 ? 0 : pixelAt(0, height, width);
  pixels.assign(area + kGuardPixels, kSentinel);
  UnpackResult result =
      unpackPackedPicture(body.data(), size, width, height, pixels.data(), consumed);
  std::size_t from = result == kUnpackTooLarge ? 0 : area;
  for (std::size_t i = from; i < pixels.size(); i++)
    if (pixels[i] != kSentinel) {
      ADD_FAILURE() << "pixel " << i << " outside the picture was written";
      break;
    }
  pixels.resize(from);
  EXPECT_LE(*consumed, size);
  return result;
}

// The first pixel that differs, as text.
std::string difference(const Bytes &expected, const Bytes &actual, int width) {
  if (expected.size() != actual.size())
    return "sizes " + std::to_string(expected.size()) + " and " + std::to_string(actual.size());
  for (std::size_t i = 0; i < expected.size(); i++)
    if (expected[i] != actual[i])
      return "pixel (" + std::to_string(i % static_cast<std::size_t>(width)) + ", " +
             std::to_string(i / static_cast<std::size_t>(width)) + "): expected " +
             std::to_string(expected[i]) + ", got " + std::to_string(actual[i]);
  return "";
}

// ---- The encoder on hand-worked rows ---------------------------------------

struct WorkedRows {
  const char *what;
  std::vector<Row> rows;
  const char *body;
};

TEST(PackedEncoder, WorkedRowsGiveTheirBytesAndUnpackBack) {
  const std::vector<WorkedRows> cases = {
      {"a run of 5 then literals", {rowOf({{{9}, 5}, {{10, 11, 12}, 1}})}, "05 9A BC"},
      {"three equal pixels are literals; a run code may start in a low half",
       {rowOf({{{9}, 3}, {{10}, 4}, {{11}, 1}})}, "99 90 4A B0"},
      {"a pair repeat of 4", {rowOf({{{12, 10}, 4}})}, "4C A0"},
      {"a group repeat of 3", {rowOf({{{9, 10, 11, 12}, 3}})}, "31 AB C0"},
      {"a group starting with 8 writes 0 as its second nibble", {rowOf({{{8, 9, 10, 11}, 3}})},
       "30 9A B0"},
      {"a run of 20 is 16 and 4", {rowOf({{{15}, 20}})}, "00 F0 4F"},
      {"the 17th pixel of a run is a literal", {rowOf({{{9}, 17}, {{10, 11, 12}, 1}})},
       "00 99 AB C0"},
      {"literals then a run of 5", {rowOf({{{8, 9, 10}, 1}, {{11}, 5}})}, "89 A0 5B"},
      {"the last pixels of a row are literals", {rowOf({{{14, 14, 14, 9}, 1}})}, "EE E9"},
      {"a run of 8", {rowOf({{{9}, 8}})}, "08 90"},
      {"10 pairs: 7, then the rest measured again as 3", {rowOf({{{12, 10}, 10}})}, "7C A3 CA"},
      {"8 pairs: 7, then the last pair as literals", {rowOf({{{12, 10}, 8}})}, "7C AC A0"},
      {"9 groups: 7, then eight literals", {rowOf({{{9, 10, 11, 12}, 9}})},
       "71 AB C9 AB C9 AB C0"},
      {"a full 320-pixel row: runs 128, 128, 32, 12, then 16, 4",
       {rowOf({{{13}, 300}, {{8}, 20}})}, "03 D0 3D 01 D0 CD 00 80 48"},
      {"every row starts on a new byte", {rowOf({{{9}, 4}}), rowOf({{{10, 11}, 2}})},
       "04 90 AB AB"},
      {"three equal pixels stay inside a group repeat", {rowOf({{{9, 9, 9, 10}, 3}})}, "31 99 A0"},
      {"a run of exactly 16 is one code", {rowOf({{{9}, 16}})}, "00 90"},
      {"a run of exactly 32 is one code", {rowOf({{{11}, 32}})}, "01 B0"},
      {"a run of exactly 64 is one code", {rowOf({{{11}, 64}})}, "02 B0"},
      {"a run of exactly 128 is one code", {rowOf({{{11}, 128}})}, "03 B0"},
      {"16 pairs are the count 1", {rowOf({{{9, 10}, 16}})}, "19 A0"},
      {"32 pairs are the count 2", {rowOf({{{9, 10}, 32}})}, "29 A0"},
      {"16 groups are the count 1", {rowOf({{{8, 9, 9, 9}, 16}})}, "10 99 90"},
      {"32 groups are the count 2", {rowOf({{{8, 9, 9, 9}, 32}})}, "20 99 90"},
      {"31 pairs: 16, then 7, 7, and a last pair of literals", {rowOf({{{9, 10}, 31}})},
       "19 A7 9A 79 A9 A0"},
  };
  for (const WorkedRows &c : cases) {
    SCOPED_TRACE(c.what);
    int width = static_cast<int>(c.rows[0].size());
    int height = static_cast<int>(c.rows.size());
    Bytes body = packRows(c.rows, width);
    EXPECT_EQ(hexText(body), hexText(hexBytes(c.body)));

    Bytes unpacked;
    std::size_t consumed = 0;
    EXPECT_EQ(unpackChecked(body, body.size(), width, height, unpacked, &consumed), kUnpackOk);
    EXPECT_EQ(consumed, body.size());
    EXPECT_EQ(difference(pictureOf(c.rows, width), unpacked, width), "");
  }
}

TEST(PackedEncoder, EmptyPicturesWriteNothing) {
  const int sizes[][2] = {{0, 0}, {0, 200}, {320, 0}, {4, 0}};
  for (const auto &size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + " by " + std::to_string(size[1]));
    EXPECT_TRUE(
        packRows(std::vector<Row>(static_cast<std::size_t>(size[1]), Row{9}), size[0]).empty());
    Bytes unpacked;
    std::size_t consumed = 1;
    EXPECT_EQ(unpackChecked({}, 0, size[0], size[1], unpacked, &consumed), kUnpackOk);
    EXPECT_EQ(consumed, 0u);
  }
}

// ---- Round trips ------------------------------------------------------------

// A row of 320 pixels (the encoder is given only the first `width`) of
// pieces of the kinds the encoder distinguishes: runs of all lengths,
// repeated pairs and groups, and noise.  Long pieces cross the width, so a
// measure that ran past the row's end would see them continue.
Row randomRow(std::mt19937 &random) {
  auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto color = [&below]() { return kBaseColor + below(8); };
  Row row;
  while (row.size() < static_cast<std::size_t>(kMaxTargetColumns)) {
    int pattern[4] = {color(), color(), color(), color()};
    int period = 1, length = 1;
    bool noise = false;
    switch (below(5)) {
      case 0:  // a run, mostly short, sometimes past every step of the run table
        length = 1 + below(below(2) ? 20 : 200);
        break;
      case 1:  // repeated pairs
        period = 2;
        length = 2 * (1 + below(below(2) ? 10 : 40));
        break;
      case 2:  // repeated groups
        period = 4;
        length = 4 * (1 + below(below(2) ? 10 : 40));
        break;
      case 3:  // groups that hold a pair: which code wins depends on the count
        period = 4;
        pattern[2] = pattern[0];
        pattern[3] = below(2) ? pattern[1] : color();
        length = 4 * (1 + below(12));
        break;
      default:  // noise: a new colour every pixel
        noise = true;
        length = 1 + below(12);
        break;
    }
    for (int i = 0; i < length && row.size() < static_cast<std::size_t>(kMaxTargetColumns); i++)
      row.push_back(noise ? color() : pattern[i % period]);
  }
  return row;
}

TEST(PackedRoundTrip, RandomPicturesUnpackToThemselves) {
  std::mt19937 random(20240517);
  Bytes unpacked;
  for (int width = 0; width <= kMaxTargetColumns; width += 4)
    for (int pass = 0; pass < 3; pass++) {
      int height = pass == 0 ? kGridRows : static_cast<int>(random() % (kGridRows + 1));
      std::vector<Row> rows;
      for (int y = 0; y < height; y++) rows.push_back(randomRow(random));
      SCOPED_TRACE(std::to_string(width) + " by " + std::to_string(height));
      Bytes body = packRows(rows, width);
      std::size_t consumed = 0;
      ASSERT_EQ(unpackChecked(body, body.size(), width, height, unpacked, &consumed), kUnpackOk);
      ASSERT_EQ(consumed, body.size());
      ASSERT_EQ(difference(pictureOf(rows, width), unpacked, width), "");
    }
}

// ---- Against the rule of the encoder --------------------------------------------

// Rows built from runs, pairs and groups whose lengths sit on every
// boundary of the code tables, with near misses at their ends.
Row boundaryRow(std::mt19937 &random) {
  static const int lengths[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  14, 15, 16, 17, 30, 31,
                                32, 33, 62, 63, 64, 65, 126, 127, 128, 129, 130, 200, 256};
  auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto color = [&below]() { return kBaseColor + below(8); };
  Row row;
  while (row.size() < static_cast<std::size_t>(kMaxTargetColumns)) {
    int length = lengths[below(static_cast<int>(std::size(lengths)))];
    int pattern[4] = {color(), color(), color(), color()};
    int period = 1 << below(3);  // runs, pairs, groups
    if (period == 4 && below(2)) pattern[2] = pattern[0];
    for (int i = 0; i < length; i++)
      for (int j = 0; j < period; j++) row.push_back(pattern[j]);
    if (below(3) == 0) row.back() = color();  // a near miss
  }
  row.resize(kMaxTargetColumns);
  return row;
}

TEST(PackedEncoder, RowsGiveTheBytesOfTheRule) {
  std::mt19937 random(77);
  for (int trial = 0; trial < 3000; trial++) {
    Row row = trial % 2 ? boundaryRow(random) : randomRow(random);
    int width =
        trial % 3 == 0 ? kMaxTargetColumns : static_cast<int>(random() % (kMaxTargetColumns + 1));
    packRows({row}, width);
    ASSERT_FALSE(HasFailure()) << "width " << width;
  }
}

// The encoder's working rows are not cleared between calls, and the program
// packs one row after another: a row packed right after a full row of one
// colour, whose pixels and bits are still on the stack past its own end,
// must give the bytes it gives alone.
TEST(PackedEncoder, ARowGivesTheSameBytesAfterAnyRowBeforeIt) {
  std::mt19937 random(2718);
  for (int width = 1; width <= kMaxTargetColumns; width++) {
    Row row = randomRow(random);
    Bytes alone = packRows({row}, width);
    for (int color = kBaseColor; color < 16; color++) {
      Row before(kMaxTargetColumns, color);
      std::size_t first = packRows({before}, kMaxTargetColumns).size();
      Bytes both = writtenBytes([&](ByteWriter &out) {
        std::uint8_t pixels[2][kMaxTargetColumns];
        std::copy(before.begin(), before.end(), pixels[0]);
        std::copy(row.begin(), row.end(), pixels[1]);
        encodePackedRow(out, pixels[0], kMaxTargetColumns);
        encodePackedRow(out, pixels[1], width);
      });
      ASSERT_EQ(hexText(Bytes(both.begin() + static_cast<long>(first), both.end())),
                hexText(alone))
          << "width " << width << " after a row of colour " << color;
    }
  }
}

// ---- Measured rows -----------------------------------------------------------

// The two orders of a measured row's bits (packed_measure.h): pixel j in
// bit j % 8 of byte j / 8, or in bit 7 - j % 8.
enum class BitOrder { kLowFirst, kHighFirst };

// A row measured as packed_measure.h states a measure, straight from its
// pixels, in either order, and with junk in all that the statement leaves
// open: the pixels past the row's end and every bit of a pixel past it.
RowMeasure measuredByStatement(const Row &row, int width, BitOrder order, std::mt19937 &junk) {
  RowMeasure r;
  for (std::uint8_t &pixel : r.pixels) pixel = static_cast<std::uint8_t>(junk());
  for (RowBits *bits : {&r.equalNext, &r.equalSecond, &r.equalFourth, &r.codeStarts})
    for (std::uint8_t &byte : bits->byte) byte = static_cast<std::uint8_t>(junk());
  auto pixel = [&row](int j) { return row[static_cast<std::size_t>(j)]; };
  // p(j) = p(j+k) from j on, `count` times, every pixel inside the row.
  auto repeats = [&](int j, int k, int count) {
    for (int i = j; i < j + count; i++)
      if (i + k >= width || pixel(i) != pixel(i + k)) return false;
    return true;
  };
  auto put = [order](RowBits &bits, int j, bool set) {
    int bit = order == BitOrder::kLowFirst ? j % 8 : 7 - j % 8;
    std::uint8_t &byte = bits.byte[j / 8];
    byte = static_cast<std::uint8_t>(set ? byte | 1 << bit : byte & ~(1 << bit));
  };
  for (int j = 0; j < width; j++) {
    r.pixels[j] = static_cast<std::uint8_t>(pixel(j));
    put(r.equalNext, j, repeats(j, 1, 1));
    put(r.equalSecond, j, repeats(j, 2, 1));
    put(r.equalFourth, j, repeats(j, 4, 1));
    // R >= 4, P >= 3 or G >= 3 at j.
    put(r.codeStarts, j, repeats(j, 1, 3) || repeats(j, 2, 4) || repeats(j, 4, 8));
  }
  return r;
}

// Packs nibbles two to a byte, high nibble first, as a body holds them.
Bytes packedNibbles(const std::uint8_t *nibbles, int count) {
  Bytes bytes;
  for (int i = 0; i < count; i += 2)
    bytes.push_back(
        static_cast<std::uint8_t>(nibbles[i] << 4 | (i + 1 < count ? nibbles[i + 1] : 0)));
  return bytes;
}

// The row's first `width` pixels measured in both orders and coded by every
// entry that takes a measured row must give the bytes of the rule.
void expectMeasuredRowsGiveTheRule(const Row &row, int width, std::mt19937 &junk) {
  Bytes rule = packRowsWith(encodePackedRowByRule, {row}, width);
  RowMeasure low = measuredByStatement(row, width, BitOrder::kLowFirst, junk);
  RowMeasure high = measuredByStatement(row, width, BitOrder::kHighFirst, junk);
  EXPECT_EQ(hexText(writtenBytes([&](ByteWriter &out) { encodeMeasuredRow(out, low, width); })),
            hexText(rule))
      << "low first";
  EXPECT_EQ(
      hexText(writtenBytes([&](ByteWriter &out) { encodeMeasuredRowHighFirst(out, high, width); })),
      hexText(rule))
      << "high first";
  std::uint8_t nibbles[kRowNibbleRoom];
  int count = codeMeasuredRowHighFirst(high, width, nibbles);
  EXPECT_LE(count, width);
  EXPECT_EQ(hexText(packedNibbles(nibbles, count)), hexText(rule)) << "nibbles, high first";
}

// Pixels that start no code: eight colours in turn.
Row literalsOf(int count) {
  Row row;
  for (int i = 0; i < count; i++) row.push_back(kBaseColor + i % 8);
  return row;
}

// The encoder reads a row's bits 56 pixels at a time from wherever its
// codes got to, and codes from them while each ends at least 8 pixels
// before they do; longer codes it reads from as many hands as they take.
// So a code of each kind and of lengths about every boundary (of the hands
// and of the code tables) after each number of literals, the row ending
// past it or inside it, must give the rule's bytes from every measure.
TEST(PackedEncoder, MeasuredRowsGiveTheBytesOfTheRuleWhereverTheirCodesEnd) {
  struct Piece {
    std::vector<int> pattern;
    std::vector<int> times;
  };
  const Piece pieces[] = {
      {{11}, {3, 4, 5, 8, 15, 16, 17, 31, 32, 33, 40, 41, 47, 48, 49, 55, 56, 57, 63, 64, 65, 100,
              127, 128, 129, 200}},
      {{12, 9}, {2, 3, 4, 7, 8, 15, 16, 17, 24, 28, 31, 32, 33, 40}},
      {{8, 13, 13, 10}, {2, 3, 4, 7, 8, 12, 15, 16, 17, 31, 32, 33}},
      // A pair repeat inside a group repeat, and runs back to back.
      {{9, 14, 9, 14, 9, 14, 10, 10}, {2, 3, 9}},
      {{10, 10, 10, 10, 12, 12, 12, 12, 12, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 13},
       {1, 2, 5}},
  };
  std::mt19937 junk(404);
  for (const Piece &piece : pieces)
    for (int times : piece.times)
      for (int offset = 0; offset <= 70; offset++) {
        Row row = literalsOf(offset);
        for (int t = 0; t < times; t++)
          row.insert(row.end(), piece.pattern.begin(), piece.pattern.end());
        int pieceEnd = static_cast<int>(row.size());
        Row after = literalsOf(kMaxTargetColumns);
        row.insert(row.end(), after.begin(), after.end());
        row.resize(kMaxTargetColumns);
        for (int width : {pieceEnd - 2, pieceEnd - 1, pieceEnd, pieceEnd + 1, pieceEnd + 9,
                          kMaxTargetColumns}) {
          if (width < 0 || width > kMaxTargetColumns) continue;
          SCOPED_TRACE("pattern of " + std::to_string(piece.pattern.size()) + " times " +
                       std::to_string(times) + " after " + std::to_string(offset) +
                       " literals, width " + std::to_string(width));
          expectMeasuredRowsGiveTheRule(row, width, junk);
          ASSERT_FALSE(HasFailure());
        }
      }
}

// Every width, odd numbers of nibbles among them, on the rows of the
// randomized comparison above.
TEST(PackedEncoder, MeasuredRowsGiveTheBytesOfTheRuleAtEveryWidth) {
  std::mt19937 random(515), junk(99);
  for (int width = 0; width <= kMaxTargetColumns; width++)
    for (int trial = 0; trial < 6; trial++) {
      Row row = trial % 2 ? boundaryRow(random) : randomRow(random);
      SCOPED_TRACE("width " + std::to_string(width));
      expectMeasuredRowsGiveTheRule(row, width, junk);
      ASSERT_FALSE(HasFailure()) << "trial " << trial;
    }
}

// The encoder packs a row's nibbles straight into the writer's buffer
// only where the buffer has room for every store of the packing, which
// reaches past the row's bytes; with less room left it packs them into a
// copy and appends that.  So each entry, after bytes that leave the buffer
// each amount of room about a row's bytes and about that of the stores,
// none at all among them, must append the rule's bytes and nothing else.
TEST(PackedEncoder, ARowGivesTheBytesOfTheRuleHoweverLittleRoomTheWriterHasLeft) {
  using Entry = void (*)(ByteWriter &out, const Row &row, int width, std::mt19937 &junk);
  struct Named {
    const char *what;
    Entry entry;
  };
  const Named entries[] = {
      {"pixels", [](ByteWriter &out, const Row &row, int width, std::mt19937 &) {
         std::uint8_t pixels[kMaxTargetColumns];
         std::copy(row.begin(), row.end(), pixels);
         encodePackedRow(out, pixels, width);
       }},
      {"measured, low first", [](ByteWriter &out, const Row &row, int width, std::mt19937 &junk) {
         encodeMeasuredRow(out, measuredByStatement(row, width, BitOrder::kLowFirst, junk), width);
       }},
      {"measured, high first", [](ByteWriter &out, const Row &row, int width, std::mt19937 &junk) {
         encodeMeasuredRowHighFirst(
             out, measuredByStatement(row, width, BitOrder::kHighFirst, junk), width);
       }},
  };
  std::mt19937 random(8128), junk(31);
  // A full row of literals (the most bytes a row takes), and a mixed one.
  const Row rows[] = {literalsOf(kMaxTargetColumns), randomRow(random)};
  const int rooms[] = {0,   1,   2,   7,   159, 160, 161, kRowNibbleRoom / 2 - 1,
                       kRowNibbleRoom / 2, kRowNibbleRoom / 2 + 1};
  for (const Row &row : rows)
    for (int width : {kMaxTargetColumns, kMaxTargetColumns - 1, 37}) {
      Bytes rule = packRowsWith(encodePackedRowByRule, {row}, width);
      for (const Named &entry : entries)
        for (int room : rooms) {
          std::size_t filler = static_cast<std::size_t>(kStreamBufferSize - room);
          Bytes written = writtenBytes([&](ByteWriter &out) {
            for (std::size_t i = 0; i < filler; i++) putByte(out, 0x5A);
            entry.entry(out, row, width, junk);
          });
          ASSERT_GE(written.size(), filler);
          EXPECT_EQ(hexText(Bytes(written.begin() + static_cast<long>(filler), written.end())),
                    hexText(rule))
              << entry.what << ", width " << width << ", " << room << " bytes of room left";
        }
    }
}

// ---- Malformed bodies -------------------------------------------------------

struct MalformedBody {
  const char *what;
  int width, height;
  const char *body;
  UnpackResult result;
};

TEST(PackedUnpacker, MalformedBodiesAreRefused) {
  const std::vector<MalformedBody> cases = {
      {"empty body", 4, 1, "", kUnpackShortBody},
      {"ends after two of four literals", 4, 1, "9A", kUnpackShortBody},
      {"ends between a run's length and its colour", 8, 1, "08", kUnpackShortBody},
      {"ends inside a group repeat", 12, 1, "31 AB", kUnpackShortBody},
      {"ends at a row boundary", 4, 2, "04 90", kUnpackShortBody},
      {"ends after the first of three rows", 4, 3, "9A BC", kUnpackShortBody},
      {"a run of 5 in a row of 4", 4, 1, "05 90", kUnpackOverrun},
      {"a run of 16 in a row of 8", 8, 1, "00 90", kUnpackOverrun},
      {"a run of 128 in a row of 320 after 200 pixels", 320, 1,
       "03 90 29 08 90 39", kUnpackOverrun},
      {"a run past the end after literals", 8, 1, "99 99 05 90", kUnpackOverrun},
      {"a pair repeat of 3 in a row of 4", 4, 1, "39 A0", kUnpackOverrun},
      {"a pair repeat of 32 in a row of 60", 60, 1, "29 A0", kUnpackOverrun},
      {"a group repeat of 3 in a row of 8", 8, 1, "31 AB C0", kUnpackOverrun},
      {"a group repeat past the end of the second row", 12, 2, "31 AB C0 41 AB C0",
       kUnpackOverrun},
      {"a run of colour 5", 4, 1, "04 50", kUnpackBadColor},
      {"a run of colour 0", 4, 1, "04 00", kUnpackBadColor},
      {"a pair whose second colour is 7", 8, 1, "49 70", kUnpackBadColor},
      {"a group whose third colour is 3", 12, 1, "31 A3 C0", kUnpackBadColor},
      {"a group whose last colour is 0", 12, 1, "31 AB 00", kUnpackBadColor},
      {"spare nibble 5 after a run", 4, 1, "04 95", kUnpackBadPadding},
      {"spare nibble 8 after one literal", 1, 1, "98", kUnpackBadPadding},
      {"spare nibble in the second row", 4, 2, "9A BC 04 9F", kUnpackBadPadding},
      {"width 321", 321, 1, "04 90", kUnpackTooLarge},
      {"height 201", 4, 201, "04 90", kUnpackTooLarge},
      {"negative width", -4, 1, "04 90", kUnpackTooLarge},
  };
  for (const MalformedBody &c : cases) {
    SCOPED_TRACE(c.what);
    // The body is followed by literals of colour 8 that it does not own: an
    // unpacker that read past `size` would complete its row with them.
    Bytes body = hexBytes(c.body);
    std::size_t size = body.size();
    body.insert(body.end(), 400, 0x88);
    Bytes pixels;
    std::size_t consumed = 0;
    EXPECT_EQ(unpackChecked(body, size, c.width, c.height, pixels, &consumed), c.result);
  }
}

TEST(PackedUnpacker, BytesAfterTheLastRowAreNotConsumed) {
  Bytes body = hexBytes("04 90 AB AB FF FF");
  Bytes pixels;
  std::size_t consumed = 0;
  EXPECT_EQ(unpackChecked(body, body.size(), 4, 2, pixels, &consumed), kUnpackOk);
  EXPECT_EQ(consumed, 4u);
}

// ---- Packed records written by the program ----------------------------------

Bytes runPelmor(const std::string &tag, const Bytes &source, const std::vector<std::string> &args) {
  std::string dir = makeTempDir(tag);
  std::string in = dir + "/in.arc", out = dir + "/out.arc";
  writeFileBytes(in, source);
  std::vector<std::string> argv = {PELMOR_PATH, args[0], in, out};
  argv.insert(argv.end(), args.begin() + 1, args.end());
  ProcessResult run = runProcess(argv);
  EXPECT_EQ(run.status, 0) << run.err << run.out;
  return readFileBytes(out);
}

TEST(PackedRecords, SmallPictureGivesHandWorkedArchive) {
  // Two bytes (16 source pixels) by two lines at screen address C32A.
  //   row 0: plane 0 FF FF (02 FF), plane 1 00 00 (02 00), plane 2 00 0F
  //          (01 00 01 0F): 9 twelve times, 13 four times; halved
  //          9 9 9 9 9 9 13 13: a run of 6, two literals -> 06 9D D0
  //   row 1: plane 0 55 55 (two literals), plane 1 00 00 (00 02 00), plane 2
  //          a copy of plane 1 (0F 82): 8 9 repeated; halving keeps the
  //          alternation 8 9 8 9 8 9 8 9: a pair repeat of 4 -> 48 90
  Bytes body = hexBytes("02 FF 02 00 01 00 01 0F 55 55 00 02 00 0F 82");
  Bytes source = layoutArchive({sourceRecord(0xC32A, 2, 2, body)});
  Bytes target = runPelmor("packed-small", source, {"0"});

  Bytes expected(2 * kSectorSize, 0);
  expected[0] = 0x02;  // entry 0: sector 2
  Bytes record = hexBytes(
      "28 00 0A 00 08 00 02 00"  // x 40, y 10, width 8, height 2
      " 06 9D D0 48 90");
  std::copy(record.begin(), record.end(), expected.begin() + kSectorSize);
  EXPECT_EQ(hexText(target), hexText(expected));
}

// Each record holds its source picture decoded and halved stage by stage,
// with the edge fix where tovel mode gives it, packed exactly as the
// library's convertPicture packs it and followed by zero fill up to the
// next record.
TEST(PackedRecords, ExampleArchiveRecordsAreTheHalvedSourcePictures) {
  const std::string sourcePath = SOURCE_DIR "/examples/example.arc";
  Bytes source = readFileBytes(sourcePath);
  ASSERT_GE(source.size(), static_cast<std::size_t>(kIndexBytes));
  Bytes target = runPelmor("packed-example", source, {"1", "tovel"});
  ASSERT_GE(target.size(), static_cast<std::size_t>(kIndexBytes));
  SectorIndex index = archiveIndex(target);
  ConvertedArchive converted = convertSourcePictures(source, 1, true);
  ASSERT_TRUE(converted.complete) << converted.fault;
  ASSERT_FALSE(converted.pictures.empty()) << "the example archive holds no picture";

  // The decoder's table lives for the whole walk, as in the program: a
  // reference run may read what an earlier picture left in it.
  static PlaneTable table;
  for (const ConvertedPicture &picture : converted.pictures) {
    int k = picture.position;
    SCOPED_TRACE("picture " + std::to_string(k));
    const SourcePictureHeader &from = picture.source;
    DecodedBody decoded = decodeBody(source.data() + picture.bodyOffset,
                                     source.size() - picture.bodyOffset, from.byteWidth,
                                     from.lineCount, table);
    ASSERT_EQ(decoded.rows, from.lineCount);
    Bytes half = halvePicture(decoded.picture.data(), kPixelsPerByte * from.byteWidth,
                              from.lineCount, edgeFixApplies(k, true));

    ASSERT_TRUE(isEntrySet(index, k)) << "no target record";
    long sector = entrySector(index, k);
    auto at = static_cast<std::size_t>(sectorStart(sector));
    auto end = static_cast<std::size_t>(
        recordEnd(index, sector, static_cast<long long>(target.size())));
    ASSERT_LE(at + kPackedHeaderSize, end);
    ASSERT_LE(end, target.size());
    PackedPictureHeader header = readPackedHeader(target.data() + at);
    Bytes packed(target.begin() + static_cast<long>(at + kPackedHeaderSize),
                 target.begin() + static_cast<long>(end));
    Bytes unpacked;
    std::size_t consumed = 0;
    ASSERT_EQ(unpackChecked(packed, packed.size(), header.width, header.height, unpacked,
                            &consumed),
              kUnpackOk);
    EXPECT_EQ(difference(half, unpacked, header.width), "");
    EXPECT_EQ(Bytes(target.begin() + static_cast<long>(at),
                    target.begin() + static_cast<long>(at + kPackedHeaderSize + consumed)),
              picture.record);
    for (std::size_t i = consumed; i < packed.size(); i++)
      if (packed[i] != 0) {
        ADD_FAILURE() << "fill byte " << i - consumed << " after the body is " << int{packed[i]};
        break;
      }
  }
  for (int rest = converted.pictures.back().position + 1; rest < kIndexEntries; rest++)
    EXPECT_FALSE(isEntrySet(index, rest)) << "entry " << rest;
}

// A picture given as its pixels (the editor's converter) gets the very
// record that its source record gets in pelmor's walk, with and without
// tovel, whatever the working table held before: here the rows of the
// picture converted before it, larger or smaller, and then noise.
TEST(PackedRecords, APictureGivenAsPixelsGetsTheRecordOfItsSourceRecord) {
  Bytes source = readFileBytes(SOURCE_DIR "/examples/example.arc");
  static PlaneTable decodeTable, table;
  std::mt19937 random(7);
  for (bool tovel : {false, true}) {
    ConvertedArchive converted = convertSourcePictures(source, 1, tovel);
    ASSERT_TRUE(converted.complete) << converted.fault;
    for (const ConvertedPicture &picture : converted.pictures) {
      SCOPED_TRACE("picture " + std::to_string(picture.position) + ", tovel " +
                   std::to_string(tovel));
      const SourcePictureHeader &header = picture.source;
      DecodedBody decoded = decodeBody(source.data() + picture.bodyOffset,
                                       source.size() - picture.bodyOffset, header.byteWidth,
                                       header.lineCount, decodeTable);
      ASSERT_EQ(decoded.rows, header.lineCount);
      bool edgeFix = edgeFixApplies(picture.position, tovel);
      for (int pass = 0; pass < 2; pass++) {
        if (pass == 1)
          for (std::uint8_t &entry : table) entry = static_cast<std::uint8_t>(random());
        Bytes record = writtenBytes([&](ByteWriter &out) {
          convertPicturePixels(out, header, decoded.picture.data(), table, edgeFix);
        });
        EXPECT_EQ(hexText(record), hexText(picture.record)) << (pass == 0 ? "" : "noise table");
      }
    }
  }
}

}  // namespace
