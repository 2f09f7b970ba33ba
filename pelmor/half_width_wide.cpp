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

constexpr int kBlock = 32;

// The colours of 32 columns of two words, words w and w + 1 of each plane
// being the 16 bytes in both 128-bit lanes of pair[p]: `spread` gives
// each lane the byte of its column (the first column in bit 7 of the
// word's highest byte), and the least of the column's bit picked out and
// 1 is the plane's bit of the colour, 0 or 1.
// The three are put together by shifts of 16-bit lanes, in which no bit
// moves out of its byte while the bytes hold at most 3.
static __m256i pairColors(const __m256i (&pair)[kPlanes], __m256i spread) {
  const __m256i bit = _mm256_set1_epi64x(0x0102040810204080);
  const __m256i one = _mm256_set1_epi8(1);
  auto planeBit = [&](int p) {
    return _mm256_min_epu8(_mm256_and_si256(_mm256_shuffle_epi8(pair[p], spread), bit), one);
  };
  __m256i colors = _mm256_or_si256(_mm256_slli_epi16(planeBit(2), 1), planeBit(1));
  colors = _mm256_or_si256(_mm256_slli_epi16(colors, 1), planeBit(0));
  return _mm256_or_si256(colors, _mm256_set1_epi8(kBaseColor));
}

// The colours of the first n columns, and of the rest of the last 64
// (pixels must have room for them), two words of each plane at a time:
// one 16-byte load of each plane for 128 columns.  Colors holds a word of
// 0 after the row's last, word 4, so the pair of words 4 and 5 is in it.
// Word i of plane p lies at byte 64 p + 8 i of d, low byte first.
static_assert(sizeof(Colors) == kPlanes * 2 * sizeof(__m256i));
static_assert(kRowWords % 2 == 1 && sizeof(Colors::plane[0]) >= (kRowWords + 1) * sizeof(Word));
// Inlined in both callers: a call would cost the converter's rows their
// registers.
[[gnu::always_inline]] static inline void putWordColors(const Colors &d, int n,
                                                       std::uint8_t *pixels) {
  // Byte 7 - j / 8 of the first word, 15 - j / 8 of the second, for the
  // first and the last 32 columns of each.
  const __m256i spread[4] = {
      _mm256_setr_epi8(7, 7, 7, 7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 6,  //
                       5, 5, 5, 5, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 4),
      _mm256_setr_epi8(3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2,  //
                       1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0),
      _mm256_setr_epi8(15, 15, 15, 15, 15, 15, 15, 15, 14, 14, 14, 14, 14, 14, 14, 14,  //
                       13, 13, 13, 13, 13, 13, 13, 13, 12, 12, 12, 12, 12, 12, 12, 12),
      _mm256_setr_epi8(11, 11, 11, 11, 11, 11, 11, 11, 10, 10, 10, 10, 10, 10, 10, 10,  //
                       9, 9, 9, 9, 9, 9, 9, 9, 8, 8, 8, 8, 8, 8, 8, 8)};
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&d);
  for (int m = 0, byte = 0; m < n; m += 2 * kWordColumns, byte += 2 * sizeof(Word)) {
    __m256i pair[kPlanes];
    for (int p = 0; p < kPlanes; p++)
      pair[p] = _mm256_broadcastsi128_si256(_mm_loadu_si128(
          reinterpret_cast<const __m128i *>(bytes + 2 * sizeof(__m256i) * p + byte)));
    for (int q = 0; q < 4 && m + q * kBlock < n; q += 2) {
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(pixels + m + q * kBlock),
                          pairColors(pair, spread[q]));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(pixels + m + (q + 1) * kBlock),
                          pairColors(pair, spread[q + 1]));
    }
  }
}

// The halved row's colours alone, through the same stores into a row with
// room for the last 64 columns' whole stores.
void halvePlaneRowWide(const PlaneRows &planes, int n, bool edgeFix, std::uint8_t *dst) {
  std::uint8_t colors[kMaxTargetColumns];
  putWordColors(halveColumns(planes, rowEndOf(n), edgeFix), n, colors);
  std::memcpy(dst, colors, static_cast<std::size_t>(n));
}

// ---- Measuring the halved row for the encoder ----------------------------------------
//
// The measure's rows of bits are taken on the halved row's columns, 320 to
// the register pair as columns.h keeps them, and stored in that order.

// A row of columns as the measure takes it: the register pair of Columns,
// whose words past word 4, the row's last, hold 0.  Moving such a row by a
// few columns moves words 0..3 (each taking the top bits of the word after
// it) and word 4 alone (taking none): later<k> here, which codeStartsOf
// (packed_measure.h) calls on this type, leaves the three words of 0 as
// they are, where columns.h's, for any pair, moves them too.
struct RowColumns {
  __m256i lo, hi;
};

inline RowColumns operator&(const RowColumns &a, const RowColumns &b) {
  return {_mm256_and_si256(a.lo, b.lo), _mm256_and_si256(a.hi, b.hi)};
}
inline RowColumns operator|(const RowColumns &a, const RowColumns &b) {
  return {_mm256_or_si256(a.lo, b.lo), _mm256_or_si256(a.hi, b.hi)};
}

