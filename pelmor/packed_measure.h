// What the packed encoder (packed.cpp) measures of a row before it codes
// it, for the encoder and for the halving's widest path, which measures a
// row from its planes as it halves it (half_width_wide.cpp).
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "picture.h"

// Codes that repeat pixels: the shortest run and the fewest repeats of a
// pair or a group.  Where each holds, at pixel x, is a number of equality
// bits from x on (see packed.cpp): p(x) = p(x+1) three times for a run,
// p(x) = p(x+2) four times for a pair repeat, p(x) = p(x+4) eight times for
// a group repeat.
constexpr int kShortestRun = 4;
constexpr int kFewestRepeats = 3;
constexpr int kRunStartBits = kShortestRun - 1;
constexpr int kPairStartBits = 2 * (kFewestRepeats - 1);
constexpr int kGroupStartBits = 4 * (kFewestRepeats - 1);

// One bit per pixel of a row, pixel j in bit j % 8 of byte j / 8 (or, for
// encodeMeasuredRowHighFirst, in bit 7 - j % 8), and zero bytes after the
// row for the eight-byte reads of the encoder.
constexpr int kRowBitBytes = kMaxTargetColumns / 8 + 16;
// The wide halving stores a row's bits, 40 bytes and the zeros after them,
// from two 32-byte registers.
static_assert(kRowBitBytes >= kMaxTargetColumns / 8 + 8 && kRowBitBytes - 32 <= 32);
struct RowBits {
  std::uint8_t byte[kRowBitBytes];
};

// Room after a row's pixels for the sixteen that a comparison reads at once,
// four columns to the right, and for the sixteen-byte copies of literals.
// Where the bits are measured from the pixels (measureRow), the room holds
// 0, no colour, so the equality bits of pixels whose partner lies past the
// row's end come out 0 by themselves.  The room's own pixels
// are equal to each other and may have bits set; but no count from inside
// the row gets past those cleared bits, and a code start past the end only
// cuts a stretch of literals where the end cuts it anyway: what the bits
// past the row's end hold changes no code.
constexpr int kPixelRoom = 32;
constexpr int kNoColor = 0;

// A row of `width` pixels as the encoder codes it: bit j of equalNext is
// set when p(j) = p(j+1), of equalSecond when p(j) = p(j+2), of equalFourth
// when p(j) = p(j+4), for two pixels inside the row; bit j of codeStarts
// when a run, pair repeat or group repeat is written at j if the encoder
// comes to j.
struct RowMeasure {
  std::uint8_t pixels[kMaxTargetColumns + kPixelRoom];  // the row, and the room after it
  RowBits equalNext, equalSecond, equalFourth;
  RowBits codeStarts;
};

// Where a code starts, for both forms of a row's equality bits: the
// encoder's words (packed.cpp), pixel j in bit j, and the halving's
// Columns (columns.h).  later<k> gives each pixel the bit of the pixel k
// on; the encoder's own is the word moved down by k.  Internal linkage, as
// columns.h explains: the halving's copy is compiled for AVX2.
namespace {

template <int k>
inline std::uint64_t later(std::uint64_t bits) {
  return bits >> k;
}

// Set at j where a is set at j..j+count-1.
template <int count, typename Bits>
inline Bits allSetFrom(const Bits &a) {
  static_assert(count == 3 || count == 4 || count == 8, "a start is 3, 4 or 8 bits");
  Bits all = a & later<1>(a);  // set at j..j+1, doubling
  if constexpr (count >= 4) all = all & later<2>(all);
  if constexpr (count >= 8) all = all & later<4>(all);
  if constexpr (count == 3) all = all & later<1>(all);
  return all;
}

// The code starts (R >= 4, P >= 3 or G >= 3) from the equality bits.
template <typename Bits>
inline Bits codeStartsOf(const Bits &next, const Bits &second, const Bits &fourth) {
  return allSetFrom<kRunStartBits>(next) | allSetFrom<kPairStartBits>(second) |
         allSetFrom<kGroupStartBits>(fourth);
}

}  // namespace

// Appends the packed codes of a measured row, as encodePackedRow does.
void encodeMeasuredRow(ByteWriter &out, const RowMeasure &r, int width);
// The same for a measure whose four rows of bits are in the halving's order
// instead, pixel j in bit 7 - j % 8 of byte j / 8: a row of columns
// (columns.h) stored word by word, high byte first, as storePlaneBytes
// stores it.  The pixels and the room after them mean what they mean above.
void encodeMeasuredRowHighFirst(ByteWriter &out, const RowMeasure &r, int width);

// The codes that encodeMeasuredRowHighFirst packs, as nibbles one to a
// byte, first nibble first, into nibbles[0..] (room for kRowNibbleRoom);
// returns their number, at most width.  For a caller that packs them two
// to a byte itself, high nibble first, with a zero low nibble after an odd
// number, and may read up to 64 nibbles at a time.
constexpr int kRowNibbleRoom = kMaxTargetColumns + 64;
int codeMeasuredRowHighFirst(const RowMeasure &r, int width, std::uint8_t *nibbles);
