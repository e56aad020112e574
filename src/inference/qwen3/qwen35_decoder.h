// The Qwen3.5 hybrid decoder: Gated DeltaNet layers and gated full-attention layers, each
// followed by the SwiGLU MLP, with the output layer tied to the embedding.
//
//   auto decoder = Qwen35Decoder::load(folder);        // the MLX export: config.json + safetensors
//   decoder.appendTokens(promptIds, stop);             // prefill, in chunks of rows
//   int32_t next = runtime::argmax(decoder.logits());  // scores of the last appended row
//   decoder.appendTokens(std::span(&next, 1), stop);
//   decoder.reset();                                   // a new conversation: all state zero
//
// State between appends: per DeltaNet layer its convolution rows and recurrent memory, per
// attention layer the keys and values. The prompt runs through the DeltaNet layers row by
// row (the recurrence itself), with every projection done for the whole chunk at once.
// Cancellation is tested before every chunk; a cancelled append throws Cancelled and leaves
// the decoder to be reset.
#pragma once

#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "inference/qwen3/decoder_blocks.h"
#include "inference/qwen3/qwen35_config.h"
#include "inference/qwen3/qwen35_delta_net.h"
#include "inference/runtime/kv_cache.h"
#include "inference/runtime/linear.h"
#include "inference/runtime/ops.h"
#include "inference/runtime/safetensors.h"

namespace orvallo::qwen3 {

class Qwen35Decoder {
 public:
  // Tensors are named "<prefix>model.embed_tokens…", "<prefix>model.layers.N…",
  // "<prefix>model.norm.weight" and, when not tied, "<prefix>lm_head…"; every other tensor
  // (the vision tower) is ignored. Throws WeightError naming a missing or mismatched tensor.
  Qwen35Decoder(const runtime::Weights& weights, const Qwen35Config& config,
                const std::string& prefix = "language_model.");
  // The folder's "config.json" and safetensors; the prefix is "language_model." when the
  // folder holds it (the vision-language export), else none.
  static Qwen35Decoder load(const std::filesystem::path& folder);

  const Qwen35Config& config() const { return config_; }
  // Rows seen since the last reset.
  int64_t length() const { return cache_.length(); }
  // Clears the convolution rows, recurrent memories and key-value cache.
  void reset();

  // Token ids (each in [0, vocab), else std::out_of_range; rows beyond the context
  // std::length_error), nothing taken in either case.
  void appendTokens(std::span<const int32_t> ids, std::stop_token stop = {});
  // The vocabulary scores of the last appended row (empty before the first append).
  std::span<const float> logits() const { return logits_; }

  // Bytes of weights one decoded token reads (for benchmarks).
  std::size_t weightBytesPerToken() const;
  // Floats of recurrent state held whatever the length (for benchmarks).
  std::size_t recurrentStateFloats() const;

  static constexpr int64_t kChunkRows = 512;

 private:
  struct Attention {
    runtime::Linear q, k, v, o;  // q rows: per head the query, then its gate
    std::vector<float> qNorm, kNorm;
    int64_t cacheLayer = 0;
  };
  struct Layer {
    Qwen35Config::LayerKind kind;
    std::vector<float> inputNorm, postNorm;
    SwiGluMlp mlp;
    GatedDeltaNet deltaNet;
    Attention attention;
  };
  void runChunk(float* hidden, int64_t n);
  void attend(Attention& a, int64_t n);

  Qwen35Config config_;
  DecoderEnds ends_;
  std::vector<Layer> layers_;
  runtime::Rotary rotary_;
  runtime::KvCache cache_;
  std::vector<float> logits_;
  GatedDeltaNet::Scratch deltaScratch_;
  std::vector<float> hidden_, normed_, mixed_, queryGate_, query_, attn_, gate_, up_;
  // The new rows' keys and values as floats, before they are rounded into the cache.
  std::vector<float> newKeys_, newValues_;
};

}  // namespace orvallo::qwen3
