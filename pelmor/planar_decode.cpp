// Planar picture decoder.
//
// A source body codes every picture row as three plane rows (plane 0, 1, 2)
// of byteWidth bytes each, one bit per pixel, bit 7 leftmost.  Each plane row
// is a self-contained string of codes; c is the first byte, n and v follow:
//
//   c        follows      meaning                            entries
//   0        n < 128, v   long run: n copies of v            0..127
//   0        n >= 128     long reference run                 0..127 (n - 128)
//   1..7     v            short run: c copies of v           1..7
//   8..14    -            short reference run                2..8   (c - 6)
//   15       n < 128      copy n entries of plane 0          0..127
//   15       n >= 128     copy n - 128 entries of plane 1    0..127
//   16..255  -            literal: the byte c itself         1
//
// A reference run repeats one byte: the entry one byte column to the right
// and four rows up in the same plane.  In the plane table's storage order
// that entry always lies kReferenceDistance entries after the run's first
// entry, which also names a byte for rows 0..3 (row 196 + y, left there by an
// earlier picture) and for the last byte column (column W of row y - 4).
// Past the end of the table the reference byte is 0.
//
// A plane copy takes entry (x + i, y, s) for (x + i, y, p): the same byte
// columns of the same row of plane s.
//
// A code's count is not cut at the row's end: its entries past byte column
// W - 1 are kept in the table up to column 79 (a later reference run may read
// them) and dropped beyond, and the next plane row starts at column 0.
//
// Pixel colour: 8, plus 1 for a set plane-0 bit, 2 for plane 1, 4 for plane 2.
#include <bit>
#include <cstring>

#include "pelmor.h"

constexpr int kOpLongRun = 0;              // n, then v when n < 128
constexpr int kOpShortRunLast = 7;         // 1..7: c copies of v
constexpr int kOpShortReferenceLast = 14;  // 8..14: c - 6 reference copies
constexpr int kShortReferenceBias = 6;
constexpr int kOpPlaneCopy = 15;           // n: count and source plane
constexpr int kCountFlag = 128;            // in n: reference run / plane 1 copy
constexpr int kReferenceDistance = (kGridRows - 4) * kPlanes;  // 588

static int referenceByte(const PlaneTable table, int x, int y, int p) {
  int entry = planeEntry(x, y, p) + kReferenceDistance;
  return entry < kPlaneTableEntries ? table[entry] : 0;
}

// Entries at byte columns past 79 have no place in the table and are dropped.
static int storedEnd(int x, int count) {
  return x + count < kMaxByteColumns ? x + count : kMaxByteColumns;
}

static void fillEntries(PlaneTable table, int x, int y, int p, int count, int value) {
  for (int i = x; i < storedEnd(x, count); i++) table[planeEntry(i, y, p)] = value;
}

static void copyEntries(PlaneTable table, int x, int y, int p, int count, int source) {
  for (int i = x; i < storedEnd(x, count); i++)
    table[planeEntry(i, y, p)] = table[planeEntry(i, y, source)];
}

// Decodes one plane row into the table.  Returns false as soon as the input
// has ended, leaving the row as far as it got.  Input bytes are kept in ints
// so that end of input (EOF) stays apart from the byte values 0..255.
static bool decodePlaneRow(std::FILE *in, int byteWidth, int y, int p, PlaneTable table) {
  int x = 0;
  while (x < byteWidth) {
    int c = std::fgetc(in);
    if (c == EOF) return false;
    int count;
    if (c > kOpPlaneCopy) {
      count = 1;
      table[planeEntry(x, y, p)] = c;  // x < byteWidth <= 80
    } else if (c == kOpLongRun) {
      int n = std::fgetc(in);
      if (n == EOF) return false;
      if (n < kCountFlag) {
        int v = std::fgetc(in);
        if (v == EOF) return false;
        count = n;
        fillEntries(table, x, y, p, count, v);
      } else {
        count = n - kCountFlag;
        fillEntries(table, x, y, p, count, referenceByte(table, x, y, p));
      }
    } else if (c <= kOpShortRunLast) {
      int v = std::fgetc(in);
      if (v == EOF) return false;
      count = c;
      fillEntries(table, x, y, p, count, v);
    } else if (c <= kOpShortReferenceLast) {
      count = c - kShortReferenceBias;
      fillEntries(table, x, y, p, count, referenceByte(table, x, y, p));
    } else {  // kOpPlaneCopy
      int n = std::fgetc(in);
      if (n == EOF) return false;
      count = n < kCountFlag ? n : n - kCountFlag;
      copyEntries(table, x, y, p, count, n < kCountFlag ? 0 : 1);
    }
    x += count;
  }
  return true;
}

// kPlaneSpread[b] has byte k set to 1 where bit 7 - k of the plane byte b is
// set: one look-up gives a plane's bits for all eight pixels of a byte
// column, and the three planes shifted by their plane bits give the eight
// colours at once.
struct PlaneSpread {
  std::uint64_t pixels[256];
};

