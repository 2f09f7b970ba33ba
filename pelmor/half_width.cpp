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
#include "pelmor.h"

#include <cstring>

constexpr int kEdgeColor = kBaseColor;  // 8: no plane bit set
constexpr int kFieldColor = 12;         // the plane-2 bit alone

// Rows are independent, and in a ColorGrid the cells of one column lie side
// by side.  So each pass goes window by window, in the order above, and
// handles the window for all rows at once in an inner loop over y: the same
// writes in the same order for every row, on contiguous bytes.  The selects
// are written without branches so that the compiler can vectorise them.
static inline std::uint8_t pick(bool take, std::uint8_t chosen, std::uint8_t kept) {
  std::uint8_t mask = static_cast<std::uint8_t>(-static_cast<int>(take));
  return static_cast<std::uint8_t>((chosen & mask) | (kept & ~mask));
}

static const std::uint8_t *column(ConstColorGrid grid, int x) { return grid + gridCell(x, 0); }
static std::uint8_t *column(ColorGrid grid, int x) { return grid + gridCell(x, 0); }

static void decimate(int n, int lines, ColorGrid dst, ConstColorGrid src) {
  for (int k = 0; k < n; k++) std::memcpy(column(dst, k), column(src, 2 * k), lines);
}

static void keepAlternations(int n, int lines, ColorGrid dst, ConstColorGrid src) {
  for (int k = 0; k + 2 <= n; k++) {
    const std::uint8_t *s0 = column(src, 2 * k), *s1 = column(src, 2 * k + 1);
    const std::uint8_t *s2 = column(src, 2 * k + 2), *s3 = column(src, 2 * k + 3);
    // Each destination column takes the source columns of its own parity.
    const std::uint8_t *left = k % 2 == 0 ? s0 : s1;
    const std::uint8_t *right = k % 2 == 0 ? s3 : s2;
    std::uint8_t *d0 = column(dst, k), *d1 = column(dst, k + 1);
    for (int y = 0; y < lines; y++) {
      bool match = (s0[y] == s2[y]) & (s1[y] == s3[y]);
      d0[y] = pick(match, left[y], d0[y]);
      d1[y] = pick(match, right[y], d1[y]);
    }
  }
}

static void keepFourCycles(int n, int lines, ColorGrid dst, ConstColorGrid src) {
  std::uint8_t match[kGridRows];
  for (int i = 0; i + 4 <= n; i++) {
    const std::uint8_t *g0 = column(src, 2 * i), *g1 = column(src, 2 * i + 1);
    const std::uint8_t *g2 = column(src, 2 * i + 2), *g3 = column(src, 2 * i + 3);
    const std::uint8_t *h0 = column(src, 2 * i + 4), *h1 = column(src, 2 * i + 5);
    const std::uint8_t *h2 = column(src, 2 * i + 6), *h3 = column(src, 2 * i + 7);
    // The matches of a window first, then its writes, so that each loop
    // stays simple enough to vectorise.
    std::uint8_t anyMatch = 0;
    for (int y = 0; y < lines; y++) {
      bool repeats = (g0[y] == h0[y]) & (g1[y] == h1[y]) & (g2[y] == h2[y]) & (g3[y] == h3[y]);
      bool twoEqual = (g0[y] == g2[y]) | (g1[y] == g3[y]) | (g0[y] == g1[y]) |
                      (g1[y] == g2[y]) | (g2[y] == g3[y]) | (g3[y] == g0[y]);
      match[y] = repeats & twoEqual;
      anyMatch |= match[y];
    }
    if (!anyMatch) continue;
    // D(m) = g((m - 2i) mod 4) for m = i..i+3.
    const std::uint8_t *group[4] = {g0, g1, g2, g3};
    for (int m = i; m < i + 4; m++) {
      const std::uint8_t *chosen = group[(m - 2 * i) & 3];
      std::uint8_t *d = column(dst, m);
      for (int y = 0; y < lines; y++) d[y] = pick(match[y], chosen[y], d[y]);
    }
  }
}

static void fixEdges(int n, int lines, ColorGrid dst, ConstColorGrid src) {
  for (int k = 0; k + 2 <= n; k++) {
    const std::uint8_t *s0 = column(src, 2 * k), *s1 = column(src, 2 * k + 1);
    const std::uint8_t *s2 = column(src, 2 * k + 2), *s3 = column(src, 2 * k + 3);
    std::uint8_t *d0 = column(dst, k), *d1 = column(dst, k + 1);
    for (int y = 0; y < lines; y++) {
      bool a = (s0[y] == kEdgeColor) & (s1[y] == kFieldColor) & (s2[y] == kFieldColor) &
               (s3[y] == kFieldColor);
      bool b = (s1[y] == kEdgeColor) & (s2[y] == kFieldColor) & (s3[y] == kFieldColor);
      bool c = (s0[y] == kFieldColor) & (s1[y] == kFieldColor) & (s2[y] == kFieldColor) &
               (s3[y] == kEdgeColor);
      bool d = (s0[y] == kFieldColor) & (s1[y] == kFieldColor) & (s2[y] == kEdgeColor);
      d0[y] = pick(a | b, kEdgeColor, d0[y]);
      d1[y] = pick(c | d, kEdgeColor, d1[y]);
    }
  }
}

void halveWidth(int w, int lineCount, ColorGrid dst, ConstColorGrid src, int edgeFix) {
  int n = w / 2;
  if (n <= 0 || lineCount <= 0) return;
  decimate(n, lineCount, dst, src);
  keepAlternations(n, lineCount, dst, src);
  keepFourCycles(n, lineCount, dst, src);
  if (edgeFix == 1) fixEdges(n, lineCount, dst, src);
}
