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

#else

// The converter's path: the same codes from a row measured once, sixteen
// pixels at a time (lanes.h), each measure then a count of set bits.

// ---- Measuring a row --------------------------------------------------------
//
// The encoder compares every pixel of a row with the pixels 1, 2 and 4 to
// its right, once, and keeps the answers as bits: bit j of equalNext is set
// when p(j) = p(j+1), of equalSecond when p(j) = p(j+2), of equalFourth when
// p(j) = p(j+4), for two pixels inside the row.  A measure is then a count
// of set bits in a row:
//
//   R = 1 + the number of consecutive equalNext bits from x
//   P = 1 + half the number of consecutive equalSecond bits from x
//   G = 1 + a quarter of the number of consecutive equalFourth bits from x
//
// since p(x) p(x+1) repeats at x+2 exactly when p(x) = p(x+2) and
// p(x+1) = p(x+3), and so on along the row (and likewise for groups).

// Bits of pixels x, x+1, ... from bit 0 on, read as the eight bytes from
// byte x / 8: the bits of pixels x..x+55 are always in hand, those of later
// pixels may be missing (0).
constexpr int kBitsInHand = 56;
constexpr std::uint64_t kPastInHand = std::uint64_t{1} << kBitsInHand;
constexpr std::uint64_t kInHand = kPastInHand - 1;

