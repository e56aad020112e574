// The shared operations against plain double-precision references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "inference/runtime/ops.h"
#include "inference/runtime/thread_pool.h"
#include "runtime_test_support.h"

namespace orvallo::runtime {
namespace {

using test_support::randomFloats;

TEST(NormTest, RmsAndLayerNormMatchTheFormulas) {
  std::mt19937 rng(1);
  const int64_t rows = 3, dim = 37;
  const auto x = randomFloats(rng, rows * dim), w = randomFloats(rng, dim),
             b = randomFloats(rng, dim);
  std::vector<float> rms(x.size()), ln(x.size()), inPlace = x;
  rmsNorm(x.data(), w.data(), rms.data(), rows, dim, 1e-6f);
  rmsNorm(inPlace.data(), w.data(), inPlace.data(), rows, dim, 1e-6f);
  layerNorm(x.data(), w.data(), b.data(), ln.data(), rows, dim, 1e-5f);
  EXPECT_EQ(rms, inPlace);
  for (int64_t r = 0; r < rows; ++r) {
    double sq = 0, mean = 0, var = 0;
    for (int64_t i = 0; i < dim; ++i) sq += x[r * dim + i] * x[r * dim + i], mean += x[r * dim + i];
    mean /= dim;
    for (int64_t i = 0; i < dim; ++i) var += (x[r * dim + i] - mean) * (x[r * dim + i] - mean);
    var /= dim;
    for (int64_t i = 0; i < dim; ++i) {
      EXPECT_NEAR(rms[r * dim + i], x[r * dim + i] / std::sqrt(sq / dim + 1e-6) * w[i], 1e-5);
      EXPECT_NEAR(ln[r * dim + i], (x[r * dim + i] - mean) / std::sqrt(var + 1e-5) * w[i] + b[i],
                  1e-5);
    }
  }
}

// The AVX2 forms of the norm and the rotation give the plain loops' bits (a decoder's results
// must not depend on the machine), on widths around the vector sizes, in place as the decoders
// call them, with values whose squares span many magnitudes.
TEST(NormTest, VectorFormsGiveThePlainBits) {
  std::mt19937 rng(5);
  float probe = 1.0f, one = 1.0f;
  if (!detail::rmsNormAvx2(&probe, &one, &probe, 1, 1, 1e-6f) ||
      !detail::rotateAvx2(&probe, 0, 2, &one, &one)) {
    std::printf("rmsNorm, rotation: avx2 form skipped (this CPU lacks it)\n");
    return;
  }
  for (int64_t dim : {1, 2, 7, 8, 9, 16, 30, 37, 128, 130}) {
    SCOPED_TRACE("dim " + std::to_string(dim));
    const int64_t rows = 5;
    auto x = randomFloats(rng, rows * dim);
    for (std::size_t i = 0; i < x.size(); i += 3)
      x[i] *= std::pow(10.0f, static_cast<float>(i % 9) - 4);
    const auto w = randomFloats(rng, dim);
    std::vector<float> plain(x.size()), vector = x;
    detail::rmsNormPlain(x.data(), w.data(), plain.data(), rows, dim, 1e-6f);
    ASSERT_TRUE(detail::rmsNormAvx2(vector.data(), w.data(), vector.data(), rows, dim, 1e-6f));
    EXPECT_EQ(vector, plain);

    if (dim % 2 != 0) continue;
    const int64_t heads = 3;
    const auto cosines = randomFloats(rng, dim / 2), sines = randomFloats(rng, dim / 2);
    auto rotated = randomFloats(rng, heads * dim);
    auto rotatedPlain = rotated;
    detail::rotatePlain(rotatedPlain.data(), heads, dim, cosines.data(), sines.data());
    ASSERT_TRUE(detail::rotateAvx2(rotated.data(), heads, dim, cosines.data(), sines.data()));
    EXPECT_EQ(rotated, rotatedPlain);
  }
}

TEST(ActivationTest, KnownValues) {
  std::vector<float> g{-3.0f, -1.0f, 0.0f, 1.0f, 2.0f};
  gelu(g.data(), 5);
  // x·Φ(x): the exact form, not the tanh approximation (which gives 0.841192 at 1).
  const double expected[] = {-0.004049707, -0.158655254, 0.0, 0.841344746, 1.954499736};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(g[i], expected[i], 1e-6);
  std::vector<float> s{-2.0f, 0.0f, 3.0f};
  silu(s.data(), 3);
  EXPECT_NEAR(s[0], -2.0 / (1 + std::exp(2.0)), 1e-6);
  EXPECT_EQ(s[1], 0.0f);
  const std::vector<float> gate{1.0f, -1.0f}, up{2.0f, 3.0f};
  std::vector<float> out(2);
  siluMul(gate.data(), up.data(), out.data(), 2);
  EXPECT_NEAR(out[0], 2.0 / (1 + std::exp(-1.0)), 1e-6);
  EXPECT_NEAR(out[1], -3.0 / (1 + std::exp(1.0)), 1e-6);
}

TEST(SoftmaxTest, NormalisesAndHandlesMaskedRows) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> v{1000.0f, 1000.0f, -inf};
  softmax(v.data(), 3);
  EXPECT_FLOAT_EQ(v[0], 0.5f);
  EXPECT_FLOAT_EQ(v[1], 0.5f);
  EXPECT_EQ(v[2], 0.0f);
  std::vector<float> closed{-inf, -inf};
  softmax(closed.data(), 2);
  EXPECT_EQ(closed, (std::vector<float>{0.0f, 0.0f}));
}

TEST(ArgmaxTest, LowestIndexWinsAndNaNIsSkipped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> ties{1.0f, 3.0f, 3.0f}, withNan{nan, 2.0f, nan, 1.0f}, none{nan, -inf};
  EXPECT_EQ(argmax(ties), 1);
  EXPECT_EQ(argmax(withNan), 1);
  EXPECT_EQ(argmax(none), 0);

  // Long rows (as vocabulary scores are) against the plain loop: the highest in the vector
  // part or in the tail, ties, NaN, -infinity and nothing above -infinity.
  auto plain = [&](const std::vector<float>& v) {
    int32_t best = 0;
    float bestValue = -inf;
    for (std::size_t i = 0; i < v.size(); ++i)
      if (v[i] > bestValue) {
        bestValue = v[i];
        best = static_cast<int32_t>(i);
      }
    return best;
  };
  std::mt19937 rng(3);
  for (std::size_t n : {64u, 100u, 151936u}) {
    auto v = randomFloats(rng, n);
    for (std::size_t i = 0; i < n; i += 7) v[i] = nan;
    SCOPED_TRACE(n);
    EXPECT_EQ(argmax(v), plain(v));
    v[n - 1] = 100.0f;  // in the tail, or the last vector
    EXPECT_EQ(argmax(v), static_cast<int32_t>(n - 1));
    v[5] = v[40] = 100.0f;  // ties: the first wins
    EXPECT_EQ(argmax(v), 5);
    std::vector<float> low(n, -inf);
    low[0] = nan;  // the first -infinity is then at 1, which must not win
    EXPECT_EQ(argmax(low), 0);
    low[n - 2] = -1e30f;  // the only value above -infinity
    EXPECT_EQ(argmax(low), static_cast<int32_t>(n - 2));
  }
}

TEST(RotaryTest, RotatesSplitHalfPairs) {
  const int64_t headDim = 8, heads = 2;
  std::mt19937 rng(4);
  const auto x = randomFloats(rng, 2 * heads * headDim);
  auto y = x;
  const std::vector<int32_t> positions{0, 5};
  Rotary(headDim, 10000.0).apply(y.data(), 2, heads, heads * headDim, positions);
  for (int64_t r = 0; r < 2; ++r)
    for (int64_t h = 0; h < heads; ++h)
      for (int64_t i = 0; i < headDim / 2; ++i) {
        const double angle = positions[r] * std::pow(10000.0, -2.0 * i / headDim);
        const int64_t base = r * heads * headDim + h * headDim;
        const double a = x[base + i], b = x[base + i + headDim / 2];
        EXPECT_NEAR(y[base + i], a * std::cos(angle) - b * std::sin(angle), 1e-5);
        EXPECT_NEAR(y[base + i + headDim / 2], b * std::cos(angle) + a * std::sin(angle), 1e-5);
      }
  // The angles worked out once for the rows and reused give the same bits.
  const Rotary rotary(headDim, 10000.0);
  std::vector<float> cosines(2 * headDim / 2), sines(2 * headDim / 2);
  rotary.angleRows(positions, cosines.data(), sines.data());
  auto z = x;
  rotary.applyRows(z.data(), 2, heads, heads * headDim, cosines.data(), sines.data());
  EXPECT_EQ(z, y);
}

// Attention written out directly: per head, scores over every key, mask, softmax, sum.
std::vector<double> referenceAttention(const AttentionArgs& a) {
  std::vector<double> out(static_cast<std::size_t>(a.queries * a.heads * a.headDim));
  const int64_t group = a.heads / a.kvHeads;
  for (int64_t i = 0; i < a.queries; ++i)
    for (int64_t h = 0; h < a.heads; ++h) {
      std::vector<double> s(static_cast<std::size_t>(a.keys));
      double max = -1e300;
      for (int64_t j = 0; j < a.keys; ++j) {
        double dot = 0;
        for (int64_t d = 0; d < a.headDim; ++d)
          dot += a.q[i * a.qStride + h * a.headDim + d] *
                 a.k[j * a.kStride + (h / group) * a.headDim + d];
        s[j] = dot * a.scale + (a.mask ? a.mask[i * a.keys + j] : 0.0);
        if (a.causal && j > i + a.keys - a.queries) s[j] = -1e300;
        max = std::max(max, s[j]);
      }
      double sum = 0;
      for (auto& v : s) sum += (v = v <= -1e299 ? 0.0 : std::exp(v - max));
      for (int64_t d = 0; d < a.headDim; ++d) {
        double acc = 0;
        for (int64_t j = 0; j < a.keys; ++j)
          acc += s[j] / sum * a.v[j * a.vStride + (h / group) * a.headDim + d];
        out[static_cast<std::size_t>((i * a.heads + h) * a.headDim + d)] = acc;
      }
    }
  return out;
}

TEST(AttentionTest, MatchesReference) {
  struct Case {
    int64_t queries, keys, heads, kvHeads, headDim;
    bool causal, mask;
  };
  // One query (decoding), many (prefill, more than one block), GQA, a mask, no mask.
  const Case cases[] = {{1, 1, 2, 1, 8, true, false},
                        {1, 17, 4, 2, 16, true, false},
                        {70, 70, 4, 2, 8, true, false},
                        {5, 12, 6, 3, 8, true, false},
                        {9, 9, 2, 2, 8, false, true},
                        {3, 40, 2, 1, 12, false, false},
                        // One query over several blocks of keys, the last one short.
                        {1, 700, 4, 2, 64, true, false},
                        {1, 513, 2, 2, 128, false, true}};
  std::mt19937 rng(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.queries) + " queries, " + std::to_string(c.keys) + " keys");
    const int64_t qw = c.heads * c.headDim, kw = c.kvHeads * c.headDim;
    const auto q = randomFloats(rng, c.queries * qw), k = randomFloats(rng, c.keys * kw),
               v = randomFloats(rng, c.keys * kw);
    std::vector<float> mask(static_cast<std::size_t>(c.queries * c.keys), 0.0f);
    for (std::size_t i = 0; i < mask.size(); i += 3) mask[i] = -1e30f;
    std::vector<float> out(static_cast<std::size_t>(c.queries * qw));
    AttentionArgs a;
    a.q = q.data();
    a.k = k.data();
    a.v = v.data();
    a.out = out.data();
    a.qStride = a.outStride = qw;
    a.kStride = a.vStride = kw;
    a.queries = c.queries;
    a.keys = c.keys;
    a.heads = c.heads;
    a.kvHeads = c.kvHeads;
    a.headDim = c.headDim;
    a.scale = 1.0f / std::sqrt(static_cast<float>(c.headDim));
    a.causal = c.causal;
    a.mask = c.mask ? mask.data() : nullptr;
    attention(a);
    const auto expected = referenceAttention(a);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expected[i], 1e-4) << i;
  }
}

