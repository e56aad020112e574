// The integer many-row product over quantized rows against the plain float product of the
// dequantized rows.
#include <gtest/gtest.h>

#include <algorithm>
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

// The input rows as the plain form rounds them (kernels.h: PreparedRows), element by element.
struct PlainPrepared {
  std::vector<int8_t> q, rest;
  std::vector<float> steps;
  std::vector<double> sums, fineSums;  // of the rounded x: first digit, both digits

  PlainPrepared(const std::vector<float>& x, int64_t rows, int64_t cols, int groupSize) {
    constexpr int block = kernels::kPreparedBlock;
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t b = 0; b < cols / block; ++b) {
        const float* v = x.data() + r * cols + b * block;
        float m = 0;
        for (int e = 0; e < block; ++e) m = std::max(m, std::abs(v[e]));
        const float inverse = m > 0 ? 127.0f / m : 0.0f;
        steps.push_back(m / 127.0f);
        for (int e = 0; e < block; ++e) {
          const float s = v[e] * inverse;
          const float first = std::nearbyint(s);
          q.push_back(static_cast<int8_t>(first));
          // s - first is exact; in double nothing can fuse it with the product before.
          const double left = static_cast<double>(s) - first;
          rest.push_back(
              static_cast<int8_t>(std::clamp(std::nearbyint(left * 256), -128.0, 127.0)));
        }
      }
      for (int64_t g = 0; g < cols / groupSize; ++g) {
        double sum = 0, fine = 0;
        for (int64_t e = r * cols + g * groupSize; e < r * cols + (g + 1) * groupSize; ++e) {
          const double step = steps[static_cast<std::size_t>(e / block)];
          sum += step * q[static_cast<std::size_t>(e)];
          fine +=
              step * (q[static_cast<std::size_t>(e)] + rest[static_cast<std::size_t>(e)] / 256.0);
        }
        sums.push_back(sum);
        fineSums.push_back(fine);
      }
    }
  }
};

