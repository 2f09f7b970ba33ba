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
// The converter's form, halvePlaneRow, does the row in two steps.  First
// every window is tested, as in the table.  Then every destination column
// takes the last write that the matching windows make to it.  Which write is
// the last one follows from the table, for column m:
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
#include <bit>
#include <cstring>

#include "stages.h"

constexpr int kEdgeColor = kBaseColor;  // 8: no plane bit set
constexpr int kFieldColor = 12;         // the plane-2 bit alone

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

#else

// ---- All the columns of a plane at once -------------------------------------------
//
// The converter's form works on the planes as the decoder leaves them.  A
// row of up to 320 destination columns is five 64-bit words per plane,
// column m in bit 63 - m % 64 of word m / 64: the leftmost column in the
// top bit, as a plane byte keeps its leftmost pixel in bit 7.  Comparing
// two colours is comparing three bits, so one operation on a word compares
// 64 columns, and each step below is one short loop over the five words.
using Word = std::uint64_t;
constexpr int kWordColumns = 64;
constexpr int kRowWords = kMaxTargetColumns / kWordColumns;

struct Columns {
  Word w[kRowWords];
};

// A colour per column: plane p holds bit p of colour - 8.
struct Colors {
  Columns plane[kPlanes];
};

static Columns operator&(Columns a, const Columns &b) {
  for (int i = 0; i < kRowWords; i++) a.w[i] &= b.w[i];
  return a;
}
static Columns operator|(Columns a, const Columns &b) {
  for (int i = 0; i < kRowWords; i++) a.w[i] |= b.w[i];
  return a;
}
static Columns operator~(Columns a) {
  for (Word &word : a.w) word = ~word;
  return a;
}
static bool any(const Columns &a) {
  Word all = 0;
  for (Word word : a.w) all |= word;
  return all != 0;
}

// Column m of the result holds column m + k of a (k = 1..3), and 0 where
// that lies past column 319.
template <int k>
static Columns later(const Columns &a) {
  Columns r;
  for (int i = 0; i < kRowWords; i++) {
    Word after = i + 1 < kRowWords ? a.w[i + 1] : 0;
    r.w[i] = a.w[i] << k | after >> (kWordColumns - k);
  }
  return r;
}
// Column m of the result holds column m - k of a, and 0 before column 0.
template <int k>
static Columns earlier(const Columns &a) {
  Columns r;
  for (int i = 0; i < kRowWords; i++) {
    Word before = i > 0 ? a.w[i - 1] : 0;
    r.w[i] = a.w[i] >> k | before << (kWordColumns - k);
  }
  return r;
}
template <int k>
static Colors later(const Colors &a) {
  return {{later<k>(a.plane[0]), later<k>(a.plane[1]), later<k>(a.plane[2])}};
}
template <int k>
static Colors earlier(const Colors &a) {
  return {{earlier<k>(a.plane[0]), earlier<k>(a.plane[1]), earlier<k>(a.plane[2])}};
}

// The columns where a and b hold the same colour.
static Columns same(const Colors &a, const Colors &b) {
  Columns r;
  for (int i = 0; i < kRowWords; i++)
    r.w[i] = ~((a.plane[0].w[i] ^ b.plane[0].w[i]) | (a.plane[1].w[i] ^ b.plane[1].w[i]) |
               (a.plane[2].w[i] ^ b.plane[2].w[i]));
  return r;
}
// The columns where a holds `color`.
static Columns holds(const Colors &a, int color) {
  Columns r;
  for (int i = 0; i < kRowWords; i++) {
    r.w[i] = ~Word{0};
    for (int p = 0; p < kPlanes; p++)
      r.w[i] &= (color - kBaseColor) >> p & 1 ? a.plane[p].w[i] : ~a.plane[p].w[i];
  }
  return r;
}
// The first `count` columns (count may be 0 or less).
static Columns firstColumns(int count) {
  Columns r;
  for (int i = 0; i < kRowWords; i++) {
    int in = count - i * kWordColumns;
    r.w[i] = in >= kWordColumns ? ~Word{0} : in <= 0 ? 0 : ~Word{0} << (kWordColumns - in);
  }
  return r;
}
static constexpr Columns repeated(Word pattern) {
  Columns r{};
  for (Word &word : r.w) word = pattern;
  return r;
}
// Columns by their residue modulo 4 (each word starts at a multiple of 4):
// m mod 4 = 1; = 2; = 1 or 3.
static constexpr Columns kResidueOne = repeated(0x4444444444444444);
static constexpr Columns kResidueTwo = repeated(0x2222222222222222);
static constexpr Columns kOddColumns = repeated(0x5555555555555555);

