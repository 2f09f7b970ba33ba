// Packed pictures: the encoder and its inverse.
//
// A packed body is `height` rows of 4-bit codes, two to a byte, high nibble
// first.  Every row covers exactly `width` pixels, starts on a byte boundary
// and, with an odd number of nibbles, ends in a byte whose low half is 0.
// Pixels are colours 8..15, so the first nibble of a code tells its kind:
//
//   code          nibbles                 pixels
//   literal       c (8..15)               one pixel c
//   run           0, L, c                 L 4..15: L pixels c
//                                         L 0, 1, 2, 3: 16, 32, 64, 128 pixels c
//   pair repeat   n (1..7), a, b          copies of a b: n 3..7: n; 1: 16; 2: 32
//   group repeat  n (1..7), a-8, b, c, d  copies of a b c d, counted as above
//
// After a count nibble, 8..15 opens a pair and 0..7 (a colour less 8) a
// group.
//
// The encoder measures at every column x, afresh: R, the run of pixels equal
// to p(x); P, the pairs p(x) p(x+1) repeated from x; G, the groups
// p(x..x+3) repeated from x (P and G only while four pixels remain).  The
// first that holds is written: R >= 4 a run, P >= 3 a pair repeat, G >= 3 a
// group repeat, else a literal.  Lengths that a code cannot state exactly
// are rounded down to one it can, and the rest is measured again:
//
//   measured R   L    pixels          measured P or G   n   copies
//   4..15        R    R               3..7              m   m
//   16..31       0    16              8..15             7   7
//   32..63       1    32              16..31            1   16
//   64..127      2    64              32 or more        2   32
//   128 or more  3    128
#include <algorithm>
#include <bit>
#include <cstring>

#include "byte_stream.h"
#include "lanes.h"
#include "packed_measure.h"
#include "picture.h"
#include "stages.h"

using namespace lanes;

constexpr int kOpRun = 0;
constexpr int kLongestExactRun = 15;
constexpr int kMostExactRepeats = 7;
constexpr int kRunSteps[] = {16, 32, 64, 128};  // L = 0, 1, 2, 3
constexpr int kRunStepCount = 4;
constexpr int kLongestRunStep = 128;
// The copies of a repeat by its count nibble n, 1..7; n = 0 opens a run.
constexpr int kRepeatCopies[kMostExactRepeats + 1] = {0, 16, 32, 3, 4, 5, 6, 7};
constexpr int kMostRepeats = 32;

// ---- The rule, code after code ----------------------------------------------
//
// The encoder as the table above states it, pixel by pixel: at every
// column measure R, P and G afresh, write the first code that holds,
// rounded down to a length it can state.  What the tests hold the
// converter's path to, and the encoder in a build with PELMOR_PLAIN_LANES.

// The copies of the `length` pixels from x on that repeat from x: one, and
// one more for every further `length` pixels each equal to the pixel
// `length` before it, counted only while four pixels remain.
static int copiesAt(const std::uint8_t *p, int x, int width, int length) {
  if (x + 4 > width) return 0;
  int same = 0;
  while (x + length + same < width && p[x + length + same] == p[x + same]) same++;
  return 1 + same / length;
}

// The count nibble of a repeat of m >= 3 measured copies: the most copies
// it can state that are not more than m.
static int repeatNibble(int m) { return m >= 32 ? 2 : m >= 16 ? 1 : std::min(m, kMostExactRepeats); }

