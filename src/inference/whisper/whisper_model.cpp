/*
 * Loads a Whisper encoder–decoder from a model folder and runs it on the CPU. A Loader reads each
 * matrix, optionally quantizing it to 8 bits and handing back the stored pages. The encoder turns
 * one log-mel window into hidden rows through two convolutions and pre-norm transformer layers.
 * The decoder network hands out sessions: each session computes 16-bit cross-attention keys and
 * values for one encoder output up front, then runs tokens incrementally against a per-layer
 * self-attention cache. The expected order is loadWhisperModel, encodeFeatures, startSession, then
 * append before logits.
 */
#include "inference/whisper/whisper_model.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "inference/runtime/kv_cache.h"
#include "inference/runtime/linear.h"
#include "inference/runtime/ops.h"
#include "inference/runtime/safetensors.h"
#include "inference/runtime/thread_pool.h"

namespace orvallo::whisper {

namespace {

using runtime::Linear;
using runtime::WeightMatrix;
using runtime::Weights;

// The epsilon every layer norm of both stacks adds to the variance.
constexpr float kLayerNormEps = 1e-5f;

template <class F>
void forRows(int64_t rows, F&& fn) {
  // Fewer than two rows run inline on the calling thread; zero rows still make one call with the
  // empty range [0, 0).
  if (rows < 2) {
    fn(int64_t{0}, rows);
    return;
  }
  runtime::ThreadPool::global().forRange(rows, 1,
                                         [&](int64_t begin, int64_t end, int) { fn(begin, end); });
}

// Loading keeps the stored form (F32 or F16, read in place from the mapped file) unless the
// model is to be quantized, in which case every matrix whose width allows it becomes 8-bit.
struct Loader {
  const Weights& weights;
  bool quantize8Bit;

  // The first group size that divides the width wins: 384 columns use groups of 64, 96 columns use
  // groups of 32, and 100 columns stay unquantized.
  WeightMatrix maybeQuantized(WeightMatrix m) const {
    if (!quantize8Bit) return m;
    for (int group : {64, 32}) {
      if (m.cols() % group == 0) return m.quantized(8, group);
    }
    return m;
  }

  // A stored matrix, quantized when asked. The stored pages of a quantized matrix are never
  // read again: handing them back at once keeps the peak memory of loading near the size of
  // the quantized model instead of the stored one plus the quantized one.
  WeightMatrix matrix(const std::string& prefix, int64_t rows, int64_t cols) const {
    WeightMatrix stored = WeightMatrix::load(weights, prefix, rows, cols);
    if (!quantize8Bit) return stored;
    WeightMatrix q = maybeQuantized(stored);
    // A changed format means quantization took place, so the stored copy is no longer read; an
    // unchanged matrix keeps its pages.
    if (q.format() != stored.format()) release(weights.tensor(prefix + ".weight"));
    return q;
  }

  static void release(const runtime::TensorInfo& t) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(t.data);
    // Only whole pages inside the tensor are dropped, because the start rounds up and the end
    // rounds down, so an edge page shared with a neighbour survives. With 4096-byte pages, a
    // tensor at byte 5000 of length 10000 gives [8192, 12288).
    const uintptr_t first = (begin + page - 1) / page * page;
    const uintptr_t last = (begin + t.bytes) / page * page;
    // The mapping is private and read-only: dropped pages would simply be read again.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  }

  Linear linear(const std::string& prefix, int64_t in, int64_t out, bool bias) const {
    // Weights are stored with outputs as rows and inputs as columns, so the matrix is out × in.
    WeightMatrix w = matrix(prefix, out, in);
    std::vector<float> b;
    if (bias) b = weights.floats(prefix + ".bias", {out});
    return Linear(std::move(w), std::move(b));
  }

  // A convolution [out, in, kernel] read as a matrix over im2col columns ordered (in, tap).
  Linear convolution(const std::string& prefix, int64_t in, int64_t out, int64_t kernel) const {
    // Convolution weights are always read as floats and then quantized like any other matrix; this
    // path does not release stored pages.
    std::vector<float> w = weights.floats(prefix + ".weight", {out, in, kernel});
    std::vector<float> b = weights.floats(prefix + ".bias", {out});
    return Linear(maybeQuantized(WeightMatrix::fromFloats(std::move(w), out, in * kernel)),
                  std::move(b));
  }

