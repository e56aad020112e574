// Attention of one new query row per head over a cache of keys and values (decoding).
//
// The query heads that share one key/value head are done together: every key row is read once
// for the scores of all of them, and every value row once for all their outputs. Cached rows
// of one head are kvHeads · headDim floats apart (often a page or more), where the hardware
// prefetchers give up at every page, so the loops prefetch a few rows ahead themselves.
//
// Two kinds of rows: floats (any cache of float rows) and the decoders' 16-bit cache, whose
// codes are widened in registers and scaled once per row (its sums, or its weight).
#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "inference/runtime/decoding_blocks.h"
#include "inference/runtime/kernels.h"
#include "inference/runtime/ops.h"
#include "inference/runtime/thread_pool.h"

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
template <typename Args>
void normaliseScores(const Args& a) {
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

// Where the key (or value) rows of a CachedOneQuery lie: row j at
// base + (j >> shift) · blockStride + (j & mask) · stride (rows not in blocks: shift and mask
// leave j · stride).
struct RowsAt {
  const int16_t* base;
  int64_t stride, blockStride, mask;
  int shift;
  const int16_t* operator()(int64_t j) const {
    return base + (j >> shift) * blockStride + (j & mask) * stride;
  }
};
RowsAt keyRows(const CachedOneQuery& a) {
  if (a.blockRows <= 0) return {a.k, a.kStride, 0, -1, 62};
  return {a.k, a.kStride, a.blockStride, a.blockRows - 1,
          std::countr_zero(static_cast<uint64_t>(a.blockRows))};
}
RowsAt valueRows(const CachedOneQuery& a) {
  RowsAt rows = keyRows(a);
  rows.base = a.v;
  rows.stride = a.vStride;
  return rows;
}

// Float rows lie one stride apart.
struct FloatRowsAt {
  const float* base;
  int64_t stride;
  const float* operator()(int64_t j) const { return base + j * stride; }
};
FloatRowsAt keyRows(const OneQueryAttention& a) {
  return {a.k, a.kStride};
}
FloatRowsAt valueRows(const OneQueryAttention& a) {
  return {a.v, a.vStride};
}

// The scale of key row j and that of value row j: the row's own for 16-bit rows, 1 for floats
// (which leaves the products' bits as they are).
float keyRowScale(const OneQueryAttention&, int64_t) {
  return 1.0f;
}
float keyRowScale(const CachedOneQuery& a, int64_t j) {
  return a.kScales[j * a.scaleStride];
}
float valueRowScale(const OneQueryAttention&, int64_t) {
  return 1.0f;
}
float valueRowScale(const CachedOneQuery& a, int64_t j) {
  return a.vScales[j * a.scaleStride];
}

// The plain form over either kind of rows, in the same order of passes as the others.
template <typename Args>
void plainForm(const Args& a) {
  const auto keyRow = keyRows(a);
  const auto valueRow = valueRows(a);
  for (int64_t j = 0; j < a.keys; ++j) {
    const auto* k = keyRow(j);
    const float rowScale = keyRowScale(a, j) * a.scale;
    for (int64_t g = 0; g < a.heads; ++g) {
      const float* q = a.q + g * a.headDim;
      float dot = 0;
      for (int64_t d = 0; d < a.headDim; ++d) dot += q[d] * static_cast<float>(k[d]);
      a.scores[g * a.keys + j] = dot * rowScale;
    }
  }
  normaliseScores(a);
  std::fill_n(a.out, a.heads * a.headDim, 0.0f);
  for (int64_t j = 0; j < a.keys; ++j) {
    const auto* v = valueRow(j);
    const float rowScale = valueRowScale(a, j);
    for (int64_t g = 0; g < a.heads; ++g) {
      const float p = a.scores[g * a.keys + j] * rowScale;
      float* o = a.out + g * a.headDim;
      for (int64_t d = 0; d < a.headDim; ++d) o[d] += p * static_cast<float>(v[d]);
    }
  }
}

void plainOneQuery(const OneQueryAttention& a) {
  plainForm(a);
}
void plainCachedOneQuery(const CachedOneQuery& a) {
  plainForm(a);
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

// The loops over the heads (G) and columns (C) of the sums held in arrays of vectors carry
// "#pragma GCC unroll": without it GCC at -O2 keeps those arrays on the stack, a load and a
// store around every fused multiply-add (the 16-bit form ran 1.5 times slower).

// How many rows ahead the loops prefetch.
constexpr int64_t kAhead = 16;

// How many cache lines hold n elements of a row (floats or codes), and their prefetch.
template <typename T>
constexpr int64_t linesOf(const T*, int64_t n) {
  return (n * static_cast<int64_t>(sizeof(T)) + 63) / 64;
}
template <typename T>
inline void prefetchRow(const T* row, int64_t lines) {
  for (int64_t l = 0; l < lines; ++l)
    _mm_prefetch(reinterpret_cast<const char*>(row) + 64 * l, _MM_HINT_T0);
}

// form(G) with G = heads as a compile-time constant, for the 1 to 8 query heads the vector
// forms keep their sums for; false (nothing done) for more.
template <typename Form>
bool withHeadCount(int64_t heads, Form&& form) {
  switch (heads) {
    case 1:
      return form(std::integral_constant<int, 1>{}), true;
    case 2:
      return form(std::integral_constant<int, 2>{}), true;
    case 3:
      return form(std::integral_constant<int, 3>{}), true;
    case 4:
      return form(std::integral_constant<int, 4>{}), true;
    case 5:
      return form(std::integral_constant<int, 5>{}), true;
    case 6:
      return form(std::integral_constant<int, 6>{}), true;
    case 7:
      return form(std::integral_constant<int, 7>{}), true;
    case 8:
      return form(std::integral_constant<int, 8>{}), true;
    default:
      return false;
  }
}

// The value passes over a head of `vectors` vectors for G heads: up to 16 accumulators, as many
// vectors per pass (8, 4, 2 or 1) as fit beside G heads and divide the head;
// pass(C, first vector) with C a compile-time constant.
template <int G, typename Pass>
void valuePasses(int64_t vectors, Pass&& pass) {
  constexpr int kMaxC = std::max(1, 16 / G);
  auto passes = [&](auto perPass) {
    for (int64_t first = 0; first < vectors; first += perPass) pass(perPass, first);
  };
  if constexpr (kMaxC >= 8)
    if (vectors % 8 == 0) return passes(std::integral_constant<int, 8>{});
  if constexpr (kMaxC >= 4)
    if (vectors % 4 == 0) return passes(std::integral_constant<int, 4>{});
  if constexpr (kMaxC >= 2)
    if (vectors % 2 == 0) return passes(std::integral_constant<int, 2>{});
  passes(std::integral_constant<int, 1>{});
}

// The AVX-512 form over either kind of rows: 16 elements at a time, codes widened to floats in
// registers; each key row's sums scaled once (by its row scale and the attention scale), each
// value row's weight likewise (by its row scale). G query heads, headDim a multiple of 16.

ORVALLO_AVX512 inline __m512 load16(const float* row) {
  return _mm512_loadu_ps(row);
}
ORVALLO_AVX512 inline __m512 load16(const int16_t* codes) {
  return _mm512_cvtepi32_ps(
      _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes))));
}

