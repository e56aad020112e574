#include "inference/qwen3/qwen3_decoder.h"

#include <cmath>
#include <stdexcept>

#include "inference/runtime/ops.h"
#include "inference/runtime/thread_pool.h"
#include "platform/errors.h"

namespace orvallo::qwen3 {

using runtime::Linear;
using runtime::ThreadPool;

Qwen3Decoder::Qwen3Decoder(const runtime::Weights& weights, const Qwen3Config& config,
                           const std::string& prefix)
    : config_(config),
      rotary_(config.headDim, config.ropeTheta),
      cache_(config.layers, config.kvHeads, config.headDim, config.maxPositions) {
  const auto& c = config_;
  const std::string m = prefix + "model.";
  ends_ = DecoderEnds::load(weights, prefix, c.vocabSize, c.hiddenSize, c.tieWordEmbeddings);
  const int64_t qWidth = c.heads * c.headDim;
  const int64_t kvWidth = c.kvHeads * c.headDim;
  for (int64_t i = 0; i < c.layers; ++i) {
    const std::string p = m + "layers." + std::to_string(i) + ".";
    Layer layer;
    layer.inputNorm = weights.floats(p + "input_layernorm.weight", {c.hiddenSize});
    layer.postNorm = weights.floats(p + "post_attention_layernorm.weight", {c.hiddenSize});
    layer.qNorm = weights.floats(p + "self_attn.q_norm.weight", {c.headDim});
    layer.kNorm = weights.floats(p + "self_attn.k_norm.weight", {c.headDim});
    layer.q = Linear::load(weights, p + "self_attn.q_proj", c.hiddenSize, qWidth);
    layer.k = Linear::load(weights, p + "self_attn.k_proj", c.hiddenSize, kvWidth);
    layer.v = Linear::load(weights, p + "self_attn.v_proj", c.hiddenSize, kvWidth);
    layer.o = Linear::load(weights, p + "self_attn.o_proj", qWidth, c.hiddenSize);
    layer.mlp = SwiGluMlp::load(weights, p + "mlp.", c.hiddenSize, c.intermediateSize);
    layers_.push_back(std::move(layer));
  }
}

Qwen3Decoder Qwen3Decoder::load(const std::filesystem::path& folder) {
  // The configuration first, in its own statement: the order of a call's arguments is up to
  // the compiler, and a broken config.json should be reported the same way by every build.
  Qwen3Config config = Qwen3Config::load(folder);
  return Qwen3Decoder(runtime::Weights::open(folder), config);
}

void Qwen3Decoder::reset() {
  cache_.clear();
  logits_.clear();
}

std::size_t Qwen3Decoder::weightBytesPerToken() const {
  std::size_t bytes = ends_.head.weight().storedBytes();
  for (const auto& l : layers_) {
    for (const Linear* x : {&l.q, &l.k, &l.v, &l.o}) bytes += x->weight().storedBytes();
    bytes += l.mlp.weightBytes();
  }
  return bytes;
}

void Qwen3Decoder::appendTokens(std::span<const int32_t> ids, const AppendOptions& options,
                                std::stop_token stop) {
  for (int32_t id : ids)
    if (id < 0 || id >= config_.vocabSize)
      throw std::out_of_range("token id " + std::to_string(id) + " outside the vocabulary of " +
                              std::to_string(config_.vocabSize));
  append(static_cast<int64_t>(ids.size()), nullptr, ids, options, stop);
}

void Qwen3Decoder::appendEmbeddings(std::span<const float> rows, const AppendOptions& options,
                                    std::stop_token stop) {
  if (rows.size() % static_cast<std::size_t>(config_.hiddenSize) != 0)
    throw std::invalid_argument("embedding rows are not a multiple of the hidden size " +
                                std::to_string(config_.hiddenSize));
  append(static_cast<int64_t>(rows.size()) / config_.hiddenSize, rows.data(), {}, options, stop);
}

void Qwen3Decoder::append(int64_t count, const float* rows, std::span<const int32_t> ids,
                          const AppendOptions& options, std::stop_token stop) {
  if (count == 0) return;
  const int64_t start = cache_.length();
  const int64_t keys = start + count;
  if (!options.positions.empty() && static_cast<int64_t>(options.positions.size()) != count)
    throw std::invalid_argument("append: " + std::to_string(options.positions.size()) +
                                " positions for " + std::to_string(count) + " rows");
  if (!options.mask.empty() && static_cast<int64_t>(options.mask.size()) != count * keys)
    throw std::invalid_argument("append: mask must hold " + std::to_string(count) + " × " +
                                std::to_string(keys) + " values");
  cache_.reserve(count);
  std::vector<int32_t> positions(options.positions.begin(), options.positions.end());
  if (positions.empty())
    for (int64_t i = 0; i < count; ++i) positions.push_back(static_cast<int32_t>(start + i));

  const int64_t h = config_.hiddenSize;
  // One row goes through the decoding path and its small buffers; more rows through the chunk
  // buffers. Those stay from one append of many rows to the next (a prompt comes in several:
  // fresh pages for each would be faulted in again by every thread), and are given back to the
  // system when rows come one by one: the cache grows while the answer is decoded, and they
  // would add to its peak.
  float* hidden = nullptr;
  if (count == 1) {
    chunk_.release();
    hidden_.resize(static_cast<std::size_t>(h));
    hidden = hidden_.data();
  } else {
    // Sized for the last chunk's rows too, so that no later chunk moves the mapping.
    if (count > kChunkRows && count % kChunkRows != 0) chunkBuffers(count % kChunkRows);
    hidden = chunkBuffers(std::min(kChunkRows, count)).hidden;
  }
  int64_t lastRows = 0;
  for (int64_t first = 0; first < count; first += kChunkRows) {
    throwIfCancelled(stop);
    const int64_t n = std::min(kChunkRows, count - first);
    if (rows != nullptr)
      std::copy(rows + first * h, rows + (first + n) * h, hidden);
    else
      ends_.embedding.lookup(
          ids.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(n)), hidden);
    const float* mask = options.mask.empty() ? nullptr : options.mask.data() + first * keys;
    runChunk(
        hidden, n,
        std::span(positions).subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(n)),
        mask, keys);
    lastRows = n;
  }
  ends_.lastRowLogits(hidden, lastRows, h, config_.rmsNormEps, logits_);
}

