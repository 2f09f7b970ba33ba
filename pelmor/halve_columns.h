// The half-width reduction's fast path over the columns of columns.h, for
// each width that file gives; half_width.cpp states the rule and the tables
// this follows.
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "columns.h"
#include "packed_measure.h"
#include "picture.h"

// A row's three plane rows in the table, 80 bytes each.
struct PlaneRows {
  const std::uint8_t *row[kPlanes];
};

// halvePlaneRow and halveAndPackRow for n = 4 * byteWidth columns (n > 0)
// with AVX2 and BMI2 (half_width_wide.cpp), which only x86-64 builds
// with the wide lanes define and call.
void halvePlaneRowWide(const PlaneRows &planes, int n, bool edgeFix, std::uint8_t *dst);
void halveAndPackRowWide(ByteWriter &out, const PlaneRows &planes, int n, bool edgeFix);

namespace {

constexpr int kEdgeColor = kBaseColor;  // 8: no plane bit set
constexpr int kFieldColor = 12;         // the plane-2 bit alone

// A colour per column: plane p holds bit p of colour - 8.
struct Colors {
  Columns plane[kPlanes];
};

template <int k>
inline Colors later(const Colors &a) {
  return {{later<k>(a.plane[0]), later<k>(a.plane[1]), later<k>(a.plane[2])}};
}

// A colour per column of one part of the row (columns.h).
struct PartColors {
  Part plane[kPlanes];
};

// Part j of a row's colours, and 0 for the part past the row.
inline PartColors colorsAt(const Colors &a, int j) {
  if (j < 0 || j >= kParts) return {};
  return {{partOf(a.plane[0], j), partOf(a.plane[1], j), partOf(a.plane[2], j)}};
}

template <int k>
inline PartColors later(const PartColors &a, const PartColors &next) {
  return {{later<k>(a.plane[0], next.plane[0]), later<k>(a.plane[1], next.plane[1]),
           later<k>(a.plane[2], next.plane[2])}};
}

// The columns where a and b hold different colours; the halving tests its
// windows on these, which need no complement.
template <typename Colours>
inline auto differ(const Colours &a, const Colours &b) {
  return (a.plane[0] ^ b.plane[0]) | (a.plane[1] ^ b.plane[1]) | (a.plane[2] ^ b.plane[2]);
}
// The columns where a and b hold the same colour.
inline Columns same(const Colors &a, const Colors &b) { return ~differ(a, b); }
// The columns m where a holds the same colour as at m + k.
template <int k>
inline Columns sameLater(const Colors &a) {
  return same(a, later<k>(a));
}

// For the edge rules: the columns whose colour is not 8 (some plane bit
// set), and those of colour 12 (the plane-2 bit alone).  Planes 0 and 1
// together tell both apart.
static_assert(kEdgeColor == kBaseColor && kFieldColor == kBaseColor + 4,
              "the edge rules' colours are no plane bit and the plane-2 bit alone");
struct EdgeColors {
  Part low;    // plane 0 or plane 1 set
  Part other;  // not 8
  Part field;  // 12
};
inline EdgeColors edgeColorsOf(const PartColors &a) {
  Part low = a.plane[0] | a.plane[1];
  return {low, low | a.plane[2], andNot(a.plane[2], low)};
}

// Columns by their residue modulo 4 (each word starts at a multiple of 4):
// m mod 4 = 1; = 2; = 1 or 3.
constexpr Word kResidueOne = columnPattern(0x4444444444444444);
constexpr Word kResidueTwo = columnPattern(0x2222222222222222);
constexpr Word kOddColumns = columnPattern(0x5555555555555555);

// Where a row of n destination columns ends: inside[k] holds its first
// n - k columns, where a window or a pair that reaches k columns on lies
// inside the row.
constexpr int kFarthestReach = 4;
struct RowEnd {
  Columns inside[kFarthestReach + 1];
};

// The ends of rows of every width, n = 4 * byteWidth, made at compile time,
// so that a row's end is read rather than worked out.
struct RowEndTable {
  RowEnd ends[kMaxTargetColumns / kHalfPixelsPerByte + 1];
};
constexpr RowEndTable rowEndTable() {
  RowEndTable table{};
  for (int byteWidth = 0; byteWidth <= kMaxTargetColumns / kHalfPixelsPerByte; byteWidth++)
    for (int k = 0; k <= kFarthestReach; k++) {
      Word words[kPaddedRowWords] = {};
      for (int i = 0; i < kRowWords; i++)
        words[i] = firstColumnsOf(kHalfPixelsPerByte * byteWidth - k, i);
      table.ends[byteWidth].inside[k] = columnsOfWords(words);
    }
  return table;
}
constexpr RowEndTable kRowEnds = rowEndTable();

inline const RowEnd &rowEndOf(int n) {
  return kRowEnds.ends[static_cast<unsigned>(n) / kHalfPixelsPerByte];  // n >= 0
}

// The same as a value, for a caller that keeps it: loaded into registers
// rather than copied through memory.
inline RowEnd rowEnd(int n) {
  const RowEnd &table = rowEndOf(n);
  RowEnd end;
  for (int k = 0; k <= kFarthestReach; k++) end.inside[k] = loaded(table.inside[k]);
  return end;
}

// The columns m of part j where S(2m..2m+1) does not repeat two columns
// on: the first test of pass 3, the other way round.
inline Part unrepeatedAt(const Colors &even, const Colors &odd, int j) {
  if (j >= kParts) return Part{};
  PartColors e = colorsAt(even, j), o = colorsAt(odd, j);
  return differ(e, later<2>(e, colorsAt(even, j + 1))) |
         differ(o, later<2>(o, colorsAt(odd, j + 1)));
}

// Halves a row of destination columns (at most 320) from its three plane
// rows (80 bytes each): the columns past its end hold what they may.  The
// row is split once; the rest goes a part at a time, from the first, each
// part taking what it reads of the next one from the split row and what
// it reads of the one before from the values carried over.  A form for
// each setting of the edge fix, each its own loop.
template <bool edgeFix>
inline Colors halveColumnsWith(const PlaneRows &planes, const RowEnd &end) {
  // g0..g3 of window k are even, odd, and the two one column on, at column
  // k.  Columns past the picture's width hold what the table holds there:
  // no window that counts reads them.
  Colors even, odd;
  for (int p = 0; p < kPlanes; p++) splitPlaneRow(planes.row[p], even.plane[p], odd.plane[p]);
  Colors d;
  Part unrepeated = unrepeatedAt(even, odd, 0);
  // Of the part before: its four-cycle and alternation windows and the
  // windows of rules c and d.
  Part fourBefore{}, alternationBefore{}, rightBefore{};
  // Unrolled, so that the parts' places and the tests of the first and
  // the last part are settled at compile time.
#pragma GCC unroll 4
  for (int j = 0; j < kParts; j++) {
    PartColors e = colorsAt(even, j), o = colorsAt(odd, j);
    PartColors eNext = colorsAt(even, j + 1), oNext = colorsAt(odd, j + 1);
    // g2 and g3 of every window, the columns one on.
    PartColors e1 = later<1>(e, eNext), o1 = later<1>(o, oNext);
    Part windows = partOf(end.inside[1], j);
    // Pass 2 at windows k = 0..n-2; pass 3 at i = 0..n-4 (n columns), where g0
    // g1 repeat two columns on and g2 g3 do too, the same test a window on.
    Part d02 = differ(e, e1), d13 = differ(o, o1);
    Part alternation = andNot(windows, d02 | d13);
    Part unrepeatedNext = unrepeatedAt(even, odd, j + 1);
    Part fourCycle = andNot(andNot(partOf(end.inside[3], j), unrepeated),
                            later<1>(unrepeated, unrepeatedNext));
    unrepeated = unrepeatedNext;
    // In a busy row hardly any group repeats; its pairs are only compared
    // where one does, and the window counts unless all six differ.
    if (any(fourCycle)) {
      Part d01 = differ(e, o), d01Next = differ(eNext, oNext);
      fourCycle = andNot(fourCycle, d02 & d13 & d01 & later<1>(d01, d01Next) & differ(o, e1) &
                                        differ(o1, e));
    }

    // The last write of each column, as the second table gives it.
    PartColors dj = e;
    Part near = fourCycle | earlier<1>(fourCycle, fourBefore) | earlier<2>(fourCycle, fourBefore);
    Part far = earlier<3>(fourCycle, fourBefore);
    Part written = alternation | earlier<1>(alternation, alternationBefore) | near | far;
    fourBefore = fourCycle;
    alternationBefore = alternation;
    if (any(written)) {
      PartColors eBefore = colorsAt(even, j - 1), oBefore = colorsAt(odd, j - 1);
      Part residueOne = partRepeated(kResidueOne), residueTwo = partRepeated(kResidueTwo);
      Part oddNear = near & residueOne, oddFar = andNot(far, near) & residueOne;
      Part oddSame = andNot(written & partRepeated(kOddColumns), oddNear | oddFar);
      Part evenNear = near & residueTwo, evenFar = andNot(far, near) & residueTwo;
      Part changed = oddNear | oddFar | oddSame | evenNear | evenFar;
      for (int p = 0; p < kPlanes; p++) {
        const Part &ep = e.plane[p], &op = o.plane[p];
        dj.plane[p] = andNot(ep, changed) | (oddNear & o1.plane[p]) |
                      (oddFar & earlier<1>(op, oBefore.plane[p])) | (oddSame & op) |
                      (evenNear & e1.plane[p]) | (evenFar & earlier<1>(ep, eBefore.plane[p]));
      }
    }

    if constexpr (edgeFix) {
      // Rules a and b: g2 = g3 = 12, and g0 = 8 with g1 = 12, or g1 = 8.
      // Where g1 is 8 or 12 its planes 0 and 1 are clear, and it is 12 but
      // not with g0 = 8 where its plane 2 is set and g0 is not 8.  Rules
      // c and d the same way round: g0 = g1 = 12, and g2 = 12 with g3 = 8,
      // or g2 = 8.
      EdgeColors c0 = edgeColorsOf(e), c1 = edgeColorsOf(o);
      EdgeColors c2 = edgeColorsOf(e1), c3 = edgeColorsOf(o1);
      Part left = andNot(c2.field & c3.field & windows, c1.low | (o.plane[2] & c0.other));
      Part right = andNot(c0.field & c1.field & windows, c2.low | (e1.plane[2] & c3.other));
      Part edge = left | earlier<1>(right, rightBefore);
      rightBefore = right;
      for (Part &plane : dj.plane) plane = andNot(plane, edge);  // colour 8 has no plane bit
    }
    for (int p = 0; p < kPlanes; p++) setPart(d.plane[p], j, dj.plane[p]);
  }
  return d;
}

inline Colors halveColumns(const PlaneRows &planes, const RowEnd &end, bool edgeFix) {
  return edgeFix ? halveColumnsWith<true>(planes, end) : halveColumnsWith<false>(planes, end);
}

// The halved row measured for the packed encoder (packed_measure.h) from its
// planes: the equality bits of RowMeasure, cut at the row's end, so that the
// columns past it, which hold what they may, count nowhere, and the code
// starts that follow from them.
struct MeasuredColumns {
  Columns next, second, fourth, starts;
};

inline MeasuredColumns measureColumns(const Colors &d, const RowEnd &end) {
  Columns next = sameLater<1>(d) & end.inside[1];
  Columns second = sameLater<2>(d) & end.inside[2];
  Columns fourth = sameLater<4>(d) & end.inside[4];
  return {next, second, fourth, codeStartsOf(next, second, fourth)};
}

#if !PELMOR_SSE2_COLUMNS

// A destination row as plane bytes, 40 per plane (SSE2's registers store
// their colours themselves, columns.h).
struct HalvedPlanes {
  std::uint8_t bytes[kPlanes][kMaxTargetColumns / kPixelsPerByte];
};

inline HalvedPlanes planeBytesOf(const Colors &d) {
  HalvedPlanes halved;
  for (int p = 0; p < kPlanes; p++) storePlaneBytes(halved.bytes[p], d.plane[p]);
  return halved;
}

#endif

}  // namespace