  // The scale and shift of one layer norm, dim values each.
  struct Norm {
    std::vector<float> weight, bias;
  };
  Norm norm(const std::string& prefix, int64_t dim) const {
    return Norm{weights.floats(prefix + ".weight", {dim}), weights.floats(prefix + ".bias", {dim})};
  }
};

struct Attention {
  Linear q, k, v, out;

  // The key projection is loaded without a bias; the query, value and output projections carry
  // one.
  static Attention load(const Loader& l, const std::string& prefix, int64_t d) {
    return Attention{
        l.linear(prefix + ".q_proj", d, d, true), l.linear(prefix + ".k_proj", d, d, false),
        l.linear(prefix + ".v_proj", d, d, true), l.linear(prefix + ".out_proj", d, d, true)};
  }
};

void layerNormRows(const float* x, const Loader::Norm& n, float* y, int64_t rows, int64_t dim) {
  forRows(rows, [&](int64_t b, int64_t e) {
    runtime::layerNorm(x + b * dim, n.weight.data(), n.bias.data(), y + b * dim, e - b, dim,
                       kLayerNormEps);
  });
}

void geluRows(float* x, int64_t rows, int64_t dim) {
  forRows(rows, [&](int64_t b, int64_t e) { runtime::gelu(x + b * dim, (e - b) * dim); });
}

void addRows(float* y, const float* x, int64_t rows, int64_t dim) {
  forRows(rows, [&](int64_t b, int64_t e) {
    runtime::addInPlace(y + b * dim, x + b * dim, (e - b) * dim);
  });
}

void attend(const float* q, const float* k, const float* v, float* out, int64_t queries,
            int64_t keys, int64_t heads, int64_t d, bool causal) {
  runtime::AttentionArgs a;
  a.q = q;
  a.k = k;
  a.v = v;
  a.out = out;
  // All four tensors are packed as [rows, d], with heads side by side, so the row stride is d.
  a.qStride = a.kStride = a.vStride = a.outStride = d;
  a.queries = queries;
  a.keys = keys;
  // The same head count for keys and values: no key/value heads are shared between query heads.
  a.heads = a.kvHeads = heads;
  a.headDim = d / heads;
  // Scores are scaled by 1/√headDim: with d = 512 and 8 heads, this is 1/√64 = 0.125.
  a.scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(d / heads)));
  a.causal = causal;
  runtime::attention(a);
}

// The feed-forward block with its residual: h += fc2(gelu(fc1(norm(h)))).
void feedForward(float* hidden, int64_t rows, int64_t d, const Loader::Norm& norm,
                 const Linear& fc1, const Linear& fc2, std::vector<float>& normed,
                 std::vector<float>& inner, std::vector<float>& projected) {
  const int64_t ffn = fc1.out();
  // The scratch buffers are passed in by the caller, so every layer's call reuses the memory the
  // first call allocated.
  normed.resize(static_cast<size_t>(rows * d));
  inner.resize(static_cast<size_t>(rows * ffn));
  projected.resize(static_cast<size_t>(rows * d));
  layerNormRows(hidden, norm, normed.data(), rows, d);
  fc1.forward(normed.data(), rows, inner.data());
  geluRows(inner.data(), rows, ffn);
  fc2.forward(inner.data(), rows, projected.data());
  addRows(hidden, projected.data(), rows, d);
}

// ---- encoder ----

class WhisperEncoder : public AudioEncoding {
 public:
  // Reads the stem, the position table and each layer under model.encoder.layers.i, in order; the
  // feed-forward width comes from the config.
  WhisperEncoder(const Loader& l, const WhisperModelConfig& c) : config_(c) {
    const int64_t d = c.dModel;
    conv1_ = l.convolution("model.encoder.conv1", c.numMelBins, d, 3);
    conv2_ = l.convolution("model.encoder.conv2", d, d, 3);
    positions_ =
        l.weights.floats("model.encoder.embed_positions.weight", {c.maxSourcePositions, d});
    for (int64_t i = 0; i < c.encoderLayers; ++i) {
      const std::string p = "model.encoder.layers." + std::to_string(i);
      Layer layer;
      layer.attention = Attention::load(l, p + ".self_attn", d);
      layer.attentionNorm = l.norm(p + ".self_attn_layer_norm", d);
      layer.fc1 = l.linear(p + ".fc1", d, c.encoderFfnDim, true);
      layer.fc2 = l.linear(p + ".fc2", c.encoderFfnDim, d, true);
      layer.finalNorm = l.norm(p + ".final_layer_norm", d);
      layers_.push_back(std::move(layer));
    }
    finalNorm_ = l.norm("model.encoder.layer_norm", d);
  }

