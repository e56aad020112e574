// The Qwen3-ASR audio encoder on the runtime: log-mel chunks of 100 frames through the
// convolution stem, per-chunk sinusoidal positions, transformer layers that attend within
// windows of chunks, the final norm and the two-layer projection to the decoder's width.
// Only the real frames are computed; there is no fixed 30-second window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "inference/qwen_asr/embedding_array.h"
#include "inference/qwen_asr/qwen3_asr_config.h"
#include "inference/runtime/kv_cache.h"
#include "inference/runtime/linear.h"
#include "inference/runtime/panel_linear.h"
#include "inference/runtime/safetensors.h"

namespace orvallo {

class Qwen3AsrEncoder {
 public:
  // The longest input: 30 seconds of mel frames.
  static constexpr int64_t windowFrames = 3000;
  // Embedding rows of a full window.
  static constexpr int64_t windowRows = 390;
  static constexpr const char* repository = "mlx-community/Qwen3-ASR-0.6B-4bit";

  struct EncodedAudio {
    EmbeddingArray embeddings;  // F32 [1, rows, outputDim]
    int64_t outputLength = 0;   // rows that belong to the audio
  };

  // Fails with modelLoadFailed ("encoder") when the folder has no weights or lacks an
  // encoder tensor; a malformed weight file passes its WeightError on, a bad configuration
  // its ConfigError.
  static Qwen3AsrEncoder load(const std::filesystem::path& folder);
  Qwen3AsrEncoder(const runtime::Weights& weights, const AudioEncoderConfig& config);

  // Encodes 100 frames of silence once and discards the result.
  void warmUp() const;
  // mel: melBins × frames values, band-major (band b, frame t at b × frames + t).
  // Calls from several threads take turns (they share the working memory).
  EncodedAudio encode(std::span<const float> mel, int64_t melBins, int64_t frames) const;

  const AudioEncoderConfig& config() const { return config_; }
  // Rows that `frames` mel frames give when the stem runs chunks of `chunkFrames` frames
  // (2 · n_window of "config.json").
  static int64_t outputRows(int64_t frames, int64_t chunkFrames = 100);

 private:
  struct Layer {
    std::vector<float> ln1Weight, ln1Bias, ln2Weight, ln2Bias;
    runtime::Linear q, k, v, out, fc1, fc2;
  };
  // The stem's working buffers, reused across the chunks of a call: the images (the two buffers
  // change roles after each convolution; every chunk starts from the same pair), the columns or
  // windows of one convolution, and `channels` zeros for the padding.
  struct StemBuffers {
    float* input;
    float* output;
    float* columns;
    float* zeros;
    const float** windows;
  };
  // Floats of each StemBuffers member for chunks of `padded` frames.
  struct StemSizes {
    int64_t input = 0, output = 0, columns = 0, windows = 0;
  };
  StemSizes stemSizes(int64_t padded) const;
  // One chunk of `length` frames (zero-padded to `padded`) → the rows [afterCnn(length),
  // channels · frequency rows] that the output projection takes.
  void stem(std::span<const float> mel, int64_t frames, int64_t start, int64_t length,
            int64_t padded, float* rows, StemBuffers buffers) const;

  AudioEncoderConfig config_;
  runtime::PanelLinear conv1_, conv2_, conv3_;
  runtime::Linear convOut_;
  int64_t freqRows_ = 0;  // frequency rows after the three convolutions
  std::vector<Layer> layers_;
  std::vector<float> lnPostWeight_, lnPostBias_;
  runtime::Linear proj1_, proj2_;
  // encode's rows, kept from call to call: fresh pages for every call, faulted in by every
  // thread at once, made a 10-second clip's encoding about a third slower. Grows to the longest
  // clip seen (about 21 MB for 30 seconds); untouched pages cost nothing.
  struct Workspace {
    std::mutex mutex;
    runtime::GrowingMapping memory;
  };
  std::unique_ptr<Workspace> workspace_ = std::make_unique<Workspace>();
};

}  // namespace orvallo
