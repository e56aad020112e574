// The key/value cache: 16-bit rounding of each head against a double reference, storage that
// grows without losing rows or touching unused capacity, and the decoding attention over it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "inference/runtime/kv_cache.h"
#include "inference/runtime/ops.h"
#include "inference/runtime/thread_pool.h"
#include "runtime_test_support.h"

namespace orvallo::runtime {
namespace {

using test_support::randomFloats;

// What a code is worth may differ from the value by half a step, plus the float rounding of
// the product (and, for heads so small that the scale is subnormal, the scale's own rounding).
double allowedError(float scale, double value) {
  return 0.5 * scale + std::abs(value) * 1e-7 + 32767.0 * std::numeric_limits<float>::denorm_min();
}

// Every form this CPU runs, each against the reference and all giving the same codes.
TEST(KvCacheRounding, EachHeadWithinHalfAStepOfTheReference) {
  const auto forms = quantizeHeadForms();
  test_support::reportForms("16-bit rounding forms", forms, {"avx2", "plain"});
  struct Case {
    const char* name;
    int64_t n;
    float magnitude;
  };
  const Case cases[] = {
      {"one value", 1, 1.0f},        {"odd width", 7, 3.0f},          {"a head of 64", 64, 1.0f},
      {"odd long head", 129, 0.25f}, {"large values", 128, 6e4f},     {"huge values", 33, 1e30f},
      {"tiny values", 80, 1e-30f},   {"subnormal scale", 16, 1e-36f}, {"head of 256", 256, 12.0f},
      {"17 values", 17, 2.0f},       {"the largest last", 24, 1.0f}};
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    auto x = randomFloats(rng, static_cast<std::size_t>(c.n), c.magnitude);
    if (std::string(c.name) == "the largest last") x.back() = -8.0f;  // past the whole vectors
    double largest = 0;
    for (float v : x) largest = std::max(largest, std::abs(double{v}));
    std::vector<int16_t> first;
    for (const auto& form : forms) {
      SCOPED_TRACE(std::string(form.name) + ": " + c.name);
      std::vector<int16_t> codes(x.size(), 99);
      const float scale = form.run(x.data(), c.n, codes.data());
      EXPECT_NEAR(scale, largest / 32767.0, largest / 32767.0 * 1e-6 + 1e-45);
      int16_t top = 0;
      for (std::size_t i = 0; i < x.size(); ++i) {
        top = std::max<int16_t>(top, static_cast<int16_t>(std::abs(codes[i])));
        const double decoded = static_cast<double>(static_cast<float>(codes[i]) * scale);
        ASSERT_LE(std::abs(decoded - x[i]), allowedError(scale, x[i])) << i;
      }
      EXPECT_EQ(top, 32767);  // the largest value uses the whole range
      if (first.empty()) first = codes;
      EXPECT_EQ(codes, first);
      // Symmetric: the negated head gives the negated codes.
      auto negatedValues = x;
      for (auto& v : negatedValues) v = -v;
      std::vector<int16_t> negated(x.size());
      EXPECT_EQ(form.run(negatedValues.data(), c.n, negated.data()), scale);
      for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(negated[i], -codes[i]) << i;
    }
  }
}

TEST(KvCacheRounding, ZeroHeadHasZeroScaleAndCodes) {
  const std::vector<float> zeros(48, 0.0f), negativeZeros(48, -0.0f);
  for (const auto& form : quantizeHeadForms())
    for (const auto* x : {&zeros, &negativeZeros}) {
      SCOPED_TRACE(form.name);
      std::vector<int16_t> codes(48, 5);
      EXPECT_EQ(form.run(x->data(), 48, codes.data()), 0.0f);
      EXPECT_EQ(codes, std::vector<int16_t>(48, 0));
    }
}

// Resident pages of a mapping's first `bytes`.
std::size_t residentPages(const void* data, std::size_t bytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t pages = (bytes + page - 1) / page;
  std::vector<unsigned char> in(pages);
  if (mincore(const_cast<void*>(data), pages * page, in.data()) != 0) return ~std::size_t{0};
  return static_cast<std::size_t>(
      std::count_if(in.begin(), in.end(), [](auto c) { return c & 1; }));
}

TEST(KvCacheStorage, RowsSurviveGrowthClearAndRelease) {
  const int64_t layers = 3, kvHeads = 2, headDim = 40, width = kvHeads * headDim;
  KvCache cache(layers, kvHeads, headDim, 9000);
  std::mt19937 rng(8);
  const auto rows = randomFloats(rng, static_cast<std::size_t>(9000 * width));
  // Appended in uneven pieces, past the first capacity (a few thousand rows) and its double.
  int64_t written = 0;
  for (int64_t piece : {1, 300, 7, 892, 3000, 4800}) {
    cache.reserve(piece);
    ASSERT_GE(cache.capacity(), written + piece);
    for (int64_t l = 0; l < layers; ++l) {
      cache.keys(l).storeRows(written, piece, rows.data() + written * width, width);
      for (int64_t r = 0; r < piece; ++r)
        for (int64_t h = 0; h < kvHeads; ++h)
          cache.values(l).storeHead(written + r, h,
                                    rows.data() + (written + r) * width + h * headDim);
    }
    cache.advance(piece);
    written += piece;
  }
  EXPECT_EQ(cache.length(), 9000);
  float largest = 0;  // no head's step is larger than the largest value's
  for (float x : rows) largest = std::max(largest, std::fabs(x));
  std::vector<float> keys(rows.size()), values(rows.size());
  for (int64_t l = 0; l < layers; ++l) {
    cache.keys(l).widenRows(0, 9000, keys.data());
    cache.values(l).widenRows(0, 9000, values.data());
    EXPECT_EQ(keys, values);  // stored row by row or head by head alike
    for (std::size_t i = 0; i < rows.size(); ++i)
      ASSERT_NEAR(keys[i], rows[i], largest / 32767 * 1.0001) << i;
  }
  // A window of rows widened alone equals the same rows of the whole.
  std::vector<float> window(static_cast<std::size_t>(5 * width));
  cache.keys(1).widenRows(640, 5, window.data());
  EXPECT_TRUE(std::equal(window.begin(), window.end(), keys.begin() + 640 * width));

  const int64_t capacity = cache.capacity();
  cache.clear();
  EXPECT_EQ(cache.length(), 0);
  EXPECT_EQ(cache.capacity(), capacity);  // kept for the next sequence
  EXPECT_THROW(cache.reserve(9001), std::length_error);
  cache.reserve(9000);
  cache.release();
  EXPECT_EQ(cache.length(), 0);
  EXPECT_EQ(cache.capacity(), 0);
  EXPECT_EQ(cache.keys(0).codes, nullptr);
  cache.reserve(2);  // usable again
  cache.keys(2).storeRows(0, 2, rows.data(), width);
  cache.keys(2).widenRows(0, 2, window.data());
  EXPECT_TRUE(std::equal(window.begin(), window.begin() + 2 * width, keys.begin()));
}

// Capacity is address space, not memory: only the pages of rows written become resident, even
// for a context as long as a model allows.
TEST(KvCacheStorage, UnwrittenCapacityStaysNonResident) {
  const int64_t kvHeads = 8, headDim = 128, width = kvHeads * headDim;
  KvCache cache(2, kvHeads, headDim, int64_t{1} << 24);
  cache.reserve(3);
  cache.advance(3);
  cache.reserve(20000);  // capacity for 20003 rows: 40 MB of codes per layer
  ASSERT_GE(cache.capacity(), 20003);
  std::vector<float> row(static_cast<std::size_t>(width), 1.5f);
  cache.keys(0).storeRows(0, 3, row.data(), 0);
  const auto codeBytes = static_cast<std::size_t>(cache.capacity() * width) * sizeof(int16_t);
  const std::size_t written = residentPages(cache.keys(0).codes, codeBytes);
  ASSERT_NE(written, ~std::size_t{0}) << "mincore failed";
  EXPECT_GE(written, 1u);
  EXPECT_LE(written, 8u);  // 3 rows of the first block of 16: 8 heads of 4 KB
  EXPECT_EQ(residentPages(cache.keys(1).codes, codeBytes), 0u);
}

// The attention of one query over 16-bit rows in doubles, from what the codes are worth: the
// query's head of rows [0, a.keys) of `keys` and `values`, widened row after row (`width`
// floats apart).
std::vector<double> referenceCached(const CachedOneQuery& a, const float* keys, const float* values,
                                    int64_t width) {
  std::vector<double> out(static_cast<std::size_t>(a.heads * a.headDim), 0.0);
  for (int64_t g = 0; g < a.heads; ++g) {
    std::vector<double> s(static_cast<std::size_t>(a.keys));
    double top = -std::numeric_limits<double>::infinity();
    for (int64_t j = 0; j < a.keys; ++j) {
      double dot = 0;
      for (int64_t d = 0; d < a.headDim; ++d)
        dot += double{a.q[g * a.headDim + d]} * keys[j * width + d];
      s[j] = dot * a.scale + (a.mask ? a.mask[j] : 0.0);
      top = std::max(top, s[j]);
    }
    if (top == -std::numeric_limits<double>::infinity()) continue;  // nothing visible: all 0
    double sum = 0;
    for (auto& x : s) sum += (x = std::exp(x - top));
    for (int64_t j = 0; j < a.keys; ++j)
      for (int64_t d = 0; d < a.headDim; ++d)
        out[g * a.headDim + d] += s[j] / sum * values[j * width + d];
  }
  return out;
}

// A layer's cache of random rows: in the cache's blocks of rows, and the same rows one after
// another (as Whisper keeps its cross-attention rows), with what they are worth as floats.
struct Layer {
  int64_t width;
  KvCache cache;
  CachedRows keys, values;  // the cache's
  std::vector<int16_t> rowCodes[2];
  std::vector<float> rowScales[2];
  CachedRows rowKeys, rowValues;  // row after row
  std::vector<float> wideKeys, wideValues;
  Layer(int64_t kvHeads, int64_t headDim, int64_t rows, std::mt19937& rng)
      : width(kvHeads * headDim), cache(1, kvHeads, headDim, rows) {
    cache.reserve(rows);
    // Heads of different sizes, so that the scales matter.
    auto k = randomFloats(rng, static_cast<std::size_t>(rows * width)),
         v = randomFloats(rng, static_cast<std::size_t>(rows * width));
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t i = 0; i < width; ++i) {
        k[r * width + i] *= 0.5f + static_cast<float>(r % 5);
        v[r * width + i] *= 1.0f + static_cast<float>((r + i / headDim) % 3);
      }
    cache.keys(0).storeRows(0, rows, k.data(), width);
    cache.values(0).storeRows(0, rows, v.data(), width);
    cache.advance(rows);
    keys = cache.keys(0);
    values = cache.values(0);
    for (int i = 0; i < 2; ++i) {
      rowCodes[i].resize(static_cast<std::size_t>(rows * width));
      rowScales[i].resize(static_cast<std::size_t>(rows * kvHeads));
    }
    rowKeys = {rowCodes[0].data(), rowScales[0].data(), kvHeads, headDim};
    rowValues = {rowCodes[1].data(), rowScales[1].data(), kvHeads, headDim};
    rowKeys.storeRows(0, rows, k.data(), width);
    rowValues.storeRows(0, rows, v.data(), width);
    wideKeys.resize(k.size());
    wideValues.resize(v.size());
    keys.widenRows(0, rows, wideKeys.data());
    values.widenRows(0, rows, wideValues.data());
  }
  // The attention of the query heads of key/value head h over these rows; blocks: the cache's
  // rows, else the rows one after another.
  CachedOneQuery query(int64_t h, bool blocks) const {
    const CachedRows& k = blocks ? keys : rowKeys;
    const CachedRows& v = blocks ? values : rowValues;
    CachedOneQuery a;
    a.k = k.head(0, h);
    a.v = v.head(0, h);
    a.kScales = k.scales + h;
    a.vScales = v.scales + h;
    a.scaleStride = k.kvHeads;
    a.headDim = k.headDim;
    if (blocks) {
      a.kStride = a.vStride = k.headDim;
      a.blockRows = k.blockRows;
      a.blockStride = k.blockRows * width;
    } else {
      a.kStride = a.vStride = width;
    }
    return a;
  }
};