  EncoderOutputPtr encodeFeatures(const MelFeatures& mel) override {
    const WhisperModelConfig& c = config_;
    const int64_t d = c.dModel;
    // Only a full window is accepted: the frames must be twice the position table, e.g. 3000
    // frames for 1500 positions, because the second convolution halves the length.
    if (mel.melBins != c.numMelBins || mel.timeFrames != 2 * c.maxSourcePositions) {
      throw WhisperError("Whisper encoder: expected " + std::to_string(c.numMelBins) + " × " +
                         std::to_string(2 * c.maxSourcePositions) + " log-mel values");
    }
    const int64_t frames = mel.timeFrames;
    // Kernel 3, stride 2, padding 1 halves the frames: (3000 + 2 − 3) / 2 + 1 = 1500 rows.
    const int64_t rows = runtime::conv1dOutputLength(frames, 3, 2, 1);

    // Stem: two convolutions as im2col + GEMM, each followed by GELU.
    std::vector<float> columns(static_cast<size_t>(frames * c.numMelBins * 3));
    // The first convolution uses stride 1 with padding 1, which keeps every frame.
    runtime::im2col1d(mel.data.data(), c.numMelBins, frames, 3, 1, 1, columns.data());
    std::vector<float> first(static_cast<size_t>(frames * d));
    conv1_.forward(columns.data(), frames, first.data());
    geluRows(first.data(), frames, d);
    std::vector<float> channels(first.size());  // [d, frames] for the second im2col
    // conv1 writes one row per frame; im2col1d reads each channel's time series contiguously, as
    // it did for the mel input, so the rows are transposed.
    forRows(d, [&](int64_t b, int64_t e) {
      for (int64_t ch = b; ch < e; ++ch) {
        for (int64_t t = 0; t < frames; ++t) channels[ch * frames + t] = first[t * d + ch];
      }
    });
    // Each intermediate is freed as soon as it has been consumed, so fewer full-size buffers are
    // alive at the peak.
    first = {};
    columns.assign(static_cast<size_t>(rows * d * 3), 0.0f);
    runtime::im2col1d(channels.data(), d, frames, 3, 2, 1, columns.data());
    channels = {};
    // This buffer holds the hidden state: every layer below updates it in place, and it is
    // returned as the encoder output.
    auto out = std::make_shared<EncoderOutput>();
    out->frames = rows;
    out->dim = d;
    out->data.resize(static_cast<size_t>(rows * d));
    float* hidden = out->data.data();
    conv2_.forward(columns.data(), rows, hidden);
    columns = {};
    geluRows(hidden, rows, d);
    // The position table has maxSourcePositions rows, which is exactly rows here, since rows is
    // half of 2 × maxSourcePositions.
    addRows(hidden, positions_.data(), rows, d);

    // Scratch is sized once and shared by all layers; inner is sized by the first feed-forward
    // call.
    std::vector<float> normed(static_cast<size_t>(rows * d)), q(normed.size()), k(normed.size()),
        v(normed.size()), attended(normed.size()), projected(normed.size()), inner;
    for (const Layer& layer : layers_) {
      layerNormRows(hidden, layer.attentionNorm, normed.data(), rows, d);
      const Linear* qkv[] = {&layer.attention.q, &layer.attention.k, &layer.attention.v};
      float* qkvOut[] = {q.data(), k.data(), v.data()};
      Linear::forwardShared(qkv, normed.data(), rows, qkvOut);
      // Not causal: every frame attends to every other frame.
      attend(q.data(), k.data(), v.data(), attended.data(), rows, rows, c.encoderAttentionHeads, d,
             false);
      layer.attention.out.forward(attended.data(), rows, projected.data());
      addRows(hidden, projected.data(), rows, d);
      feedForward(hidden, rows, d, layer.finalNorm, layer.fc1, layer.fc2, normed, inner, projected);
    }
    // The final norm runs in place, with the same pointer as input and output.
    layerNormRows(hidden, finalNorm_, hidden, rows, d);
    return out;
  }