Qwen3Decoder::ChunkBuffers Qwen3Decoder::chunkBuffers(int64_t rows) {
  const auto& c = config_;
  const int64_t h = c.hiddenSize;
  const int64_t qWidth = c.heads * c.headDim;
  const int64_t kvWidth = c.kvHeads * c.headDim;
  // Floats per row: the hidden rows; the norms' outputs and the attention's; then q, k and v,
  // the projections' outputs, and the MLP's gated rows.
  const int64_t shared = std::max(h, qWidth);
  std::size_t layerBytes =
      static_cast<std::size_t>(rows * std::max(qWidth + 2 * kvWidth, h)) * sizeof(float);
  for (const Layer& l : layers_) layerBytes = std::max(layerBytes, l.mlp.gatedBytes(rows));
  const int64_t layerFloats = static_cast<int64_t>((layerBytes + 63) / 64 * 16);
  const std::size_t before = chunk_.size();
  chunk_.grow(static_cast<std::size_t>(rows * (h + shared) + layerFloats) * sizeof(float));
  // Fresh pages in one call: the products' tasks would otherwise fault them in on every thread.
  chunk_.makeResident(before);
  auto* base = static_cast<float*>(chunk_.data());
  return {base, base + rows * h, base + rows * (h + shared)};
}

void Qwen3Decoder::runChunk(float* hidden, int64_t n, std::span<const int32_t> positions,
                            const float* mask, int64_t maskStride) {
  if (n == 1) {
    runRow(hidden, positions[0], mask);
    return;
  }
  const auto& c = config_;
  const int64_t h = c.hiddenSize;
  const int64_t hd = c.headDim;
  const int64_t qWidth = c.heads * hd;
  const int64_t kvWidth = c.kvHeads * hd;
  const int64_t past = cache_.length();
  const float eps = c.rmsNormEps;
  auto& pool = ThreadPool::global();
  // The attention half of a layer and its MLP half never hold their rows at the same time.
  // One span holds each norm's output (read only by the products right after it), then the
  // attention's output, and the down projection's (folded into the hidden rows by the
  // residual step before the next norm overwrites it). The other holds q, k and v, then the
  // o projection's output, then the MLP's gated rows.
  const ChunkBuffers buffers = chunkBuffers(n);
  float* normed = buffers.normedOrAttention;
  float* attn = buffers.normedOrAttention;
  float* q = buffers.layerRows;
  float* newKeys = q + n * qWidth;
  float* newValues = newKeys + n * kvWidth;
  float* attnProj = buffers.layerRows;
  float* mlpProj = buffers.normedOrAttention;
  float* gated = buffers.layerRows;
  // The rotation of each row, for every layer (the trigonometry once per chunk, not per layer).
  const int64_t half = hd / 2;
  cosines_.resize(static_cast<std::size_t>(n * half));
  sines_.resize(static_cast<std::size_t>(n * half));
  pool.forRows(n, [&](int64_t b, int64_t e) {
    rotary_.angleRows(
        positions.subspan(static_cast<std::size_t>(b), static_cast<std::size_t>(e - b)),
        cosines_.data() + b * half, sines_.data() + b * half);
  });

  for (std::size_t li = 0; li < layers_.size(); ++li) {
    const Layer& l = layers_[li];
    const auto layer = static_cast<int64_t>(li);
    const runtime::CachedRows keys = cache_.keys(layer);
    const runtime::CachedRows values = cache_.values(layer);

    // The first layer's input norm; the others' come with the residual step before them.
    if (li == 0) normRows(hidden, l.inputNorm, normed, n, h, eps);
    const Linear* qkv[] = {&l.q, &l.k, &l.v};
    float* qkvOut[] = {q, newKeys, newValues};
    Linear::forwardShared(qkv, normed, n, qkvOut);
    pool.forRows(n, [&](int64_t b, int64_t e) {
      runtime::rmsNorm(q + b * qWidth, l.qNorm.data(), q + b * qWidth, (e - b) * c.heads, hd, eps);
      runtime::rmsNorm(newKeys + b * kvWidth, l.kNorm.data(), newKeys + b * kvWidth,
                       (e - b) * c.kvHeads, hd, eps);
      const float* cosines = cosines_.data() + b * half;
      const float* sines = sines_.data() + b * half;
      rotary_.applyRows(q + b * qWidth, e - b, c.heads, qWidth, cosines, sines);
      rotary_.applyRows(newKeys + b * kvWidth, e - b, c.kvHeads, kvWidth, cosines, sines);
      keys.storeRows(past + b, e - b, newKeys + b * kvWidth, kvWidth);
      values.storeRows(past + b, e - b, newValues + b * kvWidth, kvWidth);
    });

    cachedAttention(q, keys, values, newKeys, newValues, attn, n, past, c.heads, mask, maskStride);

    l.o.forward(attn, n, attnProj);
    addThenNorm(hidden, attnProj, l.postNorm, normed, n, h, eps);
    l.mlp.forward(normed, n, mlpProj, gated, up_);
    if (li + 1 < layers_.size())
      addThenNorm(hidden, mlpProj, layers_[li + 1].inputNorm, normed, n, h, eps);
    else
      addRows(hidden, mlpProj, n, h);
  }
  cache_.advance(n);
}