// The sums of four vectors in one: [Σa, Σb, Σc, Σd]. Adjacent lanes are paired off first, so
// the four totals take 9 instructions instead of 4 reductions of 8.
ORVALLO_AVX512 inline __m128 sum4(__m512 a, __m512 b, __m512 c, __m512 d) {
  // Per 128-bit lane: [a0 + a2, b0 + b2, a1 + a3, b1 + b3], and the same of c and d.
  const __m512 ab = _mm512_add_ps(_mm512_unpacklo_ps(a, b), _mm512_unpackhi_ps(a, b));
  const __m512 cd = _mm512_add_ps(_mm512_unpacklo_ps(c, d), _mm512_unpackhi_ps(c, d));
  // Per 128-bit lane: that lane's sums of a, b, c and d.
  const __m512d abd = _mm512_castps_pd(ab), cdd = _mm512_castps_pd(cd);
  const __m512d lanes =
      _mm512_castps_pd(_mm512_add_ps(_mm512_castpd_ps(_mm512_unpacklo_pd(abd, cdd)),
                                     _mm512_castpd_ps(_mm512_unpackhi_pd(abd, cdd))));
  const __m256 half = _mm256_add_ps(_mm256_castpd_ps(_mm512_castpd512_pd256(lanes)),
                                    _mm256_castpd_ps(_mm512_extractf64x4_pd(lanes, 1)));
  return _mm_add_ps(_mm256_castps256_ps128(half), _mm256_extractf128_ps(half, 1));
}

