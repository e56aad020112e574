// Attention of one new query row per head over a cache of keys and values (decoding).
//
// The query heads that share one key/value head are done together: every key row is read once
// for the scores of all of them, and every value row once for all their outputs. Cached rows
// of one head are kvHeads · headDim floats apart (often a page or more), where the hardware
// prefetchers give up at every page, so the loops prefetch a few rows ahead themselves.
#include <cblas.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "inference/runtime/kernels.h"
#include "inference/runtime/ops.h"

#if defined(__x86_64__)
// GCC 12's AVX-512 reductions start from deliberately undefined registers and then warn.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#define ORVALLO_AVX512 __attribute__((target("avx512f,fma")))
#define ORVALLO_AVX2 __attribute__((target("avx2,fma")))
#endif

namespace orvallo::runtime {

namespace {

// Adds the mask and turns each head's scores into weights (and notes the highest score and
// the sum of the exponentials when asked).
void normaliseScores(const OneQueryAttention& a) {
  const auto& table = kernels::active();
  for (int64_t g = 0; g < a.heads; ++g) {
    float* s = a.scores + g * a.keys;
    if (a.mask != nullptr)
      for (int64_t j = 0; j < a.keys; ++j) s[j] += a.mask[j];
    int64_t top = 0;
    if (a.maxima != nullptr)
      for (int64_t j = 1; j < a.keys; ++j)
        if (s[j] > s[top]) top = j;
    const float highest = s[top];
    table.softmax(s, a.keys);
    if (a.maxima != nullptr) {
      // The highest score's weight is exp(0) / sum.
      const bool none = !(highest > -std::numeric_limits<float>::infinity());
      a.maxima[g] = none ? -std::numeric_limits<float>::infinity() : highest;
      a.sums[g] = none ? 0.0f : 1.0f / s[top];
    }
  }
}

// The plain form, in the same order of passes.
void plainOneQuery(const OneQueryAttention& a) {
  for (int64_t j = 0; j < a.keys; ++j) {
    const float* k = a.k + j * a.kStride;
    for (int64_t g = 0; g < a.heads; ++g) {
      const float* q = a.q + g * a.headDim;
      float dot = 0;
      for (int64_t d = 0; d < a.headDim; ++d) dot += q[d] * k[d];
      a.scores[g * a.keys + j] = dot * a.scale;
    }
  }
  normaliseScores(a);
  std::fill_n(a.out, a.heads * a.headDim, 0.0f);
  for (int64_t j = 0; j < a.keys; ++j) {
    const float* v = a.v + j * a.vStride;
    for (int64_t g = 0; g < a.heads; ++g) {
      const float p = a.scores[g * a.keys + j];
      float* o = a.out + g * a.headDim;
      for (int64_t d = 0; d < a.headDim; ++d) o[d] += p * v[d];
    }
  }
}

// Matrix-vector products per head (OpenBLAS): each head reads the keys and values again, which
// the one-pass forms avoid.
void blasOneQuery(const OneQueryAttention& a) {
  const int keys = static_cast<int>(a.keys), hd = static_cast<int>(a.headDim);
  for (int64_t g = 0; g < a.heads; ++g)
    cblas_sgemv(CblasRowMajor, CblasNoTrans, keys, hd, a.scale, a.k, static_cast<int>(a.kStride),
                a.q + g * a.headDim, 1, 0.0f, a.scores + g * a.keys, 1);
  normaliseScores(a);
  for (int64_t g = 0; g < a.heads; ++g)
    cblas_sgemv(CblasRowMajor, CblasTrans, keys, hd, 1.0f, a.v, static_cast<int>(a.vStride),
                a.scores + g * a.keys, 1, 0.0f, a.out + g * a.headDim, 1);
}

#if defined(__x86_64__)

// How many rows ahead the loops prefetch.
constexpr int64_t kAhead = 16;

// Prefetches the `lines` cache lines of a row.
inline void prefetchRow(const float* row, int64_t lines) {
  for (int64_t l = 0; l < lines; ++l)
    _mm_prefetch(reinterpret_cast<const char*>(row + 16 * l), _MM_HINT_T0);
}

// G query heads, headDim a multiple of 16. Scores: each key row against every head, two rows at
// a time so that there are 2·G independent sums in flight.
template <int G>
ORVALLO_AVX512 void scoresAvx512(const OneQueryAttention& a) {
  const int64_t chunks = a.headDim / 16;
  const int64_t lines = (a.headDim + 15) / 16;
  int64_t j = 0;
  for (; j + 2 <= a.keys; j += 2) {
    const float* k0 = a.k + j * a.kStride;
    const float* k1 = k0 + a.kStride;
    if (j + kAhead + 1 < a.keys) {
      prefetchRow(k0 + kAhead * a.kStride, lines);
      prefetchRow(k1 + kAhead * a.kStride, lines);
    }
    __m512 s0[G], s1[G];
    for (int g = 0; g < G; ++g) s0[g] = s1[g] = _mm512_setzero_ps();
    for (int64_t c = 0; c < chunks; ++c) {
      const __m512 x0 = _mm512_loadu_ps(k0 + 16 * c);
      const __m512 x1 = _mm512_loadu_ps(k1 + 16 * c);
      for (int g = 0; g < G; ++g) {
        const __m512 q = _mm512_loadu_ps(a.q + g * a.headDim + 16 * c);
        s0[g] = _mm512_fmadd_ps(q, x0, s0[g]);
        s1[g] = _mm512_fmadd_ps(q, x1, s1[g]);
      }
    }
    for (int g = 0; g < G; ++g) {
      a.scores[g * a.keys + j] = _mm512_reduce_add_ps(s0[g]) * a.scale;
      a.scores[g * a.keys + j + 1] = _mm512_reduce_add_ps(s1[g]) * a.scale;
    }
  }
  for (; j < a.keys; ++j) {
    const float* k0 = a.k + j * a.kStride;
    __m512 s0[G];
    for (int g = 0; g < G; ++g) s0[g] = _mm512_setzero_ps();
    for (int64_t c = 0; c < chunks; ++c) {
      const __m512 x0 = _mm512_loadu_ps(k0 + 16 * c);
      for (int g = 0; g < G; ++g)
        s0[g] = _mm512_fmadd_ps(_mm512_loadu_ps(a.q + g * a.headDim + 16 * c), x0, s0[g]);
    }
    for (int g = 0; g < G; ++g) a.scores[g * a.keys + j] = _mm512_reduce_add_ps(s0[g]) * a.scale;
  }
}

// Outputs over columns [c0, c0 + 16·C) of every head: each value row's slice read once, added
// into all G heads' sums held in registers.
template <int G, int C>
ORVALLO_AVX512 void valuesAvx512(const OneQueryAttention& a, int64_t c0) {
  const int64_t lines = C;
  __m512 acc[G][C];
  for (int g = 0; g < G; ++g)
    for (int c = 0; c < C; ++c) acc[g][c] = _mm512_setzero_ps();
  for (int64_t j = 0; j < a.keys; ++j) {
    const float* v = a.v + j * a.vStride + c0;
    if (j + kAhead < a.keys) prefetchRow(v + kAhead * a.vStride, lines);
    __m512 x[C];
    for (int c = 0; c < C; ++c) x[c] = _mm512_loadu_ps(v + 16 * c);
    for (int g = 0; g < G; ++g) {
      const __m512 p = _mm512_set1_ps(a.scores[g * a.keys + j]);
      for (int c = 0; c < C; ++c) acc[g][c] = _mm512_fmadd_ps(p, x[c], acc[g][c]);
    }
  }
  for (int g = 0; g < G; ++g)
    for (int c = 0; c < C; ++c) _mm512_storeu_ps(a.out + g * a.headDim + c0 + 16 * c, acc[g][c]);
}

template <int G>
ORVALLO_AVX512 void oneQueryAvx512(const OneQueryAttention& a) {
  scoresAvx512<G>(a);
  normaliseScores(a);
  // Up to 16 accumulators: as many columns per pass as fit beside G heads.
  const int64_t chunks = a.headDim / 16;
  constexpr int kMaxC = std::max(1, 16 / G);
  if constexpr (kMaxC >= 8)
    if (chunks % 8 == 0) {
      for (int64_t c0 = 0; c0 < a.headDim; c0 += 128) valuesAvx512<G, 8>(a, c0);
      return;
    }
  if constexpr (kMaxC >= 4)
    if (chunks % 4 == 0) {
      for (int64_t c0 = 0; c0 < a.headDim; c0 += 64) valuesAvx512<G, 4>(a, c0);
      return;
    }
  if constexpr (kMaxC >= 2)
    if (chunks % 2 == 0) {
      for (int64_t c0 = 0; c0 < a.headDim; c0 += 32) valuesAvx512<G, 2>(a, c0);
      return;
    }
  for (int64_t c0 = 0; c0 < a.headDim; c0 += 16) valuesAvx512<G, 1>(a, c0);
}

void avx512OneQuery(const OneQueryAttention& a) {
  if (a.headDim % 16 != 0) return blasOneQuery(a);
  switch (a.heads) {
    case 1:
      return oneQueryAvx512<1>(a);
    case 2:
      return oneQueryAvx512<2>(a);
    case 3:
      return oneQueryAvx512<3>(a);
    case 4:
      return oneQueryAvx512<4>(a);
    case 5:
      return oneQueryAvx512<5>(a);
    case 6:
      return oneQueryAvx512<6>(a);
    case 7:
      return oneQueryAvx512<7>(a);
    case 8:
      return oneQueryAvx512<8>(a);
    default:
      return blasOneQuery(a);
  }
}

bool hasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma");
}

#endif

}  // namespace

std::vector<OneQueryKernel> oneQueryKernels() {
  std::vector<OneQueryKernel> forms;
#if defined(__x86_64__)
  if (hasAvx512()) forms.push_back({"avx512", &avx512OneQuery});
#endif
  forms.push_back({"blas", &blasOneQuery});
  forms.push_back({"plain", &plainOneQuery});
  return forms;
}

void attendOneQuery(const OneQueryAttention& a) {
  static const auto run = oneQueryKernels().front().run;
  if (a.keys <= 0) {
    std::fill_n(a.out, a.heads * a.headDim, 0.0f);
    if (a.maxima != nullptr) {
      std::fill_n(a.maxima, a.heads, -std::numeric_limits<float>::infinity());
      std::fill_n(a.sums, a.heads, 0.0f);
    }
    return;
  }
  run(a);
}

}  // namespace orvallo::runtime
