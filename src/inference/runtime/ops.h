// The element-wise, normalisation and attention operations shared by every network.
// Buffers are row-major floats; "rows" counts independent vectors of `dim` values. Unless a
// function says otherwise the output may be the input (in place).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "inference/runtime/kv_cache.h"

namespace orvallo::runtime {

// y = x / sqrt(mean(x²) + eps) · weight, per row.
void rmsNorm(const float* x, const float* weight, float* y, int64_t rows, int64_t dim, float eps);

// The forms behind rmsNorm and Rotary, for the tests: every form gives the same bits. The AVX2
// ones return false, with nothing done, where this CPU lacks AVX2. rotate* turns `heads` heads
// of headDim values stored one after another by one position's cosines and sines.
namespace detail {
void rmsNormPlain(const float* x, const float* weight, float* y, int64_t rows, int64_t dim,
                  float eps);
bool rmsNormAvx2(const float* x, const float* weight, float* y, int64_t rows, int64_t dim,
                 float eps);
void rotatePlain(float* x, int64_t heads, int64_t headDim, const float* cosines,
                 const float* sines);
bool rotateAvx2(float* x, int64_t heads, int64_t headDim, const float* cosines, const float* sines);
}  // namespace detail
// y = (x − mean) / sqrt(var + eps) · weight + bias, per row; bias may be null.
void layerNorm(const float* x, const float* weight, const float* bias, float* y, int64_t rows,
               int64_t dim, float eps);

void silu(float* x, int64_t n);
// Exact GELU: x · Φ(x) with the error function.
void gelu(float* x, int64_t n);
// out = silu(gate) · up (the SwiGLU MLP); out may be gate or up.
void siluMul(const float* gate, const float* up, float* out, int64_t n);
// y += x
void addInPlace(float* y, const float* x, int64_t n);
// In place; -infinity entries get 0. A row of all -infinity becomes all 0.
void softmax(float* x, int64_t n);

// Index of the highest value; NaN is skipped, the lowest index wins ties; 0 when none is finite
// or greater than -infinity.
int32_t argmax(std::span<const float> values);

// Rotary position embedding in the split-half form: within each head the pairs are
// (i, i + headDim/2), rotated by position · theta^(-2i/headDim).
class Rotary {
 public:
  Rotary(int64_t headDim, double theta);
  // x holds rows of `heads` heads of headDim values, rows `rowStride` floats apart;
  // row r is rotated by positions[r].
  void apply(float* x, int64_t rows, int64_t heads, int64_t rowStride,
             std::span<const int32_t> positions) const;
  // The same in two steps, for one position shared by many calls: its cosines and sines
  // (headDim/2 each), then the rotation of `heads` heads stored one after another.
  void angles(int32_t position, float* cosines, float* sines) const;
  void applyAt(float* x, int64_t heads, const float* cosines, const float* sines) const;
  // For many rows whose angles serve many calls (every layer of a prompt): the cosines and
  // sines of each position, headDim/2 per row, then `apply` with them (row r reads
  // cosines[r * headDim/2 ...]). The same values as `apply`.
  void angleRows(std::span<const int32_t> positions, float* cosines, float* sines) const;
  void applyRows(float* x, int64_t rows, int64_t heads, int64_t rowStride, const float* cosines,
                 const float* sines) const;

