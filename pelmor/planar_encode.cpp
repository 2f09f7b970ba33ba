// Planar picture encoder: the inverse of the decoder (planar_decode.cpp).
//
// A picture row of colours 8..15 is split into three plane rows (plane 0
// adds 1, plane 1 adds 2, plane 2 adds 4; bit 7 is the leftmost pixel of a
// byte), and each plane row of W bytes is coded with the decoder's codes:
//
//   code                 bytes   entries    where the encoder uses it
//   literal c (16..255)  1       1          a byte of 16 or more
//   short run c, v       2       1..7       c copies of v; a single byte
//                                           below 16 is a short run of one
//   long run 0 n v       3       8..127     n copies of v
//   short reference c    1       2..8       c - 6 copies of entry
//                                           (x + 1, y - 4): rows 4 and up,
//                                           byte columns 0 to W - 2 only
//   long reference 0 n   2       1..127     n - 128 copies, as above
//   plane copy 15 n      2       1..127     entries of plane 0 (n < 128) or
//                                           plane 1 (n - 128) of the row,
//                                           only from a plane coded before
//
// Every code names only entries that this picture has already written, so
// the body decodes to exactly its pixels whatever the plane table held
// before: a reference run four rows up reads an entry inside the picture
// (never rows 0 to 3, which would read row 196 + y of an earlier picture,
// nor the last byte column, whose right neighbour lies outside it), and a
// plane copy reads a plane of the same row decoded before.  No code runs
// past the row's end, so the table's columns from W on keep what they held.
//
// Each plane row is coded as the shortest string of these codes: cost(x),
// the fewest bytes that code entries x to W - 1, is found from the row's
// end back to its start, every code that may start at x tried with every
// count it may take.  On a tie the first tried wins, in the order literal,
// short run, short reference, plane copy from plane 0, from plane 1, long
// run, long reference, and the smaller count: a body is the same for the
// same picture every time.
#include <algorithm>

#include "byte_stream.h"
#include "picture.h"
#include "planar_codes.h"
#include "stages.h"

constexpr int kLongestShortRun = kOpShortRunLast;
constexpr int kShortestShortReference = kOpShortRunLast + 1 - kShortReferenceBias;    // 2
constexpr int kLongestShortReference = kOpShortReferenceLast - kShortReferenceBias;  // 8
constexpr int kLongestCount = kCountFlag - 1;

namespace {

enum Op { kLiteral, kShortRun, kShortReference, kCopyPlane0, kCopyPlane1, kLongRun, kLongReference };

// How many entries from column x equal `value`, up to `limit`.
int equalCount(const std::uint8_t *entries, int x, int limit, int value) {
  int n = 0;
  while (n < limit && entries[x + n] == value) n++;
  return n;
}

// How many entries from column x equal those of `other` in the same columns.
int matchCount(const std::uint8_t *entries, const std::uint8_t *other, int x, int limit) {
  int n = 0;
  while (n < limit && entries[x + n] == other[x + n]) n++;
  return n;
}

struct Choice {
  int cost;  // bytes from this column to the row's end
  Op op;
  int count;
};

void encodePlaneRow(ByteWriter &out, const PlaneTable table, int byteWidth, int y, int p) {
  const std::uint8_t *entries = table + planeEntry(0, y, p);
  Choice best[kMaxByteColumns + 1];
  best[byteWidth] = {0, kLiteral, 0};
  for (int x = byteWidth - 1; x >= 0; x--) {
    int limit = std::min(kLongestCount, byteWidth - x);
    int value = entries[x];
    Choice &choice = best[x];
    choice.cost = kMaxByteColumns * 3 + 1;  // more than any row costs
    auto consider = [&](Op op, int count, int bytes) {
      int cost = bytes + best[x + count].cost;
      if (cost < choice.cost) choice = {cost, op, count};
    };
    auto considerCounts = [&](Op op, int least, int most, int bytes) {
      for (int count = least; count <= most; count++) consider(op, count, bytes);
    };

    int run = equalCount(entries, x, limit, value);
    if (value >= kFirstLiteral) consider(kLiteral, 1, 1);
    considerCounts(kShortRun, 1, std::min(run, kLongestShortRun), 2);
    int reference = 0;
    if (y >= kReferenceRowsUp && x + 1 < byteWidth) {
      int referenceByte = table[planeEntry(x + 1, y - kReferenceRowsUp, p)];
      reference = equalCount(entries, x, limit, referenceByte);
      considerCounts(kShortReference, kShortestShortReference,
                     std::min(reference, kLongestShortReference), 1);
    }
    if (p > 0)
      considerCounts(kCopyPlane0, 1, matchCount(entries, table + planeEntry(0, y, 0), x, limit), 2);
    if (p > 1)
      considerCounts(kCopyPlane1, 1, matchCount(entries, table + planeEntry(0, y, 1), x, limit), 2);
    considerCounts(kLongRun, kLongestShortRun + 1, run, 3);
    considerCounts(kLongReference, 1, reference, 2);
  }

  for (int x = 0; x < byteWidth; x += best[x].count) {
    const Choice &choice = best[x];
    switch (choice.op) {
      case kLiteral: putByte(out, entries[x]); break;
      case kShortRun:
        putByte(out, choice.count);
        putByte(out, entries[x]);
        break;
      case kShortReference: putByte(out, choice.count + kShortReferenceBias); break;
      case kCopyPlane0:
        putByte(out, kOpPlaneCopy);
        putByte(out, choice.count);
        break;
      case kCopyPlane1:
        putByte(out, kOpPlaneCopy);
        putByte(out, kCountFlag + choice.count);
        break;
      case kLongRun:
        putByte(out, kOpLongRun);
        putByte(out, choice.count);
        putByte(out, entries[x]);
        break;
      case kLongReference:
        putByte(out, kOpLongRun);
        putByte(out, kCountFlag + choice.count);
        break;
    }
  }
}

}  // namespace

void splitRow(const std::uint8_t *colors, int byteWidth, int y, PlaneTable table) {
  // Pixel k of a byte column is bit 7 - k of each plane's byte: the bits
  // go in from the right, the leftmost pixel first.
  for (int x = 0; x < byteWidth; x++) {
    int plane0 = 0, plane1 = 0, plane2 = 0;
    for (int k = 0; k < kPixelsPerByte; k++) {
      int bits = colors[kPixelsPerByte * x + k] - kBaseColor;
      plane0 = plane0 << 1 | (bits & 1);
      plane1 = plane1 << 1 | (bits >> 1 & 1);
      plane2 = plane2 << 1 | (bits >> 2 & 1);
    }
    table[planeEntry(x, y, 0)] = static_cast<std::uint8_t>(plane0);
    table[planeEntry(x, y, 1)] = static_cast<std::uint8_t>(plane1);
    table[planeEntry(x, y, 2)] = static_cast<std::uint8_t>(plane2);
  }
}

void encodeSourceRow(ByteWriter &out, const PlaneTable table, int byteWidth, int y) {
  for (int p = 0; p < kPlanes; p++) encodePlaneRow(out, table, byteWidth, y, p);
}

void encodeSourcePicture(ByteWriter &out, const std::uint8_t *pixels, int byteWidth,
                         int lineCount, PlaneTable table) {
  int width = kPixelsPerByte * byteWidth;
  for (int y = 0; y < lineCount; y++) {
    splitRow(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), byteWidth, y,
             table);
    encodeSourceRow(out, table, byteWidth, y);
  }
}
