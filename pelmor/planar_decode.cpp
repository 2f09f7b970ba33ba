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
// The decoded bytes go into the plane table: entry (x, y, p) is byte column
// x of row y in plane p.  A code that starts at byte column x of row y, plane
// p writes entries (x, y, p), (x + 1, y, p) and so on.
//
// A reference run repeats one byte, read before the run writes anything:
//
//   row y      reference byte of a run starting at column x
//   4..199     entry (x + 1, y - 4, p): one column right, four rows up;
//              0 for x = 79, which has no column to its right
//   0..3       entry (x, y + 196, p): the same column, 196 rows down, as an
//              earlier picture left it (0 before any picture wrote it)
//
// A plane copy takes entry (x + i, y, s) for (x + i, y, p): the same byte
// columns of the same row of plane s.  Plane 0 copying from plane 1 reads
// what the table holds there, a copy onto the plane itself changes nothing.
//
// A code's count is not cut at the row's end: its entries past byte column
// W - 1 are kept in the table up to column 79 (a later reference run may read
// them) and dropped beyond, and the next plane row starts at column 0.
//
// Pixel colour: 8, plus 1 for a set plane-0 bit, 2 for plane 1, 4 for plane 2.
#include <algorithm>
#include <bit>
#include <cstring>

#include "byte_stream.h"
#include "lanes.h"
#include "picture.h"
#include "planar_codes.h"
#include "stages.h"

constexpr int kReferenceRowsDown = kGridRows - kReferenceRowsUp;  // 196, for rows 0..3

static int referenceByte(const PlaneTable table, int x, int y, int p) {
  if (y < kReferenceRowsUp) return table[planeEntry(x, y + kReferenceRowsDown, p)];
  if (x + 1 < kMaxByteColumns) return table[planeEntry(x + 1, y - kReferenceRowsUp, p)];
  return 0;
}

// How many of `count` entries from byte column x have a place in the table.
static int storedCount(int x, int count) { return std::min(count, kMaxByteColumns - x); }

// A plane row being decoded: the reader's position and the row's entries.
//
// The bytes of the input are taken through local copies of the reader's
// pointers: the row is written byte by byte, and a byte store could change
// any byte in memory as far as the compiler knows, the reader's pointers
// included, so it would reload them after every store.
//
// Most codes are short.  Their entries are written as one sixteen-byte
// store that leaves the bytes after them as they were, so it may reach past
// the row into the next plane row; only the last plane row of the table
// has no room for it.
struct PlaneRow {
  ByteReader &in;
  const std::uint8_t *next, *end;  // the reader's, while the row is decoded
  std::uint8_t *entries;           // entry (0, y, p)
  const std::uint8_t *tableEnd;

  PlaneRow(ByteReader &reader, std::uint8_t *row, const std::uint8_t *table)
      : in(reader), next(reader.next), end(reader.end), entries(row),
        tableEnd(table + kPlaneTableEntries) {}
  ~PlaneRow() { in.next = next; }

  int readByte() {
    if (next != end) return *next++;
    in.next = next;
    int c = refillAndReadByte(in);
    next = in.next;
    end = in.end;
    return c;
  }

  // Whether sixteen bytes from column x lie inside the table.
  bool roomForLanes(int x) const { return tableEnd - (entries + x) >= lanes::kLanes; }
  bool fitsOneStore(int x, int stored) const { return stored <= lanes::kLanes && roomForLanes(x); }

  // Writes `value` into the stored ones of `count` entries from column x.
  // Busy pictures have many runs of one: a byte below 16 is coded so.
  void fill(int x, int count, int value) {
    using namespace lanes;
    int stored = storedCount(x, count);
    if (stored == 1)
      entries[x] = static_cast<std::uint8_t>(value);
    else if (fitsOneStore(x, stored))
      store(entries + x, select(firstLanes(stored), splat(value), load(entries + x)));
    else
      std::memset(entries + x, value, static_cast<std::size_t>(stored));
  }

  // Copies the stored ones of `count` entries from column x of `source`.
  void copy(int x, int count, const std::uint8_t *source) {
    using namespace lanes;
    int stored = storedCount(x, count);
    if (fitsOneStore(x, stored))
      store(entries + x, select(firstLanes(stored), load(source + x), load(entries + x)));
    else
      std::memcpy(entries + x, source + x, static_cast<std::size_t>(stored));
  }

