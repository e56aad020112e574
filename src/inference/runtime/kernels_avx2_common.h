// Helpers of the 256-bit (AVX2 and AVX-VNNI) decoding kernels: reductions, parameter loads and
// the prefetch distances both forms use. Include only from files built for x86-64 (after
// <immintrin.h>); the functions carry the AVX2 target, so the AVX-VNNI form inlines them.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "inference/runtime/kernels.h"

#define ORVALLO_AVX2 __attribute__((target("avx2,fma,f16c")))

namespace orvallo::runtime::kernels::avx2form {

ORVALLO_AVX2 inline float hsum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

ORVALLO_AVX2 inline float hmax(__m256 v) {
  __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_movehdup_ps(m));
  return _mm_cvtss_f32(m);
}

// The sums of all lanes of a, b, c and d, in that order.
ORVALLO_AVX2 inline __m128 reduce4(__m256 a, __m256 b, __m256 c, __m256 d) {
  const __m256 abcd = _mm256_hadd_ps(_mm256_hadd_ps(a, b), _mm256_hadd_ps(c, d));
  return _mm_add_ps(_mm256_castps256_ps128(abcd), _mm256_extractf128_ps(abcd, 1));
}

// R accumulators summed into y[0..R). A row's sum is added up in the same order whether it is
// reduced with three others or alone, so a row's result does not depend on how rows were split.
template <int R>
ORVALLO_AVX2 inline void storeSums(const __m256* acc, float* y) {
  if constexpr (R == 4) {
    _mm_storeu_ps(y, reduce4(acc[0], acc[1], acc[2], acc[3]));
  } else {
    const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i) y[i] = _mm_cvtss_f32(reduce4(acc[i], zero, zero, zero));
  }
}

// The quantization parameters [first, first + n) of a matrix (n at most 8) as floats, zero
// past n.
template <bool Bf16>
ORVALLO_AVX2 inline __m256 loadParams(const void* p, int64_t first, int64_t n) {
  const auto* bytes = static_cast<const unsigned char*>(p) + first * (Bf16 ? 2 : 4);
  if (n < 8) {
    alignas(32) unsigned char part[32] = {};
    std::memcpy(part, bytes, static_cast<std::size_t>(n * (Bf16 ? 2 : 4)));
    return loadParams<Bf16>(part, 0, 8);
  }
  if constexpr (Bf16) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
  } else {
    return _mm256_loadu_ps(reinterpret_cast<const float*>(bytes));
  }
}

// n floats (at most 8) as a vector, zero past n.
ORVALLO_AVX2 inline __m256 loadFloats(const float* p, int64_t n) {
  if (n == 8) return _mm256_loadu_ps(p);
  alignas(32) float part[8] = {};
  std::memcpy(part, p, static_cast<std::size_t>(n) * 4);
  return _mm256_load_ps(part);
}

// The parameters of groups [g0, g0 + n) (n at most 8) of rows r0 .. r0 + R - 1 of m: each row's
// scales times x's rounding scales into scales[i], and its biases times x's group sums added to
// acc[i] (the bias term shares the products' accumulators).
template <int R, bool Bf16>
ORVALLO_AVX2 inline void groupParams(const QuantizedRows& m, const QuantInput& in, int64_t r0,
                                     int64_t groups, int64_t g0, int64_t n, __m256* scales,
                                     __m256* acc) {
  const __m256 xScales = loadFloats(in.groupScales + g0, n);
  const __m256 xSums = loadFloats(in.groupSums + g0, n);
#pragma GCC unroll 4
  for (int i = 0; i < R; ++i) {
    const int64_t p = (r0 + i) * groups + g0;
    scales[i] = _mm256_mul_ps(loadParams<Bf16>(m.scales, p, n), xScales);
    acc[i] = _mm256_fmadd_ps(loadParams<Bf16>(m.biases, p, n), xSums, acc[i]);
  }
}

// How far ahead of the loads a single row prefetches its codes, in bytes.
constexpr int64_t kAhead = 512;

// The rows a 4-row kernel reads next lie right after the ones it reads now (rows are stored
// one after another), so it prefetches the same offset two tiles of rows ahead.
constexpr int64_t kTilesAhead = 2;

}  // namespace orvallo::runtime::kernels::avx2form
