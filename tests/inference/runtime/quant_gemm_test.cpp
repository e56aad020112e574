// The integer many-row product over quantized rows against the plain float product of the
// dequantized rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "inference/runtime/dtype.h"
#include "inference/runtime/kernels.h"
#include "inference/runtime/linear.h"
#include "inference/runtime/ops.h"
#include "inference/runtime/thread_pool.h"
#include "runtime_test_support.h"

namespace orvallo::runtime {
namespace {

using test_support::randomFloats;

// A random quantized matrix held in memory, with BF16 or F32 parameters.
struct QuantMatrix {
  std::vector<uint32_t> codes;
  std::vector<float> scales, biases;         // F32 parameters
  std::vector<uint16_t> scales16, biases16;  // BF16 ones
  kernels::StoredRows stored;

  QuantMatrix(std::mt19937& rng, int64_t rows, int64_t cols, int bits, int groupSize, bool bf16) {
    codes.resize(static_cast<std::size_t>(rows * cols * bits / 32));
    for (auto& c : codes) c = static_cast<uint32_t>(rng());
    std::normal_distribution<float> scale(0.0f, 0.05f), bias(0.0f, 0.3f);
    const auto groups = static_cast<std::size_t>(rows * cols / groupSize);
    for (std::size_t i = 0; i < groups; ++i) {
      scales.push_back(scale(rng));
      biases.push_back(bias(rng));
      if (bf16) {
        // Kept exact in both forms, so the reference reads the same values.
        uint32_t u;
        std::memcpy(&u, &scales.back(), 4);
        scales16.push_back(static_cast<uint16_t>(u >> 16));
        scales.back() = bf16ToFloat(scales16.back());
        std::memcpy(&u, &biases.back(), 4);
        biases16.push_back(static_cast<uint16_t>(u >> 16));
        biases.back() = bf16ToFloat(biases16.back());
      }
    }
    stored.bits = bits;
    stored.cols = cols;
    stored.quant.codes = codes.data();
    stored.quant.scales = bf16 ? static_cast<const void*>(scales16.data()) : scales.data();
    stored.quant.biases = bf16 ? static_cast<const void*>(biases16.data()) : biases.data();
    stored.quant.bf16Params = bf16;
    stored.quant.cols = cols;
    stored.quant.groupSize = groupSize;
  }
};

// Tables with their own integer many-row product; reports the paths that have none.
std::vector<const kernels::KernelTable*> gemmTables() {
  std::vector<const kernels::KernelTable*> found;
  std::string without;
  for (const auto* t :
       {&kernels::portable(), kernels::avx2(), kernels::avxVnni(), kernels::avx512()}) {
    if (t != nullptr && t->matmulQuantTile != nullptr)
      found.push_back(t);
    else if (t != nullptr)
      without += std::string(without.empty() ? "" : ", ") + t->name;
  }
  static bool reported = false;
  if (!reported) {
    reported = true;
    std::printf("integer many-row product run on: %s; paths without one (float tiles): %s\n",
                found.empty() ? "none" : found.back()->name,
                without.empty() ? "none" : without.c_str());
  }
  return found;
}

// Odd shapes: row counts around the microkernel's 6 rows, tiles that start past row 0 and end
// in a partial panel or half panel, every group size, both code widths and parameter types, and
// rows of more groups than one register holds (19 and 33: parameters packed 16 groups at a time).
// Each tile must agree with the plain product as closely as float sums do and write nothing past
// its n columns.
TEST(QuantGemm, MatchesThePlainProductOnOddShapes) {
  std::mt19937 rng(23);
  struct Case {
    int bits, groupSize;
    int64_t rows, matrixRows, cols, first, n;
    bool bf16;
  };
  const Case cases[] = {
      {4, 32, 4, 40, 96, 3, 33, true},    {4, 64, 7, 200, 192, 0, 200, false},
      {4, 128, 13, 70, 256, 5, 64, true}, {8, 32, 70, 9, 64, 2, 7, false},
      {8, 64, 6, 64, 320, 0, 64, true},   {8, 128, 11, 20, 384, 1, 17, false},
      {4, 64, 5, 1, 128, 0, 1, true},     {4, 32, 37, 100, 160, 36, 48, false},
      {8, 64, 19, 50, 128, 10, 31, true}, {4, 32, 9, 40, 608, 3, 37, true},
      {8, 32, 8, 35, 1056, 1, 34, false},
  };
  const auto tables = gemmTables();
  if (tables.empty()) GTEST_SKIP() << "no table of this CPU has an integer many-row product";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, group " + std::to_string(c.groupSize) + ", " +
                 std::to_string(c.rows) + " rows x " + std::to_string(c.cols) + ", columns " +
                 std::to_string(c.first) + "+" + std::to_string(c.n) + (c.bf16 ? " BF16" : " F32"));
    const QuantMatrix m(rng, c.matrixRows, c.cols, c.bits, c.groupSize, c.bf16);
    std::vector<float> w(static_cast<std::size_t>(c.matrixRows * c.cols));
    kernels::portable().dequantize(m.stored.quant, c.bits, 0, c.matrixRows, w.data());
    const auto x = randomFloats(rng, static_cast<std::size_t>(c.rows * c.cols));
    for (const auto* t : tables) {
      SCOPED_TRACE(t->name);
      const int64_t groups = c.cols / c.groupSize;
      std::vector<int16_t> x16(x.size());
      std::vector<int8_t> x8(x.size());
      std::vector<float> xScales(static_cast<std::size_t>(c.rows * groups)), xSums(xScales.size());
      t->prepareRows(x.data(), c.rows, c.cols, c.groupSize, x16.data(), x8.data(), xScales.data(),
                     xSums.data());
      // The same 16-bit values and scales as the one-row preparation of each row, and digits
      // that carry x to within half of 1/254 of the 16-bit step.
      for (int64_t r = 0; r < c.rows; ++r) {
        for (int64_t k = 0; k < c.cols; ++k) {
          const double step = xScales[(r * c.cols + k) / c.groupSize];
          const double value = step * (x16[r * c.cols + k] + x8[r * c.cols + k] / 254.0);
          ASSERT_NEAR(value, x[r * c.cols + k], step / 508 * 1.01 + 1e-6 * std::abs(value))
              << "row " << r << ", element " << k;
        }
        kernels::PreparedInput in;
        t->prepare(x.data() + r * c.cols, c.cols, c.groupSize, c.bits, in);
        ASSERT_TRUE(std::equal(in.x16.begin(), in.x16.end(), x16.begin() + r * c.cols));
        ASSERT_TRUE(
            std::equal(in.groupScales.begin(), in.groupScales.end(), xScales.begin() + r * groups));
        ASSERT_TRUE(
            std::equal(in.groupSums.begin(), in.groupSums.end(), xSums.begin() + r * groups));
      }
      const kernels::PreparedRows prepared{x16.data(),   x8.data(), xScales.data(),
                                           xSums.data(), c.cols,    c.groupSize};
      const int64_t ldy = c.n + 3;
      std::vector<float> y(static_cast<std::size_t>(c.rows * ldy), -5.0f);
      std::vector<unsigned char> packed(
          static_cast<std::size_t>(kernels::quantPackedBytes(c.n, c.cols, c.groupSize)) + 64);
      void* aligned = packed.data() + (64 - reinterpret_cast<uintptr_t>(packed.data()) % 64) % 64;
      t->matmulQuantTile(prepared, c.rows, m.stored, c.first, c.n, y.data(), ldy, aligned);
      for (int64_t r = 0; r < c.rows; ++r) {
        for (int64_t j = 0; j < c.n; ++j) {
          double sum = 0, bound = 0;
          for (int64_t k = 0; k < c.cols; ++k) {
            const double p = static_cast<double>(x[r * c.cols + k]) * w[(c.first + j) * c.cols + k];
            sum += p;
            bound += std::abs(p);
          }
          const float ours = y[r * ldy + j];
          // As close as a float product: the 16-bit values alone would leave about 1e-5.
          ASSERT_NEAR(ours, sum, 1e-6 * bound + 1e-6) << "row " << r << ", column " << j;
        }
        for (int64_t j = c.n; j < ldy; ++j) ASSERT_EQ(y[r * ldy + j], -5.0f);
      }
    }
  }
}

