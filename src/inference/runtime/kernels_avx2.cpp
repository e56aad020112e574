// AVX2/FMA/F16C forms of the decoding kernels. Each function carries its own target
// attribute so the rest of the program still runs on CPUs without these extensions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "inference/runtime/kernels.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>

#include "inference/runtime/dtype.h"
#include "inference/runtime/kernels_avx2_common.h"

namespace orvallo::runtime::kernels {

namespace {

using namespace avx2form;
using detail::param;

// R rows of Bits-bit codes at a time: the input is loaded once for all of them, and each row
// keeps its own accumulators in registers. Per block of 32 elements the codes widen to 16 bits
// and multiply-add with the 16-bit input; the integer sums of a group meet its scale once, taken
// from the row's scales (already times x's rounding scales) read 8 groups at a time. The biases
// meet x's group sums in the same accumulators, which are reduced once.
template <int Bits, int R, bool Bf16>
ORVALLO_AVX2 inline void affineRows(const QuantizedRows& m, const QuantInput& in, float* y,
                                    int64_t r0) {
  const int64_t groups = m.cols / m.groupSize;
  const int64_t rowBytes = m.cols * Bits / 8;
  const __m256i low = _mm256_set1_epi16(0x0F);
  // 4-bit codes unpack even elements first, then odd ones: the input is laid out to match.
  const int16_t* x = Bits == 4 ? in.q4 : in.x16;
  const unsigned char* base = reinterpret_cast<const unsigned char*>(m.codes) + r0 * rowBytes;
  const int64_t ahead = R == 1 ? kAhead : kTilesAhead * R * rowBytes;
  __m256 acc[R];
#pragma GCC unroll 4
  for (int i = 0; i < R; ++i) acc[i] = _mm256_setzero_ps();
  for (int64_t g0 = 0; g0 < groups; g0 += 8) {
    const int64_t n = std::min<int64_t>(8, groups - g0);
    __m256 scales[R];
    groupParams<R, Bf16>(m, in, r0, groups, g0, n, scales, acc);
    for (int64_t g = g0; g < g0 + n; ++g) {
      __m256i dot[R];
#pragma GCC unroll 4
      for (int i = 0; i < R; ++i) dot[i] = _mm256_setzero_si256();
      for (int64_t k = g * m.groupSize; k < (g + 1) * m.groupSize; k += 32) {
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k + 16));
#pragma GCC unroll 4
        for (int i = 0; i < R; ++i) {
          const unsigned char* row = base + i * rowBytes + k * Bits / 8;
          // One prefetch per cache line of codes: 128 elements of 4 bits, 64 of 8 bits.
          if ((k & (512 / Bits - 1)) == 0)
            _mm_prefetch(reinterpret_cast<const char*>(row + ahead), _MM_HINT_T0);
          __m256i c0, c1;
          if constexpr (Bits == 4) {
            // Low nibbles are the even elements, high nibbles the odd ones.
            const __m256i wide =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
            c0 = _mm256_and_si256(wide, low);
            c1 = _mm256_srli_epi16(wide, 4);
          } else {
            c0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
            c1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16)));
          }
          dot[i] = _mm256_add_epi32(
              dot[i], _mm256_add_epi32(_mm256_madd_epi16(c0, x0), _mm256_madd_epi16(c1, x1)));
        }
      }
      const __m256i index = _mm256_set1_epi32(static_cast<int>(g - g0));
#pragma GCC unroll 4
      for (int i = 0; i < R; ++i)
        acc[i] = _mm256_fmadd_ps(_mm256_permutevar8x32_ps(scales[i], index),
                                 _mm256_cvtepi32_ps(dot[i]), acc[i]);
    }
  }
  storeSums<R>(acc, y);
}

template <int Bits, bool Bf16>
ORVALLO_AVX2 void matvecRowsOf(const QuantizedRows& m, const QuantInput& in, float* y,
                               int64_t begin, int64_t end) {
  int64_t r = begin;
  for (; r + 4 <= end; r += 4) affineRows<Bits, 4, Bf16>(m, in, y + (r - begin), r);
  for (; r < end; ++r) affineRows<Bits, 1, Bf16>(m, in, y + (r - begin), r);
}

