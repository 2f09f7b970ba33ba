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

// How many of `count` entries from byte column x have a place in the table.
static int storedCount(int x, int count) { return std::min(count, kMaxByteColumns - x); }

// A plane row is decoded in a buffer of its own, which has room after
// column 79 for a sixteen-byte store from any column, and then put into the
// table.  So the stores need not keep what lies after a code's entries:
// they may leave bytes there that are not the row's, which the next code
// writes over.  What lies past the last code is the table's, and stays:
// only the entries the codes wrote are put into the table.
constexpr int kRowBufferBytes = kMaxByteColumns + lanes::kLanes;

// The most bytes a code takes for each of its entries, when it has any: a
// long run of one (0 1 v).
constexpr int kMostBytesPerEntry = 3;
// The most bytes a step reads from its code on: the code byte of a run of
// one, and the sixteen after it that its stretch loads.
constexpr int kStepReads = lanes::kLanes + 1;
// What the steps from a row's start return for a row of one long code,
// which they write into the table themselves: no column of a row.
constexpr int kRowInTable = 1 << 16;

// The plane rows of a source row being decoded, one after another: the
// reader's position and the entries of the plane row at hand.
//
// The bytes of the input are taken through local copies of the reader's
// pointers: the row is written byte by byte, and a byte store could change
// any byte in memory as far as the compiler knows, the reader's pointers
// included, so it would reload them after every store.
struct PlaneRow {
  ByteReader &in;
  const std::uint8_t *next, *end;  // the reader's, while the row is decoded
  std::uint8_t *entries;           // the row buffer: entry (x, y, p) in entries[x]
  std::uint8_t *tableRow;          // entry (0, y, p) of the table
  const std::uint8_t *planes;      // entry (0, y, 0): the rows a plane copy reads
  // references[x] is the reference byte of a run starting at column x, for
  // x = 0..78: entry (x + 1, y - 4, p), or (x, y + 196, p) in rows 0..3
  // (`fromBelow`), where column 79 has one too.
  const std::uint8_t *references;
  bool fromBelow;
  int byteWidth;
  int stepEnd;  // where the steps end: the row's end, or column 79
  int wideEnd;  // sixteen columns before the row's end: no stretch can pass it
  std::ptrdiff_t rowBytes;  // the bytes in hand that the steps of a whole row need

  // Plane 0 of row y first.  `buffer` (kRowBufferBytes) lies outside the
  // struct, so that the compiler can keep the rest in registers.
  PlaneRow(ByteReader &reader, PlaneTable table, int width, int y, std::uint8_t *buffer)
      : in(reader), next(reader.next), end(reader.end), entries(buffer),
        tableRow(table + planeEntry(0, y, 0)), planes(tableRow),
        references(y < kReferenceRowsUp ? table + planeEntry(0, y + kReferenceRowsDown, 0)
                                        : table + planeEntry(1, y - kReferenceRowsUp, 0)),
        fromBelow(y < kReferenceRowsUp),
        byteWidth(width), stepEnd(std::min(width, kMaxByteColumns - 1)),
        wideEnd(width - lanes::kLanes + 1),
        rowBytes(kMostBytesPerEntry * stepEnd + kStepReads) {}
  ~PlaneRow() { in.next = next; }

  // The next plane of the same row.
  void nextPlane() {
    tableRow += kMaxByteColumns;
    references += kMaxByteColumns;
  }

  // The reference byte of a run starting at column x.
  int referenceByte(int x) const {
    return x + 1 < kMaxByteColumns || fromBelow ? references[x] : 0;
  }

  int readByte() {
    if (next != end) return *next++;
    in.next = next;
    int c = refillAndReadByte(in);
    next = in.next;
    end = in.end;
    return c;
  }

