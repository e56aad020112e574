// Every optimized kernel against its plain reference on random shapes, including widths that
// are not multiples of the vector width or of the group size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>

#include "inference/runtime/dtype.h"
#include "inference/runtime/kernels.h"
#include "inference/runtime/linear.h"
#include "inference/runtime/ops.h"
#include "inference/runtime/panel_linear.h"
#include "inference/runtime/thread_pool.h"
#include "runtime_test_support.h"
#include "support/safetensors_writer.h"

namespace orvallo::runtime {
namespace {

using test_support::randomFloats;
using test_support::roundedAsPreparedRows;

// A float rounded to half precision (to nearest, ties to even), as its bits: what a cast to
// _Float16 stores. clang before 15 has no _Float16 on x86-64, so there it is done by hand.
uint16_t toF16(float value) {
#if defined(__FLT16_MAX__)
  const _Float16 h = static_cast<_Float16>(value);
  uint16_t bits;
  std::memcpy(&bits, &h, 2);
  return bits;
#else
  uint32_t f;
  std::memcpy(&f, &value, 4);
  const auto sign = static_cast<uint16_t>((f >> 16) & 0x8000);
  const int biased = static_cast<int>((f >> 23) & 0xff);
  uint32_t mantissa = f & 0x7fffff;
  if (biased == 0xff) return sign | 0x7c00 | (mantissa != 0 ? 0x200 : 0);
  const int exponent = biased - 127 + 15;
  if (exponent >= 31) return sign | 0x7c00;
  int shift = 13;
  uint32_t half = 0;
  if (exponent <= 0) {
    if (exponent < -10) return sign;
    mantissa |= 0x800000;
    shift = 14 - exponent;
  } else {
    half = static_cast<uint32_t>(exponent) << 10;
  }
  half |= mantissa >> shift;
  const uint32_t rest = mantissa & ((1u << shift) - 1);
  const uint32_t halfway = 1u << (shift - 1);
  // A carry out of the mantissa moves into the exponent, which is the right rounding.
  if (rest > halfway || (rest == halfway && (half & 1) != 0)) ++half;
  return static_cast<uint16_t>(sign | half);
#endif
}

uint16_t toBf16(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return static_cast<uint16_t>((u + 0x7FFF + ((u >> 16) & 1)) >> 16);
}

// A random MLX-quantized matrix stored as a safetensors buffer, as a loader sees it.
Weights quantizedWeights(std::mt19937& rng, int64_t rows, int64_t cols, int bits, int groupSize,
                         bool bf16Params) {
  const int64_t words = rows * cols * bits / 32;
  std::vector<uint32_t> codes(static_cast<std::size_t>(words));
  for (auto& c : codes) c = static_cast<uint32_t>(rng());
  const int64_t groups = rows * cols / groupSize;
  const auto scales = randomFloats(rng, static_cast<std::size_t>(groups), 0.05f);
  const auto biases = randomFloats(rng, static_cast<std::size_t>(groups), 0.3f);
  orvallo::testing::SafetensorsBuffer file;
  auto add = [&](const std::string& name, const char* dtype, std::vector<int64_t> shape,
                 const void* bytes,
                 std::size_t size) { file.add(name, dtype, std::move(shape), bytes, size); };
  add("m.weight", "U32", {rows, cols * bits / 32}, codes.data(), codes.size() * 4);
  for (const auto* p : {&scales, &biases}) {
    const std::string name = p == &scales ? "m.scales" : "m.biases";
    if (bf16Params) {
      std::vector<uint16_t> h;
      for (float f : *p) h.push_back(toBf16(f));
      add(name, "BF16", {rows, cols / groupSize}, h.data(), h.size() * 2);
    } else {
      add(name, "F32", {rows, cols / groupSize}, p->data(), p->size() * 4);
    }
  }
  return Weights::fromBuffer(file.bytes());
}

// Every table this CPU runs, the portable one first; the paths this CPU cannot run are
// reported once as skipped.
std::vector<const kernels::KernelTable*> supportedTables() {
  std::vector<const kernels::KernelTable*> tables{&kernels::portable()};
  static bool reported = false;
  std::string skipped;
  for (const auto& [name, table] :
       {std::pair{"avx2", kernels::avx2()}, std::pair{"avx-vnni", kernels::avxVnni()},
        std::pair{"avx512-vnni", kernels::avx512()}}) {
    if (table != nullptr)
      tables.push_back(table);
    else
      skipped += std::string(skipped.empty() ? "" : ", ") + name;
  }
  if (!reported) {
    reported = true;
    std::string ran;
    for (const auto* t : tables) ran += std::string(ran.empty() ? "" : ", ") + t->name;
    std::printf("kernel paths run: %s; skipped (not supported by this CPU): %s\n", ran.c_str(),
                skipped.empty() ? "none" : skipped.c_str());
  }
  return tables;
}

std::vector<double> referenceProduct(const WeightMatrix& m, const std::vector<float>& x,
                                     int64_t rows) {
  std::vector<float> w(static_cast<std::size_t>(m.rows() * m.cols()));
  m.dequantizeRows(0, m.rows(), w.data());
  std::vector<double> y(static_cast<std::size_t>(rows * m.rows()));
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t o = 0; o < m.rows(); ++o) {
      double s = 0;
      for (int64_t k = 0; k < m.cols(); ++k)
        s += static_cast<double>(w[static_cast<std::size_t>(o * m.cols() + k)]) *
             x[static_cast<std::size_t>(r * m.cols() + k)];
      y[static_cast<std::size_t>(r * m.rows() + o)] = s;
    }
  return y;
}

void expectClose(const float* ours, const std::vector<double>& reference, double tolerance) {
  for (std::size_t i = 0; i < reference.size(); ++i)
    ASSERT_NEAR(ours[i], reference[i], tolerance * (1.0 + std::abs(reference[i]))) << "at " << i;
}

TEST(QuantizedKernels, MatchReferenceAndEachOther) {
  std::mt19937 rng(7);
  struct Case {
    int bits, groupSize;
    int64_t rows, cols;
    bool bf16;
  };
  // Widths that leave partial blocks of 64 and 128 and odd row counts (tails of the 4-row
  // kernels), every group size, both parameter types.
  const Case cases[] = {{4, 32, 1, 32, true},
                        {4, 32, 37, 96, true},
                        {4, 64, 5, 320, false},
                        {4, 128, 19, 384, true},
                        {8, 32, 3, 160, true},
                        {8, 64, 29, 192, false},
                        {8, 128, 7, 256, true},
                        {4, 64, 64, 1024, true},
                        {4, 32, 6, 224, false},
                        {4, 64, 11, 448, true},
                        {4, 128, 9, 640, false},
                        {8, 32, 13, 96, false},
                        {4, 32, 2, 64, true},
                        {8, 128, 5, 384, false},
                        // More than 16 groups: parameters read 16 groups at a time, the last
                        // read partial, here with a partial block of codes at the row's end.
                        {4, 32, 7, 1120, false},
                        {4, 64, 6, 1088, true},
                        {4, 128, 5, 2176, true},
                        {8, 64, 9, 1088, false},
                        {8, 32, 5, 1120, true},
                        {8, 128, 6, 1152, true},
                        {8, 64, 5, 1024, false},
                        // One row, and two of one group each: a lone thread reads short
                        // 8-bit rows as two sequences, which these leave empty or one row long.
                        {8, 64, 1, 64, true},
                        {8, 32, 2, 32, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, group " + std::to_string(c.groupSize) + ", " +
                 std::to_string(c.rows) + "x" + std::to_string(c.cols));
    const Weights file = quantizedWeights(rng, c.rows, c.cols, c.bits, c.groupSize, c.bf16);
    const WeightMatrix m = WeightMatrix::load(file, "m", c.rows, c.cols);
    const auto x = randomFloats(rng, static_cast<std::size_t>(c.cols));
    // The kernels multiply the codes by x rounded to 16-bit integers per block of 32 (and the
    // biases by the exact sums): the exact product within the rounding of x.
    std::vector<float> w(static_cast<std::size_t>(c.rows * c.cols));
    m.dequantizeRows(0, c.rows, w.data());
    std::vector<double> exact(static_cast<std::size_t>(c.rows)), bound(exact.size());
    for (int64_t r = 0; r < c.rows; ++r)
      for (int64_t k = 0; k < c.cols; ++k) {
        exact[r] += static_cast<double>(w[r * c.cols + k]) * x[k];
        bound[r] += std::abs(static_cast<double>(w[r * c.cols + k]) * x[k]);
      }
    std::vector<float> portableResult(static_cast<std::size_t>(c.rows));
    kernels::QuantizedRows q;
    q.codes = reinterpret_cast<const uint32_t*>(file.tensor("m.weight").data);
    q.scales = file.tensor("m.scales").data;
    q.biases = file.tensor("m.biases").data;
    q.bf16Params = c.bf16;
    q.cols = c.cols;
    q.groupSize = c.groupSize;
    for (const auto* t : supportedTables()) {
      SCOPED_TRACE(t->name);
      kernels::PreparedInput prepared;
      t->prepare(x.data(), c.cols, c.groupSize, c.bits, prepared);
      const kernels::QuantInput in = prepared.view();
      std::vector<float> y(static_cast<std::size_t>(c.rows));
      (c.bits == 4 ? t->matvecQ4 : t->matvecQ8)(q, in, y.data(), 0, c.rows);
      for (int64_t r = 0; r < c.rows; ++r) {
        ASSERT_NEAR(y[r], exact[r], bound[r] * 1e-4 + 1e-5) << "row " << r;
        if (t == &kernels::portable())
          portableResult[r] = y[r];
        else
          ASSERT_NEAR(y[r], portableResult[r], 1e-5 * (1 + std::abs(portableResult[r])))
              << "row " << r;
      }
      // Dequantized rows (the GEMM path) agree with the portable decoding (fused multiply-add
      // rounds once where the portable form rounds twice).
      std::vector<float> rowsOut(static_cast<std::size_t>(2 * c.cols)), plain(rowsOut.size());
      const int64_t first = c.rows > 2 ? c.rows - 2 : 0, n = std::min<int64_t>(2, c.rows);
      t->dequantize(q, c.bits, first, n, rowsOut.data());
      kernels::portable().dequantize(q, c.bits, first, n, plain.data());
      for (int64_t i = 0; i < n * c.cols; ++i)
        ASSERT_NEAR(rowsOut[i], plain[i], 1e-6 * (1 + std::abs(plain[i]))) << i;
      // A sub-range writes only its own rows.
      std::vector<float> part(static_cast<std::size_t>(c.rows), -7.0f);
      (c.bits == 4 ? t->matvecQ4 : t->matvecQ8)(q, in, part.data(), c.rows / 2, c.rows);
      for (int64_t r = c.rows / 2; r < c.rows; ++r)
        ASSERT_FLOAT_EQ(part[static_cast<std::size_t>(r - c.rows / 2)],
                        y[static_cast<std::size_t>(r)]);
      // Rows taken in memory order (a lone thread's way) give the same bits, over all rows
      // and over the sub-range.
      kernels::QuantInput inOrder = in;
      inOrder.rowByRow = true;
      std::vector<float> byRow(static_cast<std::size_t>(c.rows));
      (c.bits == 4 ? t->matvecQ4 : t->matvecQ8)(q, inOrder, byRow.data(), 0, c.rows);
      for (int64_t r = 0; r < c.rows; ++r)
        ASSERT_EQ(byRow[static_cast<std::size_t>(r)], y[static_cast<std::size_t>(r)])
            << "row " << r;
      std::fill(part.begin(), part.end(), -7.0f);
      (c.bits == 4 ? t->matvecQ4 : t->matvecQ8)(q, inOrder, part.data(), c.rows / 2, c.rows);
      for (int64_t r = c.rows / 2; r < c.rows; ++r)
        ASSERT_EQ(part[static_cast<std::size_t>(r - c.rows / 2)], y[static_cast<std::size_t>(r)])
            << "row " << r;
      if (c.rows / 2 > 0) {
        ASSERT_EQ(part[static_cast<std::size_t>(c.rows - c.rows / 2)], -7.0f);
      }
    }
  }
}

TEST(DenseKernels, MatchReferenceForEveryFloatType) {
  std::mt19937 rng(11);
  for (int64_t cols : {1, 7, 8, 13, 16, 31, 37, 100, 257}) {
    const int64_t rows = 9;
    const auto w = randomFloats(rng, static_cast<std::size_t>(rows * cols));
    const auto x = randomFloats(rng, static_cast<std::size_t>(cols));
    std::vector<uint16_t> half(w.size()), brain(w.size());
    std::vector<float> halfValues(w.size()), brainValues(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
      brain[i] = toBf16(w[i]);
      brainValues[i] = bf16ToFloat(brain[i]);
      half[i] = toF16(w[i]);
      halfValues[i] = f16ToFloat(half[i]);
      // Rounding to half precision moves a value by at most half a unit in its last place
      // (2^-25 among the subnormals).
      ASSERT_LE(std::fabs(halfValues[i] - w[i]),
                std::max(std::ldexp(std::fabs(w[i]), -11), std::ldexp(1.0f, -25)))
          << w[i];
    }
    const std::pair<int, const void*> stored[] = {
        {0, w.data()}, {1, half.data()}, {2, brain.data()}};
    for (const auto& [type, data] : stored) {
      const auto& values = type == 0 ? w : type == 1 ? halfValues : brainValues;
      const auto reference = referenceProduct(WeightMatrix::fromFloats(values, rows, cols), x, 1);
      for (const auto* t : supportedTables()) {
        SCOPED_TRACE(std::string(t->name) + " type " + std::to_string(type) + " cols " +
                     std::to_string(cols));
        std::vector<float> y(static_cast<std::size_t>(rows));
        t->matvecDense(type, data, cols, x.data(), y.data(), 0, rows);
        expectClose(y.data(), reference, 1e-5);
      }
    }
  }
}

// Softmax rows of every length around the vector widths, with masked (-infinity) entries, a
// fully masked row and scores far apart, against the exact formula; widened half floats equal
// the plain conversion exactly.
TEST(RowKernels, SoftmaxAndWidenMatchReference) {
  std::mt19937 rng(17);
  const float negInf = -std::numeric_limits<float>::infinity();
  for (const auto* t : supportedTables()) {
    SCOPED_TRACE(t->name);
    for (int64_t n : {1, 7, 8, 9, 17, 31, 64, 1500}) {
      for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE("n " + std::to_string(n) + " kind " + std::to_string(kind));
        // kind 0: ordinary scores; 1: every third masked and a wide spread; 2: all masked.
        auto x = randomFloats(rng, static_cast<std::size_t>(n), kind == 1 ? 40.0f : 3.0f);
        for (int64_t i = 0; i < n; ++i)
          if (kind == 2 || (kind == 1 && i % 3 == 1)) x[i] = negInf;
        double max = negInf;
        for (float v : x) max = std::max(max, static_cast<double>(v));
        std::vector<double> expected(x.size(), 0.0);
        if (kind != 2) {
          double sum = 0;
          for (std::size_t i = 0; i < x.size(); ++i) sum += expected[i] = std::exp(x[i] - max);
          for (double& e : expected) e /= sum;
        }
        t->softmax(x.data(), n);
        double total = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
          ASSERT_NEAR(x[i], expected[i], 2e-6 * expected[i] + 1e-30) << i;
          total += x[i];
        }
        if (kind != 2) {
          EXPECT_NEAR(total, 1.0, 1e-5);
        }
      }
    }
    for (int64_t n : {1, 7, 8, 9, 33}) {
      const auto w = randomFloats(rng, static_cast<std::size_t>(n));
      std::vector<uint16_t> half(w.size()), brain(w.size());
      for (std::size_t i = 0; i < w.size(); ++i) {
        brain[i] = toBf16(w[i]);
        half[i] = toF16(w[i]);
      }
      std::vector<float> out(w.size());
      t->widen(1, half.data(), out.data(), n);
      for (std::size_t i = 0; i < w.size(); ++i) ASSERT_EQ(out[i], f16ToFloat(half[i])) << i;
      t->widen(2, brain.data(), out.data(), n);
      for (std::size_t i = 0; i < w.size(); ++i) ASSERT_EQ(out[i], bf16ToFloat(brain[i])) << i;
    }
  }
}