template <int Bits>
ORVALLO_AVX2 void matvecAffine(const QuantizedRows& m, const QuantInput& in, float* y,
                               int64_t begin, int64_t end) {
  if (m.bf16Params)
    matvecRowsOf<Bits, true>(m, in, y, begin, end);
  else
    matvecRowsOf<Bits, false>(m, in, y, begin, end);
}

ORVALLO_AVX2 void dequantize(const QuantizedRows& m, int bits, int64_t begin, int64_t count,
                             float* out) {
  const int64_t groups = m.cols / m.groupSize;
  const int64_t rowBytes = m.cols * bits / 8;
  const __m128i low = _mm_set1_epi8(0x0F);
  for (int64_t r = begin; r < begin + count; ++r) {
    const auto* row = reinterpret_cast<const unsigned char*>(m.codes) + r * rowBytes;
    float* o = out + (r - begin) * m.cols;
    for (int64_t g = 0; g < groups; ++g) {
      const __m256 scale = _mm256_set1_ps(param(m.scales, m.bf16Params, r * groups + g));
      const __m256 bias = _mm256_set1_ps(param(m.biases, m.bf16Params, r * groups + g));
      for (int64_t k = g * m.groupSize; k < (g + 1) * m.groupSize; k += 32) {
        __m128i bytes[2];
        if (bits == 4) {
          const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k / 2));
          const __m128i lo = _mm_and_si128(packed, low);
          const __m128i hi = _mm_and_si128(_mm_srli_epi16(packed, 4), low);
          bytes[0] = _mm_unpacklo_epi8(lo, hi);  // elements 0..15 in order
          bytes[1] = _mm_unpackhi_epi8(lo, hi);  // elements 16..31
        } else {
          bytes[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
          bytes[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k + 16));
        }
        for (int h = 0; h < 2; ++h) {
          const __m256 a = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes[h]));
          const __m256 b = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes[h], 8)));
          _mm256_storeu_ps(o + k + 16 * h, _mm256_fmadd_ps(a, scale, bias));
          _mm256_storeu_ps(o + k + 16 * h + 8, _mm256_fmadd_ps(b, scale, bias));
        }
      }
    }
  }
}

ORVALLO_AVX2 inline __m256 load8(int type, const unsigned char* p) {
  if (type == 0) return _mm256_loadu_ps(reinterpret_cast<const float*>(p));
  const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (type == 1) return _mm256_cvtph_ps(h);
  return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
}

ORVALLO_AVX2 void matvecDense(int type, const void* w, int64_t cols, const float* x, float* y,
                              int64_t begin, int64_t end) {
  const int64_t elementBytes = type == 0 ? 4 : 2;
  const auto* base = static_cast<const unsigned char*>(w);
  for (int64_t r = begin; r < end; ++r) {
    const unsigned char* row = base + r * cols * elementBytes;
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    int64_t k = 0;
    for (; k + 16 <= cols; k += 16) {
      a0 = _mm256_fmadd_ps(load8(type, row + k * elementBytes), _mm256_loadu_ps(x + k), a0);
      a1 = _mm256_fmadd_ps(load8(type, row + (k + 8) * elementBytes), _mm256_loadu_ps(x + k + 8),
                           a1);
    }
    float sum = hsum(_mm256_add_ps(a0, a1));
    for (; k < cols; ++k) sum += detail::denseElement(type, row, k) * x[k];
    y[r - begin] = sum;
  }
}

