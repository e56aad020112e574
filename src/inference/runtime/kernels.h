// Matrix-vector kernels for one-row decoding, in a portable form, an AVX2/FMA form, an AVX-VNNI
// form (AVX2 processors with the 256-bit dot-product instructions) and an AVX-512 VNNI form,
// chosen at run time. All compute the same integer sums and differ only in
// the order of the float operations: results agree within float rounding. Callers normally go
// through WeightMatrix; tests compare the tables directly.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "inference/runtime/dtype.h"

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

// The input vector prepared once for all rows of a quantized product. The codes are small
// integers, so the products run in integer arithmetic against x rounded to 16-bit integers per
// group (scale = max |x| / 32767: a relative error near 1.5e-5, below what the float sums
// themselves lose), and the groups' biases against the exact float sums of x.
//   q4: the 16-bit values laid out for 4-bit codes, in the table's own layout (fill it with the
//       table's `prepare`): for the portable and AVX2 forms every block of 32 reordered even
//       elements first, then odd ones (the order in which packed 4-bit codes unpack); for the
//       AVX-512 form the values' low and high bytes apart (see its file);
//   x16: the same values in natural order (for 8-bit codes);
//   groupScales: the rounding scale of each group; groupSums: the float sum of x over each group.
//   rowByRow: take the rows one at a time in the order they lie in memory, for a lone thread
//       (few sequences stream fastest from memory when nothing else competes for them; the
//       AVX-512 form reads short 8-bit rows as two); forms without that choice ignore it, and
//       the results are the same bits either way.
struct QuantInput {
  const int16_t* q4 = nullptr;
  const int16_t* x16 = nullptr;
  const float* groupScales = nullptr;
  const float* groupSums = nullptr;
  bool rowByRow = false;
};

// Owns the buffers of a QuantInput.
struct PreparedInput {
  std::vector<int16_t> q4;
  std::vector<int16_t> x16;
  std::vector<float> groupScales, groupSums;
  QuantInput view() const { return {q4.data(), x16.data(), groupScales.data(), groupSums.data()}; }
};
// Scratch floats matmulTile needs for n columns of depth k.
inline int64_t packedFloats(int64_t n, int64_t k) {
  return (n + 31) / 32 * 32 * k;
}

// The input of the portable and AVX2 forms. cols must be a multiple of 32 and of groupSize.
void prepareQuantInput(const float* x, int64_t cols, int groupSize, PreparedInput& out);

// Rows of a stored matrix as the many-row products read them: quantized (bits 4 or 8, `quant`)
// or dense half floats (`dense`, denseType 1 = F16, 2 = BF16), `cols` elements each.
struct StoredRows {
  QuantizedRows quant;
  int bits = 0;
  const void* dense = nullptr;
  int denseType = 0;
  int64_t cols = 0;
};

// Elements per block of the integer many-row product's input rounding.
constexpr int kPreparedBlock = 32;

// Many input rows prepared for the integer many-row product. Each row is rounded on its own (so
// a row's results do not depend on the rows read with it), in blocks of kPreparedBlock elements:
// with m the block's largest magnitude, step = m / 127 and s = x · (127 / m) in float, the first
// digit q = s rounded to the nearest integer (ties to even), the second digit rest = (s - q) · 256
// rounded the same way and saturated to [-128, 127]; x = step · (q + rest / 256) to about 16 bits.
// Products over 4-bit codes read q alone (x as step · q), those over 8-bit codes both digits.
// Each product is then that of the stored weights w = scale · code + bias with x so rounded:
// the groups' biases meet the float sums of the rounded x over each group of the weights, `sums`
// of step · q and `fineSums` of step · (q + rest / 256), each added block by block in order.
//   q, rest [rows, cols]; steps [rows, cols / kPreparedBlock]; sums and fineSums
//   [rows, cols / groupSize].
struct PreparedRows {
  const int8_t* q = nullptr;
  const int8_t* rest = nullptr;
  const float* steps = nullptr;
  const float* sums = nullptr;
  const float* fineSums = nullptr;
  int64_t cols = 0;
  int groupSize = 64;
};

// Scratch bytes matmulQuantTile needs for n output columns of depth k.
inline int64_t quantPackedBytes(int64_t n, int64_t k, int groupSize) {
  // Panels of 32 columns: the codes as bytes in fours, then each group's 32 scales and 32 biases.
  return (n + 31) / 32 * (k * 32 + k / groupSize * 256);
}