static std::uint64_t bitsFrom(const RowBits &bits, int x) {
  unsigned at = static_cast<unsigned>(x);  // never negative: the division is a shift
  const std::uint8_t *b = bits.byte + at / 8;
  std::uint64_t word;
  std::memcpy(&word, b, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word >> (at % 8);
}

// The number of consecutive set bits from pixel x on, at most `most`, the
// bits from x on being `hand` (bitsFrom at x): a hand of bits at a time,
// the next one only after a hand of ones.
static int onesFrom(const RowBits &bits, int x, int most, std::uint64_t hand) {
  int count = 0;
  for (;;) {
    int more = std::countr_one(hand & kInHand);
    count += more;
    if (more < kBitsInHand || count >= most) return std::min(count, most);
    hand = bitsFrom(bits, x + count);
  }
}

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

// R >= 4 and P >= 3 at x, as bits from x on; at a code start where neither
// holds, G >= 3 does.
constexpr std::uint64_t kRunStart = (std::uint64_t{1} << kRunStartBits) - 1;
constexpr std::uint64_t kPairStart = (std::uint64_t{1} << kPairStartBits) - 1;

// The code starts of 56 pixels are all in hand only while no measure
// needs more than the 8 bits past them.
static_assert(kGroupStartBits - 1 <= 64 - kStartsAtOnce);

static std::uint64_t codeStartsFrom(const RowMeasure &r, int x) {
  return codeStartsOf(bitsFrom(r.equalNext, x), bitsFrom(r.equalSecond, x),
                      bitsFrom(r.equalFourth, x));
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

// The number of pixels from x on up to the next code start, or to the end
// of the row, the code starts from x on being `hand`.
static int literalsFrom(const RowMeasure &r, int x, int width, std::uint64_t hand) {
  int literals = 0;
  for (;;) {
    int more = std::countr_zero(hand | kPastInHand);
    literals += more;
    if (more < kBitsInHand || x + literals >= width) return std::min(literals, width - x);
    hand = bitsFrom(r.codeStarts, x + literals);
  }
}

// R, P and G of the table at x, where they hold.  Lengths past the longest
// step of the code tables change no code, so the counts stop there.
static int runAt(const RowMeasure &r, int x, std::uint64_t next) {
  return 1 + onesFrom(r.equalNext, x, kLongestRunStep - 1, next);
}
static int pairsAt(const RowMeasure &r, int x, std::uint64_t second) {
  return 1 + onesFrom(r.equalSecond, x, 2 * (kMostRepeats - 1), second) / 2;
}
static int groupsAt(const RowMeasure &r, int x, std::uint64_t fourth) {
  return 1 + onesFrom(r.equalFourth, x, 4 * (kMostRepeats - 1), fourth) / 4;
}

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

// The repeat code for m >= 3 measured copies: the count nibble of the
// most copies that are not more than m, and those copies.
struct RepeatNibbles {
  int nibble[kMostRepeats + 1];
};
constexpr RepeatNibbles makeRepeatNibbles() {
  RepeatNibbles table{};
  for (int m = 0; m <= kMostRepeats; m++)
    for (int n = 1; n <= kMostExactRepeats; n++)
      if (kRepeatCopies[n] <= m && kRepeatCopies[n] > kRepeatCopies[table.nibble[m]])
        table.nibble[m] = n;
  return table;
}
constexpr RepeatNibbles kRepeatNibbles = makeRepeatNibbles();
static_assert(kRepeatCopies[kRepeatNibbles.nibble[kMostRepeats]] == kMostRepeats);

static void repeatCode(int m, int *countNibble, int *copies) {
  *countNibble = kRepeatNibbles.nibble[std::min(m, kMostRepeats)];
  *copies = kRepeatCopies[*countNibble];
}

// A row's codes are first written as nibbles, one to a byte, and then
// packed two to a byte.  No code takes more nibbles than it covers pixels,
// so a row's nibbles fit in `width` bytes; the room after them takes the
// sixteen-byte stores of literals and of the packing.
constexpr int kNibbleRoom = kMaxTargetColumns + 2 * kLanes;

// Copies `count` pixels as literals.  Most stretches of literals are short
// and take one sixteen-byte store; what it puts past the count is
// overwritten by the nibbles after it.
static void putLiterals(const std::uint8_t *pixels, int count, std::uint8_t *nibbles) {
  if (count <= kLanes)
    store(nibbles, load(pixels));
  else
    std::memcpy(nibbles, pixels, static_cast<std::size_t>(count));
}

// Packs nibbles[0..count-1] two to a byte, high nibble first, with a zero
// low nibble after an odd count, and appends the bytes.
static void putPackedNibbles(ByteWriter &out, std::uint8_t *nibbles, int count) {
  std::uint8_t bytes[kNibbleRoom / 2];
  nibbles[count] = 0;
  for (int i = 0; i < count; i += 2 * kLanes) {
    Lanes lo = load(nibbles + i), hi = load(nibbles + i + kLanes);
    store(bytes + i / 2, highLow(evenBytes(lo, hi), oddBytes(lo, hi)));
  }
  putBytes(out, bytes, static_cast<std::size_t>((count + 1) / 2));
}

void encodePackedRow(ByteWriter &out, const std::uint8_t *row, int width) {
  RowMeasure r;
  measureRow(row, width, r);
  encodeMeasuredRow(out, r, width);
}

void encodeMeasuredRow(ByteWriter &out, const RowMeasure &r, int width) {
  const std::uint8_t *p = r.pixels;
  std::uint8_t nibbles[kNibbleRoom];
  std::uint8_t *n = nibbles;  // the next nibble
  int x = 0;
  while (x < width) {
    // Most columns of a busy row start no code: the pixels up to the next
    // column that does are copied as literals.
    std::uint64_t starts = bitsFrom(r.codeStarts, x);
    if ((starts & 1) == 0) {
      int literals = literalsFrom(r, x, width, starts);
      putLiterals(p + x, literals, n);
      n += literals;
      x += literals;
      if (x == width) break;
    }

    // A measure is only taken when the ones before it did not hold.
    int first = p[x], second = p[x + 1];
    std::uint64_t next = bitsFrom(r.equalNext, x);
    if ((next & kRunStart) == kRunStart) {
      int run = runAt(r, x, next);
      n[0] = kOpRun;
      n[1] = kRunCodes.lengthNibble[run];
      n[2] = static_cast<std::uint8_t>(first);
      n += 3;
      x += kRunCodes.pixels[run];
      continue;
    }
    std::uint64_t pairBits = bitsFrom(r.equalSecond, x);
    if ((pairBits & kPairStart) == kPairStart) {
      int count, copies;
      repeatCode(pairsAt(r, x, pairBits), &count, &copies);
      n[0] = static_cast<std::uint8_t>(count);
      n[1] = static_cast<std::uint8_t>(first);
      n[2] = static_cast<std::uint8_t>(second);
      n += 3;
      x += 2 * copies;
      continue;
    }
    // Else a group repeat starts here: x is a code start.
    int count, copies;
    repeatCode(groupsAt(r, x, bitsFrom(r.equalFourth, x)), &count, &copies);
    n[0] = static_cast<std::uint8_t>(count);
    n[1] = static_cast<std::uint8_t>(first - kBaseColor);
    n[2] = static_cast<std::uint8_t>(second);
    n[3] = p[x + 2];
    n[4] = p[x + 3];
    n += 5;
    x += 4 * copies;
  }
  putPackedNibbles(out, nibbles, static_cast<int>(n - nibbles));
}

#endif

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