// e^x for x ≤ 0 (the shifted scores of a softmax), within a few float roundings: x = n·ln 2 + r
// with |r| ≤ ln 2 / 2, e^r by a polynomial, 2^n through the exponent bits. Below -87.3 (where
// e^x leaves the normal floats) the result is 0, as for -infinity.
ORVALLO_AVX2 inline __m256 expNonPositive(__m256 x) {
  const __m256 lowest = _mm256_set1_ps(-87.3f);
  const __m256 zero = _mm256_cmp_ps(x, lowest, _CMP_LT_OQ);
  x = _mm256_max_ps(x, lowest);
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
  p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  const __m256i scale =
      _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_andnot_ps(zero, _mm256_mul_ps(p, _mm256_castsi256_ps(scale)));
}

ORVALLO_AVX2 void softmax(float* x, int64_t n) {
  const float negInf = -std::numeric_limits<float>::infinity();
  int64_t i = 0;
  __m256 m8 = _mm256_set1_ps(negInf);
  for (; i + 8 <= n; i += 8) m8 = _mm256_max_ps(m8, _mm256_loadu_ps(x + i));
  float max = hmax(m8);
  for (; i < n; ++i) max = std::max(max, x[i]);
  if (max == negInf) {
    std::fill(x, x + n, 0.0f);
    return;
  }
  const __m256 shift = _mm256_set1_ps(max);
  __m256 sum8 = _mm256_setzero_ps();
  for (i = 0; i + 8 <= n; i += 8) {
    const __m256 e = expNonPositive(_mm256_sub_ps(_mm256_loadu_ps(x + i), shift));
    _mm256_storeu_ps(x + i, e);
    sum8 = _mm256_add_ps(sum8, e);
  }
  double sum = hsum(sum8);
  for (; i < n; ++i) {
    x[i] = std::exp(x[i] - max);
    sum += x[i];
  }
  const float inv = static_cast<float>(1.0 / sum);
  const __m256 inv8 = _mm256_set1_ps(inv);
  for (i = 0; i + 8 <= n; i += 8)
    _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), inv8));
  for (; i < n; ++i) x[i] *= inv;
}

ORVALLO_AVX2 void widen(int type, const void* src, float* out, int64_t n) {
  const auto* bytes = static_cast<const unsigned char*>(src);
  int64_t i = 0;
  if (type == 1 || type == 2)
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, load8(type, bytes + 2 * i));
  for (; i < n; ++i) out[i] = detail::denseElement(type, bytes, i);
}

}  // namespace

namespace detail {

// GELU through erfc(a) ≈ t·(a1 + t·(a2 + t·(a3 + t·(a4 + t·a5))))·e^(−a²), t = 1 / (1 + p·a),
// a = |x| / √2 (Abramowitz & Stegun 7.1.26, absolute error below 1.5e-7): x · (1 − erfc(a) / 2)
// for x ≥ 0 and x · erfc(a) / 2 below, so small negative results keep their relative precision.
ORVALLO_AVX2 static __m256 gelu8(__m256 x) {
  const __m256 a = _mm256_mul_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), x),
                                 _mm256_set1_ps(0.70710678118654752f));
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(_mm256_set1_ps(0.3275911f), a, one));
  __m256 p = _mm256_set1_ps(1.061405429f);
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
  p = _mm256_mul_ps(p, t);
  const __m256 erfc =
      _mm256_mul_ps(p, expNonPositive(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(a, a))));
  const __m256 half = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), x), erfc);
  return _mm256_blendv_ps(_mm256_sub_ps(x, half), half, x);  // by the sign bit of x
}

ORVALLO_AVX2 static void geluAvx2Form(float* x, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(x + i, gelu8(_mm256_loadu_ps(x + i)));
  if (i < n) {
    alignas(32) int32_t lanes[8];
    for (int j = 0; j < 8; ++j) lanes[j] = j < n - i ? -1 : 0;
    const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
    _mm256_maskstore_ps(x + i, mask, gelu8(_mm256_maskload_ps(x + i, mask)));
  }
}

