/*
 * Implements the runtime's numeric operations: row normalisations, activations, softmax and
 * argmax, rotary position embedding, attention, matrix products and im2col-style convolution
 * layouts. The rmsNorm and rotation entry points first try an AVX2 form, which returns false where
 * the CPU lacks AVX2, and then fall back to the plain loop. The CPU feature answers are cached in
 * function-local statics. Attention with one query goes to runDecodingBlocks and attendOneQuery.
 * With more queries, attention walks the list from manyQueryKernels until one form accepts the
 * shape. Attention tasks and matrix products run on the global thread pool, and the BLAS attention
 * form keeps its score matrices in the pool's per-thread scratch.
 */
#include "inference/runtime/ops.h"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "inference/runtime/decoding_blocks.h"
#include "inference/runtime/kernels.h"
#include "inference/runtime/thread_pool.h"

namespace orvallo::runtime {

namespace detail {

#if defined(__x86_64__)
// AVX2 without FMA on purpose: no product may fuse with a sum, so each form below gives the
// plain loop's bits (the decoders' results must not depend on the machine's vector width).
#define ORVALLO_AVX2_EXACT __attribute__((target("avx2")))

namespace {

// The function-local static is initialised once, even with concurrent first callers, so the CPU is
// queried only on the first call.
bool hasAvx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

// The plain rmsNorm's eight running sums are the lanes of lo (0-3) and hi (4-7); the products
// of two floats are exact in doubles.
ORVALLO_AVX2_EXACT void rmsNormAvx2Form(const float* x, const float* weight, float* y, int64_t rows,
                                        int64_t dim, float eps) {
  // Each row is handled on its own: eight doubles accumulate the squares, then the tail is added,
  // then the row is scaled.
  for (int64_t r = 0; r < rows; ++r) {
    const float* xr = x + r * dim;
    float* yr = y + r * dim;
    __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
    int64_t i = 0;
    for (; i + 8 <= dim; i += 8) {
      const __m256 v = _mm256_loadu_ps(xr + i);
      // The low four floats widen into a (lanes 0-3 feed lo), and the high four into b (lanes 4-7
      // feed hi).
      const __m256d a = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
      const __m256d b = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
      lo = _mm256_add_pd(lo, _mm256_mul_pd(a, a));
      hi = _mm256_add_pd(hi, _mm256_mul_pd(b, b));
    }
    alignas(32) double pairs[4];
    _mm256_store_pd(pairs, _mm256_add_pd(lo, hi));
    // pairs[k] is lo[k] + hi[k], so this is ((s0+s4)+(s1+s5))+((s2+s6)+(s3+s7)), the same grouping
    // as the plain form's final sum, which keeps the rounding identical.
    double sum = (pairs[0] + pairs[1]) + (pairs[2] + pairs[3]);
    for (; i < dim; ++i) sum += static_cast<double>(xr[i]) * xr[i];
    // The mean and eps are taken in double and only the reciprocal is rounded to float. For
    // example, dim 4 with every x = 2 gives sum 16, mean 4 and inv ≈ 0.5.
    const float inv = static_cast<float>(1.0 / std::sqrt(sum / static_cast<double>(dim) + eps));
    const __m256 scale = _mm256_set1_ps(inv);
    int64_t j = 0;
    // The product is (x · inv) · weight, the left-to-right order of the plain tail loop, so the
    // vector and scalar elements round alike.
    for (; j + 8 <= dim; j += 8)
      _mm256_storeu_ps(yr + j, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(xr + j), scale),
                                             _mm256_loadu_ps(weight + j)));
    for (; j < dim; ++j) yr[j] = xr[j] * inv * weight[j];
  }
}

ORVALLO_AVX2_EXACT void rotateAvx2Form(float* x, int64_t heads, int64_t headDim,
                                       const float* cosines, const float* sines) {
  // Element i pairs with element i + half of the same head. Rotary's constructor rejects odd head
  // sizes, so no element is left unpaired.
  const int64_t half = headDim / 2;
  for (int64_t h = 0; h < heads; ++h) {
    float* v = x + h * headDim;
    int64_t i = 0;
    for (; i + 8 <= half; i += 8) {
      const __m256 a = _mm256_loadu_ps(v + i), b = _mm256_loadu_ps(v + i + half);
      const __m256 c = _mm256_loadu_ps(cosines + i), s = _mm256_loadu_ps(sines + i);
      // The multiplies and the subtraction or addition stay separate instructions, matching the
      // plain expression a·c − b·s and b·c + a·s bit for bit.
      _mm256_storeu_ps(v + i, _mm256_sub_ps(_mm256_mul_ps(a, c), _mm256_mul_ps(b, s)));
      _mm256_storeu_ps(v + i + half, _mm256_add_ps(_mm256_mul_ps(b, c), _mm256_mul_ps(a, s)));
    }
    // The last half % 8 pairs of each head use the scalar expressions.
    for (; i < half; ++i) {
      const float a = v[i], b = v[i + half];
      v[i] = a * cosines[i] - b * sines[i];
      v[i + half] = b * cosines[i] + a * sines[i];
    }
  }
}

}  // namespace

