// The Qwen3 dense decoder with its key-value cache: the text models and the language half of
// Qwen3-ASR.
//
//   auto decoder = Qwen3Decoder::load(folder);          // config.json + safetensors
//   decoder.reset();
//   decoder.appendTokens(promptIds, {}, stop);           // prefill, in chunks
//   int32_t next = runtime::argmax(decoder.logits());    // scores of the last appended row
//   decoder.appendTokens(std::span(&next, 1), {}, stop);
//
// Rows may also be ready-made embeddings (audio rows of a speech model) and may carry their
// own positions and an additive mask. Cancellation is tested before every chunk of rows; a
// cancelled append throws Cancelled and leaves the decoder to be reset.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "inference/qwen3/decoder_blocks.h"
#include "inference/qwen3/qwen3_config.h"
#include "inference/runtime/kv_cache.h"
#include "inference/runtime/linear.h"
#include "inference/runtime/ops.h"
#include "inference/runtime/safetensors.h"

namespace orvallo::qwen3 {

// Options of one append of `count` rows.
struct AppendOptions {
  // One position per row for the rotation; empty: length(), length() + 1, ...
  std::span<const int32_t> positions;
  // Additive [count, length() + count] scores (0 open, -inf or a large negative closed) over
  // every cached row and the new ones; empty: causal (each row sees the cache and itself).
  std::span<const float> mask;
};

class Qwen3Decoder {
 public:
  // Tensors are named "<prefix>model.embed_tokens.weight", "<prefix>model.layers.N...",
  // "<prefix>model.norm.weight" and, when not tied, "<prefix>lm_head.weight".
  // Throws WeightError naming a missing or mismatched tensor.
  Qwen3Decoder(const runtime::Weights& weights, const Qwen3Config& config,
               const std::string& prefix = "");
  static Qwen3Decoder load(const std::filesystem::path& folder);

  const Qwen3Config& config() const { return config_; }
  // Rows held in the cache.
  int64_t length() const { return cache_.length(); }
  // Empties the cache; the next row is at position 0 again.
  void reset();

  // Token ids (each in [0, vocab), else std::out_of_range).
  void appendTokens(std::span<const int32_t> ids, const AppendOptions& options = {},
                    std::stop_token stop = {});
  // rows: count × hiddenSize floats.
  void appendEmbeddings(std::span<const float> rows, const AppendOptions& options = {},
                        std::stop_token stop = {});
  // The vocabulary scores of the last appended row (empty before the first append).
  std::span<const float> logits() const { return logits_; }

  // Embedding rows of ids: out [ids.size(), hiddenSize].
  void embed(std::span<const int32_t> ids, float* out) const { ends_.embedding.lookup(ids, out); }
  // Bytes of weights one decoded token reads (for benchmarks).
  std::size_t weightBytesPerToken() const;

  // Rows per pass through the layers; longer appends are split (bounded memory, and the
  // cancellation points between chunks). OpenBLAS runs far faster on 512 rows than on 128.
  static constexpr int64_t kChunkRows = 512;

 private:
  struct Layer {
    std::vector<float> inputNorm, postNorm, qNorm, kNorm;
    runtime::Linear q, k, v, o;
    SwiGluMlp mlp;
  };
  void append(int64_t count, const float* rows, std::span<const int32_t> ids,
              const AppendOptions& options, std::stop_token stop);
  void runChunk(float* hidden, int64_t n, std::span<const int32_t> positions, const float* mask,
                int64_t maskStride);
  // The rows of a chunk of up to `rows` rows, in chunk_ (runChunk says what each holds when).
  struct ChunkBuffers {
    float* hidden;
    float* normedOrAttention;
    float* layerRows;
  };
  ChunkBuffers chunkBuffers(int64_t rows);
  // One row (decoding): five pool jobs per layer (q/k/v, attention, o, gate/up, down), each
  // fusing the element-wise work around its products.
  void runRow(float* hidden, int32_t position, const float* mask);

  Qwen3Config config_;
  DecoderEnds ends_;
  std::vector<Layer> layers_;
  runtime::Rotary rotary_;
  runtime::KvCache cache_;
  std::vector<float> logits_;
  // The one-row path's rows (and up_ for chunks where gate and up run as separate products).
  std::vector<float> hidden_, normed_, q_, attn_, proj_, gate_, up_;
  runtime::GrowingMapping chunk_;
  // The rotation of the row being decoded, or of each row of a chunk.
  std::vector<float> cosines_, sines_;
  // The new rows' keys and values as floats, before they are rounded into the cache.
  std::vector<float> newKeys_, newValues_;
  // Inputs of the one-row products, prepared once per product for all its tasks.
  runtime::kernels::PreparedInput qIn_, kIn_, vIn_, oIn_, gateIn_, upIn_, downIn_;
};

}  // namespace orvallo::qwen3