 private:
  struct Layer {
    Attention attention;
    Loader::Norm attentionNorm, finalNorm;
    Linear fc1, fc2;
  };
  WhisperModelConfig config_;
  Linear conv1_, conv2_;
  std::vector<float> positions_;
  std::vector<Layer> layers_;
  Loader::Norm finalNorm_;
};

// ---- decoder ----

class WhisperDecoderNetwork;

// Holds the decoding state for one encoder output: a full-length self-attention cache per layer,
// the 16-bit cross-attention rows, and the hidden rows of the last append, which logits reads.
class WhisperDecoderSession : public DecoderSession {
 public:
  WhisperDecoderSession(const WhisperDecoderNetwork& network, const EncoderOutputPtr& encoded);
  void append(std::span<const int> tokens, int position) override;
  void logits(int row, std::span<float> out) override;

 private:
  // Cross-attention over the encoder output for the rows of hidden_: a few rows read the 16-bit
  // keys and values directly, one after another; more attend over them widened to floats.
  void attendEncoder(size_t layer, int64_t rows);

  const WhisperDecoderNetwork& net_;
  EncoderOutputPtr encoded_;
  // The number of cache positions that hold valid keys and values; append may rewind it but never
  // skip past it.
  int64_t length_ = 0;
  // Per layer: self-attention keys and values [maxPositions, d].
  std::vector<std::vector<float>> selfKeys_, selfValues_;
  // Cross-attention keys and values of the encoder output, [frames, d] per layer, computed
  // once and kept as 16-bit rows (half the bytes every decoded token reads). Their size is
  // known up front, so they live on the heap, where they reuse what the encoder freed.
  struct CrossRows {
    std::vector<int16_t> codes;
    std::vector<float> scales;
    runtime::CachedRows view(int64_t heads, int64_t headDim) {
      return {codes.data(), scales.data(), heads, headDim};
    }
  };
  std::vector<CrossRows> crossKeys_, crossValues_;
  int64_t frames_ = 0;
  runtime::CachedRows crossKeys(size_t layer);
  runtime::CachedRows crossValues(size_t layer);
  // Scratch reused across appends; hidden_ keeps the last append's final-normed rows for logits.
  std::vector<float> hidden_, normed_, q_, attended_, projected_, inner_;
  // The row count of the last append, which bounds the rows logits accepts.
  int64_t rows_ = 0;
};

class WhisperDecoderNetwork : public DecoderNetwork {
 public:
  // Reads the embedding, the position table and, for each layer under model.decoder.layers.i, the
  // self-attention, cross-attention and feed-forward weights.
  WhisperDecoderNetwork(const Loader& l, const WhisperModelConfig& c) : config_(c) {
    const int64_t d = c.dModel;
    embedding_ = runtime::Embedding(l.matrix("model.decoder.embed_tokens", c.vocabSize, d));
    // The output head is built from the embedding matrix rather than loaded separately, so logits
    // come from the token embedding weights.
    head_ = embedding_.asLinear();
    positions_ =
        l.weights.floats("model.decoder.embed_positions.weight", {c.maxTargetPositions, d});
    for (int64_t i = 0; i < c.decoderLayers; ++i) {
      const std::string p = "model.decoder.layers." + std::to_string(i);
      Layer layer;
      layer.selfAttention = Attention::load(l, p + ".self_attn", d);
      layer.selfNorm = l.norm(p + ".self_attn_layer_norm", d);
      layer.crossAttention = Attention::load(l, p + ".encoder_attn", d);
      layer.crossNorm = l.norm(p + ".encoder_attn_layer_norm", d);
      layer.fc1 = l.linear(p + ".fc1", d, c.decoderFfnDim, true);
      layer.fc2 = l.linear(p + ".fc2", c.decoderFfnDim, d, true);
      layer.finalNorm = l.norm(p + ".final_layer_norm", d);
      layers_.push_back(std::move(layer));
    }
    finalNorm_ = l.norm("model.decoder.layer_norm", d);
  }

  int vocabSize() const override { return static_cast<int>(config_.vocabSize); }
  int maxPositions() const override { return static_cast<int>(config_.maxTargetPositions); }
  std::unique_ptr<DecoderSession> startSession(const EncoderOutputPtr& encoded) const override {
    return std::make_unique<WhisperDecoderSession>(*this, encoded);
  }