// An empty tensor of each float type converts to nothing, also with no storage behind it.
TEST(DTypeConversion, AnEmptyTensorConvertsToNothing) {
  for (const DType type : {DType::F32, DType::F16, DType::BF16}) {
    SCOPED_TRACE(dtypeName(type));
    convertToFloat(type, nullptr, nullptr, 0);
    float kept = 7.0f;
    const float none[1] = {};
    convertToFloat(type, none, &kept, 0);
    EXPECT_EQ(kept, 7.0f);
  }
}

// GELU's AVX2 form and the gelu() in use against x·Φ(x) in double: every sign and magnitude,
// lengths that end in a partial vector (nothing past the end is written), values so far out
// that e^(−x²/2) underflows.
TEST(RowKernels, GeluMatchesTheErrorFunction) {
  std::vector<float> values;
  for (int i = -2000; i <= 2000; ++i) values.push_back(static_cast<float>(i) * 0.005f);
  for (float v : {-1e4f, -100.0f, -13.5f, -1e-8f, -0.0f, 1e-8f, 13.5f, 100.0f, 1e4f})
    values.push_back(v);
  struct Form {
    const char* name;
    bool (*apply)(float*, int64_t);
  };
  const Form forms[] = {{"avx2", &kernels::detail::geluAvx2}, {"in use", [](float* x, int64_t n) {
                                                                 gelu(x, n);
                                                                 return true;
                                                               }}};
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    float probe = 1.0f;
    if (!form.apply(&probe, 1)) {
      std::printf("gelu: %s form skipped (this CPU lacks it)\n", form.name);
      continue;
    }
    for (int64_t n : {1, 3, 8, 9, 15}) {
      for (std::size_t first = 0; first < values.size(); first += static_cast<std::size_t>(n)) {
        const auto count = std::min<int64_t>(n, static_cast<int64_t>(values.size() - first));
        std::vector<float> x(values.begin() + static_cast<std::ptrdiff_t>(first),
                             values.begin() + static_cast<std::ptrdiff_t>(first) + count);
        x.push_back(42.0f);
        ASSERT_TRUE(form.apply(x.data(), count));
        for (int64_t i = 0; i < count; ++i) {
          const double v = values[first + static_cast<std::size_t>(i)];
          const double exact = 0.5 * v * std::erfc(-v / std::sqrt(2.0));
          ASSERT_NEAR(x[static_cast<std::size_t>(i)], exact, 2e-7 * std::max(1.0, std::abs(v)))
              << "x = " << v;
        }
        ASSERT_EQ(x.back(), 42.0f);
      }
    }
  }
}

