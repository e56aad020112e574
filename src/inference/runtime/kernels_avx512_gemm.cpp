// The many-row product over MLX affine-quantized rows in integer arithmetic (AVX-512 VNNI).
//
// x is rounded to 16-bit integers per group once per call (prepareRows, the same rounding as the
// one-row kernels' `prepare`), the stored 4-bit or 8-bit codes of a tile are unpacked into panels
// of 32 output columns holding 16-bit pairs of consecutive elements, and a microkernel of MR rows
// x 32 columns multiplies them with `vpdpwssd` (two 16-bit products per 32-bit lane): one int32
// sum per row, column and group, exactly the sums the one-row kernels form. At each group's end
//   acc += float(sum) * (scale[col][g] * xScale[row][g]) + bias[col][g] * xSum[row][g].
// A group's sum cannot overflow: |x| <= 32767, codes <= 255, at most 128 elements.
#include <algorithm>
#include <cstring>

#include "inference/runtime/kernels.h"

#if defined(__x86_64__)
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#define ORVALLO_AVX512_GEMM \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vnni,fma")))

namespace orvallo::runtime::kernels {

namespace {

// Output columns per panel and rows per microkernel: 2·MR int32 sums and 2·MR float sums, the
// two weight vectors and a broadcast x pair fill the 32 registers.
constexpr int kPanel = 32;
constexpr int kRows = 6;

// Transposes 16 rows of 16 int32 in registers: afterwards r[j] holds element j of every row.
ORVALLO_AVX512_GEMM inline void transpose16(__m512i r[16]) {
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

// 16 pairs (elements 2p, 2p + 1 for p in [pair, pair + 16)) of one row's codes, as int32 lanes
// holding the first element in the low and the second in the high 16 bits.
template <int Bits>
ORVALLO_AVX512_GEMM inline __m512i codePairs(const unsigned char* row, int64_t pair) {
  if constexpr (Bits == 4) {
    // Byte p holds element 2p in its low nibble and 2p + 1 in its high one.
    const __m512i v = _mm512_cvtepu8_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + pair)));
    return _mm512_or_si512(_mm512_and_si512(v, _mm512_set1_epi32(0x0F)),
                           _mm512_slli_epi32(_mm512_and_si512(v, _mm512_set1_epi32(0xF0)), 12));
  } else {
    const __m512i v = _mm512_cvtepu16_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * pair)));
    return _mm512_or_si512(_mm512_and_si512(v, _mm512_set1_epi32(0xFF)),
                           _mm512_slli_epi32(_mm512_and_si512(v, _mm512_set1_epi32(0xFF00)), 8));
  }
}

// One panel: for each pair p, the 32 columns' code pairs (int32 [k / 2][32]), then for each
// group the 32 columns' scales and their 32 biases as floats; columns past `count` are zero.
template <int Bits>
ORVALLO_AVX512_GEMM void packPanel(const QuantizedRows& q, int64_t first, int64_t count,
                                   int32_t* codes, float* params) {
  const int64_t k = q.cols;
  const int64_t rowBytes = k * Bits / 8;
  const auto* base = reinterpret_cast<const unsigned char*>(q.codes);
  for (int half = 0; half < 2; ++half) {
    const int64_t j0 = half * 16;
    const int64_t rowsHere = std::clamp<int64_t>(count - j0, 0, 16);
    for (int64_t pair = 0; pair < k / 2; pair += 16) {
      __m512i r[16];
#pragma GCC unroll 16
      for (int j = 0; j < 16; ++j)
        r[j] = j < rowsHere ? codePairs<Bits>(base + (first + j0 + j) * rowBytes, pair)
                            : _mm512_setzero_si512();
      transpose16(r);
#pragma GCC unroll 16
      for (int t = 0; t < 16; ++t)
        _mm512_store_si512(codes + (pair + t) * kPanel + j0, r[t]);
    }
  }
  const int64_t groups = k / q.groupSize;
  for (int64_t g = 0; g < groups; ++g) {
    float* scales = params + g * 2 * kPanel;
    float* biases = scales + kPanel;
    for (int64_t j = 0; j < kPanel; ++j) {
      const int64_t i = (first + j) * groups + g;
      scales[j] = j < count ? detail::param(q.scales, q.bf16Params, i) : 0.0f;
      biases[j] = j < count ? detail::param(q.biases, q.bf16Params, i) : 0.0f;
    }
  }
}