 private:
  friend class WhisperDecoderSession;
  struct Layer {
    Attention selfAttention, crossAttention;
    Loader::Norm selfNorm, crossNorm, finalNorm;
    Linear fc1, fc2;
  };
  WhisperModelConfig config_;
  runtime::Embedding embedding_;
  Linear head_;
  std::vector<float> positions_;
  std::vector<Layer> layers_;
  Loader::Norm finalNorm_;
};

WhisperDecoderSession::WhisperDecoderSession(const WhisperDecoderNetwork& network,
                                             const EncoderOutputPtr& encoded)
    : net_(network), encoded_(encoded) {
  const WhisperModelConfig& c = net_.config_;
  const int64_t d = c.dModel;
  // A null output, or one whose row width differs from dModel, cannot feed the cross-attention
  // projections.
  if (!encoded_ || encoded_->dim != d)
    throw WhisperError("Whisper decoder: encoder output of the wrong width");
  const int64_t frames = encoded_->frames;
  frames_ = frames;
  const int64_t heads = c.decoderAttentionHeads;
  // One layer's keys and values as floats at a time, rounded into the cache.
  std::vector<float> keys(static_cast<size_t>(frames * d)), values(keys.size());
  for (size_t li = 0; li < net_.layers_.size(); ++li) {
    const auto& layer = net_.layers_[li];
    // The self-attention caches are sized for the longest sequence at the start, so append writes
    // into them without growing them.
    selfKeys_.emplace_back(static_cast<size_t>(c.maxTargetPositions * d));
    selfValues_.emplace_back(static_cast<size_t>(c.maxTargetPositions * d));
    const Linear* kv[] = {&layer.crossAttention.k, &layer.crossAttention.v};
    float* kvOut[] = {keys.data(), values.data()};
    Linear::forwardShared(kv, encoded_->data.data(), frames, kvOut);
    for (auto* rows : {&crossKeys_, &crossValues_})
      rows->push_back({std::vector<int16_t>(static_cast<size_t>(frames * d)),
                       std::vector<float>(static_cast<size_t>(frames * heads))});
    const runtime::CachedRows cachedKeys = crossKeys(li);
    const runtime::CachedRows cachedValues = crossValues(li);
    // Frames are rounded into the 16-bit rows in parallel ranges, each range writing only its own
    // rows.
    forRows(frames, [&](int64_t b, int64_t e) {
      cachedKeys.storeRows(b, e - b, keys.data() + b * d, d);
      cachedValues.storeRows(b, e - b, values.data() + b * d, d);
    });
  }
}

runtime::CachedRows WhisperDecoderSession::crossKeys(size_t layer) {
  const int64_t heads = net_.config_.decoderAttentionHeads;
  return crossKeys_[layer].view(heads, net_.config_.dModel / heads);
}

runtime::CachedRows WhisperDecoderSession::crossValues(size_t layer) {
  const int64_t heads = net_.config_.decoderAttentionHeads;
  return crossValues_[layer].view(heads, net_.config_.dModel / heads);
}

void WhisperDecoderSession::attendEncoder(size_t layer, int64_t rows) {
  const WhisperModelConfig& c = net_.config_;
  const int64_t d = c.dModel;
  const int64_t frames = frames_;
  const runtime::CachedRows keys = crossKeys(layer);
  const runtime::CachedRows values = crossValues(layer);
  // Up to this many rows, reading the codes once per row costs less than widening them.
  constexpr int64_t kFewRows = 8;
  // A one-token step always takes this path; a 20-token prompt takes the widened path below.
  if (rows <= kFewRows) {
    // The same 1/√headDim scale that attend uses.
    const auto scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(keys.headDim)));
    for (int64_t r = 0; r < rows; ++r)
      runtime::cachedDecodingAttention(q_.data() + r * d, keys, values, attended_.data() + r * d,
                                       frames, c.decoderAttentionHeads, scale);
    return;
  }
  // Long prompts only: the floats are dropped again afterwards.
  std::vector<float> keyFloats(static_cast<size_t>(frames * d)), valueFloats(keyFloats.size());
  forRows(frames, [&](int64_t b, int64_t e) {
    keys.widenRows(b, e - b, keyFloats.data() + b * d);
    values.widenRows(b, e - b, valueFloats.data() + b * d);
  });
  // Not causal: every decoder row sees all encoder frames.
  attend(q_.data(), keyFloats.data(), valueFloats.data(), attended_.data(), rows, frames,
         c.decoderAttentionHeads, d, false);
}