// SiLU·up's AVX2 form and the siluMul() in use against g·σ(g)·u in double, over the same kinds of
// values as GELU (the exponential underflows far out on both sides), in place as the decoders
// call it, with lengths ending in a partial vector.
TEST(RowKernels, SiluMulMatchesTheSigmoid) {
  std::vector<float> values;
  for (int i = -3000; i <= 3000; ++i) values.push_back(static_cast<float>(i) * 0.01f);
  for (float v : {-1e4f, -100.0f, -88.5f, -1e-8f, -0.0f, 1e-8f, 88.5f, 100.0f, 1e4f})
    values.push_back(v);
  struct Form {
    const char* name;
    bool (*apply)(const float*, const float*, float*, int64_t);
  };
  const Form forms[] = {{"avx2", &kernels::detail::siluMulAvx2},
                        {"in use", [](const float* g, const float* u, float* o, int64_t n) {
                           siluMul(g, u, o, n);
                           return true;
                         }}};
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    float probe = 1.0f;
    if (!form.apply(&probe, &probe, &probe, 1)) {
      std::printf("siluMul: %s form skipped (this CPU lacks it)\n", form.name);
      continue;
    }
    for (int64_t n : {1, 7, 8, 13}) {
      for (std::size_t first = 0; first < values.size(); first += static_cast<std::size_t>(n)) {
        const auto count = std::min<int64_t>(n, static_cast<int64_t>(values.size() - first));
        std::vector<float> g(values.begin() + static_cast<std::ptrdiff_t>(first),
                             values.begin() + static_cast<std::ptrdiff_t>(first) + count);
        std::vector<float> u(g.size());
        for (std::size_t i = 0; i < u.size(); ++i) u[i] = 0.5f - static_cast<float>(i % 3);
        g.push_back(42.0f);
        ASSERT_TRUE(form.apply(g.data(), u.data(), g.data(), count));
        for (int64_t i = 0; i < count; ++i) {
          const double v = values[first + static_cast<std::size_t>(i)];
          const double w = u[static_cast<std::size_t>(i)];
          const double exact = v / (1.0 + std::exp(-v)) * w;
          ASSERT_NEAR(g[static_cast<std::size_t>(i)], exact, 4e-7 * std::max(1.0, std::abs(exact)))
              << "g = " << v << ", u = " << w;
        }
        ASSERT_EQ(g.back(), 42.0f);
      }
    }
  }
}