bool rmsNormAvx2(const float* x, const float* weight, float* y, int64_t rows, int64_t dim,
                 float eps) {
  // Without AVX2, neither y nor x is touched, and the caller runs the plain form instead.
  if (!hasAvx2()) return false;
  rmsNormAvx2Form(x, weight, y, rows, dim, eps);
  return true;
}

bool rotateAvx2(float* x, int64_t heads, int64_t headDim, const float* cosines,
                const float* sines) {
  if (!hasAvx2()) return false;
  rotateAvx2Form(x, heads, headDim, cosines, sines);
  return true;
}

#else

// Builds without x86-64 always report the vector forms as unavailable, so the dispatchers always
// use the plain loops.
bool rmsNormAvx2(const float*, const float*, float*, int64_t, int64_t, float) {
  return false;
}
bool rotateAvx2(float*, int64_t, int64_t, const float*, const float*) {
  return false;
}

#endif

void rmsNormPlain(const float* x, const float* weight, float* y, int64_t rows, int64_t dim,
                  float eps) {
  for (int64_t r = 0; r < rows; ++r) {
    const float* xr = x + r * dim;
    float* yr = y + r * dim;
    // Eight running sums in doubles: one chain of dependent additions would cost its latency
    // on every element.
    double part[8] = {};
    int64_t i = 0;
    for (; i + 8 <= dim; i += 8)
      for (int l = 0; l < 8; ++l) part[l] += static_cast<double>(xr[i + l]) * xr[i + l];
    // The grouping pairs lane l with lane l + 4, as the AVX2 form does after adding lo and hi.
    double sum =
        ((part[0] + part[4]) + (part[1] + part[5])) + ((part[2] + part[6]) + (part[3] + part[7]));
    for (; i < dim; ++i) sum += static_cast<double>(xr[i]) * xr[i];
    // The rows are independent, so x and y may be the same buffer: every read of a row happens
    // before its writes, or at the same index.
    const float inv = static_cast<float>(1.0 / std::sqrt(sum / static_cast<double>(dim) + eps));
    for (int64_t j = 0; j < dim; ++j) yr[j] = xr[j] * inv * weight[j];
  }
}

void rotatePlain(float* x, int64_t heads, int64_t headDim, const float* cosines,
                 const float* sines) {
  const int64_t half = headDim / 2;
  for (int64_t h = 0; h < heads; ++h) {
    float* v = x + h * headDim;
    for (int64_t i = 0; i < half; ++i) {
      const float a = v[i], b = v[i + half];
      v[i] = a * cosines[i] - b * sines[i];
      v[i + half] = b * cosines[i] + a * sines[i];
    }
  }
}

}  // namespace detail

void rmsNorm(const float* x, const float* weight, float* y, int64_t rows, int64_t dim, float eps) {
  if (!detail::rmsNormAvx2(x, weight, y, rows, dim, eps))
    detail::rmsNormPlain(x, weight, y, rows, dim, eps);
}