void WhisperDecoderSession::append(std::span<const int> tokens, int position) {
  const WhisperModelConfig& c = net_.config_;
  const int64_t d = c.dModel;
  const auto n = static_cast<int64_t>(tokens.size());
  // The tail may be overwritten, but no gap may be left: with 3 cached rows, position 5 throws,
  // while position 2 rewinds and recomputes from there.
  if (position < 0 || position > length_) {
    throw std::invalid_argument("Whisper decoder: append at " + std::to_string(position) +
                                " after " + std::to_string(length_) + " cached rows");
  }
  // With 448 positions, appending 3 tokens at position 446 throws, because 446 + 3 = 449.
  if (position + n > c.maxTargetPositions) {
    throw WhisperError("Whisper decoder: more than " + std::to_string(c.maxTargetPositions) +
                       " tokens");
  }
  length_ = position;  // rows from here on are replaced
  rows_ = n;
  hidden_.resize(static_cast<size_t>(n * d));
  std::vector<int32_t> ids(tokens.begin(), tokens.end());
  net_.embedding_.lookup(ids, hidden_.data());
  // Each token gets the position row at its absolute index, starting at position.
  addRows(hidden_.data(), net_.positions_.data() + position * d, n, d);

  normed_.resize(hidden_.size());
  q_.resize(hidden_.size());
  attended_.resize(hidden_.size());
  projected_.resize(hidden_.size());
  float* h = hidden_.data();
  for (size_t li = 0; li < net_.layers_.size(); ++li) {
    const auto& layer = net_.layers_[li];
    float* keys = selfKeys_[li].data();
    float* values = selfValues_[li].data();

    layerNormRows(h, layer.selfNorm, normed_.data(), n, d);
    const Linear* qkv[] = {&layer.selfAttention.q, &layer.selfAttention.k, &layer.selfAttention.v};
    // The new tokens' keys and values go straight into the cache at their positions, overwriting
    // any stale rows there.
    float* qkvOut[] = {q_.data(), keys + position * d, values + position * d};
    Linear::forwardShared(qkv, normed_.data(), n, qkvOut);
    // The keys span the whole prefix plus the new rows, position + n in all.
    attend(q_.data(), keys, values, attended_.data(), n, position + n, c.decoderAttentionHeads, d,
           true);
    layer.selfAttention.out.forward(attended_.data(), n, projected_.data());
    addRows(h, projected_.data(), n, d);

    layerNormRows(h, layer.crossNorm, normed_.data(), n, d);
    layer.crossAttention.q.forward(normed_.data(), n, q_.data());
    attendEncoder(li, n);
    layer.crossAttention.out.forward(attended_.data(), n, projected_.data());
    addRows(h, projected_.data(), n, d);

    feedForward(h, n, d, layer.finalNorm, layer.fc1, layer.fc2, normed_, inner_, projected_);
  }
  // Only normalised rows are kept: logits are computed from them on request.
  layerNormRows(h, net_.finalNorm_, h, n, d);
  // The new length is set only after every layer has written its cache rows.
  length_ = position + n;
}

void WhisperDecoderSession::logits(int row, std::span<float> out) {
  // Only rows of the latest append exist; hidden states from earlier appends are gone.
  if (row < 0 || row >= rows_) throw std::out_of_range("Whisper decoder: no such row");
  if (static_cast<int64_t>(out.size()) != net_.config_.vocabSize) {
    throw std::invalid_argument("Whisper decoder: logits buffer of the wrong size");
  }
  // A single hidden row goes through the head, giving vocabSize scores.
  net_.head_.forward(hidden_.data() + row * net_.config_.dModel, 1, out.data());
}

}  // namespace

// The config comes first, since its sizes shape every tensor read; the encoder and decoder then
// each read their own weight prefixes through one Loader.
LoadedWhisperModel loadWhisperModel(const std::filesystem::path& folder, bool quantize8Bit) {
  LoadedWhisperModel model;
  model.config = WhisperModelConfig::load(folder);
  const Weights weights = Weights::open(folder);
  const Loader loader{weights, quantize8Bit};
  model.encoder = std::make_shared<WhisperEncoder>(loader, model.config);
  model.decoder = std::make_shared<WhisperDecoderNetwork>(loader, model.config);
  return model;
}

}  // namespace orvallo::whisper