// One query over many keys is split into blocks of keys whose results are combined: blocks
// with nothing visible must drop out, everything invisible gives 0, and the result must not
// depend on the number of threads.
TEST(AttentionTest, OneQueryBlocksCombine) {
  const float inf = std::numeric_limits<float>::infinity();
  const int64_t keys = 777, heads = 4, kvHeads = 2, headDim = 64;
  std::mt19937 rng(5);
  const auto q = randomFloats(rng, heads * headDim),
             k = randomFloats(rng, keys * kvHeads * headDim),
             v = randomFloats(rng, keys * kvHeads * headDim);
  struct Case {
    const char* name;
    int64_t hiddenFrom, hiddenTo;  // keys [from, to) masked with -infinity
  };
  const Case cases[] = {{"the first blocks hidden", 0, 600},
                        {"only the last key visible", 0, keys - 1},
                        {"a middle block hidden", 256, 512},
                        {"nothing visible", 0, keys}};
  auto& pool = ThreadPool::global();
  const int threads = pool.threads();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> mask(static_cast<std::size_t>(keys), 0.0f);
    for (int64_t j = c.hiddenFrom; j < c.hiddenTo; ++j) mask[j] = -inf;
    AttentionArgs a;
    a.q = q.data();
    a.k = k.data();
    a.v = v.data();
    a.qStride = a.outStride = heads * headDim;
    a.kStride = a.vStride = kvHeads * headDim;
    a.queries = 1;
    a.keys = keys;
    a.heads = heads;
    a.kvHeads = kvHeads;
    a.headDim = headDim;
    a.scale = 0.125f;
    a.mask = mask.data();
    std::vector<float> one(static_cast<std::size_t>(heads * headDim), 99.0f), many = one;
    pool.setThreads(1);
    a.out = one.data();
    attention(a);
    pool.setThreads(4);
    a.out = many.data();
    attention(a);
    pool.setThreads(threads);
    EXPECT_EQ(one, many);
    // (The reference has no rule for a row with nothing visible: that is all 0.)
    const auto expected = c.hiddenTo - c.hiddenFrom == keys ? std::vector<double>(one.size(), 0.0)
                                                            : referenceAttention(a);
    for (std::size_t i = 0; i < one.size(); ++i) ASSERT_NEAR(one[i], expected[i], 1e-5) << i;
  }
}

