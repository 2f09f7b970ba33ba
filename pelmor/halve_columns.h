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

// The columns where a and b hold the same colour.
inline Columns same(const Colors &a, const Colors &b) {
  return ~((a.plane[0] ^ b.plane[0]) | (a.plane[1] ^ b.plane[1]) | (a.plane[2] ^ b.plane[2]));
}
// The columns m where a holds the same colour as at m + k.
template <int k>
inline Columns sameLater(const Colors &a) {
  return same(a, later<k>(a));
}
// The columns where a holds `color`.
inline Columns holds(const Colors &a, int color) {
  Columns r = ~Columns{};
  for (int p = 0; p < kPlanes; p++)
    r = (color - kBaseColor) >> p & 1 ? r & a.plane[p] : andNot(r, a.plane[p]);
  return r;
}

// Columns by their residue modulo 4 (each word starts at a multiple of 4):
// m mod 4 = 1; = 2; = 1 or 3.
constexpr Word kResidueOne = 0x4444444444444444;
constexpr Word kResidueTwo = 0x2222222222222222;
constexpr Word kOddColumns = 0x5555555555555555;

// Where a row of n destination columns ends: inside[k] holds its first
// n - k columns, where a window or a pair that reaches k columns on lies
// inside the row.
constexpr int kFarthestReach = 4;
struct RowEnd {
  Columns inside[kFarthestReach + 1];
};

inline RowEnd rowEnd(int n) {
  Columns all = firstColumns(n);
  return {{all, later<1>(all), later<2>(all), later<3>(all), later<4>(all)}};
}

// Halves a row of destination columns (at most 320) from its three plane
// rows (80 bytes each): the columns past its end hold what they may.
inline Colors halveColumns(const PlaneRows &planes, const RowEnd &end, bool edgeFix) {
  // g0..g3 of window k are even, odd, and the two one column on, at column
  // k.  Columns past the picture's width hold what the table holds there:
  // no window that counts reads them.
  Colors even, odd;
  for (int p = 0; p < kPlanes; p++) splitPlaneRow(planes.row[p], even.plane[p], odd.plane[p]);
  // g2 and g3 of every window, the columns one on, moved once for all the
  // steps below that read them.
  Colors even1 = later<1>(even), odd1 = later<1>(odd);
  // Pass 2 at windows k = 0..n-2; pass 3 at i = 0..n-4 (n columns), where g0 g1
  // repeat two columns on and g2 g3 do too, the same test a window on.
  Columns g02 = same(even, even1), g13 = same(odd, odd1);
  Columns alternation = g02 & g13 & end.inside[1];
  Columns repeats = sameLater<2>(even) & sameLater<2>(odd);
  Columns fourCycle = repeats & later<1>(repeats) & end.inside[3];
  // In a busy row hardly any group repeats; its pairs are only compared
  // where one does.
  if (any(fourCycle)) {
    Columns g01 = same(even, odd);
    fourCycle = fourCycle &
                (g02 | g13 | g01 | later<1>(g01) | same(odd, even1) | same(odd1, even));
  }

  // The last write of each column, as the second table gives it.
  Colors d = even;
  Columns near = fourCycle | earlier<1>(fourCycle) | earlier<2>(fourCycle);
  Columns far = earlier<3>(fourCycle);
  Columns written = alternation | earlier<1>(alternation) | near | far;
  if (any(written)) {
    Columns residueOne = repeated(kResidueOne), residueTwo = repeated(kResidueTwo);
    Columns oddNear = near & residueOne, oddFar = andNot(far, near) & residueOne;
    Columns oddSame = andNot(written & repeated(kOddColumns), oddNear | oddFar);
    Columns evenNear = near & residueTwo, evenFar = andNot(far, near) & residueTwo;
    Columns changed = oddNear | oddFar | oddSame | evenNear | evenFar;
    for (int p = 0; p < kPlanes; p++) {
      const Columns &e = even.plane[p], &o = odd.plane[p];
      d.plane[p] = andNot(e, changed) | (oddNear & odd1.plane[p]) | (oddFar & earlier<1>(o)) |
                   (oddSame & o) | (evenNear & even1.plane[p]) | (evenFar & earlier<1>(e));
    }
  }

  if (edgeFix) {
    Columns e0 = holds(even, kEdgeColor), e1 = holds(odd, kEdgeColor);
    Columns e2 = holds(even1, kEdgeColor), e3 = holds(odd1, kEdgeColor);
    Columns f0 = holds(even, kFieldColor), f1 = holds(odd, kFieldColor);
    Columns f2 = holds(even1, kFieldColor), f3 = holds(odd1, kFieldColor);
    Columns windows = end.inside[1];
    Columns left = ((e0 & f1 & f2 & f3) | (e1 & f2 & f3)) & windows;
    Columns right = ((f0 & f1 & f2 & e3) | (f0 & f1 & e2)) & windows;
    Columns edge = left | earlier<1>(right);
    for (Columns &plane : d.plane) plane = andNot(plane, edge);  // colour 8 has no plane bit
  }

  return d;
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

// A destination row as plane bytes, 40 per plane.
struct HalvedPlanes {
  std::uint8_t bytes[kPlanes][kMaxTargetColumns / kPixelsPerByte];
};

inline HalvedPlanes planeBytesOf(const Colors &d) {
  HalvedPlanes halved;
  for (int p = 0; p < kPlanes; p++) storePlaneBytes(halved.bytes[p], d.plane[p]);
  return halved;
}

}  // namespace
