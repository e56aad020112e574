#include "inference/qwen3/decoder_blocks.h"

#include <algorithm>
#include <cmath>

#include "inference/runtime/ops.h"
#include "inference/runtime/thread_pool.h"

namespace orvallo::qwen3 {

using runtime::Linear;
using runtime::ThreadPool;

DecoderEnds DecoderEnds::load(const runtime::Weights& weights, const std::string& prefix,
                              int64_t vocab, int64_t hidden, bool tied) {
  DecoderEnds ends;
  const std::string m = prefix + "model.";
  ends.embedding = runtime::Embedding::load(weights, m + "embed_tokens", vocab, hidden);
  ends.head =
      tied ? ends.embedding.asLinear() : Linear::load(weights, prefix + "lm_head", hidden, vocab);
  ends.finalNorm = weights.floats(m + "norm.weight", {hidden});
  return ends;
}

void DecoderEnds::lastRowLogits(float* hidden, int64_t rows, int64_t width, float eps,
                                std::vector<float>& logits) const {
  float* last = hidden + (rows - 1) * width;
  runtime::rmsNorm(last, finalNorm.data(), last, 1, width, eps);
  logits.resize(static_cast<std::size_t>(head.out()));
  // The caller's, reused by every token (inside the tasks a thread_local would be the worker's).
  thread_local runtime::kernels::PreparedInput callerInput;
  runtime::kernels::PreparedInput& input = callerInput;
  head.weight().prepareInput(last, input);
  const auto& bias = head.bias();
  float* y = logits.data();
  ThreadPool::global().forRowsTapered(head.out(), 16, [&](int64_t b, int64_t e) {
    head.weight().matvecPrepared(input, last, y + b, b, e);
    if (!bias.empty())
      for (int64_t r = b; r < e; ++r) y[r] += bias[static_cast<std::size_t>(r)];
  });
}

SwiGluMlp SwiGluMlp::load(const runtime::Weights& weights, const std::string& prefix,
                          int64_t hidden, int64_t intermediate) {
  SwiGluMlp mlp;
  mlp.gate = Linear::load(weights, prefix + "gate_proj", hidden, intermediate);
  mlp.up = Linear::load(weights, prefix + "up_proj", hidden, intermediate);
  mlp.down = Linear::load(weights, prefix + "down_proj", intermediate, hidden);
  return mlp;
}

void SwiGluMlp::forward(const float* in, int64_t n, float* out, float* gated,
                        std::vector<float>& upRows) const {
  if (Linear::gatesIntoPrepared(gate, up, down, n)) {
    // The gated rows go into `gated` already prepared for down (fewer bytes than the floats,
    // and no second copy of them in down's own prepared input).
    Linear::forwardGatedPrepared(gate, up, in, n, down, gated);
    down.forwardPrepared(down.preparedRowsIn(gated, n), n, out);
    return;
  }
  Linear::forwardGated(gate, up, in, n, gated, upRows);
  down.forward(gated, n, out);
}

std::size_t SwiGluMlp::gatedBytes(int64_t n) const {
  if (Linear::gatesIntoPrepared(gate, up, down, n)) return down.preparedRowsBytes(n);
  return static_cast<std::size_t>(n * gate.out()) * sizeof(float);
}

std::size_t SwiGluMlp::weightBytes() const {
  return gate.weight().storedBytes() + up.weight().storedBytes() + down.weight().storedBytes();
}

void normRows(const float* hidden, const std::vector<float>& weight, float* out, int64_t n,
              int64_t width, float eps) {
  ThreadPool::global().forRows(n, [&](int64_t b, int64_t e) {
    runtime::rmsNorm(hidden + b * width, weight.data(), out + b * width, e - b, width, eps);
  });
}

void addThenNorm(float* hidden, const float* delta, const std::vector<float>& weight, float* normed,
                 int64_t n, int64_t width, float eps) {
  ThreadPool::global().forRows(n, [&](int64_t b, int64_t e) {
    runtime::addInPlace(hidden + b * width, delta + b * width, (e - b) * width);
    runtime::rmsNorm(hidden + b * width, weight.data(), normed + b * width, e - b, width, eps);
  });
}

void addRows(float* hidden, const float* delta, int64_t n, int64_t width) {
  ThreadPool::global().forRows(n, [&](int64_t b, int64_t e) {
    runtime::addInPlace(hidden + b * width, delta + b * width, (e - b) * width);
  });
}

void cachedAttention(const float* queries, const runtime::CachedRows& keys,
                     const runtime::CachedRows& values, const float* newKeys,
                     const float* newValues, float* out, int64_t n, int64_t past, int64_t heads,
                     const float* mask, int64_t maskStride) {
  const int64_t headDim = keys.headDim;
  const auto scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(headDim)));
  const int64_t rows = past + n;
  if (n == 1) {
    runtime::cachedDecodingAttention(queries, keys, values, out, rows, heads, scale, mask);
    return;
  }
  const int64_t kvWidth = keys.width();
  // A first chunk attends over its own rows only, read where they are; later ones over the
  // cached rows widened and their own after them, in the caller's buffers kept for the next.
  const float* k = newKeys;
  const float* v = newValues;
  if (past > 0) {
    thread_local std::vector<float> keyFloats, valueFloats;
    keyFloats.resize(static_cast<std::size_t>(rows * kvWidth));
    valueFloats.resize(static_cast<std::size_t>(rows * kvWidth));
    float* kw = keyFloats.data();
    float* vw = valueFloats.data();
    ThreadPool::global().forRows(rows, [&](int64_t b, int64_t e) {
      const int64_t cachedEnd = std::min(e, past);
      if (b < cachedEnd) {
        keys.widenRows(b, cachedEnd - b, kw + b * kvWidth);
        values.widenRows(b, cachedEnd - b, vw + b * kvWidth);
      }
      const int64_t from = std::max(b, past);
      if (from < e) {
        std::copy(newKeys + (from - past) * kvWidth, newKeys + (e - past) * kvWidth,
                  kw + from * kvWidth);
        std::copy(newValues + (from - past) * kvWidth, newValues + (e - past) * kvWidth,
                  vw + from * kvWidth);
      }
    });
    k = kw;
    v = vw;
  }
  const int64_t qWidth = heads * headDim;
  runtime::AttentionArgs a;
  a.q = queries;
  a.k = k;
  a.v = v;
  a.out = out;
  a.qStride = qWidth;
  a.kStride = kvWidth;
  a.vStride = kvWidth;
  a.outStride = qWidth;
  a.queries = n;
  a.keys = rows;
  a.heads = heads;
  a.kvHeads = keys.kvHeads;
  a.headDim = headDim;
  a.scale = scale;
  a.causal = mask == nullptr;
  a.mask = mask;
  a.maskStride = maskStride;
  runtime::attention(a);
}

}  // namespace orvallo::qwen3