// The many-row products of the tables that have their own, against the plain sums: row counts
// around the microkernel's 8 (leaving it every count of last rows from 1 to 7), columns around
// its panels of 16 and 32, odd depths.
TEST(MatmulKernels, MatchReferenceOnOddShapes) {
  std::mt19937 rng(13);
  for (const auto* t : supportedTables()) {
    if (t->matmulTile == nullptr) continue;
    SCOPED_TRACE(t->name);
    for (int64_t rows : {1, 2, 3, 4, 5, 6, 7, 8, 9, 17})
      for (int64_t n : {1, 5, 16, 17, 32, 33, 64})
        for (int64_t k : {1, 7, 16, 100}) {
          SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(n) + "x" + std::to_string(k));
          const auto x = randomFloats(rng, static_cast<std::size_t>(rows * k));
          const auto w = randomFloats(rng, static_cast<std::size_t>(n * k));
          const int64_t ldy = n + 3;
          std::vector<float> y(static_cast<std::size_t>(rows * ldy), -5.0f);
          std::vector<float> packed(static_cast<std::size_t>(kernels::packedFloats(n, k)));
          t->matmulTile(x.data(), rows, k, w.data(), n, y.data(), ldy, packed.data());
          for (int64_t r = 0; r < rows; ++r) {
            for (int64_t j = 0; j < n; ++j) {
              double sum = 0, bound = 0;
              for (int64_t kk = 0; kk < k; ++kk) {
                const double p = static_cast<double>(x[r * k + kk]) * w[j * k + kk];
                sum += p;
                bound += std::abs(p);
              }
              ASSERT_NEAR(y[r * ldy + j], sum, 1e-6 * bound + 1e-7) << r << "," << j;
            }
            // Nothing is written past the n columns of a row.
            for (int64_t j = n; j < ldy; ++j) ASSERT_EQ(y[r * ldy + j], -5.0f);
          }
        }
  }
}

