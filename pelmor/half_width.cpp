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

constexpr int kEdgeColor = kBaseColor;  // 8: no plane bit set
constexpr int kFieldColor = 12;         // the plane-2 bit alone

static void decimate(int n, std::uint8_t *d, const std::uint8_t *s) {
  for (int k = 0; k < n; k++) d[k * kGridRows] = s[2 * k * kGridRows];
}

static void keepAlternations(int n, std::uint8_t *d, const std::uint8_t *s) {
  for (int k = 0; k + 2 <= n; k++) {
    int s0 = s[gridCell(2 * k, 0)], s1 = s[gridCell(2 * k + 1, 0)];
    int s2 = s[gridCell(2 * k + 2, 0)], s3 = s[gridCell(2 * k + 3, 0)];
    if (s0 != s2 || s1 != s3) continue;
    if (k % 2 == 0) {
      d[gridCell(k, 0)] = static_cast<std::uint8_t>(s0);
      d[gridCell(k + 1, 0)] = static_cast<std::uint8_t>(s3);
    } else {
      d[gridCell(k, 0)] = static_cast<std::uint8_t>(s1);
      d[gridCell(k + 1, 0)] = static_cast<std::uint8_t>(s2);
    }
  }
}

static void keepFourCycles(int n, std::uint8_t *d, const std::uint8_t *s) {
  for (int i = 0; i + 4 <= n; i++) {
    std::uint8_t g[4];
    bool repeats = true;
    for (int t = 0; t < 4; t++) {
      g[t] = s[gridCell(2 * i + t, 0)];
      if (g[t] != s[gridCell(2 * i + 4 + t, 0)]) repeats = false;
    }
    if (!repeats) continue;
    bool twoEqual = g[0] == g[2] || g[1] == g[3] || g[0] == g[1] || g[1] == g[2] ||
                    g[2] == g[3] || g[3] == g[0];
    if (!twoEqual) continue;
    for (int m = i; m < i + 4; m++) d[gridCell(m, 0)] = g[(m - 2 * i) & 3];
  }
}

static void fixEdges(int n, std::uint8_t *d, const std::uint8_t *s) {
  for (int k = 0; k + 2 <= n; k++) {
    int s0 = s[gridCell(2 * k, 0)], s1 = s[gridCell(2 * k + 1, 0)];
    int s2 = s[gridCell(2 * k + 2, 0)], s3 = s[gridCell(2 * k + 3, 0)];
    bool a = s0 == kEdgeColor && s1 == kFieldColor && s2 == kFieldColor && s3 == kFieldColor;
    bool b = s1 == kEdgeColor && s2 == kFieldColor && s3 == kFieldColor;
    bool c = s0 == kFieldColor && s1 == kFieldColor && s2 == kFieldColor && s3 == kEdgeColor;
    bool dd = s0 == kFieldColor && s1 == kFieldColor && s2 == kEdgeColor;
    if (a || b) d[gridCell(k, 0)] = kEdgeColor;
    if (c || dd) d[gridCell(k + 1, 0)] = kEdgeColor;
  }
}

void halveWidth(int w, int lineCount, ColorGrid dst, ConstColorGrid src, int edgeFix) {
  int n = w / 2;
  if (n <= 0) return;
  // Each row is handled through pointers to its cell in column 0, so that
  // gridCell(x, 0) steps along the row.
  for (int y = 0; y < lineCount; y++) {
    decimate(n, dst + y, src + y);
    keepAlternations(n, dst + y, src + y);
    keepFourCycles(n, dst + y, src + y);
  }
  if (edgeFix != 1) return;
  for (int y = 0; y < lineCount; y++) fixEdges(n, dst + y, src + y);
}
