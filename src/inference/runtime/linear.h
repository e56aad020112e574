// Weight matrices in any stored form, and the Linear and Embedding layers built on them.
//
//   Linear q = Linear::load(weights, "model.layers.0.self_attn.q_proj", /*in*/ 1024, /*out*/ 2048);
//   q.forward(x, rows, y);                     // x [rows, in] → y [rows, out] (+ bias if loaded)
//   Embedding e = Embedding::load(weights, "model.embed_tokens", vocab, hidden);
//   e.lookup(ids, out);                         // out [ids.size(), hidden]
//   Linear head = e.asLinear();                 // a tied output layer reads the same weights
//
// A matrix is F32, F16 or BF16 ("X.weight" [out, in]) or MLX affine-quantized ("X.weight" U32
// [out, in * bits / 32] with "X.scales" and "X.biases" [out, in / groupSize]; 4 or 8 bits, group
// size 32, 64 or 128, read from the shapes). Weights stay in the mapped file: one-row products
// run the SIMD matrix-vector kernels on the stored form; many rows unpack small tiles of the
// stored rows into scratch memory and multiply each (integer sums over quantized codes where the
// CPU has AVX-512 VNNI, else float tiles or OpenBLAS sgemm), split over the thread pool.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "inference/runtime/kernels.h"
#include "inference/runtime/safetensors.h"

namespace orvallo::runtime {

class WeightMatrix {
 public:
  enum class Format { F32, F16, BF16, Affine4, Affine8 };

  WeightMatrix() = default;
  // Loads "<prefix>.weight" (and "<prefix>.scales"/"<prefix>.biases" when quantized) and checks
  // that it is [rows, cols]. Throws WeightError naming the tensor.
  static WeightMatrix load(const Weights& weights, const std::string& prefix, int64_t rows,
                           int64_t cols);
  // A matrix owning a copy of row-major floats (tests, converted weights).
  static WeightMatrix fromFloats(std::vector<float> values, int64_t rows, int64_t cols);
  // This matrix quantized to MLX affine codes (bits 4 or 8), owned in memory.
  WeightMatrix quantized(int bits, int groupSize) const;

  int64_t rows() const { return rows_; }
  int64_t cols() const { return cols_; }
  Format format() const { return format_; }
  int groupSize() const { return groupSize_; }
  // Bytes read by one full matrix-vector product.
  std::size_t storedBytes() const;

  // y[r - begin] = row r · x for r in [begin, end), on the calling thread.
  void matvecRows(const float* x, float* y, int64_t begin, int64_t end) const;
  // The same with x prepared once (prepareInput) for many calls over parts of the rows, for
  // example from the tasks of one pool job. Dense matrices read x itself.
  void prepareInput(const float* x, kernels::PreparedInput& out) const;
  void matvecPrepared(const kernels::PreparedInput& prepared, const float* x, float* y,
                      int64_t begin, int64_t end) const;
  // True when an input prepared for this matrix serves `other` as well.
  bool sharesInputWith(const WeightMatrix& other) const {
    return format_ == other.format_ && groupSize_ == other.groupSize_ && cols_ == other.cols_;
  }
  // Asks for the first `bytes` of rows [begin, ...) (and their scales and biases) to be brought
  // into the caches, so that a product about to start over them finds them there; a hint only.
  void prefetchRows(int64_t begin, int64_t bytes) const;
  // Rows [begin, begin + count) as floats into out [count, cols].
  void dequantizeRows(int64_t begin, int64_t count, float* out) const;

 private:
  friend class Linear;
  // Bytes of one row's codes or values; of one quantized row's scales (as many again for the
  // biases).
  int64_t rowBytes() const;
  int64_t paramRowBytes() const { return (bf16Params_ ? 2 : 4) * (cols_ / groupSize_); }

