#include <cstring>

#include "inference/runtime/dtype.h"
#include "inference/runtime/kernels.h"

namespace orvallo::runtime::kernels {

namespace {

inline float param(const void* p, bool bf16, int64_t i) {
  if (bf16) {
    uint16_t h;
    std::memcpy(&h, static_cast<const unsigned char*>(p) + 2 * i, 2);
    return bf16ToFloat(h);
  }
  float f;
  std::memcpy(&f, static_cast<const unsigned char*>(p) + 4 * i, 4);
  return f;
}

template <int Bits>
void matvecAffine(const QuantizedRows& m, const QuantInput& in, float* y, int64_t begin,
                  int64_t end) {
  constexpr int perWord = 32 / Bits;
  constexpr uint32_t mask = (1u << Bits) - 1;
  const int64_t groups = m.cols / m.groupSize;
  const int64_t wordsPerRow = m.cols / perWord;
  for (int64_t r = begin; r < end; ++r) {
    const uint32_t* row = m.codes + r * wordsPerRow;
    float sum = 0;
    for (int64_t g = 0; g < groups; ++g) {
      float dot = 0;
      for (int64_t k = g * m.groupSize; k < (g + 1) * m.groupSize; ++k) {
        const uint32_t q = (row[k / perWord] >> ((k % perWord) * Bits)) & mask;
        dot += static_cast<float>(q) * in.x[k];
      }
      sum += param(m.scales, m.bf16Params, r * groups + g) * dot +
             param(m.biases, m.bf16Params, r * groups + g) * in.groupSums[g];
    }
    y[r - begin] = sum;
  }
}

void matvecDense(int type, const void* w, int64_t cols, const float* x, float* y, int64_t begin,
                 int64_t end) {
  const auto* bytes = static_cast<const unsigned char*>(w);
  for (int64_t r = begin; r < end; ++r) {
    float sum = 0;
    for (int64_t k = 0; k < cols; ++k) {
      const int64_t i = r * cols + k;
      float v;
      if (type == 0) {
        std::memcpy(&v, bytes + 4 * i, 4);
      } else {
        uint16_t h;
        std::memcpy(&h, bytes + 2 * i, 2);
        v = type == 1 ? f16ToFloat(h) : bf16ToFloat(h);
      }
      sum += v * x[k];
    }
    y[r - begin] = sum;
  }
}

}  // namespace

void prepareQuantInput(const float* x, int64_t cols, int groupSize, float* perm,
                       float* groupSums) {
  for (int64_t b = 0; b + 32 <= cols; b += 32) {
    for (int i = 0; i < 16; ++i) {
      perm[b + i] = x[b + 2 * i];
      perm[b + 16 + i] = x[b + 2 * i + 1];
    }
  }
  for (int64_t g = 0; g < cols / groupSize; ++g) {
    float s = 0;
    for (int64_t k = g * groupSize; k < (g + 1) * groupSize; ++k) s += x[k];
    groupSums[g] = s;
  }
}

const KernelTable& portable() {
  static const KernelTable table{"portable", &matvecAffine<4>, &matvecAffine<8>, &matvecDense};
  return table;
}

const KernelTable& active() {
  static const KernelTable& table = avx2() != nullptr ? *avx2() : portable();
  return table;
}

}  // namespace orvallo::runtime::kernels