  // A plane row of one long code from column 0 on: a long run, a long
  // reference run or a plane copy of `count` (at least the row's width, and
  // sixteen) entries, as blank rows, rows that repeat the one four rows up
  // and planes that repeat another are coded.  It is written straight into
  // the table, exactly, the last sixteen entries with a store of their own:
  // the row buffer and its copy into the table would cost more than the
  // code itself.  Returns whether the row is such a code, taken; the bytes
  // in hand hold the longest code.
  bool wholeRowCode() {
    int c = next[0];
    if (c != kOpLongRun && c != kOpPlaneCopy) return false;
    int n = next[1];
    int count = n & (kCountFlag - 1);
    if (count < byteWidth || count < lanes::kLanes) return false;
    int last = std::min(count, kMaxByteColumns) - lanes::kLanes;
    if (c == kOpLongRun) {
      lanes::Lanes copies = lanes::splat(n < kCountFlag ? next[2] : references[0]);
      for (int k = 0; k < last; k += lanes::kLanes) lanes::store(tableRow + k, copies);
      lanes::store(tableRow + last, copies);
      next += n < kCountFlag ? 3 : 2;
      return true;
    }
    const std::uint8_t *from = planes + (n < kCountFlag ? 0 : kMaxByteColumns);
    if (from != tableRow) {  // a copy onto the plane itself changes nothing
      for (int k = 0; k < last; k += lanes::kLanes)
        lanes::store(tableRow + k, lanes::load(from + k));
      lanes::store(tableRow + last, lanes::load(from + last));
    }
    next += 2;
    return true;
  }

  // Puts the entries from column 0 to x - 1 into the table, those up to
  // column 79 of them: where the codes reached.  A whole row of the widest
  // pictures reaches column 80 or past it.
  void putBack(int x) {
    if (x >= kMaxByteColumns)
      std::memcpy(tableRow, entries, kMaxByteColumns);
    else
      std::memcpy(tableRow, entries, static_cast<std::size_t>(x));
  }

  // Writes `value` into the stored ones of `count` entries from column x,
  // sixteen at a time.
  void fill(int x, int count, int value) {
    lanes::Lanes copies = lanes::splat(value);
    int stored = storedCount(x, count);
    for (int k = 0; k < stored; k += lanes::kLanes) lanes::store(entries + x + k, copies);
  }

  // Copies the stored ones of `count` entries from column x of `source`, a
  // plane row of the table before the last (so that sixteen bytes from any
  // column of it lie in the table), sixteen at a time.
  void copy(int x, int count, const std::uint8_t *source) {
    int stored = storedCount(x, count);
    for (int k = 0; k < stored; k += lanes::kLanes)
      lanes::store(entries + x + k, lanes::load(source + x + k));
  }

  // Writes a word of copies of `value` from column x: the entries of a
  // short run or a short reference run (at most eight), and after them
  // copies that are not the row's.
  static void fillWord(std::uint8_t *at, int value) {
    std::uint64_t word = 0x0101010101010101u * static_cast<std::uint8_t>(value);
    std::memcpy(at, &word, sizeof word);
  }

  // Decodes the codes that follow, from column x on, and returns the column
  // where it stopped: at the row's end, at column 79, or at a code with a
  // count of zero; or kRowInTable where the row is one long code from
  // column 0 on, written into the table already.  The rest is the decoder's loop, one code at a time,
  // which also takes the rows that meet the end of the bytes in hand.
  //
  // A step takes one code, or a stretch of literals, written with one
  // store but for the long codes, with nothing between the steps but the
  // check that the row goes on:
  //
  //   bytes       step
  //   16..255     stretch of literals: the next sixteen bytes are loaded and
  //               stored, and as many of them taken as are literals, up to
  //               the row's end
  //   1  v        short run of one: a stretch from v, whatever v is, so that
  //               the literals after it are taken with it
  //   2..7  v     short run: a word of v, c entries of it taken
  //   8..14       short reference run: a word of the reference byte, c - 6
  //               entries of it taken
  //   0  n  (v)   long run or long reference run: fill
  //   15 n        plane copy: copy, from the table's rows (onto the plane
  //               itself, the row as it was)
  //
  // No code of a count above zero takes more than three bytes an entry, so
  // the bytes in hand are counted once: three for every column left, and
  // the seventeen a stretch after a run of one reads.  The reference byte
  // comes from another row of the table, which the row buffer does not
  // touch, so it is read before the run writes anything, as the code table
  // says.  Column 79 is left to the decoder's loop, where a reference run
  // has no column to its right.
  int steps(int x) {
    if (x >= stepEnd || end - next < kMostBytesPerEntry * (stepEnd - x) + kStepReads) return x;
    x = stepsUntil<false>(x, wideEnd);
    return stepsUntil<true>(x, stepEnd);
  }

  // The same from the row's start, or kRowInTable for a row of one long
  // code, which it writes into the table.
  int stepsFromStart() {
    if (end - next < rowBytes) return 0;
    if (*next < kFirstLiteral && wholeRowCode()) return kRowInTable;
    return stepsUntil<true>(stepsUntil<false>(0, wideEnd), stepEnd);
  }

