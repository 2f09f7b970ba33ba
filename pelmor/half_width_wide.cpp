// The half-width reduction's fast path once more, compiled for AVX2 and
// BMI2 (see CMakeLists.txt): half_width.cpp calls it where the processor
// has both.  It includes nothing that a translation unit for every x86-64
// shares with it by an inline definition, so that no function compiled
// here stands in for one of those.
#if defined(__x86_64__) && !defined(PELMOR_NO_WIDE_LANES) && !defined(PELMOR_PLAIN_LANES)
#include <immintrin.h>

#include <cstring>

#include "halve_columns.h"

// The colours of 32 destination columns from 4 bytes of each plane: byte
// j / 8 of the four spread to lane j, its bit 7 - j % 8 picked out, and
// the plane bits of the three added to 8, as the decoder's expansion does.
static __m256i colorsOf(const HalvedPlanes &halved, int column) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                          2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(0x0102040810204080);
  __m256i colors = _mm256_set1_epi8(kBaseColor);
  for (int p = 0; p < kPlanes; p++) {
    int four;
    std::memcpy(&four, halved.bytes[p] + column / kPixelsPerByte, sizeof four);
    __m256i bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(four), spread);
    __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bit), bit);
    colors = _mm256_or_si256(colors, _mm256_and_si256(set, _mm256_set1_epi8(static_cast<char>(1 << p))));
  }
  return colors;
}

void halvePlaneRowWide(const std::uint8_t *const planeRows[kPlanes], int n, bool edgeFix,
                       std::uint8_t *dst) {
  HalvedPlanes halved;
  halveColumns(planeRows, n, edgeFix, halved);
  constexpr int kBlock = 32;
  int m = 0;
  for (; m + kBlock <= n; m += kBlock)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + m), colorsOf(halved, m));
  if (m < n) {
    std::uint8_t last[kBlock];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(last), colorsOf(halved, m));
    std::memcpy(dst + m, last, static_cast<std::size_t>(n - m));
  }
}
#endif