// MR rows x 32 columns over the whole depth; writes the sums to y through the column masks.
template <int MR>
ORVALLO_AVX512_GEMM inline void microkernel(const PreparedRows& x, int64_t row0,
                                            const int32_t* codes, const float* params, float* y,
                                            int64_t ldy, __mmask16 m0, __mmask16 m1) {
  const int64_t k = x.cols;
  const int gs = x.groupSize;
  const int64_t groups = k / gs;
  const int16_t* xr = x.x16 + row0 * k;
  const float* xScales = x.scales + row0 * groups;
  const float* xSums = x.sums + row0 * groups;
  __m512 f0[MR], f1[MR];
#pragma GCC unroll 8
  for (int r = 0; r < MR; ++r) f0[r] = f1[r] = _mm512_setzero_ps();
  for (int64_t g = 0; g < groups; ++g) {
    __m512i a0[MR], a1[MR];
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r) a0[r] = a1[r] = _mm512_setzero_si512();
    const int32_t* w = codes + g * gs / 2 * kPanel;
    const int16_t* xg = xr + g * gs;
    for (int p = 0; p < gs / 2; ++p) {
      const __m512i b0 = _mm512_load_si512(w + p * kPanel);
      const __m512i b1 = _mm512_load_si512(w + p * kPanel + 16);
#pragma GCC unroll 8
      for (int r = 0; r < MR; ++r) {
        int32_t pairBits;
        std::memcpy(&pairBits, xg + r * k + 2 * p, 4);
        const __m512i a = _mm512_set1_epi32(pairBits);
        a0[r] = _mm512_dpwssd_epi32(a0[r], b0, a);
        a1[r] = _mm512_dpwssd_epi32(a1[r], b1, a);
      }
    }
    const float* pg = params + g * 2 * kPanel;
    const __m512 s0 = _mm512_load_ps(pg), s1 = _mm512_load_ps(pg + 16);
    const __m512 c0 = _mm512_load_ps(pg + 32), c1 = _mm512_load_ps(pg + 48);
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r) {
      const __m512 xs = _mm512_set1_ps(xScales[r * groups + g]);
      const __m512 xm = _mm512_set1_ps(xSums[r * groups + g]);
      f0[r] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(a0[r]), _mm512_mul_ps(s0, xs), f0[r]);
      f1[r] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(a1[r]), _mm512_mul_ps(s1, xs), f1[r]);
      f0[r] = _mm512_fmadd_ps(c0, xm, f0[r]);
      f1[r] = _mm512_fmadd_ps(c1, xm, f1[r]);
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < MR; ++r) {
    _mm512_mask_storeu_ps(y + r * ldy, m0, f0[r]);
    _mm512_mask_storeu_ps(y + r * ldy + 16, m1, f1[r]);
  }
}

ORVALLO_AVX512_GEMM void panelRows(const PreparedRows& x, int64_t rows, const int32_t* codes,
                                   const float* params, float* y, int64_t ldy, __mmask16 m0,
                                   __mmask16 m1) {
  int64_t r = 0;
  for (; r + kRows <= rows; r += kRows)
    microkernel<kRows>(x, r, codes, params, y + r * ldy, ldy, m0, m1);
  float* yr = y + r * ldy;
  switch (rows - r) {
    case 1:
      microkernel<1>(x, r, codes, params, yr, ldy, m0, m1);
      break;
    case 2:
      microkernel<2>(x, r, codes, params, yr, ldy, m0, m1);
      break;
    case 3:
      microkernel<3>(x, r, codes, params, yr, ldy, m0, m1);
      break;
    case 4:
      microkernel<4>(x, r, codes, params, yr, ldy, m0, m1);
      break;
    case 5:
      microkernel<5>(x, r, codes, params, yr, ldy, m0, m1);
      break;
    default:
      break;
  }
}

}  // namespace