struct KernelTable {
  const char* name;
  // y[r - begin] for rows r in [begin, end).
  void (*matvecQ4)(const QuantizedRows& m, const QuantInput& in, float* y, int64_t begin,
                   int64_t end);
  void (*matvecQ8)(const QuantizedRows& m, const QuantInput& in, float* y, int64_t begin,
                   int64_t end);
  // Rows [begin, begin + count) of a quantized matrix as floats: out [count, cols].
  void (*dequantize)(const QuantizedRows& m, int bits, int64_t begin, int64_t count, float* out);
  // Dense rows of `cols` elements: type 0 = F32, 1 = F16, 2 = BF16.
  void (*matvecDense)(int type, const void* w, int64_t cols, const float* x, float* y,
                      int64_t begin, int64_t end);
  // y [rows, n] (row stride ldy) = x [rows, k] · wᵀ for w [n, k], all row-major floats, with
  // `packed` scratch of at least packedFloats(n, k) floats. nullptr: OpenBLAS does these.
  void (*matmulTile)(const float* x, int64_t rows, int64_t k, const float* w, int64_t n, float* y,
                     int64_t ldy, float* packed);
  // Prepares x for matvecQ4 (bits 4) or matvecQ8 (bits 8) of this table.
  void (*prepare)(const float* x, int64_t cols, int groupSize, int bits, PreparedInput& out);
  // In place: x[i] = exp(x[i] - max) / sum; -infinity entries get 0, a row of all -infinity
  // becomes all 0.
  void (*softmax)(float* x, int64_t n);
  // n dense elements (type 1 = F16, 2 = BF16; src need not be aligned) as floats.
  void (*widen)(int type, const void* src, float* out, int64_t n);
  // As matmulTile, with w the rows [first, first + n) of a stored matrix, unpacked straight
  // into the packed panels. nullptr, or false returned (a width this form does not take): the
  // caller widens the rows to floats and runs matmulTile.
  bool (*matmulStoredTile)(const float* x, int64_t rows, const StoredRows& w, int64_t first,
                           int64_t n, float* y, int64_t ldy, float* packed);
  // Rows [0, rows) of x [rows, cols] into the caller's buffers that `PreparedRows` describes.
  void (*prepareRows)(const float* x, int64_t rows, int64_t cols, int groupSize, int8_t* q,
                      int8_t* rest, float* steps, float* sums, float* fineSums) = nullptr;
  // As matmulStoredTile for quantized rows, in integer sums per block over x prepared by
  // prepareRows (an approximation of x, unlike the one-row products); `packed` holds at least
  // quantPackedBytes(n, cols, groupSize) bytes on a 64-byte boundary. nullptr: the float path.
  void (*matmulQuantTile)(const PreparedRows& x, int64_t rows, const StoredRows& w, int64_t first,
                          int64_t n, float* y, int64_t ldy, void* packed) = nullptr;
};

// Element readers shared by both forms (stored data need not be aligned).
namespace detail {
// Element i of BF16 or F32 quantization parameters.
inline float param(const void* p, bool bf16, int64_t i) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  if (bf16) {
    uint16_t h;
    std::memcpy(&h, bytes + 2 * i, 2);
    return bf16ToFloat(h);
  }
  float f;
  std::memcpy(&f, bytes + 4 * i, 4);
  return f;
}
// Element i of dense weights: type 0 = F32, 1 = F16, 2 = BF16.
inline float denseElement(int type, const unsigned char* bytes, int64_t i) {
  if (type == 0) {
    float v;
    std::memcpy(&v, bytes + 4 * i, 4);
    return v;
  }
  uint16_t h;
  std::memcpy(&h, bytes + 2 * i, 2);
  return type == 1 ? f16ToFloat(h) : bf16ToFloat(h);
}
// The plain forms of the softmax and widen entries.
void softmax(float* x, int64_t n);
void widen(int type, const void* src, float* out, int64_t n);
// GELU in place by the AVX2/FMA form of the error function (within 2e-7 · max(1, |x|) of the
// exact one); false, x untouched, when this CPU lacks AVX2.
bool geluAvx2(float* x, int64_t n);
// out = SiLU(gate) · up by the AVX2/FMA form of the exponential (gate, up and out may be the
// same array); false, nothing written, when this CPU lacks AVX2.
bool siluMulAvx2(const float* gate, const float* up, float* out, int64_t n);
// Float rows w [n, k] laid out as the many-row products' panels (packedFloats(n, k) floats):
// panel p holds w[32p + j][kk] at [p·32·k + kk·32 + j], zero past n.
void packPanels(const float* w, int64_t n, int64_t k, float* panels);
// y [rows, n] (row stride ldy) = x [rows, k] · wᵀ over weights already packed by packPanels
// (the first panel at `panels`), by the AVX-512 microkernel; false, nothing done, where this
// CPU lacks it.
bool matmulPanelsAvx512(const float* x, int64_t rows, int64_t k, const float* panels, int64_t n,
                        float* y, int64_t ldy);
// As matmulPanelsAvx512, with row r's k = taps · channels elements read as the runs of
// `channels` floats at rowTaps[r · taps + t], t = 0 … taps − 1 (a convolution's input windows
// read in place instead of copied into im2col columns).
bool matmulPanelsTapsAvx512(const float* const* rowTaps, int64_t rows, int taps, int64_t channels,
                            const float* panels, int64_t n, float* y, int64_t ldy);
// x rounded to 16 bits per group as prepareQuantInput rounds it (the group sums added in another
// order) into out.x16, groupScales and groupSums, by the AVX2 form; only the tables of CPUs with
// AVX2 call it.
void roundGroups16(const float* x, int64_t cols, int groupSize, PreparedInput& out);
// The `prepare` entry of the tables that read the 16-bit form.
void prepare16(const float* x, int64_t cols, int groupSize, int bits, PreparedInput& out);
// The AVX-512 VNNI integer many-row product (kernels_avx512_gemm.cpp); only the avx512() table
// calls them, on CPUs that run it.
void avx512PrepareRows(const float* x, int64_t rows, int64_t cols, int groupSize, int8_t* q,
                       int8_t* rest, float* steps, float* sums, float* fineSums);
void avx512MatmulQuantTile(const PreparedRows& x, int64_t rows, const StoredRows& w, int64_t first,
                           int64_t n, float* y, int64_t ldy, void* packed);
}  // namespace detail

const KernelTable& portable();
// nullptr when this CPU lacks AVX2, FMA or F16C.
const KernelTable* avx2();
// nullptr when this CPU lacks AVX-VNNI (the 256-bit form) or the AVX2 table.
const KernelTable* avxVnni();
// nullptr when this CPU lacks AVX-512 F/BW/VL/DQ with VNNI.
const KernelTable* avx512();
// The table in use: AVX-512 when available, else AVX-VNNI, else AVX2, else portable.
const KernelTable& active();

}  // namespace orvallo::runtime::kernels