// Scores of K key rows at a time against G heads: K·G sums in registers, reduced four at a
// time by sum4 (4 keys of one head, or 2 keys of two heads).
template <int G, typename Args>
ORVALLO_AVX512 void scoresAvx512(const Args& a) {
  constexpr int K = G <= 4 ? 4 : 2;
  const int64_t chunks = a.headDim / 16;
  const auto keyRow = keyRows(a);
  const int64_t lines = linesOf(keyRow(0), a.headDim);
  const __m512 zero = _mm512_setzero_ps();
  int64_t j = 0;
  for (; j + K <= a.keys; j += K) {
    decltype(keyRow(0)) k[K];
#pragma GCC unroll 4
    for (int r = 0; r < K; ++r) {
      k[r] = keyRow(j + r);
      if (j + r + kAhead < a.keys) prefetchRow(keyRow(j + r + kAhead), lines);
    }
    __m512 s[K][G];
#pragma GCC unroll 4
    for (int r = 0; r < K; ++r)
#pragma GCC unroll 16
      for (int g = 0; g < G; ++g) s[r][g] = zero;
    for (int64_t c = 0; c < chunks; ++c) {
      __m512 x[K];
#pragma GCC unroll 4
      for (int r = 0; r < K; ++r) x[r] = load16(k[r] + 16 * c);
#pragma GCC unroll 16
      for (int g = 0; g < G; ++g) {
        const __m512 q = _mm512_loadu_ps(a.q + g * a.headDim + 16 * c);
#pragma GCC unroll 4
        for (int r = 0; r < K; ++r) s[r][g] = _mm512_fmadd_ps(q, x[r], s[r][g]);
      }
    }
    if constexpr (K == 4) {
      const __m128 rowScale = _mm_mul_ps(_mm_setr_ps(keyRowScale(a, j), keyRowScale(a, j + 1),
                                                     keyRowScale(a, j + 2), keyRowScale(a, j + 3)),
                                         _mm_set1_ps(a.scale));
#pragma GCC unroll 16
      for (int g = 0; g < G; ++g)
        _mm_storeu_ps(a.scores + g * a.keys + j,
                      _mm_mul_ps(sum4(s[0][g], s[1][g], s[2][g], s[3][g]), rowScale));
    } else {
      const float r0 = keyRowScale(a, j) * a.scale, r1 = keyRowScale(a, j + 1) * a.scale;
      const __m128 rowScale = _mm_setr_ps(r0, r1, r0, r1);
#pragma GCC unroll 16
      for (int g = 0; g < G; g += 2) {
        const __m512 s0 = g + 1 < G ? s[0][g + 1] : zero, s1 = g + 1 < G ? s[1][g + 1] : zero;
        const __m128 both = _mm_mul_ps(sum4(s[0][g], s[1][g], s0, s1), rowScale);
        _mm_storel_pi(reinterpret_cast<__m64*>(a.scores + g * a.keys + j), both);
        if (g + 1 < G)
          _mm_storeh_pi(reinterpret_cast<__m64*>(a.scores + (g + 1) * a.keys + j), both);
      }
    }
  }
  for (; j < a.keys; ++j) {
    const auto* k0 = keyRow(j);
    __m512 s0[G];
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) s0[g] = zero;
    for (int64_t c = 0; c < chunks; ++c) {
      const __m512 x0 = load16(k0 + 16 * c);
#pragma GCC unroll 16
      for (int g = 0; g < G; ++g)
        s0[g] = _mm512_fmadd_ps(_mm512_loadu_ps(a.q + g * a.headDim + 16 * c), x0, s0[g]);
    }
    const float r0 = keyRowScale(a, j) * a.scale;
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) a.scores[g * a.keys + j] = _mm512_reduce_add_ps(s0[g]) * r0;
  }
}