// The many-row products packed straight from stored rows (tables that have them), against the
// plain sums over the widened rows: 4-bit and 8-bit codes of each group size and both parameter
// types, F16 and BF16 rows; tiles that start past row 0, end in a partial panel or half panel,
// and row counts around the microkernel's 8.
TEST(MatmulKernels, StoredRowsMatchWidenedRows) {
  std::mt19937 rng(19);
  struct Case {
    int bits;  // 4, 8; 16 = F16, 17 = BF16
    int groupSize;
    int64_t matrixRows, cols, first, n;
    bool bf16Params;
  };
  const Case cases[] = {{4, 32, 40, 96, 3, 33, true},   {4, 64, 64, 192, 0, 64, false},
                        {4, 128, 20, 256, 1, 17, true}, {8, 32, 9, 64, 2, 7, false},
                        {8, 64, 70, 128, 5, 64, true},  {16, 0, 50, 48, 1, 49, false},
                        {17, 0, 33, 80, 0, 33, false},  {16, 0, 5, 100, 0, 5, false}};
  for (const auto* t : supportedTables()) {
    if (t->matmulStoredTile == nullptr) continue;
    SCOPED_TRACE(t->name);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.matrixRows) + "x" +
                   std::to_string(c.cols) + " rows " + std::to_string(c.first) + "+" +
                   std::to_string(c.n));
      kernels::StoredRows w;
      w.cols = c.cols;
      std::optional<Weights> file;
      std::vector<uint16_t> halves;
      std::vector<float> widened(static_cast<std::size_t>(c.matrixRows * c.cols));
      if (c.bits <= 8) {
        file = quantizedWeights(rng, c.matrixRows, c.cols, c.bits, c.groupSize, c.bf16Params);
        w.bits = c.bits;
        w.quant.codes = reinterpret_cast<const uint32_t*>(file->tensor("m.weight").data);
        w.quant.scales = file->tensor("m.scales").data;
        w.quant.biases = file->tensor("m.biases").data;
        w.quant.bf16Params = c.bf16Params;
        w.quant.cols = c.cols;
        w.quant.groupSize = c.groupSize;
        kernels::portable().dequantize(w.quant, c.bits, 0, c.matrixRows, widened.data());
      } else {
        for (float v : randomFloats(rng, widened.size())) {
          halves.push_back(c.bits == 16 ? toF16(v) : toBf16(v));
        }
        w.dense = halves.data();
        w.denseType = c.bits == 16 ? 1 : 2;
        kernels::portable().widen(w.denseType, halves.data(), widened.data(),
                                  static_cast<int64_t>(halves.size()));
      }
      for (int64_t rows : {1, 8, 11}) {
        const auto x = randomFloats(rng, static_cast<std::size_t>(rows * c.cols));
        const int64_t ldy = c.n + 2;
        std::vector<float> y(static_cast<std::size_t>(rows * ldy), -5.0f);
        std::vector<float> packed(static_cast<std::size_t>(kernels::packedFloats(c.n, c.cols)));
        if (!t->matmulStoredTile(x.data(), rows, w, c.first, c.n, y.data(), ldy, packed.data())) {
          // Only widths this form does not take may be refused.
          ASSERT_NE(c.cols % 16, 0);
          continue;
        }
        for (int64_t r = 0; r < rows; ++r) {
          for (int64_t j = 0; j < c.n; ++j) {
            double sum = 0, bound = 0;
            for (int64_t kk = 0; kk < c.cols; ++kk) {
              const double p =
                  static_cast<double>(x[r * c.cols + kk]) * widened[(c.first + j) * c.cols + kk];
              sum += p;
              bound += std::abs(p);
            }
            ASSERT_NEAR(y[r * ldy + j], sum, 1e-5 * bound + 1e-6) << r << "," << j;
          }
          for (int64_t j = c.n; j < ldy; ++j) ASSERT_EQ(y[r * ldy + j], -5.0f);
        }
      }
    }
  }
}

