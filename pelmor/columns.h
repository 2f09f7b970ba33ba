// Columns of a half-width row, one bit each: the lanes of the halving's
// fast path (half_width.cpp, half_width_wide.cpp).
//
// A row of up to 320 destination columns is five 64-bit words, column m in
// bit 63 - m % 64 of word m / 64: the leftmost column in the top bit, as a
// plane byte keeps its leftmost pixel in bit 7.  SSE2's registers hold the
// columns the other way round, column m in bit m % 64 (kFirstColumnLow):
// the order of the encoder's row bits, which they then store as they are,
// and of the colours they store.  A colour per column is three such rows,
// one per plane, so that comparing two colours is comparing three bits, 64
// columns to a word.
//
// Each operation below is written three times: as a loop over the five
// words, which any processor runs; where the translation unit is compiled
// for AVX2 and BMI2 (half_width_wide.cpp), over two 256-bit registers, with
// the three words past the row held at 0; and, everywhere else that has
// SSE2 (every x86-64), over three 128-bit registers, with the one word past
// the row held at 0 (PELMOR_WORD_COLUMNS keeps the words there, for the
// tests).  The fast path is written once, in terms of these operations.
//
// Everything here has internal linkage: the two widths are compiled into
// different translation units, and must not meet at link time, where an
// inline function compiled for AVX2 could stand in for the other one.
#pragma once

#include <cstdint>
#include <cstring>

#include "picture.h"

#if defined(__AVX2__) && defined(__BMI2__)
#define PELMOR_WIDE_COLUMNS 1
#include <immintrin.h>
#elif defined(__SSE2__) && !defined(PELMOR_WORD_COLUMNS)
#define PELMOR_SSE2_COLUMNS 1
#include <emmintrin.h>
#endif

namespace {

using Word = std::uint64_t;
constexpr int kWordColumns = 64;
constexpr int kRowWords = kMaxTargetColumns / kWordColumns;

#if PELMOR_SSE2_COLUMNS
constexpr bool kFirstColumnLow = true;
#else
constexpr bool kFirstColumnLow = false;
#endif

// A row's columns in five words (in the lanes' order of bits), for moving
// them in and out; columnsOfWords takes them from kPaddedRowWords words,
// the ones past the row 0, as many as the widest lanes' two registers hold.
constexpr int kPaddedRowWords = 8;
struct RowWords {
  Word w[kRowWords];
};

inline Word loadHighFirst(const std::uint8_t *bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) word = __builtin_bswap64(word);
  return word;
}

inline void storeHighFirst(std::uint8_t *bytes, Word word) {
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) word = __builtin_bswap64(word);
  std::memcpy(bytes, &word, sizeof word);
}

// Of word i, the columns among the first `count` of the row.
constexpr Word firstColumnsOf(int count, int i) {
  int in = count - i * kWordColumns;
  if (in >= kWordColumns) return ~Word{0};
  if (in <= 0) return 0;
  return kFirstColumnLow ? ~Word{0} >> (kWordColumns - in) : ~Word{0} << (kWordColumns - in);
}

// A pattern of columns that repeats in every word, given with its first
// column in the top bit, in the lanes' order.
constexpr Word columnPattern(Word firstHigh) {
  if (!kFirstColumnLow) return firstHigh;
  Word low = 0;
  for (int b = 0; b < kWordColumns; b++)
    if (firstHigh >> b & 1) low |= Word{1} << (kWordColumns - 1 - b);
  return low;
}

#if PELMOR_WIDE_COLUMNS

struct Columns {
  __m256i lo, hi;  // words 0..3; word 4 and three words of 0
};

inline Columns fromWords(const RowWords &r) {
  return {_mm256_set_epi64x(static_cast<long long>(r.w[3]), static_cast<long long>(r.w[2]),
                            static_cast<long long>(r.w[1]), static_cast<long long>(r.w[0])),
          _mm256_set_epi64x(0, 0, 0, static_cast<long long>(r.w[4]))};
}
// From kPaddedRowWords words, those past the row 0, at compile time.
constexpr Columns columnsOfWords(const Word *w) {
  auto at = [w](int i) { return static_cast<long long>(w[i]); };
  return {__m256i{at(0), at(1), at(2), at(3)}, __m256i{at(4), at(5), at(6), at(7)}};
}
// A copy of columns in memory, by loads of its registers.
inline Columns loaded(const Columns &a) {
  return {_mm256_load_si256(&a.lo), _mm256_load_si256(&a.hi)};
}
inline RowWords toWords(const Columns &a) {
  Word all[2 * 4];
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(all), a.lo);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(all + 4), a.hi);
  return {{all[0], all[1], all[2], all[3], all[4]}};
}