// The cache's rows and the same rows one after another widen to the same floats.
TEST(CachedOneQueryTest, BlocksOfRowsHoldTheRowsCodes) {
  std::mt19937 rng(3);
  Layer layer(3, 40, 37, rng);
  std::vector<float> rows(layer.wideKeys.size());
  layer.rowKeys.widenRows(0, 37, rows.data());
  EXPECT_EQ(rows, layer.wideKeys);
  layer.rowValues.widenRows(0, 37, rows.data());
  EXPECT_EQ(rows, layer.wideValues);
}

// Every form this CPU runs against the double reference, over the cache's blocks of rows and
// over rows one after another: key counts that are not multiples of the unrolling, head sizes
// with and without whole vectors, groups of query heads sharing one key/value head, masks with
// -infinity entries or nothing visible.
TEST(CachedOneQueryTest, EveryFormMatchesReference) {
  const auto forms = cachedOneQueryKernels();
  test_support::reportForms("16-bit one-query attention forms", forms, {"avx512", "avx2", "plain"});
  using Mask = test_support::OneQueryMask;
  std::mt19937 rng(11);
  for (const test_support::OneQueryCase& c : test_support::oneQueryCases()) {
    // Two key/value heads in the cache rows; the second is the one attended.
    Layer layer(2, c.headDim, c.keys, rng);
    const auto q = randomFloats(rng, static_cast<std::size_t>(c.group * c.headDim));
    const std::vector<float> mask = test_support::maskOf(c);
    for (bool blocks : {true, false}) {
      CachedOneQuery a = layer.query(1, blocks);
      a.q = q.data();
      a.keys = c.keys;
      a.heads = c.group;
      a.scale = 1.0f / std::sqrt(static_cast<float>(c.headDim));
      a.mask = c.mask == Mask::none ? nullptr : mask.data();
      const auto expected = referenceCached(a, layer.wideKeys.data() + c.headDim,
                                            layer.wideValues.data() + c.headDim, layer.width);
      for (const auto& form : forms) {
        SCOPED_TRACE(test_support::describe(c, form.name) +
                     (blocks ? ", blocks of rows" : ", rows one after another"));
        std::vector<float> out(expected.size(), 99.0f);
        std::vector<float> scores(static_cast<std::size_t>(c.group * c.keys), 99.0f);
        a.out = out.data();
        a.scores = scores.data();
        form.run(a);
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expected[i], 5e-5) << i;
      }
    }
  }
}

