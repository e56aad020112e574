// Attention of many query rows at once (a prompt, an encoder's frames), AVX-512.
//
// One task takes a block of query rows for all the query heads that share one key/value head,
// so each key and value row is read once for all of them. The keys the block can see are first
// transposed into panels of 16 keys ([d][16] floats), so that a score vector holds 16 keys of one
// query. Each tile of query vectors then walks the keys two panels at a time with a running
// softmax: scores, the new running maximum, the old sums and outputs scaled down to it, the
// weights' exponentials added to the sums and their weighted value rows to the outputs. At the
// end each output is divided by its sum. No score matrix is kept, and the blocks and tiles are
// fixed, so the results do not depend on the number of threads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "inference/runtime/ops.h"
#include "inference/runtime/thread_pool.h"

#if defined(__x86_64__)
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#define ORVALLO_AVX512 __attribute__((target("avx512f,avx512dq,fma")))

#include "inference/runtime/kernels_avx512_transpose.h"
#endif

namespace orvallo::runtime::detail {

#if defined(__x86_64__)

namespace {

// Query vectors per task (rows times the heads sharing a key/value head), per tile; keys per
// panel.
constexpr int64_t kBlockVectors = 64;
constexpr int kTile = 8;
constexpr int64_t kPanel = 16;

// e^x for x ≤ 0, within a few float roundings (x = n·ln 2 + r, e^r by a polynomial, 2^n through
// the exponent bits); below -87.3, and for -infinity, 0.
ORVALLO_AVX512 inline __m512 expNonPositive(__m512 x) {
  const __m512 lowest = _mm512_set1_ps(-87.3f);
  const __mmask16 keep = _mm512_cmp_ps_mask(x, lowest, _CMP_GE_OQ);
  x = _mm512_max_ps(x, lowest);
  const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                        _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
  r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
  __m512 p = _mm512_set1_ps(1.9875691500e-4f);
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
  p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
  return _mm512_maskz_mul_ps(keep, p, _mm512_scalef_ps(_mm512_set1_ps(1.0f), n));
}

struct Block {
  const AttentionArgs* a;
  int64_t group;     // query heads per key/value head
  int64_t kvh;       // the key/value head
  int64_t i0, rows;  // query rows [i0, i0 + rows)
  int64_t visible;   // keys any of them sees
  const float* kt;   // [visible / 16 rounded up][headDim][16], zero past `visible`
  const float* q;    // [rows · group][headDim], scaled, vector (i, g) at i · group + g
  float* o;          // [rows · group][headDim] running outputs
  float* weights;    // [kTile][32]
};

// Adds the mask to the scores of keys [j0, j0 + 32) in b.weights, hides what each vector must
// not see, moves the running maxima and sums on and leaves the weights in b.weights and the
// factors for the outputs so far in `scales`. Not inlined: its constants would otherwise hold
// registers across the loops over value rows.
template <int T>
ORVALLO_AVX512 __attribute__((noinline)) void softmaxStep(const Block& b, int64_t j0, int64_t walk,
                                                          const int64_t* last, const int64_t* row,
                                                          float* maxima, float* sums,
                                                          float* scales) {
  const AttentionArgs& a = *b.a;
  const float negInf = -std::numeric_limits<float>::infinity();
  const __m512i lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  for (int t = 0; t < T; ++t) {
    float* w = b.weights + t * 2 * kPanel;
    __m512 score0 = _mm512_load_ps(w), score1 = _mm512_load_ps(w + kPanel);
    const __m512i at0 = _mm512_add_epi32(lane, _mm512_set1_epi32(static_cast<int>(j0)));
    const __m512i at1 = _mm512_add_epi32(at0, _mm512_set1_epi32(kPanel));
    const __m512i end = _mm512_set1_epi32(static_cast<int>(std::min(last[t], walk)));
    const __mmask16 see0 = _mm512_cmplt_epi32_mask(at0, end);
    const __mmask16 see1 = _mm512_cmplt_epi32_mask(at1, end);
    if (a.mask != nullptr) {
      const float* m = a.mask + row[t] * (a.maskStride > 0 ? a.maskStride : a.keys) + j0;
      score0 = _mm512_add_ps(score0, _mm512_maskz_loadu_ps(see0, m));
      score1 = _mm512_add_ps(score1, _mm512_maskz_loadu_ps(see1, m + kPanel));
    }
    score0 = _mm512_mask_blend_ps(see0, _mm512_set1_ps(negInf), score0);
    score1 = _mm512_mask_blend_ps(see1, _mm512_set1_ps(negInf), score1);
    const float highest = _mm512_reduce_max_ps(_mm512_max_ps(score0, score1));
    const float top = std::max(maxima[t], highest);
    if (top == negInf) {
      // Nothing seen yet: no weights, nothing to scale.
      _mm512_store_ps(w, _mm512_setzero_ps());
      _mm512_store_ps(w + kPanel, _mm512_setzero_ps());
      scales[t] = 1.0f;
      continue;
    }
    scales[t] = maxima[t] == top ? 1.0f : maxima[t] == negInf ? 0.0f : std::exp(maxima[t] - top);
    maxima[t] = top;
    const __m512 shift = _mm512_set1_ps(top);
    const __m512 e0 = expNonPositive(_mm512_sub_ps(score0, shift));
    const __m512 e1 = expNonPositive(_mm512_sub_ps(score1, shift));
    _mm512_store_ps(w, e0);
    _mm512_store_ps(w + kPanel, e1);
    sums[t] = sums[t] * scales[t] + _mm512_reduce_add_ps(_mm512_add_ps(e0, e1));
  }
}

// One tile of up to kTile query vectors [v0, v0 + count) of the block.
template <int T>
ORVALLO_AVX512 void tile(const Block& b, int64_t v0) {
  const AttentionArgs& a = *b.a;
  const int64_t hd = a.headDim;
  const float negInf = -std::numeric_limits<float>::infinity();
  // The last key each vector sees (causal), and the keys the tile walks.
  int64_t last[T];
  int64_t row[T];
  int64_t walk = 0;
  for (int t = 0; t < T; ++t) {
    row[t] = b.i0 + (v0 + t) / b.group;
    last[t] = a.causal ? std::min(a.keys, row[t] + a.keys - a.queries + 1) : a.keys;
    walk = std::max(walk, last[t]);
  }
  walk = std::min(walk, b.visible);
  float maxima[T], sums[T];
  for (int t = 0; t < T; ++t) {
    maxima[t] = negInf;
    sums[t] = 0.0f;
    std::fill_n(b.o + (v0 + t) * hd, hd, 0.0f);
  }
  const float* q = b.q + v0 * hd;
  for (int64_t j0 = 0; j0 < walk; j0 += 2 * kPanel) {
    const bool two = j0 + kPanel < walk;
    // Scores of 32 keys (the second panel zero when past the walk).
    __m512 s0[T], s1[T];
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) s0[t] = s1[t] = _mm512_setzero_ps();
    const float* k0 = b.kt + j0 * hd;
    if (two) {
      const float* k1 = k0 + kPanel * hd;
      for (int64_t d = 0; d < hd; ++d) {
        const __m512 w0 = _mm512_load_ps(k0 + d * kPanel);
        const __m512 w1 = _mm512_load_ps(k1 + d * kPanel);
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t) {
          const __m512 x = _mm512_set1_ps(q[t * hd + d]);
          s0[t] = _mm512_fmadd_ps(x, w0, s0[t]);
          s1[t] = _mm512_fmadd_ps(x, w1, s1[t]);
        }
      }
    } else {
      for (int64_t d = 0; d < hd; ++d) {
        const __m512 w0 = _mm512_load_ps(k0 + d * kPanel);
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t)
          s0[t] = _mm512_fmadd_ps(_mm512_set1_ps(q[t * hd + d]), w0, s0[t]);
      }
    }
    // Through memory: indexed by a loop that is not unrolled, the score registers would be
    // spilled on every step of the loop above.
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) {
      _mm512_store_ps(b.weights + t * 2 * kPanel, s0[t]);
      _mm512_store_ps(b.weights + t * 2 * kPanel + kPanel, s1[t]);
    }
    // Mask, hide what a vector must not see, and move the running softmax on.
    float scales[T];
    softmaxStep<T>(b, j0, walk, last, row, maxima, sums, scales);
    // The outputs: scaled down to the new maxima, plus the weighted value rows.
    const int64_t keysHere = std::min<int64_t>(2 * kPanel, walk - j0);
    const float* v = a.v + j0 * a.vStride + b.kvh * hd;
    int64_t c = 0;
    for (; c + 32 <= hd; c += 32) {
      __m512 acc0[T], acc1[T];
#pragma GCC unroll 8
      for (int t = 0; t < T; ++t) {
        const __m512 f = _mm512_set1_ps(scales[t]);
        acc0[t] = _mm512_mul_ps(_mm512_loadu_ps(b.o + (v0 + t) * hd + c), f);
        acc1[t] = _mm512_mul_ps(_mm512_loadu_ps(b.o + (v0 + t) * hd + c + 16), f);
      }
      for (int64_t j = 0; j < keysHere; ++j) {
        __m512 v0v = _mm512_loadu_ps(v + j * a.vStride + c);
        __m512 v1v = _mm512_loadu_ps(v + j * a.vStride + c + 16);
        // Both in registers: GCC otherwise keeps one on the stack and reads it back for every
        // multiply-add.
        asm("" : "+v"(v0v), "+v"(v1v));
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t) {
          const __m512 w = _mm512_set1_ps(b.weights[t * 2 * kPanel + j]);
          acc0[t] = _mm512_fmadd_ps(w, v0v, acc0[t]);
          acc1[t] = _mm512_fmadd_ps(w, v1v, acc1[t]);
        }
      }