inline Columns operator&(const Columns &a, const Columns &b) {
  return {_mm256_and_si256(a.lo, b.lo), _mm256_and_si256(a.hi, b.hi)};
}
inline Columns operator|(const Columns &a, const Columns &b) {
  return {_mm256_or_si256(a.lo, b.lo), _mm256_or_si256(a.hi, b.hi)};
}
inline Columns operator^(const Columns &a, const Columns &b) {
  return {_mm256_xor_si256(a.lo, b.lo), _mm256_xor_si256(a.hi, b.hi)};
}
// a & ~b
inline Columns andNot(const Columns &a, const Columns &b) {
  return {_mm256_andnot_si256(b.lo, a.lo), _mm256_andnot_si256(b.hi, a.hi)};
}
inline bool any(const Columns &a) {
  __m256i all = _mm256_or_si256(a.lo, a.hi);
  return !_mm256_testz_si256(all, all);
}
inline Columns repeated(Word pattern) {
  return {_mm256_set1_epi64x(static_cast<long long>(pattern)),
          _mm256_set_epi64x(0, 0, 0, static_cast<long long>(pattern))};
}

// Column m of the result holds column m + k of a (k = 1..3), and 0 where
// that lies past column 319.  Each word takes the top bits of the next
// one: the words one on are the register pair moved down by a word.
template <int k>
inline Columns later(const Columns &a) {
  __m256i zero = _mm256_setzero_si256();
  __m256i nextLo = _mm256_alignr_epi8(_mm256_permute2x128_si256(a.lo, a.hi, 0x21), a.lo, 8);
  __m256i nextHi = _mm256_alignr_epi8(_mm256_permute2x128_si256(a.hi, zero, 0x21), a.hi, 8);
  return {_mm256_or_si256(_mm256_slli_epi64(a.lo, k), _mm256_srli_epi64(nextLo, kWordColumns - k)),
          _mm256_or_si256(_mm256_slli_epi64(a.hi, k), _mm256_srli_epi64(nextHi, kWordColumns - k))};
}
// Column m of the result holds column m - k of a, and 0 before column 0.
template <int k>
inline Columns earlier(const Columns &a) {
  __m256i beforeLo = _mm256_alignr_epi8(a.lo, _mm256_permute2x128_si256(a.lo, a.lo, 0x08), 8);
  __m256i beforeHi = _mm256_alignr_epi8(a.hi, _mm256_permute2x128_si256(a.lo, a.hi, 0x21), 8);
  Columns shifted = {
      _mm256_or_si256(_mm256_srli_epi64(a.lo, k), _mm256_slli_epi64(beforeLo, kWordColumns - k)),
      _mm256_or_si256(_mm256_srli_epi64(a.hi, k), _mm256_slli_epi64(beforeHi, kWordColumns - k))};
  // Word 5 took the bottom bits of word 4; past the row stays 0.
  return {shifted.lo, _mm256_and_si256(shifted.hi, _mm256_set_epi64x(0, 0, 0, -1))};
}

// The row a register at a time, as for SSE2 (below): words 0..3, then
// word 4 and the three past the row.
constexpr int kParts = 2;
struct Part {
  __m256i v;
};

inline Part partOf(const Columns &a, int j) { return {j == 0 ? a.lo : a.hi}; }
inline void setPart(Columns &a, int j, Part x) { (j == 0 ? a.lo : a.hi) = x.v; }