// Decoding over a whole layer: blocks of keys combined, blocks with nothing visible dropped,
// everything invisible giving 0, and the same bits with any number of threads.
TEST(CachedOneQueryTest, DecodingOverBlocksOfKeys) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    int64_t keys, heads, kvHeads, headDim;
    int64_t hiddenFrom, hiddenTo;  // keys [from, to) masked with -infinity
    bool mask;
  };
  const Case cases[] = {{"one block, no mask", 200, 16, 8, 128, 0, 0, false},
                        {"three blocks, no mask", 777, 4, 2, 64, 0, 0, false},
                        {"the first blocks hidden", 777, 4, 2, 64, 0, 600, true},
                        {"only the last key visible", 600, 8, 2, 256, 0, 599, true},
                        {"a middle block hidden", 1025, 4, 4, 64, 256, 512, true},
                        {"nothing visible", 513, 4, 1, 64, 0, 513, true}};
  auto& pool = ThreadPool::global();
  const int threads = pool.threads();
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layer layer(c.kvHeads, c.headDim, c.keys, rng);
    const auto q = randomFloats(rng, static_cast<std::size_t>(c.heads * c.headDim));
    std::vector<float> mask(static_cast<std::size_t>(c.keys), 0.0f);
    for (int64_t j = c.hiddenFrom; j < c.hiddenTo; ++j) mask[j] = -inf;
    const float scale = 1.0f / std::sqrt(static_cast<float>(c.headDim));
    const float* m = c.mask ? mask.data() : nullptr;
    for (bool blocks : {true, false}) {
      SCOPED_TRACE(blocks ? "blocks of rows" : "rows one after another");
      const CachedRows& keys = blocks ? layer.keys : layer.rowKeys;
      const CachedRows& values = blocks ? layer.values : layer.rowValues;
      std::vector<float> one(static_cast<std::size_t>(c.heads * c.headDim), 99.0f), many = one;
      pool.setThreads(1);
      cachedDecodingAttention(q.data(), keys, values, one.data(), c.keys, c.heads, scale, m);
      pool.setThreads(4);
      cachedDecodingAttention(q.data(), keys, values, many.data(), c.keys, c.heads, scale, m);
      pool.setThreads(threads);
      EXPECT_EQ(one, many);
      const int64_t group = c.heads / c.kvHeads;
      for (int64_t kvh = 0; kvh < c.kvHeads; ++kvh) {
        CachedOneQuery a;
        a.q = q.data() + kvh * group * c.headDim;
        a.keys = c.keys;
        a.heads = group;
        a.headDim = c.headDim;
        a.scale = scale;
        a.mask = m;
        const auto expected =
            referenceCached(a, layer.wideKeys.data() + kvh * c.headDim,
                            layer.wideValues.data() + kvh * c.headDim, layer.width);
        const float* got = one.data() + kvh * group * c.headDim;
        for (std::size_t i = 0; i < expected.size(); ++i)
          ASSERT_NEAR(got[i], expected[i], 5e-5) << "key/value head " << kvh << ", " << i;
      }
    }
  }
  std::vector<float> out(4, 1.0f);
  Layer layer(2, 4, 1, rng);  // 3 query heads cannot share 2 key/value heads
  EXPECT_THROW(
      cachedDecodingAttention(out.data(), layer.keys, layer.values, out.data(), 1, 3, 1.0f),
      std::invalid_argument);
}

}  // namespace
}  // namespace orvallo::runtime