#pragma GCC unroll 8
      for (int t = 0; t < T; ++t) {
        _mm512_storeu_ps(b.o + (v0 + t) * hd + c, acc0[t]);
        _mm512_storeu_ps(b.o + (v0 + t) * hd + c + 16, acc1[t]);
      }
    }
    for (; c < hd; c += 16) {
      __m512 acc0[T];
#pragma GCC unroll 8
      for (int t = 0; t < T; ++t)
        acc0[t] =
            _mm512_mul_ps(_mm512_loadu_ps(b.o + (v0 + t) * hd + c), _mm512_set1_ps(scales[t]));
      for (int64_t j = 0; j < keysHere; ++j) {
        const __m512 v0v = _mm512_loadu_ps(v + j * a.vStride + c);
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t)
          acc0[t] = _mm512_fmadd_ps(_mm512_set1_ps(b.weights[t * 2 * kPanel + j]), v0v, acc0[t]);
      }
#pragma GCC unroll 8
      for (int t = 0; t < T; ++t) _mm512_storeu_ps(b.o + (v0 + t) * hd + c, acc0[t]);
    }
  }
  // Divided by the sums into place; a vector that saw nothing gets 0.
  for (int t = 0; t < T; ++t) {
    const int64_t vec = v0 + t;
    const int64_t h = b.kvh * b.group + vec % b.group;
    float* out = a.out + row[t] * a.outStride + h * hd;
    const __m512 f = _mm512_set1_ps(sums[t] > 0.0f ? 1.0f / sums[t] : 0.0f);
    for (int64_t c = 0; c < hd; c += 16)
      _mm512_storeu_ps(out + c, _mm512_mul_ps(_mm512_loadu_ps(b.o + vec * hd + c), f));
  }
}