  // Copies the literals that follow in the reader's buffer into the row
  // from column x on, up to column byteWidth - 1, and returns the column
  // after the last.  Busy pictures are coded mostly as literals, and as
  // short runs of one for the bytes below 16, so sixteen input bytes are
  // looked at together, and written as one store, and a short run of one
  // between them is taken as part of the stretch.  What it leaves, where
  // fewer than sixteen bytes are in hand or the table has no room for a
  // store, the decoder's loop takes one code at a time.
  int copyLiterals(int x, int byteWidth) {
    using namespace lanes;
    while (end - next >= kLanes && roomForLanes(x)) {
      Lanes bytes = load(next);
      int literals = std::countr_one(bits(atLeast(bytes, kFirstLiteral)));
      int count = std::min(literals, byteWidth - x);
      if (count == kLanes) {
        store(entries + x, bytes);
        next += kLanes;
        x += kLanes;
        continue;
      }
      store(entries + x, select(firstLanes(count), bytes, load(entries + x)));
      next += count;
      x += count;
      if (x == byteWidth || end - next < 2 || next[0] != kOneEntryRun) break;
      entries[x++] = next[1];
      next += 2;
    }
    return x;
  }
};

// Decodes plane row (y, p).  Returns false as soon as the input has ended,
// leaving the row as far as it got.
static bool decodePlaneRow(ByteReader &in, int byteWidth, int y, int p, PlaneTable table) {
  PlaneRow row(in, table + planeEntry(0, y, p), table);
  int x = 0;
  while (x < byteWidth) {
    int c = row.readByte();
    if (c == kEndOfInput) return false;
    if (c >= kFirstLiteral) {
      row.entries[x++] = static_cast<std::uint8_t>(c);
      // Most literals in a picture of many colours stand alone, the next
      // byte starting a code of another kind.
      if (row.next != row.end && (*row.next >= kFirstLiteral || *row.next == kOneEntryRun))
        x = row.copyLiterals(x, byteWidth);
      continue;
    }
    int count, value;
    if (c == kOpLongRun) {
      int n = row.readByte();
      if (n == kEndOfInput) return false;
      if (n < kCountFlag) {
        value = row.readByte();
        if (value == kEndOfInput) return false;
        count = n;
      } else {
        count = n - kCountFlag;
        value = referenceByte(table, x, y, p);
      }
    } else if (c <= kOpShortRunLast) {
      value = row.readByte();
      if (value == kEndOfInput) return false;
      count = c;
    } else if (c <= kOpShortReferenceLast) {
      count = c - kShortReferenceBias;
      value = referenceByte(table, x, y, p);
    } else {  // kOpPlaneCopy
      int n = row.readByte();
      if (n == kEndOfInput) return false;
      int source = n < kCountFlag ? 0 : 1;
      count = n < kCountFlag ? n : n - kCountFlag;
      if (source != p) row.copy(x, count, table + planeEntry(0, y, source));
      x += count;
      continue;
    }
    row.fill(x, count, value);
    x += count;
  }
  return true;
}

void decodeSourceRow(ByteReader &in, int byteWidth, int y, PlaneTable table) {
  for (int p = 0; p < kPlanes; p++)
    if (!decodePlaneRow(in, byteWidth, y, p, table)) return;
}

// kPlaneSpread.colors[p][b] holds what plane p's byte b gives the colours
// of its eight pixels, pixel k (bit 7 - k of b) in the k-th byte in memory:
// the plane bit 1 << p where b has its bit set.  The three looked up for a
// byte column, or'ed together with the base colour 8 in every pixel, are
// its eight colours.
struct PlaneSpread {
  std::uint64_t colors[kPlanes][256];
};

static constexpr PlaneSpread makePlaneSpread() {
  PlaneSpread spread{};
  for (int p = 0; p < kPlanes; p++)
    for (int b = 0; b < 256; b++)
      for (int k = 0; k < kPixelsPerByte; k++) {
        int color = ((b >> (7 - k)) & 1) << p;
        int byte = std::endian::native == std::endian::little ? k : kPixelsPerByte - 1 - k;
        spread.colors[p][b] |= static_cast<std::uint64_t>(color) << (8 * byte);
      }
  return spread;
}

static constexpr PlaneSpread kPlaneSpread = makePlaneSpread();
constexpr std::uint64_t kBaseColors = 0x0101010101010101 * kBaseColor;

void expandPlanes(const std::uint8_t *plane0, const std::uint8_t *plane1,
                  const std::uint8_t *plane2, int count, std::uint8_t *colors) {
  for (int x = 0; x < count; x++) {
    std::uint64_t eight = kBaseColors | kPlaneSpread.colors[0][plane0[x]] |
                          kPlaneSpread.colors[1][plane1[x]] | kPlaneSpread.colors[2][plane2[x]];
    std::memcpy(colors + kPixelsPerByte * x, &eight, sizeof eight);
  }
}

void expandRow(const PlaneTable table, int byteWidth, int y, std::uint8_t *colors) {
  expandPlanes(table + planeEntry(0, y, 0), table + planeEntry(0, y, 1), table + planeEntry(0, y, 2),
               byteWidth, colors);
}