void encodePackedRowByRule(ByteWriter &out, const std::uint8_t *p, int width) {
  std::uint8_t nibbles[kMaxTargetColumns];  // no code has more nibbles than pixels
  int count = 0;
  int x = 0;
  while (x < width) {
    int r = 1;
    while (x + r < width && p[x + r] == p[x]) r++;
    if (r >= kShortestRun) {
      int l = r <= kLongestExactRun ? r : r >= 128 ? 3 : r >= 64 ? 2 : r >= 32 ? 1 : 0;
      nibbles[count++] = kOpRun;
      nibbles[count++] = static_cast<std::uint8_t>(l);
      nibbles[count++] = p[x];
      x += r <= kLongestExactRun ? r : kRunSteps[l];
      continue;
    }
    int pairs = copiesAt(p, x, width, 2);
    if (pairs >= kFewestRepeats) {
      int n = repeatNibble(pairs);
      nibbles[count++] = static_cast<std::uint8_t>(n);
      nibbles[count++] = p[x];
      nibbles[count++] = p[x + 1];
      x += 2 * kRepeatCopies[n];
      continue;
    }
    int groups = copiesAt(p, x, width, 4);
    if (groups >= kFewestRepeats) {
      int n = repeatNibble(groups);
      nibbles[count++] = static_cast<std::uint8_t>(n);
      nibbles[count++] = static_cast<std::uint8_t>(p[x] - kBaseColor);
      for (int i = 1; i < 4; i++) nibbles[count++] = p[x + i];
      x += 4 * kRepeatCopies[n];
      continue;
    }
    nibbles[count++] = p[x++];  // a literal
  }
  for (int i = 0; i < count; i += 2)
    putByte(out, nibbles[i] << 4 | (i + 1 < count ? nibbles[i + 1] : 0));
}

#if defined(PELMOR_PLAIN_LANES)

void encodePackedRow(ByteWriter &out, const std::uint8_t *row, int width) {
  encodePackedRowByRule(out, row, width);
}

#endif

// ---- A measured row ---------------------------------------------------------
//
// The converter's path codes a row measured once (packed_measure.h): every
// pixel compared with the pixels 1, 2 and 4 to its right, the answers kept
// as bits: bit j of equalNext is set when p(j) = p(j+1), of equalSecond
// when p(j) = p(j+2), of equalFourth when p(j) = p(j+4), for two pixels
// inside the row.  A measure is then a count of set bits in a row:
//
//   R = 1 + the number of consecutive equalNext bits from x
//   P = 1 + half the number of consecutive equalSecond bits from x
//   G = 1 + a quarter of the number of consecutive equalFourth bits from x
//
// since p(x) p(x+1) repeats at x+2 exactly when p(x) = p(x+2) and
// p(x+1) = p(x+3), and so on along the row (and likewise for groups).
//
// The encoder reads the bits of pixels x, x+1, ... as the eight bytes from
// byte x / 8, a hand: the bits of pixels x..x+55 are always in it, those of
// later pixels may be missing (0).  The bits come in two orders, pixel j in
// bit j % 8 of its byte (the comparisons' own order, LowFirst) or in bit
// 7 - j % 8 (the halving's, HighFirst); each order says where pixel x sits
// in a hand and how its counts are taken.
constexpr int kBitsInHand = 56;
constexpr std::uint64_t kPastInHand = std::uint64_t{1} << kBitsInHand;
// The fewest bits of a hand past a code read from it: see codeRow.
constexpr int kLeastInHand = 8;
static_assert(kLeastInHand >= kRunStartBits, "a run is told from the bits in hand");

static std::uint64_t eightBytesAt(const RowBits &bits, int x) {
  unsigned at = static_cast<unsigned>(x);  // never negative: the division is a shift
  std::uint64_t word;
  std::memcpy(&word, bits.byte + at / 8, sizeof word);
  return word;
}