ORVALLO_AVX512 void block(const AttentionArgs& a, int64_t group, int64_t kvh, int64_t i0,
                          int64_t rows, float* scratch) {
  const int64_t hd = a.headDim;
  const int64_t offset = a.keys - a.queries;
  const int64_t visible = a.causal ? std::min(a.keys, i0 + rows + offset) : a.keys;
  const int64_t vectors = rows * group;
  if (visible <= 0) {
    for (int64_t i = 0; i < rows; ++i)
      std::fill_n(a.out + (i0 + i) * a.outStride + kvh * group * hd, group * hd, 0.0f);
    return;
  }
  const int64_t panels = (visible + kPanel - 1) / kPanel;
  Block b;
  b.a = &a;
  b.group = group;
  b.kvh = kvh;
  b.i0 = i0;
  b.rows = rows;
  b.visible = visible;
  float* kt = scratch;
  float* q = kt + (panels + 1) * kPanel * hd;
  float* o = q + vectors * hd;
  b.weights = o + vectors * hd;
  b.kt = kt;
  b.q = q;
  b.o = o;
  // Keys in panels of 16, transposed; the last panel padded with zeros, and a zero panel after
  // it for a tile that reads two.
  for (int64_t p = 0; p <= panels; ++p) {
    float* panel = kt + p * kPanel * hd;
    const int64_t n = std::clamp<int64_t>(visible - p * kPanel, 0, kPanel);
    if (n == 0) {
      std::fill_n(panel, kPanel * hd, 0.0f);
      continue;
    }
    for (int64_t d = 0; d < hd; d += 16) {
      __m512i r[16];
#pragma GCC unroll 16
      for (int j = 0; j < 16; ++j)
        r[j] = j < n ? _mm512_loadu_si512(a.k + (p * kPanel + j) * a.kStride + kvh * hd + d)
                     : _mm512_setzero_si512();
      kernels::detail::transpose16(r);
#pragma GCC unroll 16
      for (int t = 0; t < 16; ++t) _mm512_store_si512(panel + (d + t) * kPanel, r[t]);
    }
  }
  // The block's query vectors, scaled.
  const __m512 scale = _mm512_set1_ps(a.scale);
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t g = 0; g < group; ++g) {
      const float* src = a.q + (i0 + i) * a.qStride + (kvh * group + g) * hd;
      float* dst = q + (i * group + g) * hd;
      for (int64_t d = 0; d < hd; d += 16)
        _mm512_storeu_ps(dst + d, _mm512_mul_ps(_mm512_loadu_ps(src + d), scale));
    }
  int64_t v0 = 0;
  for (; v0 + kTile <= vectors; v0 += kTile) tile<kTile>(b, v0);
  switch (vectors - v0) {
    case 1:
      tile<1>(b, v0);
      break;
    case 2:
      tile<2>(b, v0);
      break;
    case 3:
      tile<3>(b, v0);
      break;
    case 4:
      tile<4>(b, v0);
      break;
    case 5:
      tile<5>(b, v0);
      break;
    case 6:
      tile<6>(b, v0);
      break;
    case 7:
      tile<7>(b, v0);
      break;
    default:
      break;
  }
}

}  // namespace