inline Part operator&(Part a, Part b) { return {_mm256_and_si256(a.v, b.v)}; }
inline Part operator|(Part a, Part b) { return {_mm256_or_si256(a.v, b.v)}; }
inline Part operator^(Part a, Part b) { return {_mm256_xor_si256(a.v, b.v)}; }
inline Part andNot(Part a, Part b) { return {_mm256_andnot_si256(b.v, a.v)}; }
inline bool any(Part a) { return !_mm256_testz_si256(a.v, a.v); }
inline Part partRepeated(Word pattern) {
  return {_mm256_set1_epi64x(static_cast<long long>(pattern))};
}

template <int k>
inline Part later(Part a, Part next) {
  __m256i after = _mm256_alignr_epi8(_mm256_permute2x128_si256(a.v, next.v, 0x21), a.v, 8);
  return {_mm256_or_si256(_mm256_slli_epi64(a.v, k), _mm256_srli_epi64(after, kWordColumns - k))};
}
template <int k>
inline Part earlier(Part a, Part before) {
  __m256i prior = _mm256_alignr_epi8(a.v, _mm256_permute2x128_si256(before.v, a.v, 0x21), 8);
  return {_mm256_or_si256(_mm256_srli_epi64(a.v, k), _mm256_slli_epi64(prior, kWordColumns - k))};
}

// The even and the odd pixels of a plane byte as two nibbles, pixel 0 of
// each set in the top bit, looked up by the byte's own two nibbles: the
// top one holds pixels 0 to 3, the low one pixels 4 to 7.
constexpr std::uint8_t nibbleOfPixels(int nibble, int first, int shift) {
  return static_cast<std::uint8_t>(((nibble >> (3 - first) & 1) << 1 | (nibble >> (1 - first) & 1))
                                   << shift);
}
inline __m256i nibbleTable(int first, int shift) {
  alignas(16) std::uint8_t table[16];
  for (int nibble = 0; nibble < 16; nibble++) table[nibble] = nibbleOfPixels(nibble, first, shift);
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(table)));
}

// Thirty-two plane bytes (256 source pixels), sixteen to a half of the
// register, as a word of S(2m) and one of S(2m + 1) in each half, the
// lower word and the upper one.  The pairs of bytes are first put in the
// other order, so that the first pair lands in the top byte of each word;
// each byte's even and odd pixels are looked up as nibbles, and each pair
// of nibbles, the first byte's high, multiplied and added into the byte
// of eight columns.
inline __m256i splitPlaneBytes(__m256i x) {
  const __m256i pairsReversed = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,
                                                 14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i firstHigh = _mm256_set1_epi16(0x0110);  // 16 for the first byte, 1 for the second
  x = _mm256_shuffle_epi8(x, pairsReversed);
  __m256i low = _mm256_and_si256(x, nibble), high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
  __m256i even = _mm256_or_si256(_mm256_shuffle_epi8(nibbleTable(0, 2), high),
                                 _mm256_shuffle_epi8(nibbleTable(0, 0), low));
  __m256i odd = _mm256_or_si256(_mm256_shuffle_epi8(nibbleTable(1, 2), high),
                                _mm256_shuffle_epi8(nibbleTable(1, 0), low));
  return _mm256_packus_epi16(_mm256_maddubs_epi16(even, firstHigh),
                             _mm256_maddubs_epi16(odd, firstHigh));
}

// Row y's plane p (80 bytes from planeRow) as S(2m) and S(2m + 1) for
// m = 0..319: words 0 to 3 from two registers of plane bytes, whose halves
// hold words 0 and 1, 2 and 3; word 4 from the lower half of a third.
inline void splitPlaneRow(const std::uint8_t *planeRow, Columns &even, Columns &odd) {
  __m256i first = splitPlaneBytes(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(planeRow)));
  __m256i second =
      splitPlaneBytes(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(planeRow + 32)));
  __m256i last = splitPlaneBytes(
      _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(planeRow + 64))));
  __m256i zero = _mm256_setzero_si256();
  even = {_mm256_permute4x64_epi64(_mm256_unpacklo_epi64(first, second), 0xD8),
          _mm256_unpacklo_epi64(last, zero)};
  odd = {_mm256_permute4x64_epi64(_mm256_unpackhi_epi64(first, second), 0xD8),
         _mm256_unpackhi_epi64(last, zero)};
}

#elif PELMOR_SSE2_COLUMNS