// Layers of different group sizes and widths reading one input in one pass: x is prepared
// again for each group size (and for each stretch of rows of a long input), consecutive layers
// of one group size share a pool job (five of them: more than one job takes), and every layer's
// result equals its own forward pass and does not depend on the number of threads.
TEST(QuantGemm, SharedInputOfMixedGroupSizesMatchesSeparateLayers) {
  std::mt19937 rng(29);
  const int64_t in = 256;
  struct Layer {
    int bits, groupSize;
    int64_t out;
  };
  const Layer shapes[] = {{4, 32, 70}, {8, 32, 33},  {4, 32, 129}, {4, 32, 1}, {8, 32, 40},
                          {4, 64, 5},  {8, 128, 33}, {4, 128, 64}, {4, 32, 31}};
  std::vector<Linear> layers;
  for (const Layer& l : shapes)
    layers.emplace_back(
        WeightMatrix::fromFloats(randomFloats(rng, static_cast<std::size_t>(l.out * in)), l.out, in)
            .quantized(l.bits, l.groupSize),
        randomFloats(rng, static_cast<std::size_t>(l.out)));
  auto& pool = ThreadPool::global();
  const int threads = pool.threads();
  for (int64_t rows : {37, 1100}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    const auto x = randomFloats(rng, static_cast<std::size_t>(rows * in));
    std::vector<std::vector<float>> separate;
    for (const Linear& l : layers) {
      separate.emplace_back(static_cast<std::size_t>(rows * l.out()));
      l.forward(x.data(), rows, separate.back().data());
    }
    // A long input gives every row the same result as a short one.
    std::vector<float> lastRows(static_cast<std::size_t>(4 * layers[0].out()));
    layers[0].forward(x.data() + (rows - 4) * in, 4, lastRows.data());
    for (std::size_t j = 0; j < lastRows.size(); ++j)
      ASSERT_EQ(lastRows[j], separate[0][(rows - 4) * layers[0].out() + j]) << j;
    for (int t : {1, 3}) {
      SCOPED_TRACE(std::to_string(t) + " threads");
      pool.setThreads(t);
      std::vector<std::vector<float>> shared;
      std::vector<const Linear*> pointers;
      std::vector<float*> outputs;
      for (const Linear& l : layers) {
        shared.emplace_back(static_cast<std::size_t>(rows * l.out()));
        pointers.push_back(&l);
      }
      for (auto& s : shared) outputs.push_back(s.data());
      Linear::forwardShared(pointers, x.data(), rows, outputs);
      for (std::size_t i = 0; i < layers.size(); ++i) EXPECT_EQ(shared[i], separate[i]) << i;
    }
    pool.setThreads(threads);
  }
}

