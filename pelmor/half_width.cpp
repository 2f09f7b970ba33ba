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
// Two forms of the rule live here.  halveRow runs the passes one after
// another over a row of colours, as the table states them.  The converter's
// form, halvePlaneRow, takes the row as the decoder leaves it, three bit
// planes, and works on many columns at once (halve_columns.h), in two
// steps.  First every window is tested, as in the table.  Then every
// destination column takes the last write that the matching windows make to
// it.  Which write is the last one follows from the table, for column m:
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
#include <cstring>

#include "halve_columns.h"
#include "stages.h"

// ---- The table, pass after pass ------------------------------------------------
//
// The rule as the table states it, over a row of colours: what the tests
// hold the converter's form to, and the converter's path in a build with
// PELMOR_PLAIN_LANES.

static bool isEdgeLeft(int a, int b, int c, int d) {
  return (a == kEdgeColor && b == kFieldColor && c == kFieldColor && d == kFieldColor) ||
         (b == kEdgeColor && c == kFieldColor && d == kFieldColor);
}
static bool isEdgeRight(int a, int b, int c, int d) {
  return (a == kFieldColor && b == kFieldColor && c == kFieldColor && d == kEdgeColor) ||
         (a == kFieldColor && b == kFieldColor && c == kEdgeColor);
}

void halveRow(const std::uint8_t *s, int w, std::uint8_t *d, bool edgeFix) {
  int n = w / 2;
  for (int k = 0; k < n; k++) d[k] = s[2 * k];
  for (int k = 0; k + 2 <= n; k++)
    if (s[2 * k] == s[2 * k + 2] && s[2 * k + 1] == s[2 * k + 3]) {
      d[k] = s[k % 2 == 0 ? 2 * k : 2 * k + 1];
      d[k + 1] = s[k % 2 == 0 ? 2 * k + 3 : 2 * k + 2];
    }
  for (int i = 0; i + 4 <= n; i++) {
    const std::uint8_t *g = s + 2 * i;
    bool repeats = g[0] == g[4] && g[1] == g[5] && g[2] == g[6] && g[3] == g[7];
    bool twoEqual = g[0] == g[1] || g[0] == g[2] || g[0] == g[3] || g[1] == g[2] ||
                    g[1] == g[3] || g[2] == g[3];
    if (repeats && twoEqual)
      for (int m = i; m < i + 4; m++) d[m] = g[(m - 2 * i) & 3];
  }
  if (!edgeFix) return;
  for (int k = 0; k + 2 <= n; k++) {
    const std::uint8_t *g = s + 2 * k;
    if (isEdgeLeft(g[0], g[1], g[2], g[3])) d[k] = kEdgeColor;
    if (isEdgeRight(g[0], g[1], g[2], g[3])) d[k + 1] = kEdgeColor;
  }
}

#if defined(PELMOR_PLAIN_LANES)

void halvePlaneRow(const PlaneTable table, int byteWidth, int y, std::uint8_t *dst, bool edgeFix) {
  std::uint8_t colors[kMaxSourceColumns];
  expandRow(table, byteWidth, y, colors);
  halveRow(colors, kPixelsPerByte * byteWidth, dst, edgeFix);
}

void halveAndPackRow(ByteWriter &out, const PlaneTable table, int byteWidth, int y, bool edgeFix) {
  std::uint8_t row[kMaxTargetColumns];
  halvePlaneRow(table, byteWidth, y, row, edgeFix);
  encodePackedRow(out, row, kHalfPixelsPerByte * byteWidth);
}

#else

// ---- The converter's path --------------------------------------------------------
//
// The windows are tested, and the last writes taken, on the columns of a
// plane a register at a time (halve_columns.h), in the widest lanes the
// processor has: AVX2 and BMI2 where it has both (half_width_wide.cpp), else
// SSE2, else 64-bit words, the whole row at once (columns.h).

