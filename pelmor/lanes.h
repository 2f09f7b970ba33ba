// Sixteen bytes side by side: the stages' lanes.
//
// The stages compare and select sixteen neighbouring pixels (or plane bytes)
// at once.  Each operation below is written twice: with SSE2, which every
// x86-64 processor has, and as a plain loop over the sixteen bytes, which
// gives the same result anywhere else (and with PELMOR_PLAIN_LANES defined,
// on x86-64 too, so that both can be tested against each other).  The stage
// code is written once, in terms of these operations.
//
// A mask holds 0xFF in the lanes where a condition holds and 0 elsewhere.
//
// A private header of the library: only the stage sources include it, so
// that no includer of the public headers sees the intrinsics, and the
// choice between the two paths is made where the stages are compiled.
#pragma once

#include <cstdint>

#if defined(__SSE2__) && !defined(PELMOR_PLAIN_LANES)
#define PELMOR_SSE2_LANES 1
#include <emmintrin.h>
#else
#include <cstring>
#endif

namespace lanes {

constexpr int kLanes = 16;
constexpr unsigned kAllLanes = (1u << kLanes) - 1;  // bits() of a mask set in every lane

// kFirstLanes[count]: 0xFF in bytes 0..count-1, 0 after them.
struct FirstLanesTable {
  alignas(16) std::uint8_t mask[kLanes + 1][kLanes];
};
constexpr FirstLanesTable makeFirstLanes() {
  FirstLanesTable table{};
  for (int count = 0; count <= kLanes; count++)
    for (int k = 0; k < count; k++) table.mask[count][k] = 0xFF;
  return table;
}
inline constexpr FirstLanesTable kFirstLanes = makeFirstLanes();

#if PELMOR_SSE2_LANES

struct Lanes {
  __m128i v;
};

inline Lanes load(const std::uint8_t *from) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(from))};
}
inline void store(std::uint8_t *to, Lanes a) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to), a.v);
}
inline Lanes splat(int byte) { return {_mm_set1_epi8(static_cast<char>(byte))}; }
inline Lanes operator&(Lanes a, Lanes b) { return {_mm_and_si128(a.v, b.v)}; }
inline Lanes operator|(Lanes a, Lanes b) { return {_mm_or_si128(a.v, b.v)}; }
// Lane k: 0xFF where a and b are equal.
inline Lanes equal(Lanes a, Lanes b) { return {_mm_cmpeq_epi8(a.v, b.v)}; }
// Lane k: 0xFF where a (unsigned) is at least `least`.
inline Lanes atLeast(Lanes a, int least) {
  return {_mm_cmpeq_epi8(_mm_max_epu8(a.v, splat(least).v), a.v)};
}
// Lane k: a where the mask is set, b where it is not.
inline Lanes select(Lanes mask, Lanes a, Lanes b) {
  return {_mm_or_si128(_mm_and_si128(mask.v, a.v), _mm_andnot_si128(mask.v, b.v))};
}
// Bit k set where lane k of the mask is set.
inline unsigned bits(Lanes mask) { return static_cast<unsigned>(_mm_movemask_epi8(mask.v)); }
// bits(atLeast(a, least)) for `least` 1..128, in fewer steps: adding
// 128 - least, with saturation, sets the top bit of the lanes at least it.
inline unsigned bitsAtLeast(Lanes a, int least) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_adds_epu8(a.v, splat(128 - least).v)));
}
// Lanes 0, 2, ..., 30 of the 32 bytes lo, hi: lane k is byte 2k.
inline Lanes evenBytes(Lanes lo, Lanes hi) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  return {_mm_packus_epi16(_mm_and_si128(lo.v, low), _mm_and_si128(hi.v, low))};
}
// Lanes 1, 3, ..., 31 of the 32 bytes lo, hi: lane k is byte 2k + 1.
inline Lanes oddBytes(Lanes lo, Lanes hi) {
  return {_mm_packus_epi16(_mm_srli_epi16(lo.v, 8), _mm_srli_epi16(hi.v, 8))};
}
// Lane k: (a << 4 | b) & 0xFF, for a and b below 16.
inline Lanes highLow(Lanes a, Lanes b) {
  return {_mm_or_si128(_mm_slli_epi16(a.v, 4), b.v)};
}

#else

struct Lanes {
  std::uint8_t b[kLanes];
};

inline Lanes load(const std::uint8_t *from) {
  Lanes a;
  std::memcpy(a.b, from, kLanes);
  return a;
}
inline void store(std::uint8_t *to, Lanes a) { std::memcpy(to, a.b, kLanes); }
inline Lanes splat(int byte) {
  Lanes a;
  for (std::uint8_t &lane : a.b) lane = static_cast<std::uint8_t>(byte);
  return a;
}
inline Lanes operator&(Lanes a, Lanes b) {
  for (int k = 0; k < kLanes; k++) a.b[k] &= b.b[k];
  return a;
}
inline Lanes operator|(Lanes a, Lanes b) {
  for (int k = 0; k < kLanes; k++) a.b[k] |= b.b[k];
  return a;
}
inline Lanes equal(Lanes a, Lanes b) {
  Lanes m;
  for (int k = 0; k < kLanes; k++) m.b[k] = a.b[k] == b.b[k] ? 0xFF : 0;
  return m;
}
inline Lanes atLeast(Lanes a, int least) {
  Lanes m;
  for (int k = 0; k < kLanes; k++) m.b[k] = a.b[k] >= least ? 0xFF : 0;
  return m;
}
inline Lanes select(Lanes mask, Lanes a, Lanes b) {
  Lanes m;
  for (int k = 0; k < kLanes; k++) m.b[k] = mask.b[k] ? a.b[k] : b.b[k];
  return m;
}
inline unsigned bits(Lanes mask) {
  unsigned set = 0;
  for (int k = 0; k < kLanes; k++)
    if (mask.b[k]) set |= 1u << k;
  return set;
}
inline unsigned bitsAtLeast(Lanes a, int least) { return bits(atLeast(a, least)); }
inline Lanes evenBytes(Lanes lo, Lanes hi) {
  Lanes e;
  for (int k = 0; k < kLanes / 2; k++) {
    e.b[k] = lo.b[2 * k];
    e.b[k + kLanes / 2] = hi.b[2 * k];
  }
  return e;
}
inline Lanes oddBytes(Lanes lo, Lanes hi) {
  Lanes o;
  for (int k = 0; k < kLanes / 2; k++) {
    o.b[k] = lo.b[2 * k + 1];
    o.b[k + kLanes / 2] = hi.b[2 * k + 1];
  }
  return o;
}
inline Lanes highLow(Lanes a, Lanes b) {
  Lanes m;
  for (int k = 0; k < kLanes; k++) m.b[k] = static_cast<std::uint8_t>(a.b[k] << 4 | b.b[k]);
  return m;
}

#endif

// 0xFF in lanes 0..count-1 (count 0..16).
inline Lanes firstLanes(int count) { return load(kFirstLanes.mask[count]); }

}  // namespace lanes