// The mean comes from a first pass. The variance comes from a second pass over the deviations from
// that mean, both accumulated in double.
void layerNorm(const float* x, const float* weight, const float* bias, float* y, int64_t rows,
               int64_t dim, float eps) {
  for (int64_t r = 0; r < rows; ++r) {
    const float* xr = x + r * dim;
    float* yr = y + r * dim;
    double mean = 0;
    for (int64_t i = 0; i < dim; ++i) mean += xr[i];
    mean /= static_cast<double>(dim);
    double var = 0;
    for (int64_t i = 0; i < dim; ++i) var += (xr[i] - mean) * (xr[i] - mean);
    var /= static_cast<double>(dim);
    const double inv = 1.0 / std::sqrt(var + eps);
    for (int64_t i = 0; i < dim; ++i) {
      // The element is normalised in double, rounded to float, and only then multiplied by the
      // float weight.
      const float v = static_cast<float>((xr[i] - mean) * inv) * weight[i];
      yr[i] = bias != nullptr ? v + bias[i] : v;
    }
  }
}

// Computes x · sigmoid(x) as x / (1 + e^−x). For very negative x, e^−x overflows to infinity and
// the result becomes zero.
void silu(float* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i) x[i] = x[i] / (1.0f + std::exp(-x[i]));
}

void gelu(float* x, int64_t n) {
  // The AVX2 kernel handles the whole array when it can. Otherwise the loop uses Φ(x) = (1 +
  // erf(x/√2)) / 2.
  if (kernels::detail::geluAvx2(x, n)) return;
  for (int64_t i = 0; i < n; ++i)
    x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * static_cast<float>(M_SQRT1_2)));
}

