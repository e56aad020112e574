#include "inference/qwen3/qwen35_decoder.h"

#include <cmath>
#include <stdexcept>

#include "inference/runtime/thread_pool.h"
#include "platform/errors.h"

namespace orvallo::qwen3 {

using runtime::Linear;
using runtime::ThreadPool;
using LayerKind = Qwen35Config::LayerKind;

Qwen35Decoder::Qwen35Decoder(const runtime::Weights& weights, const Qwen35Config& config,
                             const std::string& prefix)
    : config_(config),
      rotary_(config.rotaryDim, config.ropeTheta),
      cache_(config.fullAttentionLayers(), config.kvHeads, config.headDim, config.maxPositions) {
  const auto& c = config_;
  if (static_cast<int64_t>(c.layerKinds.size()) != c.layers)
    throw std::invalid_argument("Qwen35Decoder: one layer kind per layer is needed");
  const std::string m = prefix + "model.";
  if (!c.tieWordEmbeddings) config_.tieWordEmbeddings = !weights.has(prefix + "lm_head.weight");
  ends_ = DecoderEnds::load(weights, prefix, c.vocabSize, c.hiddenSize, *c.tieWordEmbeddings);
  const int64_t qWidth = c.heads * c.headDim;
  const int64_t kvWidth = c.kvHeads * c.headDim;
  int64_t cacheLayer = 0;
  layers_.reserve(static_cast<std::size_t>(c.layers));
  for (int64_t i = 0; i < c.layers; ++i) {
    const std::string p = m + "layers." + std::to_string(i) + ".";
    Layer layer;
    layer.kind = c.layerKinds[static_cast<std::size_t>(i)];
    layer.inputNorm = weights.floats(p + "input_layernorm.weight", {c.hiddenSize});
    layer.postNorm = weights.floats(p + "post_attention_layernorm.weight", {c.hiddenSize});
    if (layer.kind == LayerKind::linearAttention) {
      layer.deltaNet = GatedDeltaNet(weights, p + "linear_attn.", c);
    } else {
      Attention& a = layer.attention;
      a.q = Linear::load(weights, p + "self_attn.q_proj", c.hiddenSize, 2 * qWidth);
      a.k = Linear::load(weights, p + "self_attn.k_proj", c.hiddenSize, kvWidth);
      a.v = Linear::load(weights, p + "self_attn.v_proj", c.hiddenSize, kvWidth);
      a.o = Linear::load(weights, p + "self_attn.o_proj", qWidth, c.hiddenSize);
      a.qNorm = weights.floats(p + "self_attn.q_norm.weight", {c.headDim});
      a.kNorm = weights.floats(p + "self_attn.k_norm.weight", {c.headDim});
      a.cacheLayer = cacheLayer++;
    }
    layer.mlp = SwiGluMlp::load(weights, p + "mlp.", c.hiddenSize, c.intermediateSize);
    layers_.push_back(std::move(layer));
  }
}

Qwen35Decoder Qwen35Decoder::load(const std::filesystem::path& folder) {
  const Qwen35Config config = Qwen35Config::load(folder);
  const auto weights = runtime::Weights::open(folder);
  const bool language = weights.has("language_model.model.embed_tokens.weight");
  return Qwen35Decoder(weights, config, language ? "language_model." : "");
}

void Qwen35Decoder::reset() {
  cache_.clear();
  for (auto& l : layers_)
    if (l.kind == LayerKind::linearAttention) l.deltaNet.reset();
  logits_.clear();
}

std::size_t Qwen35Decoder::weightBytesPerToken() const {
  std::size_t bytes = ends_.head.weight().storedBytes();
  for (const auto& l : layers_) {
    bytes += l.mlp.weightBytes();
    if (l.kind == LayerKind::linearAttention)
      bytes += l.deltaNet.weightBytes();
    else
      for (const Linear* x : {&l.attention.q, &l.attention.k, &l.attention.v, &l.attention.o})
        bytes += x->weight().storedBytes();
  }
  return bytes;
}

std::size_t Qwen35Decoder::recurrentStateFloats() const {
  std::size_t floats = 0;
  for (const auto& l : layers_)
    if (l.kind == LayerKind::linearAttention) floats += l.deltaNet.stateFloats();
  return floats;
}

void Qwen35Decoder::appendTokens(std::span<const int32_t> ids, std::stop_token stop) {
  for (int32_t id : ids)
    if (id < 0 || id >= config_.vocabSize)
      throw std::out_of_range("token id " + std::to_string(id) + " outside the vocabulary of " +
                              std::to_string(config_.vocabSize));
  const auto count = static_cast<int64_t>(ids.size());
  if (count == 0) return;
  cache_.reserve(count);
  const int64_t h = config_.hiddenSize;
  for (int64_t first = 0; first < count; first += kChunkRows) {
    throwIfCancelled(stop);
    const int64_t n = std::min(kChunkRows, count - first);
    hidden_.resize(static_cast<std::size_t>(n * h));
    ends_.embedding.lookup(
        ids.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(n)), hidden_.data());
    runChunk(hidden_.data(), n);
  }
  ends_.lastRowLogits(hidden_.data(), static_cast<int64_t>(hidden_.size()) / h, h,
                      config_.rmsNormEps, logits_);
}