// A long input through a narrow dense layer is split into blocks of rows on the pool; every
// row still gets exactly the sums it gets in a short input, and the right ones.
TEST(LinearTest, RowsSplitIntoBlocksKeepTheirSums) {
  std::mt19937 rng(31);
  const int64_t in = 48, out = 40, rows = 601;
  const Linear layer(WeightMatrix::fromFloats(randomFloats(rng, out * in), out, in),
                     randomFloats(rng, out));
  const auto x = randomFloats(rng, static_cast<std::size_t>(rows * in));
  std::vector<float> whole(static_cast<std::size_t>(rows * out)), part(whole.size());
  layer.forward(x.data(), rows, whole.data());
  // Rows 300 to 600 alone: one block.
  layer.forward(x.data() + 300 * in, rows - 300, part.data());
  for (int64_t i = 0; i < (rows - 300) * out; ++i)
    ASSERT_EQ(whole[static_cast<std::size_t>(300 * out + i)], part[static_cast<std::size_t>(i)])
        << i;
  auto reference = referenceProduct(layer.weight(), x, rows);
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t o = 0; o < out; ++o)
      ASSERT_NEAR(whole[static_cast<std::size_t>(r * out + o)],
                  reference[static_cast<std::size_t>(r * out + o)] +
                      layer.bias()[static_cast<std::size_t>(o)],
                  1e-4)
          << r << "," << o;
}