void siluMul(const float* gate, const float* up, float* out, int64_t n) {
  if (kernels::detail::siluMulAvx2(gate, up, out, n)) return;
  for (int64_t i = 0; i < n; ++i) out[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

void addInPlace(float* y, const float* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i) y[i] += x[i];
}

void softmax(float* x, int64_t n) {
  // Delegates to whichever kernel set is active, so the -infinity and all -infinity row behaviour
  // is that kernel's.
  kernels::active().softmax(x, n);
}

namespace {

// Resumes a search from a best index and value already found. The strict comparison keeps the
// earliest index among equal values.
int32_t argmaxPlain(const float* values, int64_t begin, int64_t end, int32_t best,
                    float bestValue) {
  for (int64_t i = begin; i < end; ++i) {
    if (values[i] > bestValue) {  // false for NaN
      bestValue = values[i];
      best = static_cast<int32_t>(i);
    }
  }
  return best;
}

#if defined(__x86_64__)
// GCC 12's AVX-512 reductions start from deliberately undefined registers and then warn.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
// The highest value 16 lanes at a time (vmaxps returns its second operand when the first is
// NaN, so NaN is skipped), then the first index holding it.
__attribute__((target("avx512f"))) int32_t argmaxAvx512(const float* values, int64_t n) {
  // The largest multiple of 16 not above n. The rest of the array is left to argmaxPlain.
  const int64_t whole = n / 16 * 16;
  __m512 highest = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
  for (int64_t i = 0; i < whole; i += 16)
    highest = _mm512_max_ps(_mm512_loadu_ps(values + i), highest);
  const float top = _mm512_reduce_max_ps(highest);
  // If no lane beat -infinity, index 0 stands. Only a tail value above -infinity can replace it.
  if (top == -std::numeric_limits<float>::infinity())
    return argmaxPlain(values, whole, n, 0, top);  // nothing above -infinity so far
  // Ties and the rest are left to the plain loop from the first vector holding the highest.
  for (int64_t i = 0; i < whole; i += 16) {
    const __mmask16 hit =
        _mm512_cmp_ps_mask(_mm512_loadu_ps(values + i), _mm512_set1_ps(top), _CMP_EQ_OQ);
    if (hit != 0) {
      // The lowest set bit is the earliest lane holding the maximum, which gives the lowest index
      // among ties inside the vectors.
      const int64_t at = i + __builtin_ctz(hit);
      // The tail is then searched with a strict comparison from that value, so a tail value only
      // wins if it is greater.
      return argmaxPlain(values, whole, n, static_cast<int32_t>(at), values[at]);
    }
  }
  return argmaxPlain(values, whole, n, 0, -std::numeric_limits<float>::infinity());
}
#pragma GCC diagnostic pop
#endif

}  // namespace

int32_t argmax(std::span<const float> values) {
  const auto n = static_cast<int64_t>(values.size());
#if defined(__x86_64__)
  static const bool wide = __builtin_cpu_supports("avx512f");
  // Below 64 values, or without AVX-512F, the whole search is the plain loop.
  if (wide && n >= 64) return argmaxAvx512(values.data(), n);
#endif
  return argmaxPlain(values.data(), 0, n, 0, -std::numeric_limits<float>::infinity());
}

Rotary::Rotary(int64_t headDim, double theta) : headDim_(headDim) {
  // Zero, negative and odd sizes all throw, which keeps every head made of whole (i, i + half)
  // pairs.
  if (headDim <= 0 || headDim % 2 != 0) throw std::invalid_argument("Rotary: odd head size");
  // invFreq_[i] = theta^(−2i/headDim). For example, headDim 4 and theta 10000 give {1, 0.01}.
  for (int64_t i = 0; i < headDim / 2; ++i)
    invFreq_.push_back(
        std::pow(theta, -2.0 * static_cast<double>(i) / static_cast<double>(headDim)));
}

void Rotary::angles(int32_t position, float* cosines, float* sines) const {
  // The angles are computed in double and only the cosines and sines are rounded to float, so
  // apply and angleRows produce the same values for a position.
  const double pos = position;
  for (int64_t i = 0; i < headDim_ / 2; ++i) {
    const double angle = pos * invFreq_[static_cast<std::size_t>(i)];
    cosines[i] = static_cast<float>(std::cos(angle));
    sines[i] = static_cast<float>(std::sin(angle));
  }
}

void Rotary::applyAt(float* x, int64_t heads, const float* cosines, const float* sines) const {
  if (!detail::rotateAvx2(x, heads, headDim_, cosines, sines))
    detail::rotatePlain(x, heads, headDim_, cosines, sines);
}

void Rotary::apply(float* x, int64_t rows, int64_t heads, int64_t rowStride,
                   std::span<const int32_t> positions) const {
  // One pair of angle buffers is allocated per call and reused for every row. positions must hold
  // at least rows entries.
  const auto half = static_cast<std::size_t>(headDim_ / 2);
  std::vector<float> cosines(half), sines(half);
  for (int64_t r = 0; r < rows; ++r) {
    angles(positions[static_cast<std::size_t>(r)], cosines.data(), sines.data());
    applyAt(x + r * rowStride, heads, cosines.data(), sines.data());
  }
}

// cosines and sines must each hold positions.size() · headDim/2 floats, with row r starting at r ·
// headDim/2.
void Rotary::angleRows(std::span<const int32_t> positions, float* cosines, float* sines) const {
  const int64_t half = headDim_ / 2;
  for (std::size_t r = 0; r < positions.size(); ++r)
    angles(positions[r], cosines + static_cast<int64_t>(r) * half,
           sines + static_cast<int64_t>(r) * half);
}

void Rotary::applyRows(float* x, int64_t rows, int64_t heads, int64_t rowStride,
                       const float* cosines, const float* sines) const {
  const int64_t half = headDim_ / 2;
  // Reads the angle rows at the offsets angleRows wrote, and rotates each row through applyAt, as
  // apply does.
  for (int64_t r = 0; r < rows; ++r)
    applyAt(x + r * rowStride, heads, cosines + r * half, sines + r * half);
}

namespace {

// One query (decoding): a task per key/value head and block of keys runs the query heads that
// share the head together, reading each cached key and value once for all of them. The last
// block of a head to finish combines the head's blocks.
void decodingAttention(const AttentionArgs& a, int64_t group) {
  detail::runDecodingBlocks(a.kvHeads, group, a.headDim, a.keys, a.out,
                            [&](const detail::DecodingBlock& b) {
                              OneQueryAttention one;
                              // The query heads kvh · group through kvh · group + group − 1 sit
                              // one after another, so the group's rows start here.
                              one.q = a.q + b.kvh * group * a.headDim;
                              // The block's key and value views start at its first cached row,
                              // within key/value head kvh.
                              one.k = a.k + b.first * a.kStride + b.kvh * a.headDim;
                              one.v = a.v + b.first * a.vStride + b.kvh * a.headDim;
                              one.kStride = a.kStride;
                              one.vStride = a.vStride;
                              one.keys = b.keys;  // the one query is the newest key
                              one.heads = group;
                              one.headDim = a.headDim;
                              one.scale = a.scale;
                              // The mask is one row of `keys` values, so a block reads from its
                              // own first key.
                              one.mask = a.mask != nullptr ? a.mask + b.first : nullptr;
                              // scores, out, maxima and sums are the block's own buffers from
                              // runDecodingBlocks, which combines the blocks' partial results.
                              one.scores = b.scores;
                              one.out = b.out;
                              one.maxima = b.maxima;
                              one.sums = b.sums;
                              attendOneQuery(one);
                            });
}

}  // namespace

namespace {

// The many-query form through OpenBLAS: per head and block of queries, the score matrix, the
// mask and a softmax per row, then the products with the values.
bool blasManyQuery(const AttentionArgs& a) {
  const int64_t group = a.heads / a.kvHeads;
  // Example: 10 keys and 4 queries give offset 6, so query 0 sees keys 0 through 6 and query 3
  // sees all 10.
  const int64_t offset = a.keys - a.queries;  // causal: query i is key i + offset
  auto& pool = ThreadPool::global();
  // Query blocks bounded by the per-thread scratch cap on the score matrix.
  const int64_t cap = static_cast<int64_t>(pool.scratchLimitPerThread());
  // Example: a cap of 65536 floats and 4096 keys gives 16 queries per block. Because attention()
  // rejects keys above the cap, block · keys never exceeds the scratch.
  const int64_t block = std::clamp<int64_t>(cap / std::max<int64_t>(a.keys, 1), 1, 32);
  const int64_t blocks = (a.queries + block - 1) / block;
  const float negInf = -std::numeric_limits<float>::infinity();
  // Each task is one (head, query block) pair, with the head in the high part of the index. Tasks
  // write disjoint output rows or heads.
  pool.run(a.heads * blocks, [&](int64_t task, int thread) {
    const int64_t h = task / blocks;
    const int64_t i0 = (task % blocks) * block;
    const int64_t n = std::min(block, a.queries - i0);
    const int64_t kvh = h / group;
    // The block's last query, i0 + n − 1, sees keys up to i0 + n − 1 + offset, so that count of
    // keys is needed, capped at keys. In the example above, i0 0 and n 4 give 10.
    const int64_t visible = a.causal ? std::min(a.keys, i0 + n + offset) : a.keys;
    float* out = a.out + i0 * a.outStride + h * a.headDim;
    // visible is at most zero only when there are more queries than keys. Those queries see
    // nothing and get zero output.
    if (visible <= 0) {
      for (int64_t i = 0; i < n; ++i) std::fill_n(out + i * a.outStride, a.headDim, 0.0f);
      return;
    }
    float* scores = pool.scratch(thread, static_cast<std::size_t>(n * visible));
    const float* q = a.q + i0 * a.qStride + h * a.headDim;
    const float* k = a.k + kvh * a.headDim;
    const float* v = a.v + kvh * a.headDim;
    const int hd = static_cast<int>(a.headDim);
    // A single query uses a matrix-vector product: scores = scale · K · q over the visible key
    // rows.
    if (n == 1) {
      cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(visible), hd, a.scale, k,
                  static_cast<int>(a.kStride), q, 1, 0.0f, scores, 1);
    } else {
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(n),
                  static_cast<int>(visible), hd, a.scale, q, static_cast<int>(a.qStride), k,
                  static_cast<int>(a.kStride), 0.0f, scores, static_cast<int>(visible));
    }
    for (int64_t i = 0; i < n; ++i) {
      float* row = scores + i * visible;
      if (a.mask != nullptr) {
        // With maskStride 0 the mask rows are `keys` floats apart. Row i0 + i belongs to this
        // query.
        const float* m = a.mask + (i0 + i) * (a.maskStride > 0 ? a.maskStride : a.keys);
        for (int64_t j = 0; j < visible; ++j) row[j] += m[j];
      }
      // Earlier queries in a block see fewer keys than the block's visible count. Their later
      // columns become -infinity after the mask is added, and softmax gives them weight 0.
      if (a.causal)
        for (int64_t j = std::max<int64_t>(0, i0 + i + offset + 1); j < visible; ++j)
          row[j] = negInf;
      softmax(row, visible);
    }
    if (n == 1) {
      // The transposed product gives out = Vᵀ · p, a weighted sum of the visible value rows.
      cblas_sgemv(CblasRowMajor, CblasTrans, static_cast<int>(visible), hd, 1.0f, v,
                  static_cast<int>(a.vStride), scores, 1, 0.0f, out, 1);
    } else {
      // The output rows are written outStride floats apart, straight into the caller's layout.
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(n), hd,
                  static_cast<int>(visible), 1.0f, scores, static_cast<int>(visible), v,
                  static_cast<int>(a.vStride), 0.0f, out, static_cast<int>(a.outStride));
    }
  });
  // This form accepts every shape, which is why it sits last in the list.
  return true;
}

}  // namespace