// Outputs over columns [c0, c0 + 16·C) of every head: each value row's slice read once, added
// into all G heads' sums held in registers.
template <int G, int C, typename Args>
ORVALLO_AVX512 void valuesAvx512(const Args& a, int64_t c0) {
  const auto valueRow = valueRows(a);
  const int64_t lines = linesOf(valueRow(0), 16 * C);
  __m512 acc[G][C];
#pragma GCC unroll 16
  for (int g = 0; g < G; ++g)
#pragma GCC unroll 16
    for (int c = 0; c < C; ++c) acc[g][c] = _mm512_setzero_ps();
  for (int64_t j = 0; j < a.keys; ++j) {
    const auto* v = valueRow(j) + c0;
    if (j + kAhead < a.keys) prefetchRow(valueRow(j + kAhead) + c0, lines);
    __m512 x[C];
#pragma GCC unroll 16
    for (int c = 0; c < C; ++c) x[c] = load16(v + 16 * c);
    const float rowScale = valueRowScale(a, j);
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
      const __m512 p = _mm512_set1_ps(a.scores[g * a.keys + j] * rowScale);
#pragma GCC unroll 16
      for (int c = 0; c < C; ++c) acc[g][c] = _mm512_fmadd_ps(p, x[c], acc[g][c]);
    }
  }
#pragma GCC unroll 16
  for (int g = 0; g < G; ++g)
#pragma GCC unroll 16
    for (int c = 0; c < C; ++c) _mm512_storeu_ps(a.out + g * a.headDim + c0 + 16 * c, acc[g][c]);
}

template <int G, typename Args>
ORVALLO_AVX512 void oneQueryAvx512(const Args& a) {
  scoresAvx512<G>(a);
  normaliseScores(a);
  valuePasses<G>(a.headDim / 16, [&](auto perPass, int64_t first) {
    valuesAvx512<G, decltype(perPass)::value>(a, 16 * first);
  });
}

// Where the vector forms do not take the shape: OpenBLAS for float rows, the plain form for
// 16-bit ones.
void otherForm(const OneQueryAttention& a) {
  blasOneQuery(a);
}
void otherForm(const CachedOneQuery& a) {
  plainCachedOneQuery(a);
}

template <typename Args>
void avx512Form(const Args& a) {
  if (a.headDim % 16 != 0 ||
      !withHeadCount(a.heads, [&](auto g) { oneQueryAvx512<decltype(g)::value>(a); }))
    otherForm(a);
}

// The AVX2 form over 16-bit rows: codes widened 8 at a time.

ORVALLO_AVX2 inline __m256 widen8(const int16_t* codes) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes))));
}

ORVALLO_AVX2 inline float sum8(__m256 x) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

// One key row at a time against up to 8 heads (two rows at a time measured no faster); value
// columns in as few passes as possible.
template <int G>
ORVALLO_AVX2 void cachedScoresAvx2(const CachedOneQuery& a) {
  const int64_t chunks = a.headDim / 8;
  const RowsAt keyRow = keyRows(a);
  const int64_t lines = linesOf(keyRow(0), a.headDim);
  for (int64_t j = 0; j < a.keys; ++j) {
    const int16_t* k0 = keyRow(j);
    if (j + kAhead < a.keys) prefetchRow(keyRow(j + kAhead), lines);
    __m256 s0[G];
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) s0[g] = _mm256_setzero_ps();
    for (int64_t c = 0; c < chunks; ++c) {
      const __m256 x0 = widen8(k0 + 8 * c);
#pragma GCC unroll 16
      for (int g = 0; g < G; ++g)
        s0[g] = _mm256_fmadd_ps(_mm256_loadu_ps(a.q + g * a.headDim + 8 * c), x0, s0[g]);
    }
    const float r0 = a.kScales[j * a.scaleStride] * a.scale;
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) a.scores[g * a.keys + j] = sum8(s0[g]) * r0;
  }
}

