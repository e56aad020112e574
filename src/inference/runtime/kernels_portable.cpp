/*
 * Plain scalar forms of the kernels: products of affine-quantized rows (codes packed into 32-bit
 * words) with one vector, dequantizing, dense products, softmax, widening, and preparing x.
 * prepareQuantInput rounds x once per group to 16-bit integers with the step max |x| / 32767 and
 * keeps each group's float sum. matvecAffine then sums codes times those integers per group, turns
 * the sum back into x's units with the group's step, and adds the bias times the group sum.
 * active() chooses once among the AVX-512, AVX-VNNI, AVX2 and portable tables, taking the first
 * that is available.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "inference/runtime/dtype.h"
#include "inference/runtime/kernels.h"

namespace orvallo::runtime::kernels {

namespace {

using detail::param;

// Weight codes point into the mapped file, where they need not be 4-byte aligned.
inline uint32_t codeWord(const uint32_t* words, int64_t i) {
  uint32_t word;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(words) + i * 4, 4);
  return word;
}

// Integer dot products per block of 32, scaled per block and per group: the exact sums the
// SIMD forms compute, in a plain order.
template <int Bits>
void matvecAffine(const QuantizedRows& m, const QuantInput& in, float* y, int64_t begin,
                  int64_t end) {
  // 8 codes per word for 4 bits, 4 for 8 bits; code k sits in word k / perWord at bit (k %
  // perWord) · Bits, e.g. 4-bit code 11 is bits 12..15 of word 1.
  constexpr int perWord = 32 / Bits;
  constexpr uint32_t mask = (1u << Bits) - 1;
  const int64_t groups = m.cols / m.groupSize;
  const int64_t wordsPerRow = m.cols / perWord;
  for (int64_t r = begin; r < end; ++r) {
    const uint32_t* row = m.codes + r * wordsPerRow;
    float sum = 0;
    for (int64_t g = 0; g < groups; ++g) {
      // With 8-bit codes each product is at most 255 · 32767, so a group of 128 stays near 1.07e9,
      // below 2^31.
      int32_t groupSum = 0;
      for (int64_t k = g * m.groupSize; k < (g + 1) * m.groupSize; ++k) {
        const auto q =
            static_cast<int32_t>((codeWord(row, k / perWord) >> ((k % perWord) * Bits)) & mask);
        groupSum += q * in.x16[k];
      }
      // groupScales[g] turns the integer sum back into units of x.
      const float dot = static_cast<float>(groupSum) * in.groupScales[g];
      // scale · Σ code·x + bias · Σ x is Σ (scale · code + bias) · x, the product with the affine
      // weights.
      sum += param(m.scales, m.bf16Params, r * groups + g) * dot +
             param(m.biases, m.bf16Params, r * groups + g) * in.groupSums[g];
    }
    y[r - begin] = sum;
  }
}

void dequantize(const QuantizedRows& m, int bits, int64_t begin, int64_t count, float* out) {
  const int perWord = 32 / bits;
  const uint32_t mask = (1u << bits) - 1;
  const int64_t groups = m.cols / m.groupSize;
  for (int64_t r = begin; r < begin + count; ++r) {
    // Row r starts r · cols / perWord words in, since every row holds cols codes.
    const uint32_t* row = m.codes + r * m.cols / perWord;
    float* o = out + (r - begin) * m.cols;
    for (int64_t g = 0; g < groups; ++g) {
      const float scale = param(m.scales, m.bf16Params, r * groups + g);
      const float bias = param(m.biases, m.bf16Params, r * groups + g);
      for (int64_t k = g * m.groupSize; k < (g + 1) * m.groupSize; ++k)
        o[k] = scale * static_cast<float>((codeWord(row, k / perWord) >> ((k % perWord) * bits)) &
                                          mask) +
               bias;
    }
  }
}

void matvecDense(int type, const void* w, int64_t cols, const float* x, float* y, int64_t begin,
                 int64_t end) {
  const auto* bytes = static_cast<const unsigned char*>(w);
  for (int64_t r = begin; r < end; ++r) {
    float sum = 0;
    for (int64_t k = 0; k < cols; ++k) {
      sum += detail::denseElement(type, bytes, r * cols + k) * x[k];
    }
    y[r - begin] = sum;
  }
}

}  // namespace

void prepareQuantInput(const float* x, int64_t cols, int groupSize, PreparedInput& out) {
  out.q4.resize(static_cast<std::size_t>(cols));
  out.x16.resize(static_cast<std::size_t>(cols));
  out.groupScales.resize(static_cast<std::size_t>(cols / groupSize));
  out.groupSums.resize(static_cast<std::size_t>(cols / groupSize));
  for (int64_t g = 0; g < cols / groupSize; ++g) {
    const int64_t first = g * groupSize, last = first + groupSize;
    float max = 0, sum = 0;
    for (int64_t k = first; k < last; ++k) {
      max = std::max(max, std::abs(x[k]));
      sum += x[k];
    }
    // An all-zero group gets step 0 and inverse 0, so no division by zero. E.g. max 2.0 gives
    // inverse 16383.5, and x = 1.0 becomes 16384 (rounded in the current rounding mode).
    const float inverse = max > 0 ? 32767.0f / max : 0.0f;
    out.groupScales[static_cast<std::size_t>(g)] = max / 32767.0f;
    out.groupSums[static_cast<std::size_t>(g)] = sum;
    for (int64_t k = first; k < last; ++k)
      out.x16[static_cast<std::size_t>(k)] = static_cast<int16_t>(std::nearbyint(x[k] * inverse));
  }
  // Within each whole block of 32, q4 holds the 16 even elements first and then the 16 odd ones,
  // e.g. q4[3] = x16[6] and q4[19] = x16[7].
  for (int64_t b = 0; b + 32 <= cols; b += 32) {
    for (int i = 0; i < 16; ++i) {
      out.q4[static_cast<std::size_t>(b + i)] = out.x16[static_cast<std::size_t>(b + 2 * i)];
      out.q4[static_cast<std::size_t>(b + 16 + i)] =
          out.x16[static_cast<std::size_t>(b + 2 * i + 1)];
    }
  }
}

namespace detail {
void packPanels(const float* w, int64_t n, int64_t k, float* panels) {
  for (int64_t p = 0; p < (n + 31) / 32; ++p) {
    float* panel = panels + p * 32 * k;
    for (int64_t j = 0; j < 32; ++j) {
      const int64_t row = p * 32 + j;
      // Panel p holds rows 32p .. 32p + 31 side by side, element kk of row j at kk · 32 + j, and
      // rows past n are zero, so each panel is 32 · k floats.
      for (int64_t kk = 0; kk < k; ++kk) panel[kk * 32 + j] = row < n ? w[row * k + kk] : 0.0f;
    }
  }
}

void softmax(float* x, int64_t n) {
  float max = -std::numeric_limits<float>::infinity();
  for (int64_t i = 0; i < n; ++i) max = std::max(max, x[i]);
  // When every value is -inf, the exponentials would give 0 / 0, so the result is all zeros
  // instead; n == 0 also returns here.
  if (max == -std::numeric_limits<float>::infinity()) {
    std::fill(x, x + n, 0.0f);
    return;
  }
  double sum = 0;
  for (int64_t i = 0; i < n; ++i) {
    x[i] = std::exp(x[i] - max);
    sum += x[i];
  }
  // The largest element contributes exp(0) = 1, so the sum is at least 1.
  const float inv = static_cast<float>(1.0 / sum);
  for (int64_t i = 0; i < n; ++i) x[i] *= inv;
}

void widen(int type, const void* src, float* out, int64_t n) {
  const auto* bytes = static_cast<const unsigned char*>(src);
  for (int64_t i = 0; i < n; ++i) out[i] = denseElement(type, bytes, i);
}

// The code width is ignored: both widths read the same 16-bit preparation.
void prepare16(const float* x, int64_t cols, int groupSize, int, PreparedInput& out) {
  prepareQuantInput(x, cols, groupSize, out);
}
}  // namespace detail

const KernelTable& portable() {
  static const KernelTable table{
      "portable", &matvecAffine<4>,   &matvecAffine<8>, &dequantize,    &matvecDense,
      nullptr,    &detail::prepare16, &detail::softmax, &detail::widen, nullptr};
  return table;
}

const KernelTable& active() {
  // Chosen on the first call only; later calls return the same table.
  static const KernelTable& table = avx512() != nullptr    ? *avx512()
                                    : avxVnni() != nullptr ? *avxVnni()
                                    : avx2() != nullptr    ? *avx2()
                                                           : portable();
  return table;
}

}  // namespace orvallo::runtime::kernels