struct Columns {
  __m128i v[3];  // words 0 and 1, 2 and 3, 4 and a word of 0, the lower word first
};

inline Columns fromWords(const RowWords &r) {
  return {{_mm_set_epi64x(static_cast<long long>(r.w[1]), static_cast<long long>(r.w[0])),
           _mm_set_epi64x(static_cast<long long>(r.w[3]), static_cast<long long>(r.w[2])),
           _mm_set_epi64x(0, static_cast<long long>(r.w[4]))}};
}
constexpr Columns columnsOfWords(const Word *w) {
  auto at = [w](int i) { return static_cast<long long>(w[i]); };
  return {{__m128i{at(0), at(1)}, __m128i{at(2), at(3)}, __m128i{at(4), at(5)}}};
}
inline Columns loaded(const Columns &a) {
  return {{_mm_load_si128(&a.v[0]), _mm_load_si128(&a.v[1]), _mm_load_si128(&a.v[2])}};
}
inline RowWords toWords(const Columns &a) {
  Word all[6];
  for (int i = 0; i < 3; i++) _mm_storeu_si128(reinterpret_cast<__m128i *>(all + 2 * i), a.v[i]);
  return {{all[0], all[1], all[2], all[3], all[4]}};
}

inline Columns operator&(Columns a, const Columns &b) {
  for (int i = 0; i < 3; i++) a.v[i] = _mm_and_si128(a.v[i], b.v[i]);
  return a;
}
inline Columns operator|(Columns a, const Columns &b) {
  for (int i = 0; i < 3; i++) a.v[i] = _mm_or_si128(a.v[i], b.v[i]);
  return a;
}
inline Columns operator^(Columns a, const Columns &b) {
  for (int i = 0; i < 3; i++) a.v[i] = _mm_xor_si128(a.v[i], b.v[i]);
  return a;
}
inline Columns andNot(Columns a, const Columns &b) {
  for (int i = 0; i < 3; i++) a.v[i] = _mm_andnot_si128(b.v[i], a.v[i]);
  return a;
}
inline bool any(const Columns &a) {
  __m128i all = _mm_or_si128(_mm_or_si128(a.v[0], a.v[1]), a.v[2]);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_setzero_si128())) != 0xFFFF;
}
inline Columns repeated(Word pattern) {
  __m128i both = _mm_set1_epi64x(static_cast<long long>(pattern));
  return {{both, both, _mm_set_epi64x(0, static_cast<long long>(pattern))}};
}

// The upper word of a and the lower word of b, as one register.
inline __m128i straddling(__m128i a, __m128i b) {
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
}

// As for the wide lanes, with the first column low: each word takes the
// bottom bits of the next one, or the top bits of the one before, and the
// word past the row stays 0.
template <int k>
inline Columns later(const Columns &a) {
  __m128i next0 = straddling(a.v[0], a.v[1]), next1 = straddling(a.v[1], a.v[2]);
  return {{_mm_or_si128(_mm_srli_epi64(a.v[0], k), _mm_slli_epi64(next0, kWordColumns - k)),
           _mm_or_si128(_mm_srli_epi64(a.v[1], k), _mm_slli_epi64(next1, kWordColumns - k)),
           _mm_srli_epi64(a.v[2], k)}};
}
template <int k>
inline Columns earlier(const Columns &a) {
  __m128i before0 = _mm_slli_si128(a.v[0], 8), before1 = straddling(a.v[0], a.v[1]);
  __m128i before2 = _mm_unpackhi_epi64(a.v[1], _mm_setzero_si128());
  return {{_mm_or_si128(_mm_slli_epi64(a.v[0], k), _mm_srli_epi64(before0, kWordColumns - k)),
           _mm_or_si128(_mm_slli_epi64(a.v[1], k), _mm_srli_epi64(before1, kWordColumns - k)),
           _mm_or_si128(_mm_slli_epi64(a.v[2], k), _mm_srli_epi64(before2, kWordColumns - k))}};
}

// The row a register at a time, for steps that keep fewer values live at
// once than a whole row of every value takes (SSE2 has 16 registers): part
// j is register j, and a part's neighbours are given where a column reads
// columns of the next part or of the one before (0 past either end of the
// row).  A part's word past the row may take bits from word 4 where a step
// moves columns on; every use of it is cut at the row's end, or at fewer
// columns.
constexpr int kParts = 3;
struct Part {
  __m128i v;
};