template <int G, int C>
ORVALLO_AVX2 void cachedValuesAvx2(const CachedOneQuery& a, int64_t c0) {
  const RowsAt valueRow = valueRows(a);
  const int64_t lines = linesOf(valueRow(0), 8 * C);
  __m256 acc[G][C];
#pragma GCC unroll 16
  for (int g = 0; g < G; ++g)
#pragma GCC unroll 16
    for (int c = 0; c < C; ++c) acc[g][c] = _mm256_setzero_ps();
  for (int64_t j = 0; j < a.keys; ++j) {
    const int16_t* v = valueRow(j) + c0;
    if (j + kAhead < a.keys) prefetchRow(valueRow(j + kAhead) + c0, lines);
    __m256 x[C];
#pragma GCC unroll 16
    for (int c = 0; c < C; ++c) x[c] = widen8(v + 8 * c);
    const float rowScale = a.vScales[j * a.scaleStride];
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
      const __m256 p = _mm256_set1_ps(a.scores[g * a.keys + j] * rowScale);
#pragma GCC unroll 16
      for (int c = 0; c < C; ++c) acc[g][c] = _mm256_fmadd_ps(p, x[c], acc[g][c]);
    }
  }
#pragma GCC unroll 16
  for (int g = 0; g < G; ++g)
#pragma GCC unroll 16
    for (int c = 0; c < C; ++c) _mm256_storeu_ps(a.out + g * a.headDim + c0 + 8 * c, acc[g][c]);
}

template <int G>
ORVALLO_AVX2 void cachedOneQueryAvx2(const CachedOneQuery& a) {
  cachedScoresAvx2<G>(a);
  normaliseScores(a);
  // Up to 16 sums, some of them spilled: fewer passes over the rows paid more than the spills
  // cost (two heads of 128: 230 against 280 us per layer of 544 rows in
  // bench_decode_attention).
  valuePasses<G>(a.headDim / 8, [&](auto perPass, int64_t first) {
    cachedValuesAvx2<G, decltype(perPass)::value>(a, 8 * first);
  });
}

void avx2CachedOneQuery(const CachedOneQuery& a) {
  if (a.headDim % 8 != 0 ||
      !withHeadCount(a.heads, [&](auto g) { cachedOneQueryAvx2<decltype(g)::value>(a); }))
    plainCachedOneQuery(a);
}

bool hasAvx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool hasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma");
}

#endif

}  // namespace

std::vector<OneQueryKernel> oneQueryKernels() {
  std::vector<OneQueryKernel> forms;
#if defined(__x86_64__)
  if (hasAvx512()) forms.push_back({"avx512", &avx512Form<OneQueryAttention>});
#endif
  forms.push_back({"blas", &blasOneQuery});
  forms.push_back({"plain", &plainOneQuery});
  return forms;
}

std::vector<CachedOneQueryKernel> cachedOneQueryKernels() {
  std::vector<CachedOneQueryKernel> forms;
#if defined(__x86_64__)
  if (hasAvx512()) forms.push_back({"avx512", &avx512Form<CachedOneQuery>});
  if (hasAvx2()) forms.push_back({"avx2", &avx2CachedOneQuery});
#endif
  forms.push_back({"plain", &plainCachedOneQuery});
  return forms;
}