// Pixel x in bit 0 of the hand, x + 1 in bit 1, ...
struct LowFirst {
  static std::uint64_t from(const RowBits &bits, int x) {
    std::uint64_t word = eightBytesAt(bits, x);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word >> (static_cast<unsigned>(x) % 8);
  }
  // Whether the bits of the hand's first `count` pixels are all set.
  template <int count>
  static bool leads(std::uint64_t hand) {
    constexpr std::uint64_t first = (std::uint64_t{1} << count) - 1;
    return (hand & first) == first;
  }
  // Whether they are all clear.
  template <int count>
  static bool clear(std::uint64_t hand) {
    return (hand & ((std::uint64_t{1} << count) - 1)) == 0;
  }
  // The number of consecutive set (clear) bits from the hand's first pixel
  // on, at most kBitsInHand.
  static int ones(std::uint64_t hand) { return std::countr_zero(~hand | kPastInHand); }
  static int zeros(std::uint64_t hand) { return std::countr_zero(hand | kPastInHand); }
  // The bit just past the hand's kBitsInHand, and the clear bits from the
  // first pixel on of a hand with a set bit, which that bit may be.
  static constexpr std::uint64_t kHandEnd = kPastInHand;
  // The type of the columns codeRow counts in, unsigned, of the width that
  // its loop over this order's hands takes in the fewest instructions.
  using Column = unsigned;
  static unsigned clearUpTo(std::uint64_t hand) {
    return static_cast<unsigned>(__builtin_ctzll(hand));
  }
  // The hand from k pixels on (k below kBitsInHand).
  static std::uint64_t skip(std::uint64_t hand, unsigned k) { return hand >> k; }
};

// Pixel x in bit 63 of the hand, x + 1 in bit 62, ...; the eight bits
// below the hand's 56 are never counted.
struct HighFirst {
  static constexpr std::uint64_t kBelowHand = ~std::uint64_t{0} >> kBitsInHand;
  static std::uint64_t from(const RowBits &bits, int x) {
    std::uint64_t word = eightBytesAt(bits, x);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word << (static_cast<unsigned>(x) % 8);
  }
  // The top `count` bits all set: the hand is at least that word.
  template <int count>
  static bool leads(std::uint64_t hand) {
    return hand >= ~(~std::uint64_t{0} >> count);
  }
  // The top `count` bits all clear: the hand is below the word of the next.
  template <int count>
  static bool clear(std::uint64_t hand) {
    return hand < std::uint64_t{1} << (64 - count);
  }
  static int ones(std::uint64_t hand) { return std::countl_zero(~hand | kBelowHand); }
  static int zeros(std::uint64_t hand) { return std::countl_zero(hand | kBelowHand); }
  static constexpr std::uint64_t kHandEnd = std::uint64_t{1} << (63 - kBitsInHand);
  using Column = std::size_t;
  static std::size_t clearUpTo(std::uint64_t hand) {
    return static_cast<std::size_t>(__builtin_clzll(hand));
  }
  static std::uint64_t skip(std::uint64_t hand, unsigned k) { return hand << k; }
};

// The number of consecutive set bits from pixel x on, at most `most`, the
// bits from x on being `hand` (Order::from at x): a hand of bits at a
// time, the next one only after a hand of ones.
template <typename Order>
static int onesFrom(const RowBits &bits, int x, int most, std::uint64_t hand) {
  int count = Order::ones(hand), more = count;
  while (more == kBitsInHand && count < most) {
    more = Order::ones(Order::from(bits, x + count));
    count += more;
  }
  return std::min(count, most);
}

// The number of pixels from x on up to the next code start, or to the end
// of the row, the code starts from x on being `hand`.
template <typename Order>
static int literalsFrom(const RowMeasure &r, int x, int width, std::uint64_t hand) {
  int literals = Order::zeros(hand), more = literals;
  while (more == kBitsInHand && x + literals < width) {
    more = Order::zeros(Order::from(r.codeStarts, x + literals));
    literals += more;
  }
  return std::min(literals, width - x);
}

#if !defined(PELMOR_PLAIN_LANES)

// ---- Measuring a row of pixels ------------------------------------------------
//
// Sixteen pixels at a time (lanes.h), into the comparisons' own order.

// Stores the low `count` bits of `word` (a multiple of 8) as those of
// pixels x on (x a multiple of 8).
static void putBits(RowBits &bits, int x, std::uint64_t word, int count) {
  std::uint8_t *b = bits.byte + static_cast<unsigned>(x) / 8;
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(b, &word, static_cast<std::size_t>(count / 8));
}