// Every form of the one-query attention this CPU runs against the plain sums: key counts that
// are not multiples of the unrolling, head sizes with and without whole vectors, groups of
// query heads sharing one key/value head, and masks with -infinity entries or nothing visible.
TEST(OneQueryAttentionTest, EveryFormMatchesReference) {
  const auto forms = oneQueryKernels();
  test_support::reportForms("one-query attention forms", forms, {"avx512", "blas", "plain"});
  using Mask = test_support::OneQueryMask;
  const float inf = std::numeric_limits<float>::infinity();
  std::mt19937 rng(11);
  for (const test_support::OneQueryCase& c : test_support::oneQueryCases()) {
    // Two key/value heads in the cache rows; the second is the one attended.
    const int64_t stride = 2 * c.headDim + 3;
    const auto q = randomFloats(rng, c.group * c.headDim), k = randomFloats(rng, c.keys * stride),
               v = randomFloats(rng, c.keys * stride);
    const std::vector<float> mask = test_support::maskOf(c);
    const float scale = 1.0f / std::sqrt(static_cast<float>(c.headDim));
    // The reference in doubles.
    std::vector<double> expected(static_cast<std::size_t>(c.group * c.headDim), 0.0);
    for (int64_t g = 0; g < c.group; ++g) {
      std::vector<double> s(static_cast<std::size_t>(c.keys));
      double max = -inf;
      for (int64_t j = 0; j < c.keys; ++j) {
        double dot = 0;
        for (int64_t d = 0; d < c.headDim; ++d)
          dot += double{q[g * c.headDim + d]} * k[j * stride + c.headDim + d];
        s[j] = dot * scale + (c.mask == Mask::none ? 0.0 : mask[j]);
        max = std::max(max, s[j]);
      }
      if (max == -inf) continue;  // nothing visible: all 0
      double sum = 0;
      for (auto& x : s) sum += (x = std::exp(x - max));
      for (int64_t j = 0; j < c.keys; ++j)
        for (int64_t d = 0; d < c.headDim; ++d)
          expected[g * c.headDim + d] += s[j] / sum * v[j * stride + c.headDim + d];
    }
    for (const auto& form : forms) {
      SCOPED_TRACE(test_support::describe(c, form.name));
      std::vector<float> out(expected.size(), 99.0f);
      std::vector<float> scores(static_cast<std::size_t>(c.group * c.keys), 99.0f);
      OneQueryAttention a;
      a.q = q.data();
      a.k = k.data() + c.headDim;
      a.v = v.data() + c.headDim;
      a.out = out.data();
      a.scores = scores.data();
      a.kStride = a.vStride = stride;
      a.keys = c.keys;
      a.heads = c.group;
      a.headDim = c.headDim;
      a.scale = scale;
      a.mask = c.mask == Mask::none ? nullptr : mask.data();
      form.run(a);
      for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expected[i], 2e-5) << i;
    }
  }
}

