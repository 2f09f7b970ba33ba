// Columns of a half-width row, one bit each: the lanes of the halving's
// fast path (half_width.cpp, half_width_wide.cpp).
//
// A row of up to 320 destination columns is five 64-bit words, column m in
// bit 63 - m % 64 of word m / 64: the leftmost column in the top bit, as a
// plane byte keeps its leftmost pixel in bit 7.  A colour per column is
// three such rows, one per plane, so that comparing two colours is
// comparing three bits, 64 columns to a word.
//
// Each operation below is written twice: as a loop over the five words,
// which any processor runs, and, where the translation unit is compiled for
// AVX2 and BMI2 (half_width_wide.cpp), over two 256-bit registers, with the
// three words past the row held at 0.  The fast path is written once, in
// terms of these operations.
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
#endif

namespace {

using Word = std::uint64_t;
constexpr int kWordColumns = 64;
constexpr int kRowWords = kMaxTargetColumns / kWordColumns;

// A row's columns in five words (the plane bytes' order), for moving them
// in and out.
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
inline Word firstColumnsOf(int count, int i) {
  int in = count - i * kWordColumns;
  return in >= kWordColumns ? ~Word{0} : in <= 0 ? 0 : ~Word{0} << (kWordColumns - in);
}

// Plane bytes read high byte first are 64 source pixels to a word, pixel 0
// in the top bit.  Its even pixels are the word's odd bits, its odd pixels
// the even bits; gathering each set into 32 bits, in order, gives 32
// destination columns of S(2m) and of S(2m + 1).
constexpr Word kEvenPixels = 0xAAAAAAAAAAAAAAAA;
constexpr Word kOddPixels = 0x5555555555555555;

#if PELMOR_WIDE_COLUMNS

inline Word gatherEven(Word word) { return _pext_u64(word, kEvenPixels); }
inline Word gatherOdd(Word word) { return _pext_u64(word, kOddPixels); }

struct Columns {
  __m256i lo, hi;  // words 0..3; word 4 and three words of 0
};

inline Columns fromWords(const RowWords &r) {
  return {_mm256_set_epi64x(static_cast<long long>(r.w[3]), static_cast<long long>(r.w[2]),
                            static_cast<long long>(r.w[1]), static_cast<long long>(r.w[0])),
          _mm256_set_epi64x(0, 0, 0, static_cast<long long>(r.w[4]))};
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

#else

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

// The first `count` columns (count may be 0 or less).
inline Columns firstColumns(int count) {
  RowWords r;
  for (int i = 0; i < kRowWords; i++) r.w[i] = firstColumnsOf(count, i);
  return fromWords(r);
}

// Every column of the row, for the complement.
inline Columns operator~(const Columns &a) { return a ^ firstColumns(kMaxTargetColumns); }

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

// Stores a row as 40 plane bytes.
inline void storePlaneBytes(std::uint8_t *bytes, const Columns &a) {
  RowWords r = toWords(a);
  for (int i = 0; i < kRowWords; i++) storeHighFirst(bytes + 8 * i, r.w[i]);
}

#if !PELMOR_WIDE_COLUMNS

// The bits of each byte of a word in the other order, by three swaps of
// halves: nibbles, pairs, bits.
inline Word bytesReversedBits(Word word) {
  word = (word >> 4 & 0x0F0F0F0F0F0F0F0F) | (word & 0x0F0F0F0F0F0F0F0F) << 4;
  word = (word >> 2 & 0x3333333333333333) | (word & 0x3333333333333333) << 2;
  return (word >> 1 & 0x5555555555555555) | (word & 0x5555555555555555) << 1;
}

// Stores a row as 40 bytes low bit first, column m in bit m % 8 of byte
// m / 8: the plane bytes' order with each byte's bits the other way round.
// (The wide lanes store theirs from their registers, half_width_wide.cpp.)
inline void storeLowBitFirst(std::uint8_t *bytes, const Columns &a) {
  RowWords r = toWords(a);
  for (int i = 0; i < kRowWords; i++) storeHighFirst(bytes + 8 * i, bytesReversedBits(r.w[i]));
}

#endif

}  // namespace