static_assert(kPixelRoom >= 2 * kLanes, "a comparison reads sixteen pixels four columns on");

// The code starts of pixels x..x+55 (x a multiple of 8, so that all 64 bits
// read are in hand): R >= 4, P >= 3 or G >= 3, that is three equalNext bits
// from x on, four equalSecond bits, or eight equalFourth bits.
constexpr int kStartsAtOnce = kBitsInHand;

// The code starts of 56 pixels are all in hand only while no measure
// needs more than the 8 bits past them.
static_assert(kGroupStartBits - 1 <= 64 - kStartsAtOnce);

static std::uint64_t codeStartsFrom(const RowMeasure &r, int x) {
  return codeStartsOf(LowFirst::from(r.equalNext, x), LowFirst::from(r.equalSecond, x),
                      LowFirst::from(r.equalFourth, x));
}

static void measureRow(const std::uint8_t *row, int width, RowMeasure &r) {
  std::memcpy(r.pixels, row, static_cast<std::size_t>(width));
  std::memset(r.pixels + width, kNoColor, kPixelRoom);
  int j = 0;
  for (; j < width; j += kLanes) {
    Lanes here = load(r.pixels + j);
    putBits(r.equalNext, j, bits(equal(here, load(r.pixels + j + 1))), kLanes);
    putBits(r.equalSecond, j, bits(equal(here, load(r.pixels + j + 2))), kLanes);
    putBits(r.equalFourth, j, bits(equal(here, load(r.pixels + j + 4))), kLanes);
  }
  // Zero bits after the last block, for the eight-byte reads.
  for (RowBits *bits : {&r.equalNext, &r.equalSecond, &r.equalFourth})
    std::memset(bits->byte + j / 8, 0, 8);
  int x = 0;
  for (; x < width; x += kStartsAtOnce)
    putBits(r.codeStarts, x, codeStartsFrom(r, x), kStartsAtOnce);
  std::memset(r.codeStarts.byte + x / 8, 0, 8);
}

void encodePackedRow(ByteWriter &out, const std::uint8_t *row, int width) {
  RowMeasure r;
  measureRow(row, width, r);
  encodeMeasuredRow(out, r, width);
}

#endif

// ---- The encoder ------------------------------------------------------------

// The run code for a measured run of r >= 4 pixels (at most 128): its L
// nibble and the pixels it covers, the longest run the table can state.
struct RunCodes {
  std::uint8_t lengthNibble[kLongestRunStep + 1], pixels[kLongestRunStep + 1];
};
constexpr RunCodes makeRunCodes() {
  RunCodes table{};
  for (int r = kShortestRun; r <= kLongestRunStep; r++) {
    int l = r;
    if (r > kLongestExactRun) {
      l = kRunStepCount - 1;
      while (kRunSteps[l] > r) l--;
    }
    table.lengthNibble[r] = static_cast<std::uint8_t>(l);
    table.pixels[r] = static_cast<std::uint8_t>(r > kLongestExactRun ? kRunSteps[l] : r);
  }
  return table;
}
constexpr RunCodes kRunCodes = makeRunCodes();

// The run codes of the runs a hand holds, r = 4..kBitsInHand pixels, by
// r - 1, the run's equalNext bits, as the word that codeRow stores with
// the colour or'ed into byte 2: the op and L nibbles in bytes 0 and 1, and
// in byte 3, which the next code's nibbles overwrite, the pixels the code
// covers.
constexpr int kRunWordPixels = 24;
struct RunWords {
  std::uint64_t word[kBitsInHand];
};
constexpr RunWords makeRunWords() {
  RunWords table{};
  for (int r = kShortestRun; r <= kBitsInHand; r++)
    table.word[r - 1] = static_cast<std::uint64_t>(kOpRun | kRunCodes.lengthNibble[r] << 8 |
                                                   kRunCodes.pixels[r] << kRunWordPixels);
  return table;
}
constexpr RunWords kRunWords = makeRunWords();

