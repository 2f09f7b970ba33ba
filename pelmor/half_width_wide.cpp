// The half-width reduction's fast path once more, compiled for AVX2 and
// BMI2 (see CMakeLists.txt): half_width.cpp calls it where the processor
// has both.  Every function it defines or calls inline has internal
// linkage (columns.h, halve_columns.h and this file), and the inline
// functions of the other headers it includes are not called here, so that
// no function compiled for AVX2 can stand in, at link time, for a copy the
// code for every x86-64 calls.
#if defined(__x86_64__) && !defined(PELMOR_NO_WIDE_LANES) && !defined(PELMOR_PLAIN_LANES)
#include <immintrin.h>

#include <cstring>

#include "halve_columns.h"
#include "packed_measure.h"

// A halved row's planes as words in memory, word i of plane p at
// word[p][i], little-endian as a register pair stores them, for the
// colours' four-byte reads.
struct PlaneWords {
  Word word[kPlanes][2 * 4];
};
static PlaneWords planeWordsOf(const Colors &d) {
  PlaneWords planes;
  for (int p = 0; p < kPlanes; p++) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(planes.word[p]), d.plane[p].lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(planes.word[p] + 4), d.plane[p].hi);
  }
  return planes;
}

// The colours of 32 columns from 4 bytes of each plane: columns m..m+31
// (m a multiple of 32) are the top or the bottom half of word m / 64, its
// bytes 7 down to 4 or 3 down to 0 in memory, the first column in bit 7 of
// the highest.  Byte 3 - j / 8 of the four spreads to lane j, its bit
// 7 - j % 8 is picked out as the plane's bit of the colour (1, 2 or 4),
// and the three are added to 8, as the decoder's expansion does.
static __m256i planeBits(const Word *plane, int column, char planeBit) {
  const __m256i spread = _mm256_setr_epi8(3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2,  //
                                          1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i bit = _mm256_set1_epi64x(0x0102040810204080);
  int four;
  unsigned at = static_cast<unsigned>(column);
  std::memcpy(&four, reinterpret_cast<const std::uint8_t *>(plane) + at / 8 + 4 - (at & 32) / 4,
              sizeof four);
  __m256i bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(four), spread);
  __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bit), bit);
  return _mm256_and_si256(set, _mm256_set1_epi8(planeBit));
}
static __m256i colorsOf(const PlaneWords &planes, int column) {
  __m256i colors = _mm256_set1_epi8(kBaseColor);
  colors = _mm256_or_si256(colors, planeBits(planes.word[0], column, 1));
  colors = _mm256_or_si256(colors, planeBits(planes.word[1], column, 2));
  return _mm256_or_si256(colors, planeBits(planes.word[2], column, 4));
}

constexpr int kBlock = 32;

void halvePlaneRowWide(const PlaneRows &planes, int n, bool edgeFix, std::uint8_t *dst) {
  PlaneWords halved = planeWordsOf(halveColumns(planes, rowEnd(n), edgeFix));
  int m = 0;
  for (; m + kBlock <= n; m += kBlock)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + m), colorsOf(halved, m));
  if (m < n) {
    std::uint8_t last[kBlock];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(last), colorsOf(halved, m));
    std::memcpy(dst + m, last, static_cast<std::size_t>(n - m));
  }
}

// ---- Measuring the halved row for the encoder ----------------------------------------

// Stores columns as a measured row's bits in the halving's own order (for
// encodeMeasuredRowHighFirst): each word high byte first, so that column
// j is bit 7 - j % 8 of byte j / 8, and zero bytes after them.
static void putRowBits(RowBits &bits, const Columns &a) {
  const __m256i byteOrder = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(bits.byte), _mm256_shuffle_epi8(a.lo, byteOrder));
  // Word 4, then the three words of 0 past the row as far as the bits go.
  __m256i high = _mm256_shuffle_epi8(a.hi, byteOrder);
  std::memcpy(bits.byte + 32, &high, kRowBitBytes - 32);
}

void halveAndPackRowWide(ByteWriter &out, const PlaneRows &planes, int n, bool edgeFix) {
  RowEnd end = rowEnd(n);
  Colors d = halveColumns(planes, end, edgeFix);
  RowMeasure r;
  PlaneWords halved = planeWordsOf(d);
  int m = 0;
  for (; m < n; m += kBlock)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(r.pixels + m), colorsOf(halved, m));
  // The room after the row keeps whatever it holds: here the equality bits
  // come from the planes, cut at the row's end, and no code the encoder
  // writes takes a pixel past the row.

  Columns next = sameLater<1>(d) & end.inside[1];
  Columns second = sameLater<2>(d) & end.inside[2];
  Columns fourth = sameLater<4>(d) & end.inside[4];
  putRowBits(r.equalNext, next);
  putRowBits(r.equalSecond, second);
  putRowBits(r.equalFourth, fourth);
  putRowBits(r.codeStarts, codeStartsOf(next, second, fourth));
  encodeMeasuredRowHighFirst(out, r, n);
}
#endif