std::vector<ManyQueryKernel> manyQueryKernels() {
  std::vector<ManyQueryKernel> forms;
#if defined(__x86_64__)
  // The AVX-512 form is listed, and tried first, only when AVX-512F, AVX-512DQ and FMA are all
  // present.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("fma"))
    forms.push_back({"avx512", &detail::avx512ManyQueryAttention});
#endif
  forms.push_back({"blas", &blasManyQuery});
  return forms;
}

void attention(const AttentionArgs& a) {
  // With no queries or no heads, nothing is written to out.
  if (a.queries <= 0 || a.heads <= 0) return;
  if (a.kvHeads <= 0 || a.heads % a.kvHeads != 0)
    throw std::invalid_argument("attention: heads must be a multiple of kvHeads");
  const int64_t group = a.heads / a.kvHeads;
  const auto cap = static_cast<int64_t>(ThreadPool::global().scratchLimitPerThread());
  // Both paths use scratch bounded by the per-thread limit, and the BLAS block size relies on keys
  // fitting that limit.
  if (a.keys > cap) throw std::length_error("attention: too many keys for the scratch limit");
  // A single query goes to decoding even when causal is set: as the newest key it sees every key,
  // so no causal cut is applied.
  if (a.queries == 1) {
    decodingAttention(a, group);
    return;
  }
  // The list is built on the first many-query call and kept. The first form whose run returns true
  // has done the work.
  static const auto forms = manyQueryKernels();
  for (const auto& form : forms)
    if (form.run(a)) return;
}