// The repeat code for m >= 3 measured copies: the count nibble of the
// most copies that are not more than m, and those copies.
struct RepeatCodes {
  std::uint8_t nibble[kMostRepeats + 1], copies[kMostRepeats + 1];
};
constexpr RepeatCodes makeRepeatCodes() {
  RepeatCodes table{};
  for (int m = 0; m <= kMostRepeats; m++) {
    for (int n = 1; n <= kMostExactRepeats; n++)
      if (kRepeatCopies[n] <= m && kRepeatCopies[n] > kRepeatCopies[table.nibble[m]])
        table.nibble[m] = static_cast<std::uint8_t>(n);
    table.copies[m] = static_cast<std::uint8_t>(kRepeatCopies[table.nibble[m]]);
  }
  return table;
}
constexpr RepeatCodes kRepeatCodes = makeRepeatCodes();
static_assert(kRepeatCodes.copies[kMostRepeats] == kMostRepeats);

// A row's codes are first written as nibbles, one to a byte, and then
// packed two to a byte.  No code takes more nibbles than it covers pixels,
// so a row's nibbles fit in `width` bytes, and the nibbles of a code start
// at most at the byte of the pixel it starts at; the room after them
// (packed_measure.h) takes the eight-byte stores of codes and the
// sixteen-byte ones of literals and of the packing.
constexpr int kNibbleRoom = kRowNibbleRoom;
static_assert(kNibbleRoom >= kMaxTargetColumns + 2 * kLanes);
static_assert(kPixelRoom >= kLanes, "a stretch of literals is copied sixteen pixels at a time");

// Stores a code's nibbles at once, its first nibble in the low byte of
// `code`: eight bytes, those past the code overwritten by the next ones.
static void putCode(std::uint8_t *nibbles, std::uint64_t code) {
  if constexpr (std::endian::native == std::endian::big) code = __builtin_bswap64(code);
  std::memcpy(nibbles, &code, sizeof code);
}

// Pixels x..x+3, pixel x in the low byte.
static std::uint64_t fourPixelsAt(const std::uint8_t *p) {
  std::uint32_t four;
  std::memcpy(&four, p, sizeof four);
  if constexpr (std::endian::native == std::endian::big) four = __builtin_bswap32(four);
  return four;
}

// Copies `count` pixels as literals, a stretch of any length: up to 32 as
// two sixteen-byte stores, whose bytes past the count are overwritten by
// the nibbles after it, a longer one as one copy.
static void putLiterals(const std::uint8_t *pixels, int count, std::uint8_t *nibbles) {
  if (count > 2 * kLanes) {
    std::memcpy(nibbles, pixels, static_cast<std::size_t>(count));
    return;
  }
  store(nibbles, load(pixels));
  store(nibbles + kLanes, load(pixels + kLanes));
}

// The same for a stretch of at most kBitsInHand - kLeastInHand literals
// (the encoder's hands, below) whose first pixel is inside the row: two
// stores, and a third for a stretch of more than 32.
static_assert(kBitsInHand - kLeastInHand <= 3 * kLanes && kPixelRoom >= 2 * kLanes);
static void putShortLiterals(const std::uint8_t *pixels, int count, std::uint8_t *nibbles) {
  store(nibbles, load(pixels));
  store(nibbles + kLanes, load(pixels + kLanes));
  if (count > 2 * kLanes) store(nibbles + 2 * kLanes, load(pixels + 2 * kLanes));
}

// Packs nibbles[0..count-1] two to a byte, high nibble first, with a zero
// low nibble after an odd count, into bytes (room for kNibbleRoom / 2).
static void packNibbles(std::uint8_t *nibbles, int count, std::uint8_t *bytes) {
  nibbles[count] = 0;
  for (int i = 0; i < count; i += 2 * kLanes) {
    Lanes lo = load(nibbles + i), hi = load(nibbles + i + kLanes);
    store(bytes + i / 2, highLow(evenBytes(lo, hi), oddBytes(lo, hi)));
  }
}