// A matrix packed once into panels against the plain sums, with and without bias: output
// widths that end in a partial panel or task, row counts around the microkernel's 8 and the
// tasks' row blocks, a depth of 9 (a one-channel 3×3 convolution). Where this CPU has no
// AVX-512 the fallback layer runs; both must give the same sums.
TEST(PanelLinearTest, MatchesPlainSums) {
  std::mt19937 rng(23);
  for (const auto& [out, in] : {std::pair<int64_t, int64_t>{5, 9}, {33, 100}, {96, 48}, {130, 37}})
    for (bool withBias : {false, true}) {
      const auto w = randomFloats(rng, static_cast<std::size_t>(out * in));
      const auto bias =
          withBias ? randomFloats(rng, static_cast<std::size_t>(out)) : std::vector<float>{};
      const PanelLinear layer(w, out, in, bias);
      ASSERT_EQ(layer.in(), in);
      ASSERT_EQ(layer.out(), out);
      for (int64_t rows : {1, 7, 8, 65, 130}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(in) + "x" + std::to_string(out) +
                     (withBias ? " with bias" : ""));
        const auto x = randomFloats(rng, static_cast<std::size_t>(rows * in));
        std::vector<float> y(static_cast<std::size_t>(rows * out), -5.0f);
        layer.forward(x.data(), rows, y.data());
        for (int64_t r = 0; r < rows; ++r)
          for (int64_t o = 0; o < out; ++o) {
            double sum = withBias ? bias[static_cast<std::size_t>(o)] : 0.0, bound = 1;
            for (int64_t k = 0; k < in; ++k) {
              const double p = static_cast<double>(x[static_cast<std::size_t>(r * in + k)]) *
                               w[static_cast<std::size_t>(o * in + k)];
              sum += p;
              bound += std::abs(p);
            }
            ASSERT_NEAR(y[static_cast<std::size_t>(r * out + o)], sum, 1e-6 * bound)
                << r << "," << o;
          }
      }
    }
}

// A convolution through its input windows read in place gives exactly the product over the
// copied im2col columns: the same sums in the same order, padding taps included.
TEST(PanelLinearTest, WindowsGiveTheColumnsProduct) {
  std::mt19937 rng(29);
  const int64_t channels = 20, height = 9, width = 7, out = 45;
  const PanelLinear conv(randomFloats(rng, static_cast<std::size_t>(out * 9 * channels)), out,
                         9 * channels, randomFloats(rng, static_cast<std::size_t>(out)));
  if (!conv.packed()) GTEST_SKIP() << "no AVX-512 product on this CPU";
  const auto image = randomFloats(rng, static_cast<std::size_t>(height * width * channels));
  const std::vector<float> zeros(static_cast<std::size_t>(channels), 0.0f);
  const int64_t rows = 5 * 4;  // a 9 x 7 image, stride 2, padding 1
  std::vector<float> columns(static_cast<std::size_t>(rows * 9 * channels));
  im2colChannelsLast(image.data(), channels, height, width, 3, 3, 2, 1, columns.data());
  std::vector<const float*> windows(static_cast<std::size_t>(rows * 9));
  convolutionWindows(image.data(), channels, height, width, 3, 3, 2, 1, zeros.data(),
                     windows.data());
  std::vector<float> expected(static_cast<std::size_t>(rows * out)), y(expected.size(), -5.0f);
  conv.forward(columns.data(), rows, expected.data());
  conv.forwardWindows(windows.data(), 9, rows, y.data());
  EXPECT_EQ(y, expected);
}

