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
#include "pelmor.h"

constexpr int kOpRun = 0;
constexpr int kShortestRun = 4;
constexpr int kLongestExactRun = 15;
constexpr int kFewestRepeats = 3;
constexpr int kMostExactRepeats = 7;
constexpr int kRunSteps[] = {16, 32, 64, 128};  // L = 0, 1, 2, 3
constexpr int kRunStepCount = 4;
constexpr int kLongestRunStep = 128;
constexpr int kMostRepeats = 32;
constexpr int kRepeat16 = 1;  // count nibbles of the long repeats
constexpr int kRepeat32 = 2;

void putNibble(NibbleWriter &writer, int v) {
  if (!writer.pending) {
    writer.byte = (v & 0xF) << 4;
    writer.pending = true;
  } else {
    std::fputc(writer.byte | (v & 0xF), writer.out);
    writer.pending = false;
  }
}

void flushNibbles(NibbleWriter &writer) {
  if (!writer.pending) return;
  std::fputc(writer.byte, writer.out);
  writer.pending = false;
}

// The run code for a measured run of r >= 4 pixels: its L nibble and the
// pixels it covers.
static void runCode(int r, int *lengthNibble, int *pixels) {
  if (r <= kLongestExactRun) {
    *lengthNibble = r;
    *pixels = r;
    return;
  }
  int l = kRunStepCount - 1;
  while (kRunSteps[l] > r) l--;
  *lengthNibble = l;
  *pixels = kRunSteps[l];
}

// The repeat code for m >= 3 measured copies: its count nibble and the
// copies it covers.
static void repeatCode(int m, int *countNibble, int *copies) {
  if (m >= 32) {
    *countNibble = kRepeat32;
    *copies = 32;
  } else if (m >= 16) {
    *countNibble = kRepeat16;
    *copies = 16;
  } else {
    *countNibble = m < kMostExactRepeats ? m : kMostExactRepeats;
    *copies = *countNibble;
  }
}

void encodePackedPicture(std::FILE *out, ConstColorGrid grid, int width, int height) {
  NibbleWriter writer = {out, false, 0};
  for (int y = 0; y < height; y++) {
    const std::uint8_t *row = grid + y;  // row[gridCell(x, 0)] is p(x)
    auto p = [row](int x) { return row[gridCell(x, 0)]; };
    int x = 0;
    while (x < width) {
      int first = p(x);
      // Most columns of a busy picture start no code.  A run of 4 needs
      // p(x+1) = p(x+2) = p(x), three pairs need p(x+2) = p(x) and
      // p(x+3) = p(x+1), three groups p(x+4) = p(x) and p(x+5) = p(x+1).
      // Where none of these holds the column is a literal; testing them at
      // once, without branches, finds most literals quickly, and the rest
      // are measured in full below.
      if (x + 5 < width) {
        int q1 = p(x + 1), q2 = p(x + 2), q3 = p(x + 3), q4 = p(x + 4), q5 = p(x + 5);
        bool mayRun = (q1 == first) & (q2 == first);
        bool mayPair = (q2 == first) & (q3 == q1);
        bool mayGroup = (q4 == first) & (q5 == q1);
        if (!(mayRun | mayPair | mayGroup)) {
          putNibble(writer, first);
          x += 1;
          continue;
        }
      }
      int r = 1;
      // Lengths past the longest step of the tables change no code.
      while (x + r < width && r < kLongestRunStep && p(x + r) == first) r++;
      if (r >= kShortestRun) {
        int l, pixels;
        runCode(r, &l, &pixels);
        putNibble(writer, kOpRun);
        putNibble(writer, l);
        putNibble(writer, first);
        x += pixels;
        continue;
      }
      // The pair and the group at x always match themselves.  Groups are
      // only measured where a pair repeat does not win anyway.
      int pairs = 0, groups = 0;
      if (x + 3 < width) {
        int second = p(x + 1);
        pairs = 1;
        for (int k = x + 2; k + 1 < width && pairs < kMostRepeats && p(k) == first &&
                            p(k + 1) == second;
             k += 2)
          pairs++;
        if (pairs < kFewestRepeats) {
          int third = p(x + 2), fourth = p(x + 3);
          groups = 1;
          for (int k = x + 4; k + 3 < width && groups < kMostRepeats && p(k) == first &&
                              p(k + 1) == second &&
                              p(k + 2) == third && p(k + 3) == fourth;
               k += 4)
            groups++;
        }
      }
      if (pairs >= kFewestRepeats) {
        int n, copies;
        repeatCode(pairs, &n, &copies);
        putNibble(writer, n);
        putNibble(writer, p(x));
        putNibble(writer, p(x + 1));
        x += 2 * copies;
      } else if (groups >= kFewestRepeats) {
        int n, copies;
        repeatCode(groups, &n, &copies);
        putNibble(writer, n);
        putNibble(writer, p(x) - kBaseColor);
        putNibble(writer, p(x + 1));
        putNibble(writer, p(x + 2));
        putNibble(writer, p(x + 3));
        x += 4 * copies;
      } else {
        putNibble(writer, p(x));
        x += 1;
      }
    }
    flushNibbles(writer);
  }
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

static int repeatCopies(int countNibble) {
  if (countNibble == kRepeat16) return 16;
  if (countNibble == kRepeat32) return 32;
  return countNibble;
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
      copies = repeatCopies(first);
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
      row[gridCell(x + i, 0)] = static_cast<std::uint8_t>(pattern[i % patternLength]);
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
                                 int height, ColorGrid grid, std::size_t *consumed) {
  NibbleReader reader = {body, size, 0};
  UnpackResult result = kUnpackOk;
  if (width < 0 || height < 0 || width > kMaxTargetColumns || height > kGridRows)
    result = kUnpackTooLarge;
  for (int y = 0; result == kUnpackOk && y < height; y++)
    result = unpackRow(reader, width, grid + y);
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