// Stores the colours of the row's first n columns, one byte each, and of
// up to all 320 columns: those past n hold what they may.  From the SSE2
// registers themselves; else through plane bytes and the decoder's
// expansion, to a whole plane byte past n.
static void storeColors(const Colors &d, int n, std::uint8_t *colors) {
#if PELMOR_SSE2_COLUMNS
  (void)n;
  storeColorBytes(colors, d.plane[0], d.plane[1], d.plane[2]);
#else
  HalvedPlanes halved = planeBytesOf(d);
  expandPlanes(halved.bytes[0], halved.bytes[1], halved.bytes[2],
               (n + kPixelsPerByte - 1) / kPixelsPerByte, colors);
#endif
}

static void halvePlaneRowNarrow(const PlaneRows &planes, int n, bool edgeFix, std::uint8_t *dst) {
  std::uint8_t row[kMaxTargetColumns];
  storeColors(halveColumns(planes, rowEndOf(n), edgeFix), n, row);
  std::memcpy(dst, row, static_cast<std::size_t>(n));
}

// Stores columns as the encoder's row bits, and zero bytes after them.
static void putRowBits(RowBits &bits, const Columns &a) {
  constexpr int kRowBytes = kMaxTargetColumns / 8;
  storeLowBitFirst(bits.byte, a);
  std::memset(bits.byte + kRowBytes, 0, kRowBitBytes - kRowBytes);
}

// Halves the row and measures it for the encoder from its planes, as the
// wide path does, instead of measuring its colours once more.
static void halveAndPackRowNarrow(ByteWriter &out, const PlaneRows &planes, int n, bool edgeFix) {
  const RowEnd &end = rowEndOf(n);
  Colors d = halveColumns(planes, end, edgeFix);
  RowMeasure r;
  // The colours past the row's end, and the room after it, keep whatever
  // they hold: the equality bits are cut at the end, and no code the
  // encoder writes takes a pixel past it.
  storeColors(d, n, r.pixels);
  MeasuredColumns measured = measureColumns(d, end);
  putRowBits(r.equalNext, measured.next);
  putRowBits(r.equalSecond, measured.second);
  putRowBits(r.equalFourth, measured.fourth);
  putRowBits(r.codeStarts, measured.starts);
  encodeMeasuredRow(out, r, n);
}

// The two steps of one path, for n = 4 * byteWidth columns, n > 0.
struct HalvingPath {
  void (*halvePlaneRow)(const PlaneRows &planes, int n, bool edgeFix, std::uint8_t *dst);
  void (*halveAndPackRow)(ByteWriter &out, const PlaneRows &planes, int n, bool edgeFix);
};

// The path is chosen once, as the process starts (no row is halved before
// main), so that a row pays for no test of the processor.  Both paths give
// the same bytes.
#if defined(__x86_64__) && !defined(PELMOR_NO_WIDE_LANES)
static HalvingPath chooseHalvingPath() {
  // Run before constructors may have run, the detection must be asked for.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2"))
    return {halvePlaneRowWide, halveAndPackRowWide};
  return {halvePlaneRowNarrow, halveAndPackRowNarrow};
}
static const HalvingPath kHalvingPath = chooseHalvingPath();
#else
static constexpr HalvingPath kHalvingPath = {halvePlaneRowNarrow, halveAndPackRowNarrow};
#endif

static PlaneRows planeRowsOf(const PlaneTable table, int y) {
  return {{table + planeEntry(0, y, 0), table + planeEntry(0, y, 1), table + planeEntry(0, y, 2)}};
}

void halvePlaneRow(const PlaneTable table, int byteWidth, int y, std::uint8_t *dst, bool edgeFix) {
  int n = kHalfPixelsPerByte * byteWidth;
  if (n > 0) kHalvingPath.halvePlaneRow(planeRowsOf(table, y), n, edgeFix, dst);
}

void halveAndPackRow(ByteWriter &out, const PlaneTable table, int byteWidth, int y, bool edgeFix) {
  int n = kHalfPixelsPerByte * byteWidth;
  if (n > 0) kHalvingPath.halveAndPackRow(out, planeRowsOf(table, y), n, edgeFix);
}

#endif