// Every form of the many-query attention this CPU runs against the plain sums in doubles:
// query and key counts around the blocks and tiles (1 to 600, past keys before the queries),
// head sizes a form may not take, groups of 1, 2 and 4 query heads per key/value head, strided
// rows, causal and masked with -infinity entries, and rows that see nothing (all 0).
TEST(ManyQueryAttentionTest, EveryFormMatchesReference) {
  const auto forms = manyQueryKernels();
  test_support::reportForms("many-query attention forms", forms, {"avx512", "blas"});
  enum class Mask { causal, someInfinite, hiddenRows, causalAndMask };
  struct Case {
    int64_t queries, keys, headDim, kvHeads, group;
    Mask mask;
  };
  const Case cases[] = {
      {2, 2, 16, 1, 1, Mask::causal},           {17, 17, 64, 2, 2, Mask::causal},
      {70, 70, 128, 2, 2, Mask::causal},        {5, 600, 128, 1, 4, Mask::causal},
      {600, 600, 64, 1, 2, Mask::causal},       {33, 47, 48, 3, 1, Mask::someInfinite},
      {9, 9, 12, 2, 2, Mask::someInfinite},     {40, 300, 256, 1, 2, Mask::hiddenRows},
      {31, 65, 128, 2, 4, Mask::causalAndMask}, {3, 1, 32, 1, 1, Mask::someInfinite},
      {100, 37, 80, 1, 1, Mask::hiddenRows}};
  const float inf = std::numeric_limits<float>::infinity();
  std::mt19937 rng(17);
  auto& pool = ThreadPool::global();
  const int threads = pool.threads();
  for (const Case& c : cases) {
    const int64_t heads = c.kvHeads * c.group;
    const int64_t qStride = heads * c.headDim + 5, kvStride = c.kvHeads * c.headDim + 3;
    const int64_t outStride = heads * c.headDim + 1;
    const auto q = randomFloats(rng, c.queries * qStride), k = randomFloats(rng, c.keys * kvStride),
               v = randomFloats(rng, c.keys * kvStride);
    std::vector<float> mask(static_cast<std::size_t>(c.queries * c.keys), 0.0f);
    for (int64_t i = 0; i < c.queries; ++i)
      for (int64_t j = 0; j < c.keys; ++j) {
        float& m = mask[i * c.keys + j];
        if (c.mask == Mask::hiddenRows && i % 4 == 1)
          m = -inf;
        else if (c.mask != Mask::causal && (i + 2 * j) % 3 == 1)
          m = -inf;
        else if (c.mask != Mask::causal)
          m = 0.25f * static_cast<float>((i * 7 + j) % 5) - 0.5f;
      }
    AttentionArgs a;
    a.q = q.data();
    a.k = k.data();
    a.v = v.data();
    a.qStride = qStride;
    a.kStride = a.vStride = kvStride;
    a.outStride = outStride;
    a.queries = c.queries;
    a.keys = c.keys;
    a.heads = heads;
    a.kvHeads = c.kvHeads;
    a.headDim = c.headDim;
    a.scale = 1.0f / std::sqrt(static_cast<float>(c.headDim));
    a.causal = c.mask == Mask::causal || c.mask == Mask::causalAndMask;
    a.mask = c.mask == Mask::causal ? nullptr : mask.data();
    // The reference in doubles; a row that sees nothing is all 0.
    std::vector<double> expected(static_cast<std::size_t>(c.queries * outStride), 0.0);
    for (int64_t i = 0; i < c.queries; ++i)
      for (int64_t h = 0; h < heads; ++h) {
        const int64_t kvh = h / c.group;
        std::vector<double> s(static_cast<std::size_t>(c.keys));
        double max = -inf;
        for (int64_t j = 0; j < c.keys; ++j) {
          double dot = 0;
          for (int64_t d = 0; d < c.headDim; ++d)
            dot +=
                double{q[i * qStride + h * c.headDim + d]} * k[j * kvStride + kvh * c.headDim + d];
          s[j] = dot * a.scale + (a.mask != nullptr ? mask[i * c.keys + j] : 0.0);
          if (a.causal && j > i + c.keys - c.queries) s[j] = -inf;
          max = std::max(max, s[j]);
        }
        if (max == -inf) continue;
        double sum = 0;
        for (auto& x : s) sum += (x = std::exp(x - max));
        for (int64_t j = 0; j < c.keys; ++j)
          for (int64_t d = 0; d < c.headDim; ++d)
            expected[i * outStride + h * c.headDim + d] +=
                s[j] / sum * v[j * kvStride + kvh * c.headDim + d];
      }
    for (const auto& form : forms) {
      SCOPED_TRACE(std::string(form.name) + ": " + std::to_string(c.queries) + " queries, " +
                   std::to_string(c.keys) + " keys, head " + std::to_string(c.headDim) +
                   ", group " + std::to_string(c.group) + ", mask " +
                   std::to_string(static_cast<int>(c.mask)));
      std::vector<float> out(expected.size(), 99.0f);
      a.out = out.data();
      pool.setThreads(1);
      const bool taken = form.run(a);
      pool.setThreads(threads);
      if (!taken) {
        // Only a head size the form has no vectors for may be declined.
        EXPECT_NE(c.headDim % 16, 0);
        continue;
      }
      for (int64_t i = 0; i < c.queries; ++i)
        for (int64_t x = 0; x < outStride; ++x) {
          const auto at = static_cast<std::size_t>(i * outStride + x);
          if (x < heads * c.headDim)
            ASSERT_NEAR(out[at], expected[at], 2e-5) << "query " << i << ", element " << x;
          else
            ASSERT_EQ(out[at], 99.0f) << "query " << i << ": wrote past its heads";
        }
      // The same bits with more threads.
      std::vector<float> more(expected.size(), 99.0f);
      a.out = more.data();
      pool.setThreads(std::max(threads, 3));
      form.run(a);
      pool.setThreads(threads);
      EXPECT_EQ(out, more);
    }
  }
}