inline Part partOf(const Columns &a, int j) { return {a.v[j]}; }
inline void setPart(Columns &a, int j, Part x) { a.v[j] = x.v; }

inline Part operator&(Part a, Part b) { return {_mm_and_si128(a.v, b.v)}; }
inline Part operator|(Part a, Part b) { return {_mm_or_si128(a.v, b.v)}; }
inline Part operator^(Part a, Part b) { return {_mm_xor_si128(a.v, b.v)}; }
inline Part andNot(Part a, Part b) { return {_mm_andnot_si128(b.v, a.v)}; }
inline bool any(Part a) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(a.v, _mm_setzero_si128())) != 0xFFFF;
}
inline Part partRepeated(Word pattern) { return {_mm_set1_epi64x(static_cast<long long>(pattern))}; }

template <int k>
inline Part later(Part a, Part next) {
  return {_mm_or_si128(_mm_srli_epi64(a.v, k),
                       _mm_slli_epi64(straddling(a.v, next.v), kWordColumns - k))};
}
template <int k>
inline Part earlier(Part a, Part before) {
  return {_mm_or_si128(_mm_slli_epi64(a.v, k),
                       _mm_srli_epi64(straddling(before.v, a.v), kWordColumns - k))};
}

// Swaps the bits of x at `mask` with those `shift` places above them
// (shifts of the 64-bit words, the mask keeping each swap inside its word).
template <int shift>
inline __m128i swapBits(__m128i x, Word mask) {
  __m128i t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, shift)),
                            _mm_set1_epi64x(static_cast<long long>(mask)));
  return _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, shift)));
}

// Sixteen plane bytes (128 source pixels) as a word of S(2m) and one of
// S(2m + 1), the lower word and the upper one, column m in bit m.  Each
// byte's pixels are reordered, p7 p5 p3 p1 p6 p4 p2 p0 from its top bit
// down, by two swaps; a third, across each pair of bytes (a 16-bit lane,
// its first byte the low one), gathers the odd pixels of the pair in its
// first byte and the even ones in its second, the earlier byte's pixels in
// the low nibble.  The pairs are in the columns' order already: the second
// bytes are packed into the lower word, the first ones into the upper.
inline __m128i splitPlaneBytes(const std::uint8_t *bytes) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
  x = swapBits<3>(x, 0x1111111111111111);
  x = swapBits<6>(x, 0x0303030303030303);
  x = swapBits<4>(x, 0x00F000F000F000F0);
  return _mm_packus_epi16(_mm_srli_epi16(x, 8), _mm_and_si128(x, _mm_set1_epi16(0x00FF)));
}

inline void splitPlaneRow(const std::uint8_t *planeRow, Columns &even, Columns &odd) {
  __m128i words[kRowWords + 1];
  for (int i = 0; i < kRowWords; i++) words[i] = splitPlaneBytes(planeRow + 16 * i);
  words[kRowWords] = _mm_setzero_si128();
  for (int i = 0; i < 3; i++) {
    even.v[i] = _mm_unpacklo_epi64(words[2 * i], words[2 * i + 1]);
    odd.v[i] = _mm_unpackhi_epi64(words[2 * i], words[2 * i + 1]);
  }
}

#else

// Plane bytes read high byte first are 64 source pixels to a word, pixel 0
// in the top bit.  Its even pixels are the word's odd bits, its odd pixels
// the even bits; gathering each set into 32 bits, in order, gives 32
// destination columns of S(2m) and of S(2m + 1).
constexpr Word kOddPixels = 0x5555555555555555;

inline Word gatherWithShifts(Word word) {  // the bits at kOddPixels, into the low 32
  word &= kOddPixels;
  word = (word | word >> 1) & 0x3333333333333333;
  word = (word | word >> 2) & 0x0F0F0F0F0F0F0F0F;
  word = (word | word >> 4) & 0x00FF00FF00FF00FF;
  word = (word | word >> 8) & 0x0000FFFF0000FFFF;
  return (word | word >> 16) & 0x00000000FFFFFFFF;
}
inline Word gatherEven(Word word) { return gatherWithShifts(word >> 1); }
inline Word gatherOdd(Word word) { return gatherWithShifts(word); }

