// Tests of the packed picture body: the encoder, byte for byte on hand-worked
// rows; its inverse, on round trips and on malformed bodies; and the packed
// records that the whole program writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "pelmor.h"
#include "process.h"

namespace {

// Never a colour: cells that must keep it were not written.
constexpr std::uint8_t kSentinel = 0xEE;
// Two spare columns past the half-width grid, so that a write past column
// 319 lands in memory the test owns and can see.
constexpr int kCheckedCells = (kMaxTargetColumns + 2) * kGridRows;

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

// Puts the rows into a half-width grid and continues each row to column 319
// with its last colour, so that an encoder that measured past the width would
// find a longer run there.
Bytes gridOfRows(const std::vector<Row> &rows) {
  Bytes grid(kTargetGridCells, kSentinel);
  for (std::size_t y = 0; y < rows.size(); y++)
    for (int x = 0; x < kMaxTargetColumns; x++) {
      std::size_t column = std::min<std::size_t>(static_cast<std::size_t>(x), rows[y].size() - 1);
      grid[gridCell(x, static_cast<int>(y))] = static_cast<std::uint8_t>(rows[y][column]);
    }
  return grid;
}

// Unpacks into a grid of sentinels and checks that nothing outside columns
// 0..width-1, rows 0..height-1 was written.
UnpackResult unpackChecked(const Bytes &body, std::size_t size, int width, int height, Bytes &grid,
                           std::size_t *consumed) {
  grid.assign(kCheckedCells, kSentinel);
  UnpackResult result =
      unpackPackedPicture(body.data(), size, width, height, grid.data(), consumed);
  for (int x = 0; x < kMaxTargetColumns + 2; x++)
    for (int y = 0; y < kGridRows; y++)
      if (x >= width || y >= height || result == kUnpackTooLarge)
        if (grid[gridCell(x, y)] != kSentinel) {
          ADD_FAILURE() << "cell (" << x << ", " << y << ") outside the picture was written";
          return result;
        }
  EXPECT_LE(*consumed, size);
  return result;
}

// Pixels of columns 0..width-1, rows 0..height-1 that differ, as text.
std::string areaDifference(ConstColorGrid expected, ConstColorGrid actual, int width, int height) {
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      if (expected[gridCell(x, y)] != actual[gridCell(x, y)])
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): expected " +
               std::to_string(expected[gridCell(x, y)]) + ", got " +
               std::to_string(actual[gridCell(x, y)]);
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
    Bytes grid = gridOfRows(c.rows);
    Bytes body = packToBytes(grid.data(), width, height);
    EXPECT_EQ(hexText(body), hexText(hexBytes(c.body)));

    Bytes unpacked;
    std::size_t consumed = 0;
    EXPECT_EQ(unpackChecked(body, body.size(), width, height, unpacked, &consumed), kUnpackOk);
    EXPECT_EQ(consumed, body.size());
    EXPECT_EQ(areaDifference(grid.data(), unpacked.data(), width, height), "");
  }
}

TEST(PackedEncoder, EmptyPicturesWriteNothing) {
  Bytes grid = gridOfRows(std::vector<Row>(kGridRows, Row{9}));
  const int sizes[][2] = {{0, 0}, {0, 200}, {320, 0}, {4, 0}};
  for (const auto &size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + " by " + std::to_string(size[1]));
    EXPECT_TRUE(packToBytes(grid.data(), size[0], size[1]).empty());
    Bytes unpacked;
    std::size_t consumed = 1;
    EXPECT_EQ(unpackChecked({}, 0, size[0], size[1], unpacked, &consumed), kUnpackOk);
    EXPECT_EQ(consumed, 0u);
  }
}

// ---- Round trips ------------------------------------------------------------

// Fills every column of every row (the encoder is given only the first
// `width`) with pieces of the kinds the encoder distinguishes: runs of all
// lengths, repeated pairs and groups, and noise.  Long pieces cross the
// width, so a measure that ran past the row's end would see them continue.
void drawRandomGrid(std::uint8_t *grid, std::mt19937 &random) {
  auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto color = [&below]() { return kBaseColor + below(8); };
  for (int y = 0; y < kGridRows; y++) {
    int x = 0;
    while (x < kMaxTargetColumns) {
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
      for (int i = 0; i < length && x < kMaxTargetColumns; i++, x++)
        grid[gridCell(x, y)] = static_cast<std::uint8_t>(noise ? color() : pattern[i % period]);
    }
  }
}