void Qwen35Decoder::runChunk(float* hidden, int64_t n) {
  const auto& c = config_;
  const int64_t h = c.hiddenSize;
  const float eps = c.rmsNormEps;
  normed_.resize(static_cast<std::size_t>(n * h));
  mixed_.resize(static_cast<std::size_t>(n * h));

  for (auto& l : layers_) {
    normRows(hidden, l.inputNorm, normed_.data(), n, h, eps);
    if (l.kind == LayerKind::linearAttention)
      l.deltaNet.forward(normed_.data(), n, mixed_.data(), deltaScratch_);
    else
      attend(l.attention, n);
    addThenNorm(hidden, mixed_.data(), l.postNorm, normed_.data(), n, h, eps);
    gate_.resize((l.mlp.gatedBytes(n) + sizeof(float) - 1) / sizeof(float));
    l.mlp.forward(normed_.data(), n, mixed_.data(), gate_.data(), up_);
    addRows(hidden, mixed_.data(), n, h);
  }
  cache_.advance(n);
}

// Gated attention over normed_ → mixed_: per head the query and its output gate come from one
// projection; query and key are normalised per head and rotated on their first rotaryDim
// values; the attention output is scaled by sigmoid(gate) before o_proj.
void Qwen35Decoder::attend(Attention& a, int64_t n) {
  const auto& c = config_;
  const int64_t hd = c.headDim;
  const int64_t qWidth = c.heads * hd;
  const int64_t kvWidth = c.kvHeads * hd;
  const int64_t past = cache_.length();
  const float eps = c.rmsNormEps;
  auto& pool = ThreadPool::global();
  queryGate_.resize(static_cast<std::size_t>(n * 2 * qWidth));
  query_.resize(static_cast<std::size_t>(n * qWidth));
  attn_.resize(static_cast<std::size_t>(n * qWidth));
  const runtime::CachedRows keys = cache_.keys(a.cacheLayer);
  const runtime::CachedRows values = cache_.values(a.cacheLayer);
  newKeys_.resize(static_cast<std::size_t>(n * kvWidth));
  newValues_.resize(static_cast<std::size_t>(n * kvWidth));
  float* newKeys = newKeys_.data();
  float* newValues = newValues_.data();

  const Linear* qkv[] = {&a.q, &a.k, &a.v};
  float* qkvOut[] = {queryGate_.data(), newKeys, newValues};
  Linear::forwardShared(qkv, normed_.data(), n, qkvOut);
  pool.forRows(n, [&](int64_t b, int64_t e) {
    for (int64_t r = b; r < e; ++r)
      for (int64_t head = 0; head < c.heads; ++head) {
        const float* from = queryGate_.data() + r * 2 * qWidth + head * 2 * hd;
        std::copy(from, from + hd, query_.data() + r * qWidth + head * hd);
      }
    runtime::rmsNorm(query_.data() + b * qWidth, a.qNorm.data(), query_.data() + b * qWidth,
                     (e - b) * c.heads, hd, eps);
    runtime::rmsNorm(newKeys + b * kvWidth, a.kNorm.data(), newKeys + b * kvWidth,
                     (e - b) * c.kvHeads, hd, eps);
    std::vector<int32_t> positions;
    for (int64_t r = b; r < e; ++r) positions.push_back(static_cast<int32_t>(past + r));
    const auto half = static_cast<std::size_t>(c.rotaryDim / 2);
    std::vector<float> cosines(positions.size() * half), sines(positions.size() * half);
    rotary_.angleRows(positions, cosines.data(), sines.data());
    // The rotation covers the first rotaryDim values of each head; one head at a time.
    for (int64_t head = 0; head < c.heads; ++head)
      rotary_.applyRows(query_.data() + b * qWidth + head * hd, e - b, 1, qWidth, cosines.data(),
                        sines.data());
    for (int64_t head = 0; head < c.kvHeads; ++head)
      rotary_.applyRows(newKeys + b * kvWidth + head * hd, e - b, 1, kvWidth, cosines.data(),
                        sines.data());
    keys.storeRows(past + b, e - b, newKeys + b * kvWidth, kvWidth);
    values.storeRows(past + b, e - b, newValues + b * kvWidth, kvWidth);
  });

  cachedAttention(query_.data(), keys, values, newKeys, newValues, attn_.data(), n, past, c.heads);

  pool.forRows(n, [&](int64_t b, int64_t e) {
    for (int64_t r = b; r < e; ++r)
      for (int64_t head = 0; head < c.heads; ++head) {
        const float* g = queryGate_.data() + r * 2 * qWidth + head * 2 * hd + hd;
        float* o = attn_.data() + r * qWidth + head * hd;
        for (int64_t i = 0; i < hd; ++i) o[i] *= 1.0f / (1.0f + std::exp(-g[i]));
      }
  });
  a.o.forward(attn_.data(), n, mixed_.data());
}

}  // namespace orvallo::qwen3
