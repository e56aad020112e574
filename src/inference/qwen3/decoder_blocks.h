// The parts the Qwen3 and Qwen3.5 decoders share: the ends of the stack (embedding, final
// norm, output layer), the SwiGLU MLP of every layer, the residual steps around a layer's
// mixer and attention over the key-value cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inference/runtime/kv_cache.h"
#include "inference/runtime/linear.h"
#include "inference/runtime/safetensors.h"

namespace orvallo::qwen3 {

// The embedding, the final norm and the output layer (the embedding itself when tied).
struct DecoderEnds {
  runtime::Embedding embedding;
  runtime::Linear head;
  std::vector<float> finalNorm;

  // "<prefix>model.embed_tokens", "<prefix>model.norm.weight" and, when not tied,
  // "<prefix>lm_head". Throws WeightError naming a missing or mismatched tensor.
  static DecoderEnds load(const runtime::Weights& weights, const std::string& prefix, int64_t vocab,
                          int64_t hidden, bool tied);

  // The vocabulary scores of the last of `rows` hidden rows, which is normalised in place
  // (only the newest row's scores are ever read).
  void lastRowLogits(float* hidden, int64_t rows, int64_t width, float eps,
                     std::vector<float>& logits) const;
};

// down(silu(gate(x)) · up(x)).
struct SwiGluMlp {
  runtime::Linear gate, up, down;

  // "<prefix>gate_proj", "<prefix>up_proj", "<prefix>down_proj".
  static SwiGluMlp load(const runtime::Weights& weights, const std::string& prefix, int64_t hidden,
                        int64_t intermediate);
  // in [n, hidden] → out [n, hidden]; gated (gatedBytes(n) bytes, at most n · intermediate
  // floats) holds silu(gate)·up, as floats or as down's prepared input, and upRows the up rows
  // where the two products cannot run panel by panel together.
  void forward(const float* in, int64_t n, float* out, float* gated,
               std::vector<float>& upRows) const;
  std::size_t gatedBytes(int64_t n) const;
  std::size_t weightBytes() const;
};

// out = rmsNorm(hidden) over n rows of `width`, split over the pool's threads.
void normRows(const float* hidden, const std::vector<float>& weight, float* out, int64_t n,
              int64_t width, float eps);
// hidden += delta, then normed = rmsNorm(hidden): the residual step after a layer's mixer. normed
// may be delta itself (each row is added before it is overwritten).
void addThenNorm(float* hidden, const float* delta, const std::vector<float>& weight, float* normed,
                 int64_t n, int64_t width, float eps);
// hidden += delta over n rows of `width`.
void addRows(float* hidden, const float* delta, int64_t n, int64_t width);

// Attention of n new query rows ([n, heads · headDim]) over the first past + n rows of a
// layer's cached keys and values (the n new rows already stored), scaled by 1/√headDim. Causal
// when `mask` is null, else the additive mask of n rows of maskStride. One row reads the 16-bit
// rows directly, its own included. More rows read the cached rows before them widened to floats
// and their own keys and values exact (newKeys and newValues: n rows of kvHeads · headDim
// floats, read only then), so that a prompt attends as over a float cache and the rounding
// reaches only the rows after it.
void cachedAttention(const float* queries, const runtime::CachedRows& keys,
                     const runtime::CachedRows& values, const float* newKeys,
                     const float* newValues, float* out, int64_t n, int64_t past, int64_t heads,
                     const float* mask = nullptr, int64_t maskStride = 0);

}  // namespace orvallo::qwen3