static constexpr PlaneSpread makePlaneSpread() {
  PlaneSpread spread{};
  for (int b = 0; b < 256; b++)
    for (int k = 0; k < kPixelsPerByte; k++)
      if (b & (0x80 >> k)) spread.pixels[b] |= std::uint64_t{1} << (8 * k);
  return spread;
}

static constexpr PlaneSpread kPlaneSpread = makePlaneSpread();
constexpr std::uint64_t kEightBaseColors = 0x0808080808080808;

// The colours of the eight pixels of byte column x in row y, pixel k in
// byte k: 8 plus the plane bits.
static std::uint64_t byteColumnColors(const PlaneTable table, int x, int y) {
  const std::int32_t *planes = table + planeEntry(x, y, 0);
  return kEightBaseColors | kPlaneSpread.pixels[planes[0] & 0xFF] |
         kPlaneSpread.pixels[planes[1] & 0xFF] << 1 | kPlaneSpread.pixels[planes[2] & 0xFF] << 2;
}

// Writes the colours of row y.
static void expandRow(int byteWidth, int y, const PlaneTable table, ColorGrid grid) {
  for (int x = 0; x < byteWidth; x++) {
    std::uint64_t colors = byteColumnColors(table, x, y);
    std::uint8_t *cell = grid + gridCell(kPixelsPerByte * x, y);
    for (int k = 0; k < kPixelsPerByte; k++)
      cell[k * kGridRows] = static_cast<std::uint8_t>(colors >> (8 * k));
  }
}

// Swaps the bytes of a that lie `shift` bits above mask with the bytes of b
// under mask: one step of a block transpose.
static void swapBlocks(std::uint64_t &a, std::uint64_t &b, int shift, std::uint64_t mask) {
  std::uint64_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// Transposes eight rows of eight bytes: byte k of rows[r] goes to byte r of
// rows[k].  Three rounds swap 1x1, 2x2 and 4x4 blocks.
static void transposeBytes(std::uint64_t rows[8]) {
  constexpr std::uint64_t kOdd1 = 0x00FF00FF00FF00FF;
  constexpr std::uint64_t kOdd2 = 0x0000FFFF0000FFFF;
  constexpr std::uint64_t kOdd4 = 0x00000000FFFFFFFF;
  swapBlocks(rows[0], rows[1], 8, kOdd1);
  swapBlocks(rows[2], rows[3], 8, kOdd1);
  swapBlocks(rows[4], rows[5], 8, kOdd1);
  swapBlocks(rows[6], rows[7], 8, kOdd1);
  swapBlocks(rows[0], rows[2], 16, kOdd2);
  swapBlocks(rows[1], rows[3], 16, kOdd2);
  swapBlocks(rows[4], rows[6], 16, kOdd2);
  swapBlocks(rows[5], rows[7], 16, kOdd2);
  swapBlocks(rows[0], rows[4], 32, kOdd4);
  swapBlocks(rows[1], rows[5], 32, kOdd4);
  swapBlocks(rows[2], rows[6], 32, kOdd4);
  swapBlocks(rows[3], rows[7], 32, kOdd4);
}

// Writes the colours of the eight rows from y: the same cells as eight
// expandRow calls, but eight rows of a pixel column at a time, since a
// column's cells lie side by side.
static void expandEightRows(int byteWidth, int y, const PlaneTable table, ColorGrid grid) {
  for (int x = 0; x < byteWidth; x++) {
    std::uint64_t block[8];
    for (int r = 0; r < 8; r++) block[r] = byteColumnColors(table, x, y + r);
    transposeBytes(block);
    for (int k = 0; k < kPixelsPerByte; k++) {
      std::uint8_t *cell = grid + gridCell(kPixelsPerByte * x + k, y);
      if constexpr (std::endian::native == std::endian::little)
        std::memcpy(cell, &block[k], 8);  // byte r of block[k] lands on row y + r
      else
        for (int r = 0; r < 8; r++) cell[r] = static_cast<std::uint8_t>(block[k] >> (8 * r));
    }
  }
}

static void fillRows(int byteWidth, int fromRow, int lineCount, ColorGrid grid) {
  for (int x = 0; x < kPixelsPerByte * byteWidth; x++)
    for (int y = fromRow; y < lineCount; y++) grid[gridCell(x, y)] = kBaseColor;
}

// Every cell of the picture is 8 plus its plane bits.  Rows are expanded
// into the grid eight at a time once they are decoded (a row's table
// entries do not change while later rows are decoded), the last few one by
// one.  The rows that an early end of input leaves undecoded are set to 8.
void decodeSourcePicture(std::FILE *in, int byteWidth, int lineCount, ColorGrid grid,
                         PlaneTable table) {
  int expanded = 0;  // rows below this are in the grid
  int y = 0;
  for (; y < lineCount; y++) {
    bool complete = true;
    for (int p = 0; p < kPlanes && complete; p++)
      complete = decodePlaneRow(in, byteWidth, y, p, table);
    if (!complete) break;
    if (y + 1 - expanded == 8) {
      expandEightRows(byteWidth, expanded, table, grid);
      expanded += 8;
    }
  }
  for (; expanded < y; expanded++) expandRow(byteWidth, expanded, table, grid);
  fillRows(byteWidth, y, lineCount, grid);
}