// Odd shapes: row counts around the microkernel's 7 rows, tiles that start past row 0 and end
// in a partial panel or half panel, every group size, both code widths and parameter types, and
// rows of more groups than one register holds (19 and 33: parameters packed 16 groups at a time),
// depths of an odd number of 32-element blocks. Each table's preparation equals the plain
// rounding bit for bit (the float sums of x within float rounding); each tile equals the plain
// product over the same digits (integer sums per block, exact, then the scales in double) as
// closely as float sums do (the biases against the sums of the rounded x: the product of the
// stored weights with x so rounded), differs from the exact product by at most half a step of
// the digits read per element times |w|, and writes nothing past its n columns.
TEST(QuantGemm, MatchesThePlainProductOverTheSameRoundingOnOddShapes) {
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
      {8, 32, 8, 35, 1056, 1, 34, false}, {4, 32, 15, 33, 32, 0, 33, false},
  };
  const auto tables = gemmTables();
  if (tables.empty()) GTEST_SKIP() << "no table of this CPU has an integer many-row product";
  constexpr int block = kernels::kPreparedBlock;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, group " + std::to_string(c.groupSize) + ", " +
                 std::to_string(c.rows) + " rows x " + std::to_string(c.cols) + ", columns " +
                 std::to_string(c.first) + "+" + std::to_string(c.n) + (c.bf16 ? " BF16" : " F32"));
    const QuantMatrix m(rng, c.matrixRows, c.cols, c.bits, c.groupSize, c.bf16);
    std::vector<float> w(static_cast<std::size_t>(c.matrixRows * c.cols));
    kernels::portable().dequantize(m.stored.quant, c.bits, 0, c.matrixRows, w.data());
    auto x = randomFloats(rng, static_cast<std::size_t>(c.rows * c.cols));
    // A block of zeros (no scale to take) and one of a single large value.
    std::fill(x.begin(), x.begin() + block, 0.0f);
    if (c.cols >= 2 * block) x[block + 5] = 40.0f;
    const PlainPrepared plain(x, c.rows, c.cols, c.groupSize);
    const int64_t groups = c.cols / c.groupSize;
    for (const auto* t : tables) {
      SCOPED_TRACE(t->name);
      std::vector<int8_t> q(x.size()), rest(x.size());
      std::vector<float> steps(x.size() / block), sums(static_cast<std::size_t>(c.rows * groups)),
          fineSums(sums.size());
      t->prepareRows(x.data(), c.rows, c.cols, c.groupSize, q.data(), rest.data(), steps.data(),
                     sums.data(), fineSums.data());
      ASSERT_EQ(q, plain.q);
      ASSERT_EQ(rest, plain.rest);
      ASSERT_EQ(steps, plain.steps);
      for (std::size_t i = 0; i < sums.size(); ++i) {
        ASSERT_NEAR(sums[i], plain.sums[i], 1e-5 * (1 + std::abs(plain.sums[i]))) << i;
        ASSERT_NEAR(fineSums[i], plain.fineSums[i], 1e-5 * (1 + std::abs(plain.fineSums[i]))) << i;
      }
      const kernels::PreparedRows prepared{q.data(),        rest.data(), steps.data(), sums.data(),
                                           fineSums.data(), c.cols,      c.groupSize};
      const int64_t ldy = c.n + 3;
      std::vector<float> y(static_cast<std::size_t>(c.rows * ldy), -5.0f);
      std::vector<unsigned char> packed(
          static_cast<std::size_t>(kernels::quantPackedBytes(c.n, c.cols, c.groupSize)) + 64);
      void* aligned = packed.data() + (64 - reinterpret_cast<uintptr_t>(packed.data()) % 64) % 64;
      t->matmulQuantTile(prepared, c.rows, m.stored, c.first, c.n, y.data(), ldy, aligned);
      for (int64_t r = 0; r < c.rows; ++r) {
        for (int64_t j = 0; j < c.n; ++j) {
          const int64_t row = c.first + j;
          double sum = 0, bound = 0, exact = 0, halfSteps = 0;
          for (int64_t b = 0; b < c.cols / block; ++b) {
            const int64_t g = b * block / c.groupSize;
            const double scale = m.scales[static_cast<std::size_t>(row * groups + g)];
            // The codes (w = scale · code + bias) times the digits, an integer.
            int64_t integer = 0;
            for (int64_t e = b * block; e < (b + 1) * block; ++e) {
              const auto i = static_cast<std::size_t>(r * c.cols + e);
              const int64_t at = (row * c.cols + e) * c.bits;
              const int64_t code =
                  m.codes[static_cast<std::size_t>(at / 32)] >> (at % 32) & ((1u << c.bits) - 1);
              const int64_t digits = c.bits == 4 ? plain.q[i] : 256 * plain.q[i] + plain.rest[i];
              integer += code * digits;
              exact += static_cast<double>(w[static_cast<std::size_t>(row * c.cols + e)]) * x[i];
              halfSteps +=
                  std::abs(static_cast<double>(w[static_cast<std::size_t>(row * c.cols + e)])) *
                  plain.steps[i / block] / (c.bits == 4 ? 2 : 512);
            }
            const double term = integer * scale *
                                plain.steps[static_cast<std::size_t>(r * (c.cols / block) + b)] /
                                (c.bits == 4 ? 1 : 256);
            sum += term;
            bound += std::abs(term);
          }
          for (int64_t g = 0; g < groups; ++g) {
            const double term =
                m.biases[static_cast<std::size_t>(row * groups + g)] *
                (c.bits == 4 ? plain.sums
                             : plain.fineSums)[static_cast<std::size_t>(r * groups + g)];
            sum += term;
            bound += std::abs(term);
          }
          const float ours = y[static_cast<std::size_t>(r * ldy + j)];
          ASSERT_NEAR(ours, sum, 2e-6 * bound + 1e-6) << "row " << r << ", column " << j;
          ASSERT_NEAR(ours, exact, halfSteps * 1.01 + 4e-6 * bound + 1e-5)
              << "row " << r << ", column " << j;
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
