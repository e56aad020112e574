// The 16 x 16 register transpose of the AVX-512 many-row products, which pack stored rows into
// their panels with it, and the store masks of their panels. Include only from files built for
// x86-64 (after <immintrin.h>).
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace orvallo::runtime::kernels::detail {

// The store masks of a panel's two halves of 16 output columns, when only its first `cols` (at
// most 32) columns exist.
struct PanelMasks {
  __mmask16 low, high;
};
inline PanelMasks panelMasks(int64_t cols) {
  const auto low = static_cast<__mmask16>(cols >= 16 ? 0xFFFF : (1u << cols) - 1);
  const auto high = static_cast<__mmask16>(cols >= 32   ? 0xFFFF
                                           : cols <= 16 ? 0
                                                        : (1u << (cols - 16)) - 1);
  return {low, high};
}

// Transposes 16 rows of 16 32-bit elements in registers: afterwards r[j] holds element j of
// every row. Always inlined: called out of line, the rows go through memory on both sides of the
// call (and GCC puts a vzeroupper before it), which made packing a panel from cached rows about a
// third slower.
__attribute__((target("avx512f"), always_inline)) inline void transpose16(__m512i r[16]) {
  __m512i t[16];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    t[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
  }
  // Within each 128-bit lane L: r[4i + c] holds element 4L + c of rows 4i .. 4i + 3.
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    r[4 * i] = _mm512_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
    r[4 * i + 1] = _mm512_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
    r[4 * i + 2] = _mm512_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
    r[4 * i + 3] = _mm512_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
  }
  // Lane L of r[c], r[4 + c], r[8 + c], r[12 + c] together make element 4L + c.
  __m512i out[16];
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    const __m512i u0 = _mm512_shuffle_i32x4(r[c], r[4 + c], 0x88);
    const __m512i u1 = _mm512_shuffle_i32x4(r[c], r[4 + c], 0xDD);
    const __m512i u2 = _mm512_shuffle_i32x4(r[8 + c], r[12 + c], 0x88);
    const __m512i u3 = _mm512_shuffle_i32x4(r[8 + c], r[12 + c], 0xDD);
    out[c] = _mm512_shuffle_i32x4(u0, u2, 0x88);
    out[8 + c] = _mm512_shuffle_i32x4(u0, u2, 0xDD);
    out[4 + c] = _mm512_shuffle_i32x4(u1, u3, 0x88);
    out[12 + c] = _mm512_shuffle_i32x4(u1, u3, 0xDD);
  }
#pragma GCC unroll 16
  for (int j = 0; j < 16; ++j) r[j] = out[j];
}

// The same for floats (the shuffles move bits only).
__attribute__((target("avx512f"), always_inline)) inline void transpose16(__m512 r[16]) {
  __m512i bits[16];
#pragma GCC unroll 16
  for (int j = 0; j < 16; ++j) bits[j] = _mm512_castps_si512(r[j]);
  transpose16(bits);
#pragma GCC unroll 16
  for (int j = 0; j < 16; ++j) r[j] = _mm512_castsi512_ps(bits[j]);
}

}  // namespace orvallo::runtime::kernels::detail
