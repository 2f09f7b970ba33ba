// Planar picture decoder.
//
// A source body codes every picture row as three plane rows (plane 0, 1, 2)
// of byteWidth bytes each, one bit per pixel, bit 7 leftmost.  Each plane row
// is a self-contained string of codes; c is the first byte, n and v follow:
//
//   c        follows  meaning                         entries
//   0        n < 128, v   long run: n copies of v          0..127
//   0        n >= 128     long reference run                0..127 (n - 128)
//   1..7     v            short run: c copies of v          1..7
//   8..14    -            short reference run               2..8   (c - 6)
//   15       n < 128      copy n entries of plane 0         0..127
//   15       n >= 128     copy n - 128 entries of plane 1   0..127
//   16..255  -            literal: the byte c itself        1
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
#include "pelmor.h"

constexpr int kOpLongRun = 0;           // n, then v when n < 128
constexpr int kOpShortRunLast = 7;      // 1..7: c copies of v
constexpr int kOpShortReferenceLast = 14;  // 8..14: c - 6 reference copies
constexpr int kShortReferenceBias = 6;
constexpr int kOpPlaneCopy = 15;        // n: count and source plane
constexpr int kCountFlag = 128;         // in n: reference run / plane 1 copy
constexpr int kReferenceDistance = (kGridRows - 4) * kPlanes;  // 588

// Input bytes are kept in ints so that end of input (EOF) stays apart from
// the byte values 0..255.
static void storeEntry(PlaneTable table, int x, int y, int p, int value) {
  if (x < kMaxByteColumns) table[planeEntry(x, y, p)] = value;
}

static int referenceByte(const PlaneTable table, int x, int y, int p) {
  int entry = planeEntry(x, y, p) + kReferenceDistance;
  return entry < kPlaneTableEntries ? table[entry] : 0;
}

static void fillEntries(PlaneTable table, int x, int y, int p, int count, int value) {
  for (int i = 0; i < count; i++) storeEntry(table, x + i, y, p, value);
}

static void copyEntries(PlaneTable table, int x, int y, int p, int count, int source) {
  for (int i = 0; i < count && x + i < kMaxByteColumns; i++)
    table[planeEntry(x + i, y, p)] = table[planeEntry(x + i, y, source)];
}

// Decodes one plane row into the table.  Returns false as soon as the input
// has ended, leaving the row as far as it got.
static bool decodePlaneRow(std::FILE *in, int byteWidth, int y, int p, PlaneTable table) {
  int x = 0;
  while (x < byteWidth) {
    int c = std::fgetc(in);
    if (c == EOF) return false;
    int count;
    if (c == kOpLongRun) {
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
    } else if (c == kOpPlaneCopy) {
      int n = std::fgetc(in);
      if (n == EOF) return false;
      count = n < kCountFlag ? n : n - kCountFlag;
      copyEntries(table, x, y, p, count, n < kCountFlag ? 0 : 1);
    } else {
      count = 1;
      storeEntry(table, x, y, p, c);
    }
    x += count;
  }
  return true;
}

static void expandRow(int byteWidth, int y, const PlaneTable table, ColorGrid grid) {
  for (int p = 0; p < kPlanes; p++) {
    int planeBit = 1 << p;
    for (int x = 0; x < byteWidth; x++) {
      int bits = table[planeEntry(x, y, p)];
      for (int k = 0; k < kPixelsPerByte; k++)
        if (bits & (0x80 >> k)) grid[gridCell(kPixelsPerByte * x + k, y)] |= planeBit;
    }
  }
}

void decodeSourcePicture(std::FILE *in, int byteWidth, int lineCount, ColorGrid grid,
                         PlaneTable table) {
  for (int x = 0; x < kPixelsPerByte * byteWidth; x++)
    for (int y = 0; y < lineCount; y++) grid[gridCell(x, y)] = kBaseColor;

  for (int y = 0; y < lineCount; y++) {
    for (int p = 0; p < kPlanes; p++)
      if (!decodePlaneRow(in, byteWidth, y, p, table)) return;
    expandRow(byteWidth, y, table, grid);
  }
}