TEST(PackedRoundTrip, RandomPicturesUnpackToThemselves) {
  std::mt19937 random(20240517);
  Bytes grid(kTargetGridCells);
  Bytes unpacked;
  for (int width = 0; width <= kMaxTargetColumns; width += 4)
    for (int pass = 0; pass < 3; pass++) {
      drawRandomGrid(grid.data(), random);
      int height = pass == 0 ? kGridRows : static_cast<int>(random() % (kGridRows + 1));
      SCOPED_TRACE(std::to_string(width) + " by " + std::to_string(height));
      Bytes body = packToBytes(grid.data(), width, height);
      std::size_t consumed = 0;
      ASSERT_EQ(unpackChecked(body, body.size(), width, height, unpacked, &consumed), kUnpackOk);
      ASSERT_EQ(consumed, body.size());
      ASSERT_EQ(areaDifference(grid.data(), unpacked.data(), width, height), "");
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
    Bytes grid;
    std::size_t consumed = 0;
    EXPECT_EQ(unpackChecked(body, size, c.width, c.height, grid, &consumed), c.result);
  }
}

TEST(PackedUnpacker, BytesAfterTheLastRowAreNotConsumed) {
  Bytes body = hexBytes("04 90 AB AB FF FF");
  Bytes grid;
  std::size_t consumed = 0;
  EXPECT_EQ(unpackChecked(body, body.size(), 4, 2, grid, &consumed), kUnpackOk);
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

int word16(const Bytes &bytes, std::size_t at) {
  return static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8);
}

long entryOffset(const Bytes &archive, int k) {
  return (archive[2 * k] + 256L * archive[2 * k + 1] - 1) * kSectorSize;
}

TEST(PackedRecords, ExampleArchiveRecordsAreTheHalvedSourcePictures) {
  const std::string sourcePath = SOURCE_DIR "/examples/example.arc";
  Bytes source = readFileBytes(sourcePath);
  ASSERT_GE(source.size(), static_cast<std::size_t>(kIndexBytes));
  Bytes target = runPelmor("packed-example", source, {"1", "tovel"});
  ASSERT_GE(target.size(), static_cast<std::size_t>(kIndexBytes));

  // The decoder's table lives for the whole walk, as in the program: a
  // reference run may read what an earlier picture left in it.
  static PlaneTable table;
  static std::uint8_t fullGrid[kSourceGridCells];
  static std::uint8_t halfGrid[kTargetGridCells];
  std::FILE *in = std::fopen(sourcePath.c_str(), "rb");
  ASSERT_NE(in, nullptr);

  int k = 1;
  for (; k + 1 < kIndexEntries && !isIndexTerminator(source[2 * k + 2], source[2 * k + 3]); k++) {
    SCOPED_TRACE("picture " + std::to_string(k));
    long from = entryOffset(source, k);
    ASSERT_LE(static_cast<std::size_t>(from + kSourceHeaderSize), source.size());
    int address = source[from] << 8 | source[from + 1];
    int byteWidth = source[from + 2], lineCount = source[from + 3];
    ASSERT_LE(byteWidth, kMaxByteColumns);
    ASSERT_LE(lineCount, kGridRows);

    ASSERT_EQ(std::fseek(in, from + kSourceHeaderSize, SEEK_SET), 0);
    decodeSourcePicture(in, byteWidth, lineCount, fullGrid, table);
    int edgeFix = k >= 11 && k <= 14;
    halveWidth(kPixelsPerByte * byteWidth, lineCount, halfGrid, fullGrid, edgeFix);

    ASSERT_TRUE(target[2 * k] != 0 || target[2 * k + 1] != 0) << "no target record";
    std::size_t at = static_cast<std::size_t>(entryOffset(target, k));
    std::size_t end = target.size();
    if (target[2 * k + 2] != 0 || target[2 * k + 3] != 0)
      end = static_cast<std::size_t>(entryOffset(target, k + 1));
    ASSERT_LE(at + kPackedHeaderSize, end);
    ASSERT_LE(end, target.size());
    int width = kHalfPixelsPerByte * byteWidth;
    EXPECT_EQ(word16(target, at), (address - kScreenBase) % kScreenBytesPerLine * 4);
    EXPECT_EQ(word16(target, at + 2), (address - kScreenBase) / kScreenBytesPerLine);
    EXPECT_EQ(word16(target, at + 4), width);
    EXPECT_EQ(word16(target, at + 6), lineCount);

    Bytes body(target.begin() + static_cast<long>(at + kPackedHeaderSize),
               target.begin() + static_cast<long>(end));
    Bytes unpacked;
    std::size_t consumed = 0;
    ASSERT_EQ(unpackChecked(body, body.size(), width, lineCount, unpacked, &consumed), kUnpackOk);
    EXPECT_EQ(areaDifference(halfGrid, unpacked.data(), width, lineCount), "");
    for (std::size_t i = consumed; i < body.size(); i++)
      if (body[i] != 0) {
        ADD_FAILURE() << "fill byte " << i - consumed << " after the body is " << int{body[i]};
        break;
      }
  }
  std::fclose(in);
  EXPECT_GT(k, 1) << "the example archive holds no picture";
  for (int rest = k; rest < kIndexEntries; rest++)
    EXPECT_TRUE(target[2 * rest] == 0 && target[2 * rest + 1] == 0) << "entry " << rest;
}

}  // namespace