TEST(MatmulTest, MatchesReferenceWithAndWithoutTranspose) {
  std::mt19937 rng(6);
  const int64_t m = 5, n = 130, k = 33;
  const auto a = randomFloats(rng, m * k), b = randomFloats(rng, k * n);
  std::vector<float> bt(b.size());
  for (int64_t i = 0; i < k; ++i)
    for (int64_t j = 0; j < n; ++j) bt[j * k + i] = b[i * n + j];
  std::vector<float> c1(m * n), c2(m * n);
  matmul(a.data(), b.data(), c1.data(), m, n, k, false);
  matmul(a.data(), bt.data(), c2.data(), m, n, k, true);
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j < n; ++j) {
      double s = 0;
      for (int64_t t = 0; t < k; ++t) s += a[i * k + t] * b[t * n + j];
      ASSERT_NEAR(c1[i * n + j], s, 1e-4);
      ASSERT_NEAR(c2[i * n + j], s, 1e-4);
    }
}

TEST(Im2colTest, ConvolutionsAsMatrixProducts) {
  std::mt19937 rng(12);
  // 1-D: 3 channels, length 10, kernel 3, stride 2, padding 1.
  const int64_t c = 3, len = 10, kernel = 3, stride = 2, pad = 1;
  const int64_t outLen = conv1dOutputLength(len, kernel, stride, pad);
  ASSERT_EQ(outLen, 5);
  const auto input = randomFloats(rng, c * len);
  std::vector<float> cols(outLen * c * kernel);
  EXPECT_EQ(im2col1d(input.data(), c, len, kernel, stride, pad, cols.data()), outLen);
  for (int64_t o = 0; o < outLen; ++o)
    for (int64_t ch = 0; ch < c; ++ch)
      for (int64_t t = 0; t < kernel; ++t) {
        const int64_t at = o * stride - pad + t;
        const float expected = at < 0 || at >= len ? 0.0f : input[ch * len + at];
        ASSERT_EQ(cols[o * c * kernel + ch * kernel + t], expected);
      }
  // 2-D, both column orders: 2 channels, 5 x 4, 3 x 3 kernel, stride 2, padding 1 → 3 x 2.
  const int64_t h = 5, w = 4;
  const auto image = randomFloats(rng, 2 * h * w);
  for (bool channelsLast : {false, true}) {
    std::vector<float> cols2(3 * 2 * 2 * 9);
    im2col2d(image.data(), 2, h, w, 3, 3, 2, 1, channelsLast, cols2.data());
    for (int64_t oy = 0; oy < 3; ++oy)
      for (int64_t ox = 0; ox < 2; ++ox)
        for (int64_t ch = 0; ch < 2; ++ch)
          for (int64_t ky = 0; ky < 3; ++ky)
            for (int64_t kx = 0; kx < 3; ++kx) {
              const int64_t y = oy * 2 - 1 + ky, x = ox * 2 - 1 + kx;
              const float expected =
                  y < 0 || y >= h || x < 0 || x >= w ? 0.0f : image[(ch * h + y) * w + x];
              const int64_t col = channelsLast ? (ky * 3 + kx) * 2 + ch : (ch * 3 + ky) * 3 + kx;
              ASSERT_EQ(cols2[(oy * 2 + ox) * 18 + col], expected);
            }
  }
}