bool avx512ManyQueryAttention(const AttentionArgs& a) {
  static const bool supported = __builtin_cpu_supports("avx512f") &&
                                __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("fma");
  if (!supported || a.headDim % 16 != 0 || a.headDim <= 0) return false;
  const int64_t group = a.heads / a.kvHeads;
  const int64_t rowsPerBlock = std::max<int64_t>(1, kBlockVectors / group);
  const int64_t blocks = (a.queries + rowsPerBlock - 1) / rowsPerBlock;
  const int64_t panels = (a.keys + kPanel - 1) / kPanel;
  const auto floats =
      static_cast<std::size_t>((panels + 1) * kPanel * a.headDim +
                               2 * rowsPerBlock * group * a.headDim + kTile * 2 * kPanel + 16);
  auto& pool = ThreadPool::global();
  if (floats > pool.scratchLimitPerThread()) return false;
  pool.run(a.kvHeads * blocks, [&](int64_t task, int thread) {
    // The last blocks first: under a causal mask they see the most keys, and the threads that
    // take them early are not the ones left working when the others have run out of tasks.
    const int64_t kvh = task % a.kvHeads;
    const int64_t i0 = (blocks - 1 - task / a.kvHeads) * rowsPerBlock;
    float* scratch = pool.scratch(thread, floats);
    // Panels and weights on a cache line.
    scratch += (64 - reinterpret_cast<uintptr_t>(scratch) % 64) % 64 / sizeof(float);
    block(a, group, kvh, i0, std::min(rowsPerBlock, a.queries - i0), scratch);
  });
  return true;
}

#else

bool avx512ManyQueryAttention(const AttentionArgs&) {
  return false;
}

#endif

}  // namespace orvallo::runtime::detail