struct Columns {
  Word w[kRowWords];
};

inline Columns fromWords(const RowWords &r) {
  Columns a;
  for (int i = 0; i < kRowWords; i++) a.w[i] = r.w[i];
  return a;
}
constexpr Columns columnsOfWords(const Word *words) {
  Columns a{};
  for (int i = 0; i < kRowWords; i++) a.w[i] = words[i];
  return a;
}
inline Columns loaded(const Columns &a) { return a; }
inline RowWords toWords(const Columns &a) {
  RowWords r;
  for (int i = 0; i < kRowWords; i++) r.w[i] = a.w[i];
  return r;
}

inline Columns operator&(Columns a, const Columns &b) {
  for (int i = 0; i < kRowWords; i++) a.w[i] &= b.w[i];
  return a;
}
inline Columns operator|(Columns a, const Columns &b) {
  for (int i = 0; i < kRowWords; i++) a.w[i] |= b.w[i];
  return a;
}
inline Columns operator^(Columns a, const Columns &b) {
  for (int i = 0; i < kRowWords; i++) a.w[i] ^= b.w[i];
  return a;
}
inline Columns andNot(Columns a, const Columns &b) {
  for (int i = 0; i < kRowWords; i++) a.w[i] &= ~b.w[i];
  return a;
}
inline bool any(const Columns &a) {
  Word all = 0;
  for (Word word : a.w) all |= word;
  return all != 0;
}
inline Columns repeated(Word pattern) {
  Columns r;
  for (Word &word : r.w) word = pattern;
  return r;
}

template <int k>
inline Columns later(const Columns &a) {
  Columns r;
  for (int i = 0; i < kRowWords; i++) {
    Word after = i + 1 < kRowWords ? a.w[i + 1] : 0;
    r.w[i] = a.w[i] << k | after >> (kWordColumns - k);
  }
  return r;
}
template <int k>
inline Columns earlier(const Columns &a) {
  Columns r;
  for (int i = 0; i < kRowWords; i++) {
    Word before = i > 0 ? a.w[i - 1] : 0;
    r.w[i] = a.w[i] >> k | before << (kWordColumns - k);
  }
  return r;
}

#endif

#if !PELMOR_SSE2_COLUMNS && !PELMOR_WIDE_COLUMNS

// The words take the row as one part.
constexpr int kParts = 1;
using Part = Columns;

inline Part partOf(const Columns &a, int) { return a; }
inline void setPart(Columns &a, int, const Part &x) { a = x; }
inline Part partRepeated(Word pattern) { return repeated(pattern); }

template <int k>
inline Columns later(const Columns &a, const Columns &) {
  return later<k>(a);
}
template <int k>
inline Columns earlier(const Columns &a, const Columns &) {
  return earlier<k>(a);
}

#endif

// The first `count` columns (count may be 0 or less).
inline Columns firstColumns(int count) {
  RowWords r;
  for (int i = 0; i < kRowWords; i++) r.w[i] = firstColumnsOf(count, i);
  return fromWords(r);
}

// Every column of the row, for the complement.
inline Columns operator~(const Columns &a) { return a ^ firstColumns(kMaxTargetColumns); }

#if !PELMOR_SSE2_COLUMNS && !PELMOR_WIDE_COLUMNS

// Row y's plane p (80 bytes from planeRow) as S(2m) and S(2m + 1) for
// m = 0..319.
inline void splitPlaneRow(const std::uint8_t *planeRow, Columns &even, Columns &odd) {
  RowWords e, o;
  for (int i = 0; i < kRowWords; i++) {
    Word left = loadHighFirst(planeRow + 16 * i), right = loadHighFirst(planeRow + 16 * i + 8);
    e.w[i] = gatherEven(left) << 32 | gatherEven(right);
    o.w[i] = gatherOdd(left) << 32 | gatherOdd(right);
  }
  even = fromWords(e);
  odd = fromWords(o);
}

#endif

#if !PELMOR_SSE2_COLUMNS