void matmul(const float* a, const float* b, float* c, int64_t m, int64_t n, int64_t k,
            bool transposeB, float beta) {
  // Each task produces 64 columns of C, and the last block takes the remainder. Example: n 130
  // gives 3 tasks, the last with 2 columns.
  constexpr int64_t kBlock = 64;
  const int64_t blocks = (n + kBlock - 1) / kBlock;
  ThreadPool::global().run(blocks, [&](int64_t block, int) {
    const int64_t j0 = block * kBlock;
    const int64_t cols = std::min(kBlock, n - j0);
    // With transposeB, C's columns are rows of B, so the block starts at row j0 (j0 · k).
    // Otherwise it starts at column j0 of each row.
    const float* bb = transposeB ? b + j0 * k : b + j0;
    // Each task scales and writes only its own columns of C, so beta is applied exactly once per
    // element.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans,
                static_cast<int>(m), static_cast<int>(cols), static_cast<int>(k), 1.0f, a,
                static_cast<int>(k), bb, static_cast<int>(transposeB ? k : n), beta, c + j0,
                static_cast<int>(n));
  });
}

int64_t conv1dOutputLength(int64_t length, int64_t kernel, int64_t stride, int64_t pad) {
  // Example: length 10, kernel 3, stride 2 and pad 1 give span 9 and 9/2 + 1 = 5 outputs. A kernel
  // wider than the padded input gives 0.
  const int64_t span = length + 2 * pad - kernel;
  return span < 0 ? 0 : span / stride + 1;
}

