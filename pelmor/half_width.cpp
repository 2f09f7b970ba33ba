// Half-width reduction.
//
// Destination column m of a row takes a copy of one source pixel of the same
// row (or colour 8 from the edge fix); colours are never mixed.  With
// n = w / 2, S the source row and D the destination row, the passes run in
// this order, each over the whole row, a later one overwriting an earlier:
//
//   pass             windows          matches when                 writes
//   1 decimation     k = 0..n-1       always                       D(k) = S(2k)
//   2 alternation    k = 0..n-2       S(2k)=S(2k+2), S(2k+1)=S(2k+3)
//                                       k even: D(k)=S(2k),   D(k+1)=S(2k+3)
//                                       k odd:  D(k)=S(2k+1), D(k+1)=S(2k+2)
//   3 four-cycle     i = 0..n-4       g = S(2i..2i+3) repeats in   D(m) = g((m-2i) mod 4)
//                                     S(2i+4..2i+7), and two of    for m = i..i+3
//                                     g0..g3 are equal
//
// so that a column always takes the colour that the repeating pattern shows
// at the source columns of its own parity (pass 2) or of its own residue
// modulo 4 (pass 3).  Windows of pass 3 three apart may disagree on the one
// column they share; the later one wins.
//
// Edge fix, after passes 1 to 3 of every row, k = 0..n-2, on S(2k..2k+3):
//
//   rule  source pixels              writes
//   a     8 12 12 12                 D(k)   = 8
//   b     _  8 12 12  (first any)    D(k)   = 8
//   c     12 12 12 8                 D(k+1) = 8
//   d     12 12  8 _  (last any)     D(k+1) = 8
//
// keeping a pixel of colour 8 that borders colour 12 in the destination.
//
// The row is done in two steps.  First every window is tested, as in the
// table, sixteen windows at a time.  Then every destination column takes
// the last write that the matching windows make to it, sixteen columns at a
// time.  Which write is the last one follows from the table, for column m:
//
//   pass 1   writes S(2m).
//   pass 2   writes D(m) from windows m - 1 and m.  For even m both write
//            S(2m) (window m as an even k, window m - 1 as an odd k), which
//            pass 1 wrote already; for odd m both write S(2m + 1).
//   pass 3   writes D(m) from windows m - 3 to m, the last matching one
//            winning.  A matching window i repeats with period 4 over
//            S(2i..2i+7) and gives D(m) the colour of its source columns
//            congruent to m modulo 4, so it may be read at any of them.
//            Windows m - 2, m - 1 and m all cover S(2m..2m+3); whichever
//            of them matches last gives the colour of the column of m's
//            residue among these four (near, below).  Window m - 3 covers
//            S(2m-6..2m+1), and counts only when none of the later three
//            matches; its colour is read among S(2m-2..2m+1) (far).
//   edge     writes 8 from window m (rules a, b) and window m - 1 (c, d).
//
//   m mod 4   pass 1   pass 2 (odd m)   pass 3 far   pass 3 near
//   0         S(2m)    -                S(2m)        S(2m)
//   1         S(2m)    S(2m+1)          S(2m-1)      S(2m+3)
//   2         S(2m)    -                S(2m-2)      S(2m+2)
//   3         S(2m)    S(2m+1)          S(2m+1)      S(2m+1)
#include <algorithm>
#include <cstring>

#include "lanes.h"
#include "picture.h"
#include "stages.h"

using namespace lanes;

constexpr int kEdgeColor = kBaseColor;  // 8: no plane bit set
constexpr int kFieldColor = 12;         // the plane-2 bit alone

// Room before column 0 of the working rows below, for columns m - 1 to
// m - 3, and after the last, for the sixteen columns of a last block and
// the three windows a window test reads past it.
constexpr int kBefore = kLanes;
constexpr int kRowRoom = kBefore + kMaxTargetColumns + 2 * kLanes;

// One row on its way through the reduction.
struct Halving {
  // The source row split by parity: even[m] = S(2m), odd[m] = S(2m+1).
  std::uint8_t even[kRowRoom], odd[kRowRoom];
  // Per window, 0xFF when it matches: pass 2 and the edge rules at k,
  // pass 3 at i, and 0 for windows that do not exist.
  std::uint8_t alternation[kRowRoom], fourCycle[kRowRoom];
  std::uint8_t edgeLeft[kRowRoom], edgeRight[kRowRoom];  // rules a or b; c or d
};

static void splitColumns(const std::uint8_t *pair, int m, Halving &h) {
  Lanes lo = load(pair), hi = load(pair + kLanes);
  store(h.even + kBefore + m, evenBytes(lo, hi));
  store(h.odd + kBefore + m, oddBytes(lo, hi));
}

// Splits S(0..w-1) by parity, with zeros after the row so that every
// column a block reads holds a known value.
static void splitRow(const std::uint8_t *src, int w, Halving &h) {
  int m = 0;
  for (; 2 * (m + kLanes) <= w; m += kLanes) splitColumns(src + 2 * m, m, h);
  std::uint8_t tail[4 * kLanes];
  store(tail, splat(0));
  store(tail + kLanes, splat(0));
  store(tail + 2 * kLanes, splat(0));
  store(tail + 3 * kLanes, splat(0));
  std::memcpy(tail, src + 2 * m, static_cast<std::size_t>(w - 2 * m));
  splitColumns(tail, m, h);
  splitColumns(tail + 2 * kLanes, m + kLanes, h);
  store(h.even, splat(0));
  store(h.odd, splat(0));
}