// Stores a row as 40 plane bytes.
inline void storePlaneBytes(std::uint8_t *bytes, const Columns &a) {
  RowWords r = toWords(a);
  for (int i = 0; i < kRowWords; i++) storeHighFirst(bytes + 8 * i, r.w[i]);
}

#endif

// Stores a row as 40 bytes low bit first, column m in bit m % 8 of byte
// m / 8: SSE2's registers as they are (on x86-64, low byte first); the
// words, the plane bytes' order with each byte's bits the other way round,
// by three swaps of halves (nibbles, pairs, bits).  The wide lanes store
// theirs from their registers (half_width_wide.cpp).
#if PELMOR_SSE2_COLUMNS

inline void storeLowBitFirst(std::uint8_t *bytes, const Columns &a) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes), a.v[0]);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + 16), a.v[1]);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(bytes + 32), a.v[2]);  // word 4 alone
}

// The colours of 32 columns, four plane bytes' worth, from the plane bytes
// of two pairs of neighbouring bytes k and k + 1, a 64-bit lane each: bytes
// 0 to 2 of the lane hold byte k of planes 0 to 2, bytes 4 to 6 byte k + 1,
// bytes 3 and 7 hold 0xFF, the bit of 8 in every colour.  Read as eight
// rows of eight bits, the lane's transpose holds in its byte j bit j of
// every row: the colour of column j of byte k in its low nibble, of byte
// k + 1 in its high one.  The lower lane holds the earlier pair.
static_assert(kBaseColor == 8, "the fourth row of bits is the colours' bit 3");
inline void storeColorsOfPairs(std::uint8_t *colors, __m128i x) {
  x = swapBits<7>(x, 0x00AA00AA00AA00AA);
  x = swapBits<14>(x, 0x0000CCCC0000CCCC);
  x = swapBits<28>(x, 0x00000000F0F0F0F0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  __m128i first = _mm_and_si128(x, nibble);
  __m128i second = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(colors), _mm_unpacklo_epi64(first, second));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(colors + 16), _mm_unpackhi_epi64(first, second));
}

// Stores the colours of all 320 columns of a row, one byte each (8 plus
// the three plane bits), from its planes' registers.  Interleaving the
// three planes' bytes (and a byte of ones) gives the 32-bit lanes that
// storeColorsOfPairs reads, a byte of columns each.
inline void storeColorBytes(std::uint8_t *colors, const Columns &p0, const Columns &p1,
                            const Columns &p2) {
  const __m128i ones = _mm_set1_epi32(-1);
  for (int i = 0; i < 3; i++) {
    std::uint8_t *word = colors + 2 * kWordColumns * i;
    __m128i low01 = _mm_unpacklo_epi8(p0.v[i], p1.v[i]), low2 = _mm_unpacklo_epi8(p2.v[i], ones);
    storeColorsOfPairs(word, _mm_unpacklo_epi16(low01, low2));
    storeColorsOfPairs(word + 32, _mm_unpackhi_epi16(low01, low2));
    if (i == 2) break;  // the upper word of the last register lies past the row
    __m128i high01 = _mm_unpackhi_epi8(p0.v[i], p1.v[i]), high2 = _mm_unpackhi_epi8(p2.v[i], ones);
    storeColorsOfPairs(word + kWordColumns, _mm_unpacklo_epi16(high01, high2));
    storeColorsOfPairs(word + kWordColumns + 32, _mm_unpackhi_epi16(high01, high2));
  }
}

#elif !PELMOR_WIDE_COLUMNS

inline Word bytesReversedBits(Word word) {
  word = (word >> 4 & 0x0F0F0F0F0F0F0F0F) | (word & 0x0F0F0F0F0F0F0F0F) << 4;
  word = (word >> 2 & 0x3333333333333333) | (word & 0x3333333333333333) << 2;
  return (word >> 1 & 0x5555555555555555) | (word & 0x5555555555555555) << 1;
}

inline void storeLowBitFirst(std::uint8_t *bytes, const Columns &a) {
  RowWords r = toWords(a);
  for (int i = 0; i < kRowWords; i++) storeHighFirst(bytes + 8 * i, bytesReversedBits(r.w[i]));
}

#endif

}  // namespace