// Appends the packed nibbles: straight into the writer's buffer where it
// has room for every store of the packing, else through a copy.
static void putPackedNibbles(ByteWriter &out, std::uint8_t *nibbles, int count) {
  std::size_t size = static_cast<std::size_t>((count + 1) / 2);
  if (out.end - out.next >= kNibbleRoom / 2) {
    packNibbles(nibbles, count, out.next);
    out.next += size;
    return;
  }
  std::uint8_t bytes[kNibbleRoom / 2];
  packNibbles(nibbles, count, bytes);
  putBytes(out, bytes, size);
}

// Where a code written on its own ends: the column after it and the
// nibble after its nibbles.
struct CodeEnd {
  int x;
  std::uint8_t *n;
};

// Writes the repeat that starts at x of a measured row whose bits are in
// Order (x starts a code, and no run) at n: a pair repeat where four
// equalSecond bits lead, else a group repeat.  Kept out of line, as
// putCodeAt below.
template <typename Order>
[[gnu::noinline]] static CodeEnd putRepeatAt(const RowMeasure &r, int x, std::uint8_t *n) {
  const std::uint8_t *p = r.pixels;
  std::uint64_t pairBits = Order::from(r.equalSecond, x);
  if (Order::template leads<kPairStartBits>(pairBits)) {
    unsigned bits = static_cast<unsigned>(
        onesFrom<Order>(r.equalSecond, x, 2 * (kMostRepeats - 1), pairBits));
    unsigned m = 1 + bits / 2;
    putCode(n, kRepeatCodes.nibble[m] | (fourPixelsAt(p + x) & 0xFFFF) << 8);
    return {x + 2 * kRepeatCodes.copies[m], n + 3};
  }
  std::uint64_t fourth = Order::from(r.equalFourth, x);
  unsigned bits = static_cast<unsigned>(
      onesFrom<Order>(r.equalFourth, x, 4 * (kMostRepeats - 1), fourth));
  unsigned m = 1 + bits / 4;
  putCode(n, kRepeatCodes.nibble[m] | (fourPixelsAt(p + x) - kBaseColor) << 8);
  return {x + 4 * kRepeatCodes.copies[m], n + 5};
}

// Writes the one code at x of a measured row whose bits are in Order at
// n, whatever its length.  Kept out of line: the rows' codes go through it
// only now and then, and the loop that reads codes from the hands keeps
// its values in registers without the ones this needs.
template <typename Order>
[[gnu::noinline]] static CodeEnd putCodeAt(const RowMeasure &r, int width, int x, std::uint8_t *n) {
  const std::uint8_t *p = r.pixels;
  std::uint64_t next = Order::from(r.equalNext, x);
  if (Order::template leads<kRunStartBits>(next)) {
    int run = 1 + onesFrom<Order>(r.equalNext, x, kLongestRunStep - 1, next);
    putCode(n, kOpRun | std::uint64_t{kRunCodes.lengthNibble[run]} << 8 |
                   std::uint64_t{p[x]} << 16);
    return {x + kRunCodes.pixels[run], n + 3};
  }
  std::uint64_t starts = Order::from(r.codeStarts, x);
  if (!Order::template leads<1>(starts)) {
    int literals = literalsFrom<Order>(r, x, width, starts);
    putLiterals(p + x, literals, n);
    return {x + literals, n + literals};
  }
  return putRepeatAt<Order>(r, x, n);
}