// The channels-last image gives the same columns as the same image stored channel by channel,
// copied or named by their windows, for strides, paddings and sizes that leave partial windows at
// the far edges; enough output rows that the pool splits them.
TEST(Im2colTest, ChannelsLastImageGivesTheSameColumns) {
  std::mt19937 rng(14);
  struct Case {
    int64_t channels, height, width, stride, pad;
  };
  for (const Case c :
       {Case{3, 5, 4, 2, 1}, Case{1, 128, 100, 2, 1}, Case{5, 40, 7, 1, 0}, Case{2, 9, 9, 1, 1}}) {
    SCOPED_TRACE(std::to_string(c.channels) + "x" + std::to_string(c.height) + "x" +
                 std::to_string(c.width) + " stride " + std::to_string(c.stride));
    const auto planes = randomFloats(rng, c.channels * c.height * c.width);
    std::vector<float> last(planes.size());
    for (int64_t ch = 0; ch < c.channels; ++ch)
      for (int64_t p = 0; p < c.height * c.width; ++p)
        last[p * c.channels + ch] = planes[ch * c.height * c.width + p];
    const int64_t outH = conv1dOutputLength(c.height, 3, c.stride, c.pad);
    const int64_t outW = conv1dOutputLength(c.width, 3, c.stride, c.pad);
    const auto size = static_cast<std::size_t>(outH * outW * 9 * c.channels);
    std::vector<float> expected(size), columns(size, -7.0f);
    im2col2d(planes.data(), c.channels, c.height, c.width, 3, 3, c.stride, c.pad, true,
             expected.data());
    im2colChannelsLast(last.data(), c.channels, c.height, c.width, 3, 3, c.stride, c.pad,
                       columns.data());
    EXPECT_EQ(columns, expected);
    // The windows name the same runs in place: padding taps point at the zeros.
    const std::vector<float> zeros(static_cast<std::size_t>(c.channels), 0.0f);
    std::vector<const float*> windows(static_cast<std::size_t>(outH * outW * 9));
    convolutionWindows(last.data(), c.channels, c.height, c.width, 3, 3, c.stride, c.pad,
                       zeros.data(), windows.data());
    std::vector<float> gathered;
    for (const float* w : windows) gathered.insert(gathered.end(), w, w + c.channels);
    EXPECT_EQ(gathered, expected);
  }
}

}  // namespace
}  // namespace orvallo::runtime