int64_t im2col1d(const float* input, int64_t channels, int64_t length, int64_t kernel,
                 int64_t stride, int64_t pad, float* columns) {
  const int64_t outLength = conv1dOutputLength(length, kernel, stride, pad);
  for (int64_t o = 0; o < outLength; ++o) {
    float* row = columns + o * channels * kernel;
    for (int64_t c = 0; c < channels; ++c) {
      for (int64_t t = 0; t < kernel; ++t) {
        // at is the input position of tap t. Positions before 0 or at length and beyond are
        // padding and read as zero.
        const int64_t at = o * stride - pad + t;
        row[c * kernel + t] = at >= 0 && at < length ? input[c * length + at] : 0.0f;
      }
    }
  }
  return outLength;
}

void im2col2d(const float* input, int64_t channels, int64_t height, int64_t width, int64_t kh,
              int64_t kw, int64_t stride, int64_t pad, bool channelsLast, float* columns) {
  const int64_t outH = conv1dOutputLength(height, kh, stride, pad);
  const int64_t outW = conv1dOutputLength(width, kw, stride, pad);
  const int64_t rowWidth = channels * kh * kw;
  for (int64_t oy = 0; oy < outH; ++oy) {
    for (int64_t ox = 0; ox < outW; ++ox) {
      float* row = columns + (oy * outW + ox) * rowWidth;
      for (int64_t c = 0; c < channels; ++c) {
        for (int64_t ky = 0; ky < kh; ++ky) {
          for (int64_t kx = 0; kx < kw; ++kx) {
            const int64_t y = oy * stride - pad + ky;
            const int64_t x = ox * stride - pad + kx;
            const float value = y >= 0 && y < height && x >= 0 && x < width
                                    ? input[(c * height + y) * width + x]
                                    : 0.0f;
            const int64_t col =
                channelsLast ? (ky * kw + kx) * channels + c : (c * kh + ky) * kw + kx;
            row[col] = value;
          }
        }
      }
    }
  }
}

void im2colChannelsLast(const float* input, int64_t channels, int64_t height, int64_t width,
                        int64_t kh, int64_t kw, int64_t stride, int64_t pad, float* columns) {
  const int64_t outH = conv1dOutputLength(height, kh, stride, pad);
  const int64_t outW = conv1dOutputLength(width, kw, stride, pad);
  const int64_t rowWidth = channels * kh * kw;
  // forRows hands out disjoint ranges of output rows, and each range writes only its own rows of
  // columns.
  ThreadPool::global().forRows(outH, [&](int64_t begin, int64_t end) {
    for (int64_t oy = begin; oy < end; ++oy) {
      for (int64_t ox = 0; ox < outW; ++ox) {
        float* row = columns + (oy * outW + ox) * rowWidth;
        for (int64_t ky = 0; ky < kh; ++ky) {
          const int64_t y = oy * stride - pad + ky;
          for (int64_t kx = 0; kx < kw; ++kx) {
            const int64_t x = ox * stride - pad + kx;
            // With channels last, a tap's channels are contiguous in both input and columns, so
            // each in-bounds tap is a single copy.
            float* to = row + (ky * kw + kx) * channels;
            if (y >= 0 && y < height && x >= 0 && x < width)
              std::copy_n(input + (y * width + x) * channels, channels, to);
            else
              std::fill_n(to, channels, 0.0f);
          }
        }
      }
    }
  });
}

void convolutionWindows(const float* input, int64_t channels, int64_t height, int64_t width,
                        int64_t kh, int64_t kw, int64_t stride, int64_t pad, const float* zeros,
                        const float** windows) {
  // windows must have room for outH · outW · kh · kw pointers. They are written position by
  // position, then ky, then kx.
  const int64_t outH = conv1dOutputLength(height, kh, stride, pad);
  const int64_t outW = conv1dOutputLength(width, kw, stride, pad);
  // A tap outside the image points at the caller's zeros buffer instead of input, so a reader
  // always finds `channels` floats.
  for (int64_t oy = 0; oy < outH; ++oy)
    for (int64_t ox = 0; ox < outW; ++ox)
      for (int64_t ky = 0; ky < kh; ++ky) {
        const int64_t y = oy * stride - pad + ky;
        for (int64_t kx = 0; kx < kw; ++kx) {
          const int64_t x = ox * stride - pad + kx;
          *windows++ = y >= 0 && y < height && x >= 0 && x < width
                           ? input + (y * width + x) * channels
                           : zeros;
        }
      }
}

}  // namespace orvallo::runtime