// The codes of a measured row whose bits are in Order.  At each column the
// first code that holds is written, as the rule says: a run where three
// equalNext bits lead the hand; else, where the column starts no code,
// literals up to the next one that does; else a pair repeat where four
// equalSecond bits lead, and a group repeat where they do not.  A code's
// nibbles are one store of the word that holds them.
//
// Most codes of a row are short runs and short stretches of literals, each
// ending well inside the hands of equalNext bits and of code starts taken
// where it begins: so the two hands are taken once, and the codes read
// from them one after another, both hands moved past each code's pixels,
// for as long as every code found ends at least kLeastInHand pixels before
// the hands do, which leaves the bits of the next decision in hand, and by
// the row's end.  Then the hands are taken afresh where the codes got to.
// A code that the hands taken at its own first pixel do not hold (a run or
// a stretch of literals as long as a hand, or a repeat, which the hands do
// not measure) is written on its own, from as many hands as it takes.
template <typename Order>
static int codeRow(const RowMeasure &r, int width, std::uint8_t *nibbles) {
  const std::uint8_t *p = r.pixels;
  std::uint8_t *n = nibbles;  // the next nibble
  // Columns in the order's own type (LowFirst): an index needs no widening then.
  using Column = typename Order::Column;
  const Column end = static_cast<Column>(width);
  Column x = 0;
  while (x < end) {
    // Codes from the hands taken at `from`, while they end by `last`.
    Column from = x, last = std::min<Column>(x + kBitsInHand - kLeastInHand, end);
    // Each hand with the bit past its kBitsInHand set, which moves along
    // with it: a count of the clear bits then stops at the hand's end, past
    // `last`, at the latest, and needs no bound of its own.
    std::uint64_t endsHand =  // set where a run ends
        ~Order::from(r.equalNext, static_cast<int>(x)) | Order::kHandEnd;
    std::uint64_t startsHand = Order::from(r.codeStarts, static_cast<int>(x)) | Order::kHandEnd;
    bool handsRanOut = false, repeat = false;
    for (;;) {
      if (Order::template clear<kRunStartBits>(endsHand)) {
        // The run's pixels after its first: its equalNext bits.
        Column more = Order::clearUpTo(endsHand);
        if (x + more >= last) {
          handsRanOut = x > from;
          break;
        }
        std::uint64_t word = kRunWords.word[more];
        putCode(n, word | std::uint64_t{p[x]} << 16);
        Column covered = word >> kRunWordPixels;
        n += 3;
        x += covered;
        endsHand = Order::skip(endsHand, covered);
        startsHand = Order::skip(startsHand, covered);
        continue;
      }
      if (Order::template leads<1>(startsHand)) {
        repeat = true;
        break;
      }
      Column literals = Order::clearUpTo(startsHand);
      if (x + literals >= last) {
        if (last < end) {
          handsRanOut = x > from;
          break;
        }
        // The row's last codes: a stretch that ends the row ends here,
        // and every other code before `last`.
        putShortLiterals(p + x, static_cast<int>(end - x), n);
        n += end - x;
        x = end;
        break;
      }
      putShortLiterals(p + x, static_cast<int>(literals), n);
      n += literals;
      x += literals;
      endsHand = Order::skip(endsHand, literals);
      startsHand = Order::skip(startsHand, literals);
    }
    if (x >= end) break;
    if (handsRanOut) continue;

    // One code at x, whatever its length.
    CodeEnd code = repeat ? putRepeatAt<Order>(r, static_cast<int>(x), n)
                          : putCodeAt<Order>(r, width, static_cast<int>(x), n);
    x = static_cast<Column>(code.x);
    n = code.n;
  }
  return static_cast<int>(n - nibbles);
}

void encodeMeasuredRow(ByteWriter &out, const RowMeasure &r, int width) {
  std::uint8_t nibbles[kNibbleRoom];
  putPackedNibbles(out, nibbles, codeRow<LowFirst>(r, width, nibbles));
}

void encodeMeasuredRowHighFirst(ByteWriter &out, const RowMeasure &r, int width) {
  std::uint8_t nibbles[kNibbleRoom];
  putPackedNibbles(out, nibbles, codeMeasuredRowHighFirst(r, width, nibbles));
}