// Tests windows k..k+15 of every pass; edge rules only when asked.
static void testWindows(Halving &h, int k, bool edgeFix) {
  const std::uint8_t *even = h.even + kBefore + k, *odd = h.odd + kBefore + k;
  Lanes g0 = load(even), g1 = load(odd), g2 = load(even + 1), g3 = load(odd + 1);
  Lanes h0 = load(even + 2), h1 = load(odd + 2), h2 = load(even + 3), h3 = load(odd + 3);

  Lanes g02 = equal(g0, g2), g13 = equal(g1, g3);
  store(h.alternation + kBefore + k, g02 & g13);

  // In a busy row hardly any group repeats; its pairs are only compared
  // where one does.
  Lanes fourCycle = equal(g0, h0) & equal(g1, h1) & equal(g2, h2) & equal(g3, h3);
  if (bits(fourCycle) != 0)
    fourCycle =
        fourCycle & (g02 | g13 | equal(g0, g1) | equal(g1, g2) | equal(g2, g3) | equal(g3, g0));
  store(h.fourCycle + kBefore + k, fourCycle);

  if (!edgeFix) return;
  Lanes edge = splat(kEdgeColor), field = splat(kFieldColor);
  Lanes e0 = equal(g0, edge), e1 = equal(g1, edge), e2 = equal(g2, edge), e3 = equal(g3, edge);
  Lanes f0 = equal(g0, field), f1 = equal(g1, field), f2 = equal(g2, field), f3 = equal(g3, field);
  Lanes ruleA = e0 & f1 & f2 & f3, ruleB = e1 & f2 & f3;
  Lanes ruleC = f0 & f1 & f2 & e3, ruleD = f0 & f1 & e2;
  store(h.edgeLeft + kBefore + k, ruleA | ruleB);
  store(h.edgeRight + kBefore + k, ruleC | ruleD);
}

// Clears the flags of windows `count` and on: a block's test may have set
// flags of windows past the last, up to 19 of them, and the resolution of a
// block reads up to 16 past its last column.
static void clearFrom(std::uint8_t *flags, int count) {
  std::uint8_t *from = flags + kBefore + std::max(count, 0);
  store(from, splat(0));
  store(from + kLanes, splat(0));
}

// Lanes by the residue of their column modulo 4 (blocks start at columns
// divisible by 16): m mod 4 = 1; = 2; = 1 or 3.
constexpr std::uint8_t kResidueOne[kLanes] = {0, 0xFF, 0, 0, 0, 0xFF, 0, 0,
                                              0, 0xFF, 0, 0, 0, 0xFF, 0, 0};
constexpr std::uint8_t kResidueTwo[kLanes] = {0, 0, 0xFF, 0, 0, 0, 0xFF, 0,
                                              0, 0, 0xFF, 0, 0, 0, 0xFF, 0};
constexpr std::uint8_t kOddColumns[kLanes] = {0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF,
                                              0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF};

struct Residues {
  Lanes one, two, odd;
};

// Destination columns m..m+15: the last write of the table's passes, as
// the second table above gives it.  Columns m mod 4 = 0 keep S(2m), and
// columns m mod 4 = 3 have only S(2m+1) besides it; so an odd column takes
// its pick among S(2m-1), S(2m+1), S(2m+3) when any pass wrote it, an even
// one its pick among S(2m-2), S(2m), S(2m+2).
static Lanes resolveColumns(const Halving &h, int m, bool edgeFix, const Residues &r) {
  const std::uint8_t *even = h.even + kBefore + m, *odd = h.odd + kBefore + m;
  const std::uint8_t *alternation = h.alternation + kBefore + m;
  const std::uint8_t *fourCycle = h.fourCycle + kBefore + m;

  Lanes d = load(even);  // pass 1
  Lanes near = load(fourCycle - 2) | load(fourCycle - 1) | load(fourCycle);
  if (bits(near) == kAllLanes) {
    // Pass 3 writes every column last: each takes its near pick.
    d = select(r.one, load(odd + 1), select(r.two, load(even + 1), select(r.odd, load(odd), d)));
  } else {
    Lanes pass2 = load(alternation - 1) | load(alternation);
    Lanes far = load(fourCycle - 3);
    Lanes written = pass2 | far | near;
    if (bits(written) != 0) {
      Lanes oddPick =
          select(near & r.one, load(odd + 1), select(far & r.one, load(odd - 1), load(odd)));
      Lanes evenPick = select(near & r.two, load(even + 1), select(far & r.two, load(even - 1), d));
      d = select(written & r.odd, oddPick, evenPick);
    }
  }
  if (edgeFix) {
    Lanes edge = load(h.edgeLeft + kBefore + m) | load(h.edgeRight + kBefore + m - 1);
    d = select(edge, splat(kEdgeColor), d);
  }
  return d;
}

void halveRow(const std::uint8_t *src, int w, std::uint8_t *dst, bool edgeFix) {
  int n = w / 2;
  if (n <= 0) return;
  Halving h;
  splitRow(src, w, h);

  for (std::uint8_t *flags : {h.alternation, h.fourCycle, h.edgeLeft, h.edgeRight})
    store(flags, splat(0));  // windows before the first
  for (int k = 0; k < n - 1; k += kLanes) testWindows(h, k, edgeFix);
  clearFrom(h.alternation, n - 1);
  clearFrom(h.fourCycle, n - 3);
  if (edgeFix) {
    clearFrom(h.edgeLeft, n - 1);
    clearFrom(h.edgeRight, n - 1);
  }

  Residues r = {load(kResidueOne), load(kResidueTwo), load(kOddColumns)};
  for (int m = 0; m < n; m += kLanes) {
    Lanes d = resolveColumns(h, m, edgeFix, r);
    if (m + kLanes <= n) {
      store(dst + m, d);
    } else {
      std::uint8_t last[kLanes];
      store(last, d);
      std::memcpy(dst + m, last, static_cast<std::size_t>(n - m));
    }
  }
}