// ---- Splitting the source pixels by parity ------------------------------------------
//
// Plane bytes read high byte first are 64 source pixels to a word, pixel 0
// in the top bit.  Its even pixels are the word's odd bits, its odd pixels
// the even bits; gathering each set into 32 bits, in order, gives 32
// destination columns of S(2m) and of S(2m + 1).
constexpr Word kEvenPixels = 0xAAAAAAAAAAAAAAAA;
constexpr Word kOddPixels = 0x5555555555555555;

static Word loadHighFirst(const std::uint8_t *bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

static void storeHighFirst(std::uint8_t *bytes, Word word) {
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  std::memcpy(bytes, &word, sizeof word);
}

// The bits of `word` at kOddPixels, gathered into its low 32 bits.
static Word gatherWithShifts(Word word) {
  word &= kOddPixels;
  word = (word | word >> 1) & 0x3333333333333333;
  word = (word | word >> 2) & 0x0F0F0F0F0F0F0F0F;
  word = (word | word >> 4) & 0x00FF00FF00FF00FF;
  word = (word | word >> 8) & 0x0000FFFF0000FFFF;
  return (word | word >> 16) & 0x00000000FFFFFFFF;
}

static void splitWithShifts(const std::uint8_t *planeRow, Columns &even, Columns &odd) {
  for (int i = 0; i < kRowWords; i++) {
    Word left = loadHighFirst(planeRow + 16 * i), right = loadHighFirst(planeRow + 16 * i + 8);
    even.w[i] = gatherWithShifts(left >> 1) << 32 | gatherWithShifts(right >> 1);
    odd.w[i] = gatherWithShifts(left) << 32 | gatherWithShifts(right);
  }
}

#if defined(__x86_64__) && !defined(PELMOR_NO_WIDE_LANES)
// The same with BMI2's PEXT, one instruction per gathering, where the
// processor has it.  Written as that one instruction in assembly, so that
// the rest of the file keeps to the instructions every x86-64 has.
static Word gatherWithPext(Word word, Word mask) {
  Word gathered;
  asm("pextq %2, %1, %0" : "=r"(gathered) : "r"(word), "r"(mask));
  return gathered;
}

static void splitWithPext(const std::uint8_t *planeRow, Columns &even, Columns &odd) {
  for (int i = 0; i < kRowWords; i++) {
    Word left = loadHighFirst(planeRow + 16 * i), right = loadHighFirst(planeRow + 16 * i + 8);
    even.w[i] =
        gatherWithPext(left, kEvenPixels) << 32 | gatherWithPext(right, kEvenPixels);
    odd.w[i] =
        gatherWithPext(left, kOddPixels) << 32 | gatherWithPext(right, kOddPixels);
  }
}

static bool processorHasPext() {
  static const bool has = __builtin_cpu_supports("bmi2");
  return has;
}
#else
static bool processorHasPext() { return false; }
static void splitWithPext(const std::uint8_t *planeRow, Columns &even, Columns &odd) {
  splitWithShifts(planeRow, even, odd);
}
#endif

// Row y of the table as S(2m) and S(2m + 1) for m = 0..319.  Columns past
// the picture's width hold what the table holds there: no window that
// counts reads them.
static void splitRow(const PlaneTable table, int y, Colors &even, Colors &odd) {
  bool pext = processorHasPext();
  for (int p = 0; p < kPlanes; p++) {
    const std::uint8_t *planeRow = table + planeEntry(0, y, p);
    if (pext)
      splitWithPext(planeRow, even.plane[p], odd.plane[p]);
    else
      splitWithShifts(planeRow, even.plane[p], odd.plane[p]);
  }
}

// ---- The windows and the last writes -------------------------------------------------

void halvePlaneRow(const PlaneTable table, int byteWidth, int y, std::uint8_t *dst, bool edgeFix) {
  int n = kHalfPixelsPerByte * byteWidth;
  if (n <= 0) return;
  // g0..g3 of window k are even, odd, even1 and odd1 at column k.
  Colors even, odd;
  splitRow(table, y, even, odd);
  Colors even1 = later<1>(even), odd1 = later<1>(odd);

  // Pass 2 at windows k = 0..n-2; pass 3 at i = 0..n-4, where g0 g1
  // repeat two columns on and g2 g3 do too, the same test a window on.
  Columns g02 = same(even, even1), g13 = same(odd, odd1);
  Columns alternation = g02 & g13 & firstColumns(n - 1);
  Columns repeats = same(even, later<2>(even)) & same(odd, later<2>(odd));
  Columns fourCycle = repeats & later<1>(repeats) & firstColumns(n - 3);
  // In a busy row hardly any group repeats; its pairs are only compared
  // where one does.
  if (any(fourCycle)) {
    Columns g01 = same(even, odd);
    fourCycle = fourCycle & (g02 | g13 | g01 | later<1>(g01) | same(odd, even1) | same(odd1, even));
  }

  // The last write of each column, as the second table gives it.
  Colors d = even;
  Columns near = fourCycle | earlier<1>(fourCycle) | earlier<2>(fourCycle);
  Columns far = earlier<3>(fourCycle);
  Columns written = alternation | earlier<1>(alternation) | near | far;
  if (any(written)) {
    Columns oddNear = near & kResidueOne, oddFar = far & ~near & kResidueOne;
    Columns oddSame = written & kOddColumns & ~(oddNear | oddFar);
    Columns evenNear = near & kResidueTwo, evenFar = far & ~near & kResidueTwo;
    Columns keep = ~(oddNear | oddFar | oddSame | evenNear | evenFar);
    Colors oddBefore = earlier<1>(odd), evenBefore = earlier<1>(even);
    for (int p = 0; p < kPlanes; p++)
      d.plane[p] = (keep & even.plane[p]) | (oddNear & odd1.plane[p]) |
                   (oddFar & oddBefore.plane[p]) | (oddSame & odd.plane[p]) |
                   (evenNear & even1.plane[p]) | (evenFar & evenBefore.plane[p]);
  }

  if (edgeFix) {
    Columns e0 = holds(even, kEdgeColor), e1 = holds(odd, kEdgeColor);
    Columns e2 = holds(even1, kEdgeColor), e3 = holds(odd1, kEdgeColor);
    Columns f0 = holds(even, kFieldColor), f1 = holds(odd, kFieldColor);
    Columns f2 = holds(even1, kFieldColor), f3 = holds(odd1, kFieldColor);
    Columns windows = firstColumns(n - 1);
    Columns left = ((e0 & f1 & f2 & f3) | (e1 & f2 & f3)) & windows;
    Columns right = ((f0 & f1 & f2 & e3) | (f0 & f1 & e2)) & windows;
    Columns keep = ~(left | earlier<1>(right));  // colour 8 has no plane bit
    for (Columns &plane : d.plane) plane = plane & keep;
  }

  // Back to plane bytes, and through the decoder's expansion to colours.
  std::uint8_t bytes[kPlanes][kMaxTargetColumns / kPixelsPerByte];
  for (int p = 0; p < kPlanes; p++)
    for (int i = 0; i < kRowWords; i++) storeHighFirst(bytes[p] + 8 * i, d.plane[p].w[i]);
  int whole = n / kPixelsPerByte;
  expandPlanes(bytes[0], bytes[1], bytes[2], whole, dst);
  if (n % kPixelsPerByte != 0) {
    std::uint8_t last[kPixelsPerByte];
    expandPlanes(bytes[0] + whole, bytes[1] + whole, bytes[2] + whole, 1, last);
    std::memcpy(dst + kPixelsPerByte * whole, last, static_cast<std::size_t>(n % kPixelsPerByte));
  }
}

#endif