ORVALLO_AVX2 void roundGroups16(const float* x, int64_t cols, int groupSize, PreparedInput& out) {
  const int64_t groups = cols / groupSize;
  out.x16.resize(static_cast<std::size_t>(cols));
  out.groupScales.resize(static_cast<std::size_t>(groups));
  out.groupSums.resize(static_cast<std::size_t>(groups));
  const __m256 signBit = _mm256_set1_ps(-0.0f);
  for (int64_t g = 0; g < groups; ++g) {
    const float* v = x + g * groupSize;
    __m256 max = _mm256_setzero_ps(), sum = _mm256_setzero_ps();
    for (int k = 0; k < groupSize; k += 8) {
      const __m256 a = _mm256_loadu_ps(v + k);
      max = _mm256_max_ps(max, _mm256_andnot_ps(signBit, a));
      sum = _mm256_add_ps(sum, a);
    }
    const float m = hmax(max);
    const float inverse = m > 0 ? 32767.0f / m : 0.0f;
    out.groupScales[static_cast<std::size_t>(g)] = m / 32767.0f;
    out.groupSums[static_cast<std::size_t>(g)] = hsum(sum);
    const __m256 inv = _mm256_set1_ps(inverse);
    for (int k = 0; k < groupSize; k += 16) {
      // Rounded to nearest even, as nearbyint does in the default rounding mode.
      const __m256i a = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(v + k), inv));
      const __m256i b = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(v + k + 8), inv));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.x16.data() + g * groupSize + k),
                          _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8));
    }
  }
}

bool geluAvx2(float* x, int64_t n) {
  if (avx2() == nullptr) return false;
  geluAvx2Form(x, n);
  return true;
}

// SiLU(g)·u = g·σ(g)·u, σ(g) = 1 / (1 + e) for g ≥ 0 and e / (1 + e) below, e = e^(−|g|), so
// the exponential never overflows and small negative results keep their relative precision.
ORVALLO_AVX2 static __m256 siluMul8(__m256 g, __m256 u) {
  const __m256 e = expNonPositive(_mm256_or_ps(g, _mm256_set1_ps(-0.0f)));  // e^(−|g|)
  const __m256 r = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_add_ps(_mm256_set1_ps(1.0f), e));
  const __m256 sigmoid = _mm256_blendv_ps(r, _mm256_mul_ps(e, r), g);  // by the sign bit of g
  return _mm256_mul_ps(_mm256_mul_ps(g, sigmoid), u);
}

ORVALLO_AVX2 static void siluMulAvx2Form(const float* gate, const float* up, float* out,
                                         int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(out + i, siluMul8(_mm256_loadu_ps(gate + i), _mm256_loadu_ps(up + i)));
  if (i < n) {
    alignas(32) int32_t lanes[8];
    for (int j = 0; j < 8; ++j) lanes[j] = j < n - i ? -1 : 0;
    const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
    _mm256_maskstore_ps(
        out + i, mask,
        siluMul8(_mm256_maskload_ps(gate + i, mask), _mm256_maskload_ps(up + i, mask)));
  }
}

bool siluMulAvx2(const float* gate, const float* up, float* out, int64_t n) {
  if (avx2() == nullptr) return false;
  siluMulAvx2Form(gate, up, out, n);
  return true;
}

}  // namespace detail

// clang 14's __builtin_cpu_supports does not know "f16c": ask the processor.
static bool hasF16c() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_F16C) != 0;
}

const KernelTable* avx2() {
  static const bool supported =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && hasF16c();
  static const KernelTable table{"avx2",       &matvecAffine<4>, &matvecAffine<8>,   &dequantize,
                                 &matvecDense, nullptr,          &detail::prepare16, &softmax,
                                 &widen,       nullptr};
  return supported ? &table : nullptr;
}

}  // namespace orvallo::runtime::kernels

#else

namespace orvallo::runtime::kernels {
const KernelTable* avx2() {
  return nullptr;
}
bool detail::geluAvx2(float*, int64_t) {
  return false;
}
bool detail::siluMulAvx2(const float*, const float*, float*, int64_t) {
  return false;
}
}  // namespace orvallo::runtime::kernels

#endif