// Words 1..4 of a row, the ones after words 0..3.
static __m256i wordsAfter(const RowColumns &a) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(a.lo, a.hi, 0x21), a.lo, 8);
}
// Column m of the result holds column m + k of a (k = 1..8), given the
// words after a's first four.
template <int k>
inline RowColumns laterBy(const RowColumns &a, __m256i after) {
  return {_mm256_or_si256(_mm256_slli_epi64(a.lo, k), _mm256_srli_epi64(after, kWordColumns - k)),
          _mm256_slli_epi64(a.hi, k)};
}
template <int k>
inline RowColumns later(const RowColumns &a) {
  return laterBy<k>(a, wordsAfter(a));
}

// The equality rows of the halved colours d: set at m where column m and
// column m + k (k = 1, 2, 4) hold the same colour, both inside the row.
struct EqualityRows {
  RowColumns next, second, fourth;
};
// Row k of them, given the words after each plane's first four: the
// columns inside where no plane differs from itself k columns on.
template <int k>
static RowColumns sameLaterRow(const Colors &d, const __m256i (&after)[kPlanes],
                               const Columns &inside) {
  RowColumns differ = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  for (int p = 0; p < kPlanes; p++) {
    RowColumns a = {d.plane[p].lo, d.plane[p].hi}, on = laterBy<k>(a, after[p]);
    differ = differ | RowColumns{_mm256_xor_si256(a.lo, on.lo), _mm256_xor_si256(a.hi, on.hi)};
  }
  return {_mm256_andnot_si256(differ.lo, inside.lo), _mm256_andnot_si256(differ.hi, inside.hi)};
}
// The three rows, each plane's next words gathered once for them.
static EqualityRows equalityRowsOf(const Colors &d, const RowEnd &end) {
  __m256i after[kPlanes];
  for (int p = 0; p < kPlanes; p++) after[p] = wordsAfter({d.plane[p].lo, d.plane[p].hi});
  return {sameLaterRow<1>(d, after, end.inside[1]), sameLaterRow<2>(d, after, end.inside[2]),
          sameLaterRow<4>(d, after, end.inside[4])};
}

// Stores columns as a measured row's bits in the halving's own order (for
// encodeMeasuredRowHighFirst): each word high byte first, so that column
// j is bit 7 - j % 8 of byte j / 8, and zero bytes after them.
static void putRowBits(RowBits &bits, const RowColumns &a) {
  const __m256i byteOrder = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(bits.byte), _mm256_shuffle_epi8(a.lo, byteOrder));
  // Word 4 and a word of 0 from the second register, then one more word
  // of 0, as far as the bits go.
  __m128i high = _mm256_castsi256_si128(_mm256_shuffle_epi8(a.hi, byteOrder));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(bits.byte + 32), high);
  std::memset(bits.byte + 48, 0, kRowBitBytes - 48);
}
static_assert(kRowBitBytes == 48 + 8);

// Packs a row's nibbles two to a byte, 64 at a time, and appends them:
// straight into the writer's buffer where it has room for every store, else
// through a copy.  A nibble and the one after it are the low and the high
// byte of a 16-bit lane, which a multiply-add by 16 and 1 makes the byte
// of both, the first high; the halves of each 128-bit lane are packed apart
// and then brought into order.  The bytes past the row's nibbles may hold
// anything: their bytes are not appended.
static void putRowNibbles(ByteWriter &out, std::uint8_t *nibbles, int count) {
  constexpr int kPacked = 2 * kBlock;  // nibbles a step
  static_assert(kRowNibbleRoom >= kMaxTargetColumns + kPacked - 1);
  std::size_t size = static_cast<std::size_t>((count + 1) / 2);
  std::uint8_t copy[kRowNibbleRoom / 2];
  bool direct = out.end - out.next >= kRowNibbleRoom / 2;
  std::uint8_t *bytes = direct ? out.next : copy;
  nibbles[count] = 0;
  const __m256i highFirst = _mm256_set1_epi16(0x0110);
  auto pairs = [&highFirst](const std::uint8_t *from) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from));
    return _mm256_maddubs_epi16(v, highFirst);
  };
  for (const std::uint8_t *from = nibbles; from < nibbles + count; from += kPacked) {
    __m256i packed = _mm256_packus_epi16(pairs(from), pairs(from + kBlock));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(bytes), _mm256_permute4x64_epi64(packed, 0xD8));
    bytes += kPacked / 2;
  }
  if (direct)
    out.next += size;
  else
    putBytes(out, copy, size);
}

void halveAndPackRowWide(ByteWriter &out, const PlaneRows &planes, int n, bool edgeFix) {
  const RowEnd &end = rowEndOf(n);
  Colors d = halveColumns(planes, end, edgeFix);
  RowMeasure r;
  static_assert(sizeof r.pixels >= kMaxTargetColumns, "the colours are written a word at a time");
  putWordColors(d, n, r.pixels);
  // The room after the row keeps whatever it holds: here the equality bits
  // come from the planes, cut at the row's end, and no code the encoder
  // writes takes a pixel past the row.

  EqualityRows equal = equalityRowsOf(d, end);
  putRowBits(r.equalNext, equal.next);
  putRowBits(r.equalSecond, equal.second);
  putRowBits(r.equalFourth, equal.fourth);
  putRowBits(r.codeStarts, codeStartsOf(equal.next, equal.second, equal.fourth));
  std::uint8_t nibbles[kRowNibbleRoom];
  putRowNibbles(out, nibbles, codeMeasuredRowHighFirst(r, n, nibbles));
}
#endif