 private:
  int64_t headDim_;
  std::vector<double> invFreq_;
};

// Scaled dot-product attention over prepared Q, K, V. Element (row i, head h, d) of Q is at
// q[i * qStride + h * headDim + d]; K and V likewise with kvHeads heads; out like Q.
// Query head h reads key/value head h / (heads / kvHeads) (grouped-query attention).
// Causal: query i sees keys j ≤ i + (keys − queries), i.e. the queries are the newest keys.
// mask (optional): additive [queries, keys], row stride maskStride (0: keys), applied before the
// softmax.
// Runs on the thread pool, parallel over heads and blocks of queries; one query (decoding) over
// key/value heads and blocks of keys of a fixed size, so that the results do not depend on the
// number of threads.
struct AttentionArgs {
  const float* q = nullptr;
  const float* k = nullptr;
  const float* v = nullptr;
  float* out = nullptr;
  int64_t qStride = 0, kStride = 0, vStride = 0, outStride = 0;
  int64_t queries = 0, keys = 0, heads = 0, kvHeads = 0, headDim = 0;
  float scale = 1.0f;
  bool causal = false;
  const float* mask = nullptr;
  int64_t maskStride = 0;
};
void attention(const AttentionArgs& args);
// The forms of attention() for many queries this CPU runs, the one in use first (the others for
// tests): "avx512" (the heads sharing a key/value head together, over blocks of keys with a
// running softmax; head sizes that are multiples of 16), "blas" (OpenBLAS products and a
// softmax per head and block of queries). run returns false for a shape the form does not take.
struct ManyQueryKernel {
  const char* name;
  bool (*run)(const AttentionArgs& args);
};
std::vector<ManyQueryKernel> manyQueryKernels();
namespace detail {
bool avx512ManyQueryAttention(const AttentionArgs& args);
}  // namespace detail

// One new query row per head against `keys` cached rows, for the `heads` query heads that share
// one key/value head: scores = q · kᵀ · scale (+ mask), softmax per head, out = scores · v.
// q and out hold the heads' rows one after another (headDim floats each); key and value row j
// start at k + j · kStride and v + j · vStride; the mask (optional) is one row of `keys`
// additive values shared by the heads; `scores` is scratch of heads · keys floats. No keys:
// the output is all 0.
struct OneQueryAttention {
  const float* q = nullptr;
  const float* k = nullptr;
  const float* v = nullptr;
  float* out = nullptr;
  float* scores = nullptr;
  int64_t kStride = 0, vStride = 0, keys = 0, heads = 0, headDim = 0;
  float scale = 1.0f;
  const float* mask = nullptr;
  // Optional, for combining the results of blocks of keys: per head, the highest masked score
  // (-infinity when none is visible) and the sum of exp(score − that highest) (0 then).
  float* maxima = nullptr;
  float* sums = nullptr;
};
void attendOneQuery(const OneQueryAttention& args);
// The forms of attendOneQuery this CPU runs, the one in use first (the others for tests):
// "avx512" (keys and values read once for all heads), "blas" (OpenBLAS products per head),
// "plain". Every form needs keys ≥ 1.
struct OneQueryKernel {
  const char* name;
  void (*run)(const OneQueryAttention& args);
};
std::vector<OneQueryKernel> oneQueryKernels();

// The same over a 16-bit key/value cache (see kv_cache.h): key row j is the headDim codes at
// k + j · kStride, worth kScales[j · scaleStride] each; value rows likewise. With blockRows (a
// power of two) set, the rows come in blocks of that many: row j is at
// k + (j / blockRows) · blockStride + (j % blockRows) · kStride (values likewise).
struct CachedOneQuery {
  const float* q = nullptr;
  const int16_t* k = nullptr;
  const int16_t* v = nullptr;
  const float* kScales = nullptr;
  const float* vScales = nullptr;
  float* out = nullptr;
  float* scores = nullptr;
  int64_t kStride = 0, vStride = 0, scaleStride = 0, keys = 0, heads = 0, headDim = 0;
  int64_t blockRows = 0, blockStride = 0;
  float scale = 1.0f;
  const float* mask = nullptr;
  float* maxima = nullptr;
  float* sums = nullptr;
};
void attendCachedOneQuery(const CachedOneQuery& args);
// Its forms: "avx512", "avx2" (codes widened 16 or 8 at a time, keys and values read once for
// all heads), "plain". Every form needs keys ≥ 1.
struct CachedOneQueryKernel {
  const char* name;
  void (*run)(const CachedOneQuery& args);
};
std::vector<CachedOneQueryKernel> cachedOneQueryKernels();

// Decoding over a layer's cache: one new query row of `heads` heads (headDim floats each, one
// after another) against the first `keys` rows of the cached keys and values; query head h
// reads key/value head h / (heads / kvHeads). mask (optional): `keys` additive values. Runs on
// the thread pool over key/value heads and blocks of keys of a fixed size, so that the results
// do not depend on the number of threads.
void cachedDecodingAttention(const float* q, const CachedRows& keys, const CachedRows& values,
                             float* out, int64_t rows, int64_t heads, float scale,
                             const float* mask = nullptr);

// C [m, n] = A [m, k] · B (B is [k, n], or [n, k] when transposeB) + beta · C, with OpenBLAS on
// the thread pool (split over column blocks of C). Leading dimensions are the row widths.
void matmul(const float* a, const float* b, float* c, int64_t m, int64_t n, int64_t k,
            bool transposeB, float beta = 0.0f);

// Convolutions as im2col + GEMM. input [channels, length] → columns [outLength, channels·kernel]
// ordered (channel, tap), matching a weight [outChannels, channels, kernel] read as a Linear.
// outLength = (length + 2·pad − kernel) / stride + 1; returns outLength.
int64_t im2col1d(const float* input, int64_t channels, int64_t length, int64_t kernel,
                 int64_t stride, int64_t pad, float* columns);
int64_t conv1dOutputLength(int64_t length, int64_t kernel, int64_t stride, int64_t pad);
// input [channels, height, width] → columns [outH·outW, channels·kh·kw] ordered (channel, ky,
// kx), or (ky, kx, channel) when channelsLast (MLX weights [out, kh, kw, in]).
void im2col2d(const float* input, int64_t channels, int64_t height, int64_t width, int64_t kh,
              int64_t kw, int64_t stride, int64_t pad, bool channelsLast, float* columns);
// input [height, width, channels] (channels last, as a convolution's product writes it) →
// columns [outH·outW, kh·kw·channels] ordered (ky, kx, channel): whole runs of channels copied
// at once. Runs on the thread pool, parallel over output rows.
void im2colChannelsLast(const float* input, int64_t channels, int64_t height, int64_t width,
                        int64_t kh, int64_t kw, int64_t stride, int64_t pad, float* columns);
// The same columns without copying them: windows [outH·outW · kh·kw] gets, for output position
// o and tap (ky, kx), the address of that tap's `channels` input floats, or `zeros` (at least
// `channels` zero floats) where the tap falls into the padding.
void convolutionWindows(const float* input, int64_t channels, int64_t height, int64_t width,
                        int64_t kh, int64_t kw, int64_t stride, int64_t pad, const float* zeros,
                        const float** windows);

}  // namespace orvallo::runtime
