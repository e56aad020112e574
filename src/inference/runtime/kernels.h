// Matrix-vector kernels for one-row decoding, in a portable form and an AVX2/FMA form chosen
// at run time. Both compute the same sums in a different order: results agree within float
// rounding. Callers normally go through WeightMatrix; tests compare the two tables directly.
#pragma once

#include <cstdint>

namespace orvallo::runtime::kernels {

// One MLX affine-quantized matrix: codes [rows, cols * bits / 32] (U32, low bits first),
// scales and biases [rows, cols / groupSize] as BF16 or F32.
struct QuantizedRows {
  const uint32_t* codes = nullptr;
  const void* scales = nullptr;
  const void* biases = nullptr;
  bool bf16Params = true;  // false: F32 scales and biases
  int64_t cols = 0;
  int groupSize = 64;
};

// The input vector prepared once for all rows of a quantized product: `x` as given, `perm`
// with every 32-element block reordered even elements first then odd ones (the order in which
// packed 4-bit codes unpack), and `groupSums` the sum of x over each group.
struct QuantInput {
  const float* x = nullptr;
  const float* perm = nullptr;
  const float* groupSums = nullptr;
};
// perm needs cols floats, groupSums cols / groupSize floats.
void prepareQuantInput(const float* x, int64_t cols, int groupSize, float* perm, float* groupSums);

struct KernelTable {
  const char* name;
  // y[r - begin] for rows r in [begin, end).
  void (*matvecQ4)(const QuantizedRows& m, const QuantInput& in, float* y, int64_t begin,
                   int64_t end);
  void (*matvecQ8)(const QuantizedRows& m, const QuantInput& in, float* y, int64_t begin,
                   int64_t end);
  // Dense rows of `cols` elements: type 0 = F32, 1 = F16, 2 = BF16.
  void (*matvecDense)(int type, const void* w, int64_t cols, const float* x, float* y,
                      int64_t begin, int64_t end);
};

const KernelTable& portable();
// nullptr when this CPU lacks AVX2, FMA or F16C.
const KernelTable* avx2();
// The table in use: AVX2 when available, else portable.
const KernelTable& active();

}  // namespace orvallo::runtime::kernels