// At several threads the last panels of a job run as parts of their rows (every panel in
// several parts where a job has fewer panels than threads): rows around the part boundaries
// and part counts of one panel up to eight give each row the one-thread result bit for bit.
TEST(QuantGemm, PanelsSplitByRowsKeepTheirSums) {
  if (kernels::active().matmulQuantTile == nullptr)
    GTEST_SKIP() << "this CPU has no integer many-row product";
  std::mt19937 rng(41);
  const int64_t in = 128;
  struct Case {
    int bits;
    int64_t out, rows;
  };
  // One panel over 112 rows (the fewest that split) and over 512 (eight parts of 56 rows at
  // eight threads); three panels of which the last is partial; more panels than threads.
  const Case cases[] = {{4, 32, 112}, {8, 32, 512}, {4, 70, 300}, {8, 70, 113}, {4, 400, 200}};
  auto& pool = ThreadPool::global();
  const int threads = pool.threads();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.out) + " columns, " +
                 std::to_string(c.rows) + " rows");
    const Linear l(
        WeightMatrix::fromFloats(randomFloats(rng, static_cast<std::size_t>(c.out * in)), c.out, in)
            .quantized(c.bits, 64),
        randomFloats(rng, static_cast<std::size_t>(c.out)));
    const auto x = randomFloats(rng, static_cast<std::size_t>(c.rows * in));
    const auto size = static_cast<std::size_t>(c.rows * c.out);
    pool.setThreads(1);
    std::vector<float> whole(size);
    l.forward(x.data(), c.rows, whole.data());
    for (int t : {2, 3, 8}) {
      SCOPED_TRACE(std::to_string(t) + " threads");
      pool.setThreads(t);
      std::vector<float> split(size, -7.0f);
      l.forward(x.data(), c.rows, split.data());
      ASSERT_EQ(split, whole);
    }
  }
  pool.setThreads(threads);
}

// SwiGLU's gate and up in one pass equal the two products followed by siluMul, bit for bit:
// panels of both layers finished together (widths that end in a part panel, a long input
// prepared in two stretches of rows), and the separate form where the pass cannot pair them
// (group sizes differ, too few rows for the many-row product, unquantized rows).
TEST(QuantGemm, GatedPassEqualsTheSeparateProductsAndSilu) {
  std::mt19937 rng(31);
  const int64_t in = 192;
  struct Case {
    int bits, gateGroup, upGroup;
    int64_t width, rows;
    bool quantized;
  };
  const Case cases[] = {
      {8, 64, 64, 70, 37, true}, {4, 32, 32, 33, 600, true}, {8, 64, 64, 96, 5, true},
      {4, 64, 32, 45, 9, true},  {8, 64, 64, 70, 2, true},   {8, 64, 64, 40, 12, false},
  };
  auto& pool = ThreadPool::global();
  const int threads = pool.threads();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, groups " + std::to_string(c.gateGroup) + "/" +
                 std::to_string(c.upGroup) + ", width " + std::to_string(c.width) + ", " +
                 std::to_string(c.rows) + " rows" + (c.quantized ? "" : ", float"));
    auto layer = [&](int groupSize) {
      auto w = WeightMatrix::fromFloats(randomFloats(rng, static_cast<std::size_t>(c.width * in)),
                                        c.width, in);
      return Linear(c.quantized ? w.quantized(c.bits, groupSize) : w,
                    randomFloats(rng, static_cast<std::size_t>(c.width)));
    };
    const Linear gate = layer(c.gateGroup);
    const Linear up = layer(c.upGroup);
    const auto x = randomFloats(rng, static_cast<std::size_t>(c.rows * in));
    const auto size = static_cast<std::size_t>(c.rows * c.width);
    std::vector<float> g(size), u(size);
    const Linear* both[] = {&gate, &up};
    float* bothOut[] = {g.data(), u.data()};
    Linear::forwardShared(both, x.data(), c.rows, bothOut);
    siluMul(g.data(), u.data(), g.data(), static_cast<int64_t>(size));
    for (int t : {1, 3}) {
      SCOPED_TRACE(std::to_string(t) + " threads");
      pool.setThreads(t);
      std::vector<float> gated(size, -7.0f), upRows;
      Linear::forwardGated(gate, up, x.data(), c.rows, gated.data(), upRows);
      ASSERT_EQ(gated, g);
    }
  }
  pool.setThreads(threads);
}