  // Stores the sixteen bytes from `from` at column x and returns how many
  // of them are entries: the literals they begin with, or with kValue the
  // first byte, whatever it is, and the literals after it.
  template <bool kValue>
  std::ptrdiff_t stretch(const std::uint8_t *from, std::ptrdiff_t x) {
    using namespace lanes;
    Lanes bytes = load(from);
    store(entries + x, bytes);
    std::uint64_t literals = bitsAtLeast(bytes, kFirstLiteral) | (kValue ? 1u : 0u);
    return std::countr_one(literals);
  }

  // The steps from column x while it is below `until`; with kNearRowEnd, a
  // stretch stops at the row's end.
  template <bool kNearRowEnd>
  int stepsUntil(std::ptrdiff_t x, int until) {
    while (x < until) {
      std::ptrdiff_t c = *next;
      if (c == kOneEntryRun) {
        std::ptrdiff_t count = stretch<true>(next + 1, x);
        if (kNearRowEnd) count = std::min(count, byteWidth - x);
        next += 1 + count;
        x += count;
      } else if (c >= kFirstLiteral) {
        std::ptrdiff_t count = stretch<false>(next, x);
        if (kNearRowEnd) count = std::min(count, byteWidth - x);
        next += count;
        x += count;
      } else if (c > kOpShortRunLast && c <= kOpShortReferenceLast) {
        // Reference runs come in rows of them, where a picture repeats
        // what lies four rows up.
        do {
          fillWord(entries + x, references[x]);
          next += 1;
          x += c - kShortReferenceBias;
          c = *next;
        } while (x < until && c > kOpShortRunLast && c <= kOpShortReferenceLast);
      } else if (c <= kOpShortRunLast && c != kOpLongRun) {
        fillWord(entries + x, next[1]);
        next += 2;
        x += c;
      } else {
        int n = next[1];
        int count = n & (kCountFlag - 1);
        if (count == 0) break;
        int at = static_cast<int>(x);
        if (c == kOpPlaneCopy) {
          copy(at, count, planes + (n < kCountFlag ? 0 : kMaxByteColumns));
          next += 2;
        } else {  // kOpLongRun
          fill(at, count, n < kCountFlag ? next[2] : references[x]);
          next += n < kCountFlag ? 3 : 2;
        }
        x += count;
      }
    }
    return static_cast<int>(x);
  }
};

// Decodes the codes of the plane row at hand into the row buffer from
// column x on, leaving x where they end: one code at a time, and the steps
// again after each.  Returns false as soon as the input has ended.
static bool decodeCodes(PlaneRow &row, int &x) {
  while (x < row.byteWidth) {
    x = row.steps(x);
    if (x >= row.byteWidth) break;
    int c = row.readByte();
    if (c == kEndOfInput) return false;
    if (c >= kFirstLiteral) {
      row.entries[x++] = static_cast<std::uint8_t>(c);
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
        value = row.referenceByte(x);
      }
    } else if (c <= kOpShortRunLast) {
      value = row.readByte();
      if (value == kEndOfInput) return false;
      count = c;
    } else if (c <= kOpShortReferenceLast) {
      count = c - kShortReferenceBias;
      value = row.referenceByte(x);
    } else {  // kOpPlaneCopy
      int n = row.readByte();
      if (n == kEndOfInput) return false;
      int source = n < kCountFlag ? 0 : 1;
      count = n < kCountFlag ? n : n - kCountFlag;
      // From the table: a copy onto the plane itself takes the row as it
      // was, which is what the row buffer must keep there.
      row.copy(x, count, row.planes + source * kMaxByteColumns);
      x += count;
      continue;
    }
    row.fill(x, count, value);
    x += count;
  }
  return true;
}

void decodeSourceRow(ByteReader &in, int byteWidth, int y, PlaneTable table) {
  alignas(16) std::uint8_t buffer[kRowBufferBytes];
  PlaneRow row(in, table, byteWidth, y, buffer);
  for (int p = 0; p < kPlanes; p++, row.nextPlane()) {
    int x = row.stepsFromStart();
    bool whole = x >= byteWidth || decodeCodes(row, x);
    if (x != kRowInTable) row.putBack(x);
    if (!whole) return;
  }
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