// The layer's two paths (one-row kernels, tiled GEMM) and its bias, against the reference; where
// the integer many-row product runs (four rows and more), over the input rows rounded as it
// rounds them.
TEST(LinearTest, EveryRowCountMatchesReference) {
  std::mt19937 rng(3);
  const int64_t in = 192, out = 150;
  const Weights w = quantizedWeights(rng, out, in, 4, 64, true);
  const auto bias = randomFloats(rng, out);
  const Linear layer(WeightMatrix::load(w, "m", out, in), bias);
  const Linear dense(WeightMatrix::fromFloats(randomFloats(rng, out * in), out, in));
  for (int64_t rows : {1, 2, 3, 4, 5, 70}) {
    SCOPED_TRACE(rows);
    const auto x = randomFloats(rng, static_cast<std::size_t>(rows * in));
    for (const Linear* l : {&layer, &dense}) {
      const bool rounded = l == &layer && rows >= 4 && kernels::active().matmulQuantTile != nullptr;
      auto reference =
          referenceProduct(l->weight(), rounded ? roundedAsPreparedRows(x, false) : x, rows);
      if (!l->bias().empty())
        for (int64_t r = 0; r < rows; ++r)
          for (int64_t o = 0; o < out; ++o)
            reference[static_cast<std::size_t>(r * out + o)] += bias[static_cast<std::size_t>(o)];
      std::vector<float> y(static_cast<std::size_t>(rows * out));
      l->forward(x.data(), rows, y.data());
      // Sums of 192 terms near 1: the 16-bit rounding of x in the one-row quantized kernels
      // leaves about 1e-6 of the terms' total.
      expectClose(y.data(), reference, l == &layer ? 1e-3 : 1e-4);
    }
  }
}

TEST(LinearTest, SharedInputMatchesSeparateLayers) {
  std::mt19937 rng(5);
  const Linear a(WeightMatrix::fromFloats(randomFloats(rng, 40 * 64), 40, 64));
  const Weights w = quantizedWeights(rng, 24, 64, 8, 32, false);
  const Linear b(WeightMatrix::load(w, "m", 24, 64), randomFloats(rng, 24));
  for (int64_t rows : {1, 6}) {
    const auto x = randomFloats(rng, static_cast<std::size_t>(rows * 64));
    std::vector<float> ya(static_cast<std::size_t>(rows * 40)),
        yb(static_cast<std::size_t>(rows * 24));
    std::vector<float> sa(ya.size()), sb(yb.size());
    const Linear* layers[] = {&a, &b};
    float* outs[] = {sa.data(), sb.data()};
    Linear::forwardShared(layers, x.data(), rows, outs);
    a.forward(x.data(), rows, ya.data());
    b.forward(x.data(), rows, yb.data());
    EXPECT_EQ(sa, ya);
    EXPECT_EQ(sb, yb);
  }
}

TEST(LinearTest, QuantizingAMatrixKeepsItClose) {
  std::mt19937 rng(9);
  const auto values = randomFloats(rng, 16 * 128, 0.1f);
  const WeightMatrix m = WeightMatrix::fromFloats(values, 16, 128);
  for (int bits : {4, 8}) {
    const WeightMatrix q = m.quantized(bits, 32);
    EXPECT_EQ(q.format(),
              bits == 4 ? WeightMatrix::Format::Affine4 : WeightMatrix::Format::Affine8);
    std::vector<float> back(values.size());
    q.dequantizeRows(0, 16, back.data());
    // Half a quantization step: the group's range / (2^bits - 1) / 2; the data spans < 1.
    const double step = 1.0 / ((1 << bits) - 1);
    for (std::size_t i = 0; i < values.size(); ++i)
      ASSERT_NEAR(back[i], values[i], step * 0.5 + 1e-6);
  }
}

TEST(EmbeddingTest, LooksUpRowsAndRejectsOutsideIds) {
  std::mt19937 rng(2);
  const Weights w = quantizedWeights(rng, 10, 64, 4, 32, true);
  const Embedding e = Embedding::load(w, "m", 10, 64);
  std::vector<float> all(640), rows(128);
  WeightMatrix::load(w, "m", 10, 64).dequantizeRows(0, 10, all.data());
  const std::vector<int32_t> ids{9, 0};
  e.lookup(ids, rows.data());
  EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + 64, all.begin() + 9 * 64));
  EXPECT_TRUE(std::equal(rows.begin() + 64, rows.end(), all.begin()));
  const std::vector<int32_t> bad{10};
  EXPECT_THROW(e.lookup(bad, rows.data()), std::out_of_range);
  // The tied output layer reads the same table.
  const Linear head = e.asLinear();
  EXPECT_EQ(head.out(), 10);
  EXPECT_EQ(head.in(), 64);
}

}  // namespace
}  // namespace orvallo::runtime