namespace {

// The input of `m` for a product that may share the one prepared for `first`.
const runtime::kernels::PreparedInput& inputFor(const Linear& m, const Linear& first,
                                                const runtime::kernels::PreparedInput& shared,
                                                runtime::kernels::PreparedInput& own,
                                                const float* x) {
  if (m.weight().sharesInputWith(first.weight())) return shared;
  m.weight().prepareInput(x, own);
  return own;
}

// Asks for the first rows a lone thread's product over all of l's rows reads: those at the start
// and, where the rows are read as two sequences, those halfway (see QuantInput::rowByRow).
void warm(const Linear& l) {
  constexpr int64_t kBytes = 4096;
  l.weight().prefetchRows(0, kBytes);
  l.weight().prefetchRows((l.out() + 1) / 2, kBytes);
}

// y[r - begin] = row r of l · x (+ bias) for r in [begin, end).
void rowsOf(const Linear& l, const runtime::kernels::PreparedInput& in, const float* x, float* y,
            int64_t begin, int64_t end) {
  l.weight().matvecPrepared(in, x, y, begin, end);
  if (!l.bias().empty())
    for (int64_t r = begin; r < end; ++r) y[r - begin] += l.bias()[static_cast<std::size_t>(r)];
}

}  // namespace

void Qwen3Decoder::runRow(float* hidden, int32_t position, const float* mask) {
  const auto& c = config_;
  const int64_t h = c.hiddenSize;
  const int64_t hd = c.headDim;
  const int64_t qWidth = c.heads * hd;
  const int64_t kvWidth = c.kvHeads * hd;
  const int64_t inter = c.intermediateSize;
  const int64_t past = cache_.length();
  const int64_t keys = past + 1;  // the new row sees every cached row and itself
  const float eps = c.rmsNormEps;
  auto& pool = ThreadPool::global();
  normed_.resize(static_cast<std::size_t>(h));
  q_.resize(static_cast<std::size_t>(qWidth));
  attn_.resize(static_cast<std::size_t>(qWidth));
  proj_.resize(static_cast<std::size_t>(std::max(h, inter)));
  gate_.resize(static_cast<std::size_t>(inter));
  up_.resize(static_cast<std::size_t>(inter));
  cosines_.resize(static_cast<std::size_t>(hd / 2));
  sines_.resize(static_cast<std::size_t>(hd / 2));
  newKeys_.resize(static_cast<std::size_t>(kvWidth));
  newValues_.resize(static_cast<std::size_t>(kvWidth));
  rotary_.angles(position, cosines_.data(), sines_.data());
  // Output rows in pieces that shrink towards the end of each product, so threads that start
  // late or stream slower still finish together.
  // A lone thread takes each product whole: every piece restarts the sequences its rows are
  // streamed in (see QuantInput::rowByRow).
  const bool alone = pool.threads() == 1;
  auto ranges = [&](int64_t rows, auto&& fn) {
    if (alone)
      fn(int64_t{0}, rows);
    else
      pool.forRowsTapered(rows, 16, fn);
  };

  for (std::size_t li = 0; li < layers_.size(); ++li) {
    const Layer& l = layers_[li];
    const auto layer = static_cast<int64_t>(li);
    const runtime::CachedRows keysOf = cache_.keys(layer);
    const runtime::CachedRows valuesOf = cache_.values(layer);

    runtime::rmsNorm(hidden, l.inputNorm.data(), normed_.data(), 1, h, eps);
    l.q.weight().prepareInput(normed_.data(), qIn_);
    const auto& kIn = inputFor(l.k, l.q, qIn_, kIn_, normed_.data());
    const auto& vIn = inputFor(l.v, l.q, qIn_, vIn_, normed_.data());
    // One task per head of the queries, keys and values: its rows, norm and rotation; then the
    // attention over the cache, split over key/value heads and blocks of keys. A lone thread
    // first takes the three products whole.
    if (alone) {
      rowsOf(l.q, qIn_, normed_.data(), q_.data(), 0, qWidth);
      rowsOf(l.k, kIn, normed_.data(), newKeys_.data(), 0, kvWidth);
      rowsOf(l.v, vIn, normed_.data(), newValues_.data(), 0, kvWidth);
    }
    pool.run(c.heads + 2 * c.kvHeads, [&](int64_t task, int) {
      if (task < c.heads) {
        float* q = q_.data() + task * hd;
        if (!alone) rowsOf(l.q, qIn_, normed_.data(), q, task * hd, (task + 1) * hd);
        runtime::rmsNorm(q, l.qNorm.data(), q, 1, hd, eps);
        rotary_.applyAt(q, 1, cosines_.data(), sines_.data());
      } else if (task < c.heads + c.kvHeads) {
        const int64_t kvh = task - c.heads;
        float* k = newKeys_.data() + kvh * hd;
        if (!alone) rowsOf(l.k, kIn, normed_.data(), k, kvh * hd, (kvh + 1) * hd);
        runtime::rmsNorm(k, l.kNorm.data(), k, 1, hd, eps);
        rotary_.applyAt(k, 1, cosines_.data(), sines_.data());
        keysOf.storeHead(past, kvh, k);
      } else {
        const int64_t kvh = task - c.heads - c.kvHeads;
        float* v = newValues_.data() + kvh * hd;
        if (!alone) rowsOf(l.v, vIn, normed_.data(), v, kvh * hd, (kvh + 1) * hd);
        valuesOf.storeHead(past, kvh, v);
      }
    });
    cachedAttention(q_.data(), keysOf, valuesOf, newKeys_.data(), newValues_.data(), attn_.data(),
                    1, past, c.heads, mask, keys);
    if (alone) warm(l.o);

    l.o.weight().prepareInput(attn_.data(), oIn_);
    ranges(h, [&](int64_t b, int64_t e) {
      rowsOf(l.o, oIn_, attn_.data(), proj_.data() + b, b, e);
      runtime::addInPlace(hidden + b, proj_.data() + b, e - b);
    });

    if (alone) warm(l.mlp.gate), warm(l.mlp.up);
    runtime::rmsNorm(hidden, l.postNorm.data(), normed_.data(), 1, h, eps);
    l.mlp.gate.weight().prepareInput(normed_.data(), gateIn_);
    const auto& upIn = inputFor(l.mlp.up, l.mlp.gate, gateIn_, upIn_, normed_.data());
    ranges(inter, [&](int64_t b, int64_t e) {
      rowsOf(l.mlp.gate, gateIn_, normed_.data(), gate_.data() + b, b, e);
      rowsOf(l.mlp.up, upIn, normed_.data(), up_.data() + b, b, e);
      runtime::siluMul(gate_.data() + b, up_.data() + b, gate_.data() + b, e - b);
    });

    if (alone) warm(l.mlp.down);
    l.mlp.down.weight().prepareInput(gate_.data(), downIn_);
    ranges(h, [&](int64_t b, int64_t e) {
      rowsOf(l.mlp.down, downIn_, gate_.data(), proj_.data() + b, b, e);
      runtime::addInPlace(hidden + b, proj_.data() + b, e - b);
    });
    if (alone && li + 1 < layers_.size()) {
      const Layer& next = layers_[li + 1];
      warm(next.q), warm(next.k), warm(next.v);
    }
  }
  cache_.advance(1);
}

}  // namespace orvallo::qwen3