namespace detail {

// The same steps as the AVX-512 `prepare` for each row, so the 16-bit values and scales are
// identical to those the one-row kernels use (and the sums are added in the same order).
ORVALLO_AVX512_GEMM void avx512PrepareRows(const float* x, int64_t rows, int64_t cols,
                                           int groupSize, int16_t* x16, float* scales,
                                           float* sums) {
  const int64_t groups = cols / groupSize;
  const __m512 signBit = _mm512_set1_ps(-0.0f);
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t g = 0; g < groups; ++g) {
      const float* v = x + r * cols + g * groupSize;
      __m512 max = _mm512_setzero_ps(), sum = _mm512_setzero_ps();
      for (int k = 0; k < groupSize; k += 16) {
        const __m512 a = _mm512_loadu_ps(v + k);
        max = _mm512_max_ps(max, _mm512_andnot_ps(signBit, a));
        sum = _mm512_add_ps(sum, a);
      }
      const float m = _mm512_reduce_max_ps(max);
      const float inverse = m > 0 ? 32767.0f / m : 0.0f;
      scales[r * groups + g] = m / 32767.0f;
      sums[r * groups + g] = _mm512_reduce_add_ps(sum);
      const __m512 inv = _mm512_set1_ps(inverse);
      int16_t* out = x16 + r * cols + g * groupSize;
      for (int k = 0; k < groupSize; k += 16) {
        const __m512i q = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_loadu_ps(v + k), inv));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm512_cvtepi32_epi16(q));
      }
    }
  }
}

ORVALLO_AVX512_GEMM void avx512MatmulQuantTile(const PreparedRows& x, int64_t rows,
                                               const StoredRows& w, int64_t first, int64_t n,
                                               float* y, int64_t ldy, void* packed) {
  const int64_t k = x.cols;
  const int64_t groups = k / x.groupSize;
  const int64_t panelBytes = k * 64 + groups * 256;
  const int64_t panels = (n + kPanel - 1) / kPanel;
  auto* bytes = static_cast<unsigned char*>(packed);
  for (int64_t p = 0; p < panels; ++p) {
    auto* codes = reinterpret_cast<int32_t*>(bytes + p * panelBytes);
    auto* params = reinterpret_cast<float*>(bytes + p * panelBytes + k * 64);
    const int64_t count = std::min<int64_t>(kPanel, n - p * kPanel);
    if (w.bits == 4)
      packPanel<4>(w.quant, first + p * kPanel, count, codes, params);
    else
      packPanel<8>(w.quant, first + p * kPanel, count, codes, params);
  }
  for (int64_t p = 0; p < panels; ++p) {
    const int64_t cols = std::min<int64_t>(kPanel, n - p * kPanel);
    const auto m0 = static_cast<__mmask16>(cols >= 16 ? 0xFFFF : (1u << cols) - 1);
    const auto m1 = static_cast<__mmask16>(cols >= 32   ? 0xFFFF
                                           : cols <= 16 ? 0
                                                        : (1u << (cols - 16)) - 1);
    const auto* codes = reinterpret_cast<const int32_t*>(bytes + p * panelBytes);
    const auto* params = reinterpret_cast<const float*>(bytes + p * panelBytes + k * 64);
    panelRows(x, rows, codes, params, y + p * kPanel, ldy, m0, m1);
  }
}

}  // namespace detail

}  // namespace orvallo::runtime::kernels

#else

namespace orvallo::runtime::kernels::detail {
void avx512PrepareRows(const float*, int64_t, int64_t, int, int16_t*, float*, float*) {}
void avx512MatmulQuantTile(const PreparedRows&, int64_t, const StoredRows&, int64_t, int64_t,
                           float*, int64_t, void*) {}
}  // namespace orvallo::runtime::kernels::detail

#endif