  Format format_ = Format::F32;
  int64_t rows_ = 0;
  int64_t cols_ = 0;
  int groupSize_ = 0;
  bool bf16Params_ = true;
  const void* data_ = nullptr;
  const void* scales_ = nullptr;
  const void* biases_ = nullptr;
  std::shared_ptr<const void> owner_;    // the mapped file
  std::shared_ptr<const void> buffers_;  // converted parameters or owned values
};

// y = x Wᵀ (+ b), parallel on ThreadPool::global().
class Linear {
 public:
  Linear() = default;
  // withBias: "<prefix>.bias" [out] must exist (any float dtype).
  static Linear load(const Weights& weights, const std::string& prefix, int64_t in, int64_t out,
                     bool withBias = false);
  explicit Linear(WeightMatrix weight, std::vector<float> bias = {});

  int64_t in() const { return weight_.cols(); }
  int64_t out() const { return weight_.rows(); }
  const WeightMatrix& weight() const { return weight_; }
  const std::vector<float>& bias() const { return bias_; }

  // x [rows, in] → y [rows, out]; x and y must not overlap.
  void forward(const float* x, int64_t rows, float* y) const;

  // One input through several layers of the same width in one parallel pass (for example
  // q, k and v): outputs[i] receives [rows, layers[i]->out()].
  static void forwardShared(std::span<const Linear* const> layers, const float* x, int64_t rows,
                            std::span<float* const> outputs);

  // SwiGLU's two products in one pass: out [rows, gate.out()] = silu(x gateᵀ) ⊙ (x upᵀ), for
  // gate and up of the same shape. Where the integer GEMM runs both, each task finishes one
  // panel of columns of both, so the up rows are never held whole; otherwise upRows holds
  // them (resized here). Bit for bit the separate products followed by siluMul.
  static void forwardGated(const Linear& gate, const Linear& up, const float* x, int64_t rows,
                           float* out, std::vector<float>& upRows);

  // True when forwardGatedPrepared can pass `rows` rows of silu(x gateᵀ) ⊙ (x upᵀ) to `next`
  // as its prepared input (all three quantized, and the CPU has the integer many-row product).
  static bool gatesIntoPrepared(const Linear& gate, const Linear& up, const Linear& next,
                                int64_t rows);
  // That input, rounded per group of `next` panel by panel as the gated rows are made, so
  // they are never held whole as floats: in `memory` of next.preparedRowsBytes(rows) bytes
  // (less than rows · next.in() floats), whose layout preparedRowsIn describes. Then
  // next.forwardPrepared(next.preparedRowsIn(memory, rows), rows, y) equals next.forward of the
  // forwardGated rows, bit for bit.
  static void forwardGatedPrepared(const Linear& gate, const Linear& up, const float* x,
                                   int64_t rows, const Linear& next, float* memory);
  kernels::PreparedRows preparedRowsIn(const float* memory, int64_t rows) const;
  std::size_t preparedRowsBytes(int64_t rows) const;
  void forwardPrepared(const kernels::PreparedRows& x, int64_t rows, float* y) const;

 private:
  // Output rows [o0, o0 + n) of the integer GEMM over prepared x into y [rows, n] (row stride
  // ldy; y points at column o0), bias included; `packed` as matmulQuantTile's.
  void integerPanel(const kernels::PreparedRows& x, int64_t rows, int64_t o0, int64_t n, float* y,
                    int64_t ldy, void* packed) const;

  WeightMatrix weight_;
  std::vector<float> bias_;
};

class Embedding {
 public:
  Embedding() = default;
  // "<prefix>.weight" [vocab, dim], float or quantized.
  static Embedding load(const Weights& weights, const std::string& prefix, int64_t vocab,
                        int64_t dim);
  explicit Embedding(WeightMatrix table) : table_(std::move(table)) {}

  int64_t vocab() const { return table_.rows(); }
  int64_t dim() const { return table_.cols(); }
  // out [ids.size(), dim]; an id outside [0, vocab) throws std::out_of_range.
  void lookup(std::span<const int32_t> ids, float* out) const;
  // The output layer of a model with tied embeddings: logits = x · tableᵀ.
  Linear asLinear() const { return Linear(table_); }

 private:
  WeightMatrix table_;
};

}  // namespace orvallo::runtime