int codeMeasuredRowHighFirst(const RowMeasure &r, int width, std::uint8_t *nibbles) {
  return codeRow<HighFirst>(r, width, nibbles);
}

// ---- Unpacking an untrusted body -------------------------------------------

struct NibbleReader {
  const std::uint8_t *body;
  std::size_t size;
  std::size_t nibble;  // index of the next nibble, two per byte
};

static bool getNibble(NibbleReader &reader, int *v) {
  std::size_t byte = reader.nibble / 2;
  if (byte >= reader.size) return false;
  *v = reader.nibble % 2 == 0 ? reader.body[byte] >> 4 : reader.body[byte] & 0xF;
  reader.nibble++;
  return true;
}

// Reads n colour nibbles (8..15) into colors.
static UnpackResult getColors(NibbleReader &reader, int n, int *colors) {
  for (int i = 0; i < n; i++) {
    if (!getNibble(reader, &colors[i])) return kUnpackShortBody;
    if (colors[i] < kBaseColor) return kUnpackBadColor;
  }
  return kUnpackOk;
}

static UnpackResult unpackRow(NibbleReader &reader, int width, std::uint8_t *row) {
  int x = 0;
  while (x < width) {
    int first;
    if (!getNibble(reader, &first)) return kUnpackShortBody;
    int pattern[4];
    int patternLength, copies;
    UnpackResult result = kUnpackOk;
    if (first == kOpRun) {
      int l;
      if (!getNibble(reader, &l)) return kUnpackShortBody;
      result = getColors(reader, 1, pattern);
      patternLength = 1;
      copies = l < kRunStepCount ? kRunSteps[l] : l;
    } else if (first < kBaseColor) {
      int a;
      if (!getNibble(reader, &a)) return kUnpackShortBody;
      copies = kRepeatCopies[first];
      if (a >= kBaseColor) {
        pattern[0] = a;
        patternLength = 2;
        result = getColors(reader, 1, pattern + 1);
      } else {
        pattern[0] = a + kBaseColor;
        patternLength = 4;
        result = getColors(reader, 3, pattern + 1);
      }
    } else {
      pattern[0] = first;
      patternLength = 1;
      copies = 1;
    }
    if (result != kUnpackOk) return result;
    int pixels = patternLength * copies;
    if (pixels > width - x) return kUnpackOverrun;
    for (int i = 0; i < pixels; i++)
      row[x + i] = static_cast<std::uint8_t>(pattern[i % patternLength]);
    x += pixels;
  }
  if (reader.nibble % 2 == 1) {
    int pad = 0;
    if (!getNibble(reader, &pad)) return kUnpackShortBody;  // cannot happen: the byte is there
    if (pad != 0) return kUnpackBadPadding;
  }
  return kUnpackOk;
}

UnpackResult unpackPackedPicture(const std::uint8_t *body, std::size_t size, int width,
                                 int height, std::uint8_t *pixels, std::size_t *consumed) {
  NibbleReader reader = {body, size, 0};
  UnpackResult result = kUnpackOk;
  if (width < 0 || height < 0 || width > kMaxTargetColumns || height > kGridRows)
    result = kUnpackTooLarge;
  for (int y = 0; result == kUnpackOk && y < height; y++)
    result = unpackRow(reader, width,
                       pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
  *consumed = (reader.nibble + 1) / 2;
  return result;
}

const char *unpackResultText(UnpackResult result) {
  switch (result) {
    case kUnpackOk: return "ok";
    case kUnpackTooLarge: return "picture larger than 320 by 200";
    case kUnpackShortBody: return "body ends inside a row";
    case kUnpackOverrun: return "a code runs past the end of its row";
    case kUnpackBadColor: return "a colour nibble below 8";
    case kUnpackBadPadding: return "the spare nibble at the end of a row is not 0";
  }
  return "unknown";
}