// The gated rows handed to the next layer as its prepared input give that layer's forward
// pass over the float rows bit for bit, for next layers of each group size (a task then spans
// one to four panels), widths that end in a part task, and inputs longer than one stretch of
// prepared rows.
TEST(QuantGemm, GatedRowsPreparedForTheNextLayerEqualItsForwardPass) {
  std::mt19937 rng(37);
  const int64_t in = 128;
  struct Case {
    int bits, groupSize, nextBits, nextGroupSize;
    int64_t width, rows;
  };
  const Case cases[] = {
      {8, 64, 8, 64, 192, 37},
      {4, 32, 8, 128, 384, 9},
      {8, 64, 4, 32, 96, 600},
      {4, 64, 4, 64, 320, 4},
  };
  if (kernels::active().matmulQuantTile == nullptr)
    GTEST_SKIP() << "this CPU has no integer many-row product";
  auto& pool = ThreadPool::global();
  const int threads = pool.threads();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + "/" + std::to_string(c.groupSize) + " bits/group, next " +
                 std::to_string(c.nextBits) + "/" + std::to_string(c.nextGroupSize) + ", width " +
                 std::to_string(c.width) + ", " + std::to_string(c.rows) + " rows");
    auto layer = [&](int64_t out, int64_t cols, int bits, int groupSize) {
      return Linear(WeightMatrix::fromFloats(
                        randomFloats(rng, static_cast<std::size_t>(out * cols)), out, cols)
                        .quantized(bits, groupSize),
                    randomFloats(rng, static_cast<std::size_t>(out)));
    };
    const Linear gate = layer(c.width, in, c.bits, c.groupSize);
    const Linear up = layer(c.width, in, c.bits, c.groupSize);
    const int64_t outWidth = 72;
    const Linear next = layer(outWidth, c.width, c.nextBits, c.nextGroupSize);
    ASSERT_TRUE(Linear::gatesIntoPrepared(gate, up, next, c.rows));
    const auto x = randomFloats(rng, static_cast<std::size_t>(c.rows * in));
    std::vector<float> gated(static_cast<std::size_t>(c.rows * c.width)), upRows;
    Linear::forwardGated(gate, up, x.data(), c.rows, gated.data(), upRows);
    std::vector<float> expected(static_cast<std::size_t>(c.rows * outWidth));
    next.forward(gated.data(), c.rows, expected.data());
    for (int t : {1, 3}) {
      SCOPED_TRACE(std::to_string(t) + " threads");
      pool.setThreads(t);
      std::vector<float> memory(gated.size(), -3.0f), y(expected.size(), -7.0f);
      Linear::forwardGatedPrepared(gate, up, x.data(), c.rows, next, memory.data());
      next.forwardPrepared(next.preparedRowsIn(memory.data(), c.rows), c.rows, y.data());
      ASSERT_EQ(y, expected);
    }
  }
  pool.setThreads(threads);
  // Layers that cannot pair are refused: too few rows, an unquantized next layer.
  const Linear gate(WeightMatrix::fromFloats(randomFloats(rng, 64 * 64), 64, 64).quantized(8, 64));
  const Linear up(WeightMatrix::fromFloats(randomFloats(rng, 64 * 64), 64, 64).quantized(8, 64));
  const Linear dense(WeightMatrix::fromFloats(randomFloats(rng, 64 * 64), 64, 64));
  EXPECT_FALSE(Linear::gatesIntoPrepared(gate, up, gate, 3));
  EXPECT_FALSE(Linear::gatesIntoPrepared(gate, up, dense, 16));
  EXPECT_TRUE(Linear::gatesIntoPrepared(gate, up, gate, 16));
}

}  // namespace
}  // namespace orvallo::runtime