namespace {

// No keys: every output 0, and no score visible.
template <typename Args>
void attendWith(void (*run)(const Args&), const Args& a) {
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

}  // namespace

void attendCachedOneQuery(const CachedOneQuery& a) {
  static const auto run = cachedOneQueryKernels().front().run;
  attendWith(run, a);
}

void attendOneQuery(const OneQueryAttention& a) {
  static const auto run = oneQueryKernels().front().run;
  attendWith(run, a);
}

namespace detail {

void mergeBlocks(const float* partials, int64_t blocks, int64_t group, int64_t headDim,
                 float* out) {
  const int64_t blockFloats = group * (headDim + 2);
  for (int64_t g = 0; g < group; ++g) {
    float highest = -std::numeric_limits<float>::infinity();
    for (int64_t b = 0; b < blocks; ++b)
      highest = std::max(highest, partials[b * blockFloats + group * headDim + g]);
    float* o = out + g * headDim;
    std::fill_n(o, headDim, 0.0f);
    if (highest == -std::numeric_limits<float>::infinity()) continue;  // nothing visible
    double total = 0;
    for (int64_t b = 0; b < blocks; ++b) {
      const float* block = partials + b * blockFloats;
      total += block[group * headDim + group + g] *
               std::exp(static_cast<double>(block[group * headDim + g]) - highest);
    }
    for (int64_t b = 0; b < blocks; ++b) {
      const float* block = partials + b * blockFloats;
      const float share = static_cast<float>(
          block[group * headDim + group + g] *
          std::exp(static_cast<double>(block[group * headDim + g]) - highest) / total);
      if (share == 0.0f) continue;
      for (int64_t d = 0; d < headDim; ++d) o[d] += share * block[g * headDim + d];
    }
  }
}

DecodingPartials callerPartials(int64_t floats, int64_t counters) {
  thread_local std::vector<float> partials;
  thread_local std::unique_ptr<std::atomic<int64_t>[]> finished;
  thread_local int64_t counterCount = 0;
  partials.resize(static_cast<std::size_t>(floats));
  if (counterCount < counters) {
    finished = std::make_unique<std::atomic<int64_t>[]>(static_cast<std::size_t>(counters));
    counterCount = counters;
  }
  for (int64_t h = 0; h < counters; ++h) finished[h].store(0, std::memory_order_relaxed);
  return {partials.data(), finished.get()};
}

}  // namespace detail

void cachedDecodingAttention(const float* q, const CachedRows& keys, const CachedRows& values,
                             float* out, int64_t rows, int64_t heads, float scale,
                             const float* mask) {
  const int64_t kvHeads = keys.kvHeads, headDim = keys.headDim;
  if (heads <= 0) return;
  if (kvHeads <= 0 || heads % kvHeads != 0)
    throw std::invalid_argument("attention: heads must be a multiple of kvHeads");
  const int64_t group = heads / kvHeads;
  const int64_t width = keys.width();
  // A block of keys starts a block of rows (see CachedRows).
  static_assert(detail::kKeyBlock % KvCache::kBlockRows == 0);
  detail::runDecodingBlocks(kvHeads, group, headDim, rows, out,
                            [&](const detail::DecodingBlock& b) {
                              CachedOneQuery one;
                              one.q = q + b.kvh * group * headDim;
                              one.k = keys.head(b.first, b.kvh);
                              one.v = values.head(b.first, b.kvh);
                              one.kScales = keys.scales + b.first * kvHeads + b.kvh;
                              one.vScales = values.scales + b.first * kvHeads + b.kvh;
                              one.kStride = one.vStride = headDim;
                              one.blockRows = keys.blockRows;
                              one.blockStride = keys.blockRows * width;
                              one.scaleStride = kvHeads;
                              one.keys = b.keys;
                              one.heads = group;
                              one.headDim = headDim;
                              one.scale = scale;
                              one.mask = mask != nullptr ? mask + b.first : nullptr;
                              one.scores = b.scores;
                              one.out = b.out;
                              one.maxima = b.maxima;
                              one.sums = b.sums;
                              attendCachedOneQuery(one);
                            });
}

}  // namespace orvallo::runtime
