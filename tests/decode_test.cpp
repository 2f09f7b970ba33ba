// Tests of the planar picture decoder: decodeSourceRow and expandRow on
// bodies read from memory (and once through a file), and against a plain
// transcription of the code table.  What the program makes of a body cut
// short, or ending with the file, is tested in driver_test.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "pelmor.h"
#include "planar_codes.h"
#include "process.h"

namespace {

constexpr std::uint8_t kSentinel = 0xEE;  // colours and entries no stage should touch
constexpr std::uint8_t kGuard = 0x5A;     // bytes past the table's end

// The plane table followed by a guard, so that a store past its end shows.
struct GuardedTable {
  PlaneTable table;
  std::uint8_t guard[4096];
};

GuardedTable gTable;
// The decoded rows, one row of 640 colours per picture row, and a guard
// after the last so that expandRow writing past 8 * byteWidth colours shows.
std::uint8_t gRows[kGridRows + 1][kMaxSourceColumns];
ByteReader gIn;

struct DecodeRun {
  long position;  // bytes read
  bool ended;     // the reader found the end of the input
  int rows;       // rows decoded completely (and expanded)
  int next;       // the byte after the stopping point (kEndOfInput when none)
};

// Decodes row by row from `in` into gTable, as the walk does: each complete
// row is expanded into gRows; the first row that meets the end of the input
// stops it.
DecodeRun decodeFrom(ByteReader &in, int byteWidth, int lineCount) {
  DecodeRun run{0, false, 0, kEndOfInput};
  for (int y = 0; y < lineCount; y++) {
    decodeSourceRow(in, byteWidth, y, gTable.table);
    if (in.ended) break;
    expandRow(gTable.table, byteWidth, y, gRows[y]);
    run.rows++;
  }
  run.position = static_cast<long>(readerPosition(in));
  run.ended = in.ended;
  run.next = readByte(in);
  return run;
}

// The same from `body` in memory, with `trailer` after it, which the
// decoder must not read.
DecodeRun decode(const Bytes &body, int byteWidth, int lineCount, const Bytes &trailer = {}) {
  static Bytes bytes;
  bytes = body;
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  openMemoryReader(gIn, bytes.data(), bytes.size());
  return decodeFrom(gIn, byteWidth, lineCount);
}

// A terminal whose reader gets `body`, then an end of input (a read that
// finds no byte), then `trailer`: a terminal's end of input is only a mark
// among its bytes, so a decoder that read on after it would take the
// trailer's.  The bytes reach the reader as they were written (no echo,
// translation or signals); ^D, which marks the end, and erase (7F) and
// kill (15) keep their meaning, so neither body nor trailer may hold them.
// Once they are all in, a read finds the reader empty at once (EAGAIN)
// rather than waiting for more.  False when this system has no
// pseudo-terminals.
struct Terminal {
  int master = -1, reader = -1;
  ~Terminal() {
    if (reader >= 0) close(reader);
    if (master >= 0) close(master);
  }
};

bool openTerminal(Terminal &t, const Bytes &body, const Bytes &trailer) {
  t.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0) return false;
  t.reader = open(ptsname(t.master), O_RDWR | O_NOCTTY);
  termios mode;
  if (t.reader < 0 || tcgetattr(t.reader, &mode) != 0) return false;
  cfmakeraw(&mode);
  mode.c_lflag |= ICANON;                     // lines, and ^D for an end of input
  mode.c_cc[VEOL] = mode.c_cc[VEOL2] = '\n';  // no other byte ends a line
  if (tcsetattr(t.reader, TCSANOW, &mode) != 0) return false;
  const std::uint8_t endOfFile = mode.c_cc[VEOF];
  Bytes typed = body;
  if (!body.empty()) typed.push_back(endOfFile);  // hands the body over without a line end
  typed.push_back(endOfFile);                     // at the start of a line: no byte, an end
  typed.insert(typed.end(), trailer.begin(), trailer.end());
  typed.push_back(endOfFile);
  if (write(t.master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
    return false;
  // The terminal takes its input in on its own time (within two seconds).
  int all = static_cast<int>(body.size() + trailer.size()), inHand = 0;
  for (int waits = 0; waits < 2000; waits++) {
    if (ioctl(t.reader, FIONREAD, &inHand) != 0) return false;
    if (inHand >= all) break;
    usleep(1000);
  }
  return inHand == all && fcntl(t.reader, F_SETFL, O_NONBLOCK) == 0;
}

std::vector<int> colorRow(int y, int columns) {
  return std::vector<int>(gRows[y], gRows[y] + columns);
}

int entry(int x, int y, int p) { return gTable.table[planeEntry(x, y, p)]; }

// The plane-p byte of byte column x, row y of a source picture.
int planeByteOf(const std::uint8_t *picture, int byteWidth, int x, int y, int p) {
  int value = 0;
  for (int k = 0; k < kPixelsPerByte; k++)
    if ((picture[pixelAt(kPixelsPerByte * x + k, y, kPixelsPerByte * byteWidth)] - kBaseColor) &
        (1 << p))
      value |= 0x80 >> k;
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
    std::memset(gRows, kSentinel, sizeof gRows);
    std::fill(std::begin(gTable.table), std::end(gTable.table), 0);
    std::fill(std::begin(gTable.guard), std::end(gTable.guard), kGuard);
  }
  void TearDown() override {
    for (std::uint8_t byte : gTable.guard) ASSERT_EQ(byte, kGuard) << "write past the table";
    for (std::uint8_t byte : gRows[kGridRows]) ASSERT_EQ(byte, kSentinel) << "write past the rows";
  }
};

// ---- The worked examples ----------------------------------------------------

const Bytes kWorkedBody = {0x81, 0x01, 0x0F, 0x02, 0xF0, 0x0F, 0x02,
                           0x00, 0x02, 0x00, 0xFF, 0x10, 0x0F, 0x82};

TEST_F(DecodeTest, WorkedExampleTwoBytesByTwoRows) {
  DecodeRun run = decode(kWorkedBody, 2, 2, {0xAB});
  EXPECT_EQ(run.position, 14);
  EXPECT_FALSE(run.ended);
  EXPECT_EQ(run.next, 0xAB);

  EXPECT_EQ(colorRow(0, 16),
            (std::vector<int>{15, 10, 10, 10, 8, 8, 8, 13, 10, 10, 10, 10, 13, 13, 13, 13}));
  EXPECT_EQ(colorRow(1, 16),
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
  EXPECT_FALSE(run.ended) << "the decoder read past its last code";
  EXPECT_EQ(run.rows, 2);
}

// ---- Single codes -------------------------------------------------------------

// Entry (x, y, p) of the plane table and the byte it holds.
struct Entry {
  int x, y, p, value;
};

// Entries x = from, from + 1, ... of row y, plane p, holding `values`.
std::vector<Entry> entries(int from, int y, int p, const std::vector<int> &values) {
  std::vector<Entry> all;
  for (std::size_t i = 0; i < values.size(); i++)
    all.push_back({from + static_cast<int>(i), y, p, values[i]});
  return all;
}

std::vector<Entry> entries(std::initializer_list<std::vector<Entry>> parts) {
  std::vector<Entry> all;
  for (const std::vector<Entry> &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A body of a few codes, decoded from a table that holds `before` (zero
// elsewhere) with one byte after it: the decoder reads the body to its end,
// every row complete, and stops before that byte; the table then holds
// `after` and, where `colours` is given, row colourRow begins with them.
struct CodeCase {
  const char *name;
  int byteWidth, lineCount;
  Bytes body;
  std::vector<Entry> before, after;
  int colourRow = 0;
  std::vector<int> colours = {};
};

void PrintTo(const CodeCase &c, std::ostream *out) { *out << c.name; }

class SingleCodeTest : public DecodeTest, public ::testing::WithParamInterface<CodeCase> {};

// Decodes the case's body with `trailer` after it, a byte the decoder must
// not read and then literals: the decoder takes most codes in steps when
// the bytes in hand would do for the rest of the row, and one at a time
// when they would not.
void expectTheCodesEntries(const CodeCase &c, const Bytes &trailer) {
  for (const Entry &e : c.before)
    gTable.table[planeEntry(e.x, e.y, e.p)] = static_cast<std::uint8_t>(e.value);
  DecodeRun run = decode(c.body, c.byteWidth, c.lineCount, trailer);
  EXPECT_EQ(run.position, static_cast<long>(c.body.size()));
  EXPECT_FALSE(run.ended);
  EXPECT_EQ(run.rows, c.lineCount);
  EXPECT_EQ(run.next, 0xAB);
  for (const Entry &e : c.after)
    EXPECT_EQ(entry(e.x, e.y, e.p), e.value) << "x " << e.x << " y " << e.y << " p " << e.p;
  if (!c.colours.empty()) {
    EXPECT_EQ(colorRow(c.colourRow, static_cast<int>(c.colours.size())), c.colours)
        << "row " << c.colourRow;
  }
}

TEST_P(SingleCodeTest, ReadsItsBytesAndWritesItsEntries) {
  expectTheCodesEntries(GetParam(), {0xAB});
}

// The same with the bytes of several whole rows in hand after the body.
TEST_P(SingleCodeTest, TheStepsTakeItAsTheLoopDoes) {
  Bytes trailer(4 * kMaxByteColumns * kPlanes, 0x80);
  trailer[0] = 0xAB;
  expectTheCodesEntries(GetParam(), trailer);
}

std::vector<CodeCase> singleCodeCases() {
  std::vector<CodeCase> cases;

  // Row 0 of plane 0 is 40 C0; row 4 begins with a short reference run of
  // two, which takes entry (1, 0, 0) for both its entries.
  cases.push_back({"ReferenceRunTakesTheByteOneRightAndFourUp", 2, 5,
                   concat({{0x40, 0xC0}, zeroRow(2), zeroRow(2),            // row 0
                           {0x01, 0x11, 0x01, 0x22}, zeroRow(2), zeroRow(2),  // row 1
                           zeroRow(2), zeroRow(2), zeroRow(2),                // row 2
                           {0x40, 0x40}, zeroRow(2), zeroRow(2),              // row 3
                           {0x08}, zeroRow(2), zeroRow(2)}),                  // row 4
                   {},
                   entries(0, 4, 0, {0xC0, 0xC0}),
                   4,
                   {9, 9, 8, 8, 8, 8, 8, 8, 9, 9, 8, 8, 8, 8, 8, 8}});

  // A zero-count code writes nothing and decoding goes on at the same byte
  // column; the literal after it must land in column 0.  The value bytes are
  // chosen as literals, so that a code that took a byte too few or too many
  // would shift everything after it.
  const std::vector<std::pair<const char *, Bytes>> zeroCounts = {
      {"LongRunOfZero", {0x00, 0x00, 0x40}},
      {"LongRunOfZeroValueZero", {0x00, 0x00, 0x00}},
      {"LongReferenceRunOfZero", {0x00, 0x80}},
      {"PlaneZeroCopyOfZero", {0x0F, 0x00}},
      {"PlaneOneCopyOfZero", {0x0F, 0x80}},
      {"SeveralZeroCountsInARow", {0x00, 0x00, 0x50, 0x0F, 0x80, 0x00, 0x80}}};
  for (const auto &[name, code] : zeroCounts)
    cases.push_back({name, 2, 1, concat({code, {0x31, 0x32}, zeroRow(2), zeroRow(2)}), {},
                     entries({entries(0, 0, 0, {0x31, 0x32}), entries(0, 0, 1, {0}),
                              entries(0, 0, 2, {0})})});

  // A run is not cut at the row's end: its entries past it are stored, up
  // to column 79, where a reference run of a later row may read them.
  cases.push_back({"ShortRunOfSevenFillsATwoByteRowAndEndsIt", 2, 1,
                   {0x07, 0xA5,              // plane 0: both columns, and five past the end
                    0x40, 0x41,              // plane 1 begins at column 0
                    0x01, 0x05, 0x01, 0x0F},  // plane 2: single bytes below 16
                   {},
                   entries({entries(0, 0, 0, {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0}),
                            entries(0, 0, 1, {0x40, 0x41}), entries(0, 0, 2, {0x05, 0x0F})})});

  cases.push_back({"LongRunWritesItsCountAndLiteralsStandForThemselves", 7, 1,
                   concat({{0x00, 0x05, 0x03, 0x10, 0xFF}, zeroRow(7), zeroRow(7)}),
                   {},
                   entries(0, 0, 0, {0x03, 0x03, 0x03, 0x03, 0x03, 0x10, 0xFF})});

  {
    // Row 0 of plane 0 holds eight different bytes; row 4 begins with 0E.
    Bytes row0 = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    Bytes body;
    for (int y = 0; y < 4; y++) body = concat({body, row0, zeroRow(8), zeroRow(8)});
    body = concat({body, {0x0E}, zeroRow(8), zeroRow(8)});
    // 0x20 sets pixel 2 of every byte: colour 9 there, 8 elsewhere.
    std::vector<int> colours;
    for (int x = 0; x < 64; x++) colours.push_back(x % 8 == 2 ? 9 : 8);
    cases.push_back({"ShortReferenceRunWritesItsOneValueEightTimes", 8, 5, body, {},
                     entries(0, 4, 0, std::vector<int>(8, 0x20)), 4, colours});
  }

  {
    // Row 0 plane 1: 11 22 33 44 55; row 4 plane 1: literal, then 00 83 at
    // column 1, which takes entry (2, 0, 1) = 33 for all three entries.
    Bytes body;
    for (int y = 0; y < 4; y++)
      body = concat({body, zeroRow(5), {0x11, 0x22, 0x33, 0x44, 0x55}, zeroRow(5)});
    body = concat({body, zeroRow(5), {0x99, 0x00, 0x83, 0x01, 0x07}, zeroRow(5)});
    cases.push_back({"LongReferenceRunInLaterColumnsUsesItsOwnStartColumn", 5, 5, body, {},
                     entries(0, 4, 1, {0x99, 0x33, 0x33, 0x33, 0x07})});
  }

  cases.push_back({"PlaneCopiesTakeAStretchOfPlaneZeroOrOne", 3, 2,
                   {0x11, 0x22, 0x33,        // plane 0
                    0x0F, 0x02, 0x44,        // plane 1: 11 22 from plane 0, then 44
                    0x0F, 0x83,              // plane 2: 11 22 44 from plane 1
                    0x55, 0x66, 0x77,        // row 1, plane 0
                    0x0F, 0x01, 0x0F, 0x02,  // plane 1: 55, then 66 77 from plane 0
                    0x0F, 0x03},             // plane 2: 55 66 77 from plane 0
                   {},
                   entries({entries(0, 0, 0, {0x11, 0x22, 0x33}),
                            entries(0, 0, 1, {0x11, 0x22, 0x44}),
                            entries(0, 0, 2, {0x11, 0x22, 0x44}),
                            entries(0, 1, 0, {0x55, 0x66, 0x77}),
                            entries(0, 1, 1, {0x55, 0x66, 0x77}),
                            entries(0, 1, 2, {0x55, 0x66, 0x77})})});

  // Plane 0 copying from plane 1, which this row has not decoded yet, takes
  // what the table holds there (an earlier picture's row); plane 1 copied
  // onto itself keeps its entries.
  cases.push_back({"PlaneCopyFromANotYetDecodedPlaneReadsTheTable", 2, 1,
                   {0x0F, 0x82,   // plane 0 <- plane 1 (old 5C C5)
                    0x0F, 0x82,   // plane 1 <- itself
                    0x0F, 0x02},  // plane 2 <- plane 0
                   entries(0, 0, 1, {0x5C, 0xC5}),
                   entries({entries(0, 0, 0, {0x5C, 0xC5}), entries(0, 0, 1, {0x5C, 0xC5}),
                            entries(0, 0, 2, {0x5C, 0xC5})})});

  {
    // Row 0 plane 1 is a literal, then a copy of seven entries from plane 1
    // itself: columns 1 to 7 keep what an earlier picture left there.
    std::vector<int> earlier;
    for (int x = 0; x < kMaxByteColumns; x++) earlier.push_back(0x60 + x);
    std::vector<int> after = earlier;
    after[0] = 0x99;
    cases.push_back({"PlaneCopyOntoItselfKeepsEntriesPastEarlierCodes", 8, 1,
                     concat({zeroRow(8), {0x99, 0x0F, 0x87}, zeroRow(8)}),
                     entries(0, 0, 1, earlier), entries(0, 0, 1, after)});
  }

  // One byte column: a literal in plane 0, short runs of one in the others.
  cases.push_back({"BitSevenIsTheLeftmostPixel", 1, 1, {0x80, 0x01, 0x00, 0x01, 0x00}, {}, {}, 0,
                   {9, 8, 8, 8, 8, 8, 8, 8}});
  cases.push_back({"PlaneOneAddsTwoAndPlaneTwoFour", 1, 1, {0x01, 0x00, 0x01, 0x01, 0x40}, {}, {},
                   0, {8, 12, 8, 8, 8, 8, 8, 10}});
  cases.push_back({"PlaneBitsAddUpToTheColour", 1, 1, {0xFF, 0x01, 0x00, 0xAA}, {}, {}, 0,
                   {13, 9, 13, 9, 13, 9, 13, 9}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Codes, SingleCodeTest, ::testing::ValuesIn(singleCodeCases()),
                         [](const ::testing::TestParamInfo<CodeCase> &info) {
                           return std::string(info.param.name);
                         });

// ---- What a row touches ---------------------------------------------------------

TEST_F(DecodeTest, ARowWritesOnlyItsOwnPlaneRowsAndItsColours) {
  std::fill(std::begin(gTable.table), std::end(gTable.table), kSentinel);
  Bytes body;
  for (int y = 0; y < 3; y++)
    body = concat({body, {0xFF, 0xFF}, {0x02, 0xFF}, {0x0F, 0x82}});
  DecodeRun run = decode(body, 2, 3);
  EXPECT_EQ(run.rows, 3);
  for (int y = 0; y < kGridRows; y++)
    for (int p = 0; p < kPlanes; p++)
      for (int x = 0; x < kMaxByteColumns; x++)
        ASSERT_EQ(entry(x, y, p), x < 2 && y < 3 ? 0xFF : kSentinel)
            << "x " << x << " y " << y << " p " << p;
  for (int y = 0; y < kGridRows; y++)
    for (int x = 0; x < kMaxSourceColumns; x++)
      ASSERT_EQ(gRows[y][x], x < 16 && y < 3 ? 15 : kSentinel) << "x " << x << " y " << y;
}

TEST_F(DecodeTest, EmptyPictureReadsNothingAndTouchesNothing) {
  const int sizes[][2] = {{0, 0}, {0, 5}, {3, 0}};
  for (const auto &size : sizes) {
    DecodeRun run = decode({0x01, 0x02}, size[0], size[1]);
    EXPECT_EQ(run.position, 0) << size[0] << " by " << size[1];
    EXPECT_EQ(run.next, 0x01);
  }
  for (int i = 0; i < kPlaneTableEntries; i++) ASSERT_EQ(gTable.table[i], 0) << "entry " << i;
  for (int y = 0; y < kGridRows; y++)
    for (int x = 0; x < kMaxSourceColumns; x++) ASSERT_EQ(gRows[y][x], kSentinel);
}

// ---- The table across pictures --------------------------------------------------

TEST_F(DecodeTest, TableCarriesRowsOneNinetySixUpIntoTheNextPicture) {
  // First picture: 2 bytes by 200 rows of noise.
  Bytes first = blankFullGrid();
  drawPattern(first.data(), 2, 200, 6, 17);
  for (int y = 196; y < 200; y++)  // make sure every byte below is distinct
    for (int k = 0; k < 16; k++)
      first[pixelAt(k, y, 16)] = static_cast<std::uint8_t>(8 + ((y * 5 + k * 3 + k / 8) % 8));
  DecodeRun run = decode(sourceBody(first.data(), 2, 200), 2, 200);
  ASSERT_EQ(run.rows, 200);
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 16; x++) ASSERT_EQ(gRows[y][x], first[pixelAt(x, y, 16)]);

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
  run = decode(body, 2, 4, {0xAB});
  EXPECT_EQ(run.position, static_cast<long>(body.size()));
  for (int y = 0; y < 4; y++)
    for (int p = 0; p < 3; p++) {
      if (y < 2) {
        int ref = planeByteOf(first.data(), 2, 0, 196 + y, p);
        EXPECT_EQ(entry(0, y, p), ref) << "y " << y << " p " << p;
        EXPECT_EQ(entry(1, y, p), ref) << "y " << y << " p " << p;
      } else {
        EXPECT_EQ(entry(0, y, p), 0x20);
        EXPECT_EQ(entry(1, y, p), planeByteOf(first.data(), 2, 1, 196 + y, p))
            << "y " << y << " p " << p;
      }
    }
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
    EXPECT_EQ(gRows[4][16 + k], (0x33 & (0x80 >> k)) ? 9 : 8) << "k " << k;
  EXPECT_EQ(gRows[4][24], kSentinel);
}

TEST_F(DecodeTest, EntriesPastColumn79AreDropped) {
  // A run of 7 at column 79 of a full-width row: one entry in the row, six
  // with no place in the table.  Row 199, plane 2 is the table's last row.
  Bytes body;
  for (int y = 0; y < 200; y++)
    for (int p = 0; p < 3; p++) body = concat({body, {0x00, 79, 0x00}, {0x07, 0x66}});
  DecodeRun run = decode(body, 80, 200, {0xAB});
  EXPECT_EQ(run.position, static_cast<long>(body.size()));
  for (int y = 0; y < 200; y++)
    for (int p = 0; p < 3; p++) {
      ASSERT_EQ(entry(79, y, p), 0x66);
      ASSERT_EQ(entry(0, y, p), 0x00) << "a run past column 79 reached the next plane row";
    }
  // TearDown checks the guard after the table.
}

TEST_F(DecodeTest, EveryCodeAtTheTableEndStaysInside) {
  // Row 199 of a full-width picture, each code kind covering the last
  // columns of plane 2, the table's last plane row; plane 0 of the row holds
  // 30 31 ... 7F, everything above it 0.
  struct LastCodes {
    Bytes codes;
    std::vector<int> last16;  // entries (64..79, 199, 2)
  };
  const std::vector<int> plane0 = {0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
                                   0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};
  const std::vector<LastCodes> cases = {
      {{0x00, 64, 0x00, 0x00, 16, 0x42}, std::vector<int>(16, 0x42)},  // long run to the end
      {{0x00, 64, 0x00, 0x05, 0x42, 0x07, 0x43, 0x05, 0x44},          // short runs, past the end
       {0x42, 0x42, 0x42, 0x42, 0x42, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x44, 0x44, 0x44,
        0x44}},
      {{0x00, 72, 0x00, 0x0E}, std::vector<int>(16, 0)},  // a short reference run of 8
      {{0x00, 64, 0x00, 0x0F, 16}, plane0},               // a copy of plane 0
      {{0x00, 66, 0x00, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B,
        0x3C, 0x3D},                                       // literals up to the end
       {0, 0, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D}},
  };
  for (const LastCodes &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.codes));
    std::fill(std::begin(gTable.table), std::end(gTable.table), 0x21);
    Bytes literals(kMaxByteColumns);
    for (int x = 0; x < kMaxByteColumns; x++) literals[static_cast<std::size_t>(x)] = 0x30 + x;
    Bytes body;
    for (int y = 0; y < 199; y++) body = concat({body, zeroRow(80), zeroRow(80), zeroRow(80)});
    body = concat({body, literals, zeroRow(80), c.codes});
    DecodeRun run = decode(body, 80, 200, {0xAB});
    EXPECT_EQ(run.position, static_cast<long>(body.size()));
    EXPECT_EQ(run.rows, 200);
    std::vector<int> last16;
    for (int x = 64; x < 80; x++) last16.push_back(entry(x, 199, 2));
    EXPECT_EQ(last16, c.last16);
  }
  // TearDown checks the guard after the table.
}

TEST_F(DecodeTest, ReferenceRunAtColumn79ReadsZeroFromRow4On) {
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
    EXPECT_EQ(gRows[4][632 + k], 8);
    EXPECT_EQ(gRows[5][624 + k], 15);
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
  // The end of input of memory, and of a terminal, which has bytes after it.
  bool terminals = true;
  for (std::size_t cut = 0; cut < kWorkedBody.size(); cut++)
    for (bool fromTerminal : {false, true}) {
      SCOPED_TRACE("body cut to " + std::to_string(cut) + " bytes" +
                   (fromTerminal ? ", from a terminal" : ""));
      std::memset(gRows, kSentinel, sizeof gRows);
      std::fill(std::begin(gTable.table), std::end(gTable.table), kUnwritten);
      Bytes body(kWorkedBody.begin(), kWorkedBody.begin() + static_cast<long>(cut));
      DecodeRun run;
      Terminal terminal;
      if (!fromTerminal) {
        run = decode(body, 2, 2);
        EXPECT_EQ(run.next, kEndOfInput);
      } else if (openTerminal(terminal, body, {0xAB, 0xCD})) {
        openFileReader(gIn, terminal.reader);
        run = decodeFrom(gIn, 2, 2);
        EXPECT_EQ(run.next, 0xAB) << "the decoder read on after the end of input";
      } else {
        terminals = false;
        continue;
      }
      EXPECT_TRUE(run.ended);
      EXPECT_EQ(run.position, static_cast<long>(cut));
      // Row 0 is complete once its 7 bytes are in; row 1 never is.
      EXPECT_EQ(run.rows, cut >= 7 ? 1 : 0);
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
    }
  if (!terminals) GTEST_SKIP() << "no pseudo-terminals here: only the end of memory was tested";
}

TEST_F(DecodeTest, EndOfInputInALargePictureStopsTheDecoderAtOnce) {
  Bytes picture = blankFullGrid();
  drawPattern(picture.data(), 80, 200, 6, 3);
  Bytes body = sourceBody(picture.data(), 80, 200);
  const std::size_t cuts[] = {1, body.size() / 3, body.size() / 2, body.size() - 1};
  for (std::size_t cut : cuts) {
    Bytes part(body.begin(), body.begin() + static_cast<long>(cut));
    DecodeRun run = decode(part, 80, 200);
    EXPECT_TRUE(run.ended) << "cut " << cut;
    EXPECT_EQ(run.position, static_cast<long>(cut));
    EXPECT_LT(run.rows, 200);
  }
}

// Literals are taken sixteen at a time, and a short run of one between them
// as part of the stretch; an input that ends inside such a stretch, also
// right after the run's code byte, stops the decoder there, with nothing
// read from past the end.
TEST_F(DecodeTest, EndOfInputInAStretchOfLiteralsStopsTheDecoderAtOnce) {
  // A literal, then sixteen, then fifteen and the code byte of a run of one:
  // the second load of sixteen ends on the code byte.
  Bytes body(32, 0x20);
  body.push_back(kOneEntryRun);
  body.push_back(0x05);
  body.insert(body.end(), 80, 0x30);
  // 16 leaves fifteen bytes in hand for the first load, with literals
  // after them in memory that are not the input's.
  for (std::size_t cut : {std::size_t{1}, std::size_t{16}, std::size_t{17}, std::size_t{32},
                          std::size_t{33}, std::size_t{34}}) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    // The reader is given only the first `cut` bytes of the body.
    openMemoryReader(gIn, body.data(), cut);
    DecodeRun run = decodeFrom(gIn, 80, 1);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.position, static_cast<long>(cut));
    EXPECT_EQ(run.rows, 0);
  }
}

// ---- Against the code table, one byte at a time ----------------------------------

// The code table of planar_decode.cpp transcribed entry by entry, on a
// table of its own: what the decoder must do, whatever its shortcuts.
struct TableModel {
  std::vector<int> entries = std::vector<int>(kPlaneTableEntries, 0);

  int &at(int x, int y, int p) { return entries[static_cast<std::size_t>(planeEntry(x, y, p))]; }

  int reference(int x, int y, int p) {
    if (y >= 4) return x + 1 < kMaxByteColumns ? at(x + 1, y - 4, p) : 0;
    return at(x, y + 196, p);
  }

  void write(int x, int y, int p, int count, const std::vector<int> &values) {
    for (int i = 0; i < count && x + i < kMaxByteColumns; i++) at(x + i, y, p) = values[i];
  }

  // Decodes rows 0..lineCount-1; returns the bytes used, or -1 when the
  // body ends inside a row.
  long decode(const Bytes &body, int byteWidth, int lineCount) {
    std::size_t pos = 0;
    auto next = [&](int *byte) {
      if (pos == body.size()) return false;
      *byte = body[pos++];
      return true;
    };
    for (int y = 0; y < lineCount; y++)
      for (int p = 0; p < kPlanes; p++)
        for (int x = 0; x < byteWidth;) {
          int c, n, v;
          if (!next(&c)) return -1;
          int count;
          std::vector<int> values(128);
          if (c >= 16) {
            count = 1;
            values[0] = c;
          } else if (c == 0 || c == 15) {
            if (!next(&n)) return -1;
            count = n & 127;
            if (c == 15) {
              for (int i = 0; i < count && x + i < kMaxByteColumns; i++)
                values[static_cast<std::size_t>(i)] = at(x + i, y, n < 128 ? 0 : 1);
            } else if (n < 128) {
              if (!next(&v)) return -1;
              std::fill(values.begin(), values.end(), v);
            } else {
              std::fill(values.begin(), values.end(), reference(x, y, p));
            }
          } else if (c <= 7) {
            if (!next(&v)) return -1;
            count = c;
            std::fill(values.begin(), values.end(), v);
          } else {
            count = c - 6;
            std::fill(values.begin(), values.end(), reference(x, y, p));
          }
          write(x, y, p, count, values);
          x += count;
        }
    return static_cast<long>(pos);
  }
};

// A random body: codes of every kind, counts that run past the row's end,
// zero counts, long stretches of literals.
Bytes randomBody(std::mt19937 &random, int byteWidth, int lineCount) {
  auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Bytes body;
  for (int row = 0; row < lineCount * kPlanes; row++)
    for (int x = 0; x < byteWidth;) {
      switch (below(8)) {
        case 0:
        case 1: {
          int n = 1 + below(below(2) ? 40 : 4);
          for (int i = 0; i < n; i++) body.push_back(static_cast<std::uint8_t>(16 + below(240)));
          x += n;
          break;
        }
        case 2: {
          int c = 1 + below(7);
          body.insert(body.end(),
                      {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(below(256))});
          x += c;
          break;
        }
        case 3: {
          int n = below(128);
          body.insert(body.end(),
                      {0, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(below(256))});
          x += n;
          break;
        }
        case 4: {
          int c = 8 + below(7);
          body.push_back(static_cast<std::uint8_t>(c));
          x += c - 6;
          break;
        }
        case 5: {
          int n = below(below(2) ? 4 : 128);
          body.insert(body.end(), {0, static_cast<std::uint8_t>(128 + n)});
          x += n;
          break;
        }
        default: {
          int n = below(below(2) ? 4 : 128);
          body.insert(body.end(), {15, static_cast<std::uint8_t>(below(2) * 128 + n)});
          x += n;
          break;
        }
      }
    }
  return body;
}

TEST_F(DecodeTest, RandomBodiesOfPicturesInARowDecodeAsTheCodeTableSays) {
  std::mt19937 random(1987);
  TableModel model;
  for (int i = 0; i < kPlaneTableEntries; i++)  // what "earlier pictures" left
    gTable.table[i] = static_cast<std::uint8_t>(model.entries[static_cast<std::size_t>(i)] =
                                                    static_cast<int>(random() & 0xFF));
  const int widths[] = {1, 2, 3, 15, 16, 17, 40, 63, 64, 65, 79, 80};
  for (int picture = 0; picture < 60; picture++) {
    int byteWidth = widths[random() % std::size(widths)];
    int lineCount = picture % 5 == 0 ? 200 : static_cast<int>(1 + random() % 12);
    SCOPED_TRACE("picture " + std::to_string(picture) + ": " + std::to_string(byteWidth) +
                 " by " + std::to_string(lineCount));
    Bytes body = randomBody(random, byteWidth, lineCount);
    bool cut = picture % 3 == 2;
    if (cut) body.resize(random() % body.size());
    long used = model.decode(body, byteWidth, lineCount);
    DecodeRun run = decode(body, byteWidth, lineCount);
    EXPECT_EQ(run.ended, used < 0);
    EXPECT_EQ(run.position, used < 0 ? static_cast<long>(body.size()) : used);
    for (int e = 0; e < kPlaneTableEntries; e++)
      ASSERT_EQ(gTable.table[e], model.entries[static_cast<std::size_t>(e)]) << "entry " << e;
    for (int y = 0; y < run.rows; y++)
      for (int x = 0; x < kPixelsPerByte * byteWidth; x++) {
        int color = kBaseColor;
        for (int p = 0; p < kPlanes; p++)
          if (model.at(x / 8, y, p) & (0x80 >> (x % 8))) color += 1 << p;
        ASSERT_EQ(gRows[y][x], color) << "x " << x << " y " << y;
      }
  }
}

// ---- The steps, against the code table ------------------------------------------

// The decoder takes most codes in steps that read ahead of them, sixteen
// bytes for a stretch of literals, and store words of entries that reach
// past them, when the bytes in hand would do for the rest of the row; one
// code at a time otherwise.  Each body below puts codes where the steps
// have bounds of their own: at the end of the bytes a step loads, sixteen
// columns before the row's end, at the row's end, at columns 72 to 79, and
// in the table's last plane row.
struct StepCase {
  std::string name;
  int byteWidth, lineCount;
  Bytes body;
  std::size_t cutsFrom = 0;  // the shortest cut of the body tried
};

void PrintTo(const StepCase &c, std::ostream *out) { *out << c.name; }

class StepTest : public DecodeTest, public ::testing::WithParamInterface<StepCase> {};

// The first entry where the decoder's table and the model's differ, or -1.
int firstDifference(const TableModel &model) {
  for (int e = 0; e < kPlaneTableEntries; e++)
    if (gTable.table[e] != model.entries[static_cast<std::size_t>(e)]) return e;
  return -1;
}

// The body decoded with literals after it, which no step may take, and cut
// at every length (the input ending inside what a step would load): each
// time the table is what the code table makes of the table before it, an
// earlier picture's, and the decoder has read what the code table reads.
TEST_P(StepTest, DecodesAsTheCodeTableSaysWithBytesToSpareAndCutAnywhere) {
  const StepCase &c = GetParam();
  std::mt19937 random(2024);
  std::vector<int> earlier(kPlaneTableEntries);
  for (int &byte : earlier) byte = static_cast<int>(random() & 0xFF);
  auto startFromEarlier = [&earlier](TableModel &model) {
    model.entries = earlier;
    std::copy(earlier.begin(), earlier.end(), std::begin(gTable.table));
  };

  TableModel whole;
  startFromEarlier(whole);
  long used = whole.decode(c.body, c.byteWidth, c.lineCount);
  ASSERT_EQ(used, static_cast<long>(c.body.size())) << "the case's body is not its rows";
  Bytes trailer(4 * kMaxByteColumns * kPlanes, 0x80);
  trailer[0] = 0xAB;
  DecodeRun run = decode(c.body, c.byteWidth, c.lineCount, trailer);
  EXPECT_EQ(run.position, used);
  EXPECT_EQ(run.rows, c.lineCount);
  EXPECT_EQ(run.next, 0xAB);
  ASSERT_EQ(firstDifference(whole), -1) << "with bytes to spare";

  for (std::size_t cut = c.cutsFrom; cut < c.body.size(); cut++) {
    TableModel model;
    startFromEarlier(model);
    // Exactly the bytes of the cut, so that a read past them shows under
    // the address sanitizer.
    Bytes part(c.body.begin(), c.body.begin() + static_cast<long>(cut));
    ASSERT_EQ(model.decode(part, c.byteWidth, c.lineCount), -1);
    openMemoryReader(gIn, part.data(), part.size());
    run = decodeFrom(gIn, c.byteWidth, c.lineCount);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.position, static_cast<long>(cut));
    ASSERT_EQ(firstDifference(model), -1) << "cut to " << cut << " bytes";
  }
}

// n literals, first, first + 1, ... (kept at 16 and above).
Bytes literals(int n, int first = 0x40) {
  Bytes bytes;
  for (int i = 0; i < n; i++) bytes.push_back(static_cast<std::uint8_t>(16 + (first + i) % 240));
  return bytes;
}

// A long run of `count` copies of v (count below 128).
Bytes longRun(int count, int v) {
  return {0x00, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(v)};
}

std::vector<StepCase> stepCases() {
  std::vector<StepCase> cases;

  // Plane 0: a stretch of 33 literals, three loads; plane 1: a run of one
  // whose stretch ends where the next run of one's code byte is the
  // seventeenth byte; plane 2: a run of one whose code byte is the last
  // byte of a load and whose value the first after it.
  cases.push_back({"StretchesAndRunsOfOneAtTheEndsOfTheLoads", 80, 1,
                   concat({literals(33), {0x01, 0x05}, literals(46, 0x90),  //
                           {0x01, 0x03}, literals(15), {0x01, 0x0C}, literals(63, 0x70),
                           literals(15), {0x01, 0x00}, literals(64, 0x20)})});

  // A run of one takes its value whatever it is, a code byte among them,
  // and the literals after it.
  cases.push_back({"RunsOfOneWhoseValuesLookLikeCodes", 40, 1,
                   concat({{0x01, 0x00, 0x01, 0x01, 0x01, 0x07, 0x01, 0x08, 0x01, 0x0E, 0x01, 0x0F,
                            0x01, 0x10, 0x01, 0xFF},
                           literals(32),
                           {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x08, 0x01, 0x0F},
                           literals(34), zeroRow(40)})});

  // Stretches that reach the row's end, with literals after them that are
  // the next plane row's.
  cases.push_back({"StretchesStopAtTheRowsEnd", 20, 2,
                   concat({literals(20), literals(19, 0x60), {0x01, 0x30},  //
                           {0x01, 0x05}, literals(19, 0x80),                 //
                           literals(5), {0x01, 0x02}, literals(14, 0xA0), zeroRow(20),
                           literals(20, 0xC0)})});

  {
    // Stretches, and runs of one with literals after them, from columns 60
    // to 68 of the widest rows: sixteen columns before the row's end, a
    // stretch is cut there.
    Bytes body;
    for (int k = 0; k < 9; k++) {
      body = concat({body, longRun(60 + k, 0x11)});
      body = k % 2 ? concat({body, {0x01, 0x04}, literals(19 - k, 0x30 + k)})
                   : concat({body, literals(20 - k, 0x30 + k)});
    }
    cases.push_back({"StretchesAroundSixteenColumnsBeforeTheRowsEnd", 80, 3, body});
  }

  {
    // Short codes whose counts run past the end of a row of 5: entries kept
    // up to column 79.
    Bytes body;
    for (int y = 0; y < 4; y++) body = concat({body, literals(15, 0x10 * y)});
    body = concat({body, {0x30, 0x0E},                  // reference run of 8 from column 1
                   {0x31, 0x32, 0x33, 0x07, 0x44},      // run of 7 from column 3
                   {0x01, 0x05, 0x0D}});                // reference run of 7 from column 1
    cases.push_back({"ShortCodesPastTheEndOfANarrowRow", 5, 5, body});
  }

  {
    // Reference runs and runs at columns 73 to 79 of the widest rows, in
    // rows 0 to 3 (which read row y + 196) and after them (row y - 4, and
    // nothing at column 79); column 79 is the loop's, one code at a time.
    Bytes body;
    for (int y = 0; y < 4; y++)
      body = concat({body, longRun(76, 0x12), {0x0A},     // 4 from column 76
                     longRun(77, 0x12), {0x08, 0x08},     // 2 from 77, and 2 from 79
                     longRun(79, 0x12), {0x08}});         // 2 from column 79
    body = concat({body, longRun(76, 0x12), {0x0E},       // 8 from column 76
                   longRun(77, 0x12), {0x08, 0x01, 0x33},  // 2 from 77, a run of one at 79
                   longRun(78, 0x12), {0x0E}});           // 8 from column 78
    body = concat({body, longRun(75, 0x13), {0x07, 0x55},  // run of 7 from column 75
                   longRun(77, 0x13), {0x08, 0x08},        // reference runs at 77 and 79
                   longRun(73, 0x13), {0x0E}});            // 8 from column 73
    cases.push_back({"ShortCodesAtTheLastColumnsOfTheWidestRows", 80, 6, body});
  }

  // Long codes among the steps: long reference runs, codes of a count of
  // zero, plane copies from a plane decoded or not yet, onto the plane
  // itself, and counts past column 79.
  cases.push_back({"LongCodesAmongTheSteps", 80, 2,
                   concat({literals(3), {0x00, 0x85, 0x00, 0x00, 0x40, 0x0F, 0x80, 0x0F, 0x82},
                           literals(10), longRun(100, 0x66),
                           {0x0F, 0x10, 0x0F, 0x85, 0x01, 0x09, 0x0F, 0x7F},  //
                           {0x00, 0xFF},                                      //
                           {0x0F, 0x81}, literals(79),                        //
                           {0x00, 0x80}, longRun(79, 0x01), {0x0F, 0x01},     //
                           {0x0F, 0xD0}})});

  {
    // Long runs of one, three bytes an entry, the most any code takes: the
    // bytes in hand are counted for them.
    Bytes body;
    for (int x = 0; x < 3 * 80; x++) body = concat({body, longRun(1, x)});
    cases.push_back({"LongRunsOfOneTakeTheMostBytesAnEntry", 80, 1, body});
  }

  {
    // Codes of a count of zero take bytes and no entry: the steps leave
    // them to the loop, which counts the bytes in hand again after each.
    Bytes body;
    for (const Bytes &zero : {longRun(0, 0x40), Bytes{0x00, 0x80}, Bytes{0x0F, 0x80}})
      for (int x = 0; x < 80; x++) body = concat({body, zero, literals(1, x)});
    cases.push_back({"CountsOfZeroAmongTheSteps", 80, 1, body});
  }

  {
    // Plane rows of one long code from column 0 that reaches the row's end:
    // long runs and long reference runs (rows 0 to 3 read row y + 196, row 4
    // reads row 0), plane copies from a plane decoded or not yet, onto the
    // plane itself, with counts of the row's width and past column 79; and
    // among them rows whose one code falls short of the row's end.
    auto code = [](int c, int n) { return Bytes{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(n)}; };
    cases.push_back(
        {"RowsOfOneLongCode", 80, 5,
         concat({longRun(80, 0x31), code(0x0F, 80), code(0x0F, 0x80 + 127),        // row 0
                 code(0x0F, 0x80 + 80), code(0x0F, 0x80 + 90), code(0x00, 0x80 + 80),  // row 1
                 code(0x00, 0x80 + 127), longRun(127, 0x05), code(0x0F, 100),          // row 2
                 code(0x0F, 80), longRun(79, 0x44), {0x01, 0x02}, code(0x0F, 0x80 + 80),
                 code(0x00, 0x80 + 80), code(0x00, 0x80 + 100), code(0x0F, 0x80 + 79),  // row 4
                 literals(1)})});
    // Rows of 16, the narrowest such a code takes, and of 12, where one
    // code of the row's width writes fewer entries than a store.
    cases.push_back({"RowsOfOneLongCodeInNarrowRows", 16, 2,
                     concat({longRun(16, 0x70), code(0x0F, 0x80 + 16), code(0x0F, 17),
                             code(0x00, 0x80 + 20), code(0x0F, 0x80 + 16), longRun(15, 0x72),
                             literals(1)})});
    cases.push_back({"OneLongCodeInRowsOfTwelve", 12, 2,
                     concat({longRun(12, 0x71), code(0x00, 0x80 + 15), code(0x0F, 13),
                             code(0x0F, 0x80 + 12), code(0x0F, 12), code(0x00, 0x80 + 12)})});
  }

  {
    // The table's last plane row, row 199 of plane 2, ends with each kind
    // of step; the stores must stay inside the table (the guard after it).
    const std::vector<std::pair<const char *, Bytes>> lastCodes = {
        {"Stretch", concat({longRun(64, 0x22), literals(16)})},
        {"RunOfOneAndLiterals", concat({longRun(72, 0x22), {0x01, 0x03}, literals(7)})},
        {"ReferenceRunOfEight", concat({longRun(72, 0x22), {0x0E}})},
        {"ReferenceRunPastTheEnd", concat({longRun(78, 0x22), {0x0E}})},
        {"RunsPastTheEnd", concat({longRun(70, 0x22), {0x07, 0x44, 0x07, 0x45}})},
        {"PlaneCopy", concat({longRun(64, 0x22), {0x0F, 0x10}})},
        {"LongRunPastTheEnd", concat({literals(50), longRun(127, 0x23)})},
        {"OneLongRun", longRun(80, 0x24)},
        {"OnePlaneCopy", Bytes{0x0F, 0x80 + 127}},
    };
    Bytes rows;
    for (int y = 0; y < 199; y++) rows = concat({rows, zeroRow(80), zeroRow(80), zeroRow(80)});
    rows = concat({rows, literals(80), longRun(60, 0x21), literals(5), {0x01, 0x02}, literals(14)});
    for (const auto &[name, codes] : lastCodes)
      cases.push_back({std::string("TheTablesLastPlaneRowEndsWith") + name, 80, 200,
                       concat({rows, codes}), rows.size() - 300});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Steps, StepTest, ::testing::ValuesIn(stepCases()),
                         [](const ::testing::TestParamInfo<StepCase> &info) {
                           return info.param.name;
                         });

// ---- Property: the fixture's coder and the decoder agree ------------------------

TEST_F(DecodeTest, DecodingAnEncodedPictureGivesItBackAndConsumesExactlyTheBody) {
  const int widths[] = {1, 2, 3, 5, 8, 13, 40, 79, 80};
  const int heights[] = {1, 2, 4, 5, 9, 31, 200};
  unsigned seed = 1;
  Bytes picture = blankFullGrid();
  for (int w : widths)
    for (int h : heights)
      for (int kind = 0; kind < 13; kind++, seed++) {
        SCOPED_TRACE(std::to_string(w) + " by " + std::to_string(h) + ", pattern " +
                     std::to_string(kind) + ", seed " + std::to_string(seed));
        // Garbage in the table from "earlier pictures".
        unsigned state = seed * 2654435761u;
        for (auto &byte : gTable.table) {
          state = state * 1103515245u + 12345u;
          byte = static_cast<std::uint8_t>((state >> 16) & 0xFF);
        }
        if (kind == 12) {  // random colours
          for (std::size_t i = 0; i < pixelAt(0, h, 8 * w); i++) {
            state = state * 1103515245u + 12345u;
            picture[i] = static_cast<std::uint8_t>(8 + ((state >> 16) & 7));
          }
        } else {
          drawPattern(picture.data(), w, h, kind, seed);
        }
        Bytes body = sourceBody(picture.data(), w, h);
        std::memset(gRows, kSentinel, sizeof gRows);
        DecodeRun run = decode(body, w, h, {0xAB, 0xCD});
        ASSERT_EQ(run.position, static_cast<long>(body.size()));
        ASSERT_EQ(run.next, 0xAB);
        for (int y = 0; y < kGridRows; y++)
          for (int x = 0; x < kMaxSourceColumns; x++) {
            int want = (x < 8 * w && y < h) ? picture[pixelAt(x, y, 8 * w)] : kSentinel;
            ASSERT_EQ(gRows[y][x], want) << "x " << x << " y " << y;
          }
      }
}

TEST_F(DecodeTest, ReadingThroughAFileGivesWhatMemoryGives) {
  // Several full-size pictures back to back, more than one buffer of the
  // file reader, so that literal stretches meet the end of a buffer.
  Bytes file;
  std::vector<Bytes> bodies;
  for (int k = 0; k < 4; k++) {
    Bytes picture = blankFullGrid();
    drawPattern(picture.data(), 80, 200, k % 2 == 0 ? 6 : 3, static_cast<unsigned>(k + 5));
    bodies.push_back(sourceBody(picture.data(), 80, 200));
    file.insert(file.end(), bodies.back().begin(), bodies.back().end());
  }
  ASSERT_GT(file.size(), static_cast<std::size_t>(kStreamBufferSize));
  std::string dir = makeTempDir("decode-file");
  writeFileBytes(dir + "/bodies", file);

  static PlaneTable fromMemory, fromFile;
  std::memset(fromMemory, 0, sizeof fromMemory);
  std::memset(fromFile, 0, sizeof fromFile);
  auto memory = std::make_unique<ByteReader>();
  auto disk = std::make_unique<ByteReader>();
  openMemoryReader(*memory, file.data(), file.size());
  int fd = open((dir + "/bodies").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  openFileReader(*disk, fd);
  std::uint8_t a[kMaxSourceColumns], b[kMaxSourceColumns];
  for (std::size_t k = 0; k < bodies.size(); k++)
    for (int y = 0; y < 200; y++) {
      decodeSourceRow(*memory, 80, y, fromMemory);
      decodeSourceRow(*disk, 80, y, fromFile);
      ASSERT_FALSE(memory->ended);
      ASSERT_FALSE(disk->ended);
      ASSERT_EQ(readerPosition(*memory), readerPosition(*disk));
      expandRow(fromMemory, 80, y, a);
      expandRow(fromFile, 80, y, b);
      ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "picture " << k << " row " << y;
    }
  EXPECT_EQ(readerPosition(*disk), static_cast<long long>(file.size()));
  close(fd);
}

}  // namespace
