// The Whisper engine's pipeline: audio fitted to 30-second windows, log-mel features, the
// audio encoder, and decoding with temperature fallback, one window after another.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "inference/whisper/decoding.h"
#include "inference/whisper/text_decoder.h"
#include "inference/whisper/whisper_features.h"
#include "inference/whisper/whisper_tokenizer.h"

namespace orvallo::whisper {

class AudioEncoding {
 public:
  virtual ~AudioEncoding() = default;
  // None when the encoder has no model to run.
  virtual EncoderOutputPtr encodeFeatures(const MelFeatures& mel) = 0;
};

struct WhisperPipelineConfig {
  std::filesystem::path modelFolder;
  std::optional<std::filesystem::path> tokenizerFolder;
  // Load the models (and the tokenizer) while the pipeline is built.
  bool load = true;
  // Store the large weight matrices as 8-bit codes (about half the memory of F16).
  bool quantize8Bit = false;
  // Parts used in place of the standard ones (for example a wrapped text decoder).
  std::shared_ptr<TextDecoding> textDecoder;
  // A ready network used in place of the model folder's (tests).
  std::shared_ptr<AudioEncoding> audioEncoder;
  std::shared_ptr<const DecoderNetwork> decoderNetwork;
  int melBins = 80;  // with a ready network; otherwise read from config.json
};

struct TranscriptionResult {
  std::string text;
  std::string language;
  std::vector<int> tokens;  // the text tokens of every window
};

class WhisperPipeline {
 public:
  explicit WhisperPipeline(WhisperPipelineConfig config);
  virtual ~WhisperPipeline() = default;
  WhisperPipeline(const WhisperPipeline&) = delete;
  WhisperPipeline& operator=(const WhisperPipeline&) = delete;

  // The second half of construction (virtual steps cannot run in a constructor): with
  // `load`, loads the models and runs the tokenizer-loading step.
  void setup();

  void loadModels();
  void unloadModels();
  bool modelsLoaded() const;
  // Provides the tokenizer. The engine itself fetches nothing: without a tokenizer already
  // set this step fails.
  virtual void loadTokenizer();

  // Transcribes 16 kHz mono samples; one result per chunk (clips longer than a window are
  // chunked at silences when the options ask for it). Throws Cancelled, WhisperError.
  std::vector<TranscriptionResult> transcribe(std::span<const float> samples,
                                              const DecodingOptions& options,
                                              std::stop_token stop = {});

  std::shared_ptr<const WhisperTokenizer> tokenizer() const { return tokenizer_; }
  void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) {
    tokenizer_ = std::move(tokenizer);
  }
  const std::optional<std::filesystem::path>& tokenizerFolder() const { return tokenizerFolder_; }
  const std::filesystem::path& modelFolder() const { return config_.modelFolder; }
  TextDecoding& textDecoder() { return *textDecoder_; }
  const WhisperFeatureExtractor* featureExtractor() const { return featureExtractor_.get(); }
  AudioEncoding* audioEncoder() { return audioEncoder_.get(); }

 private:
  TranscriptionResult transcribeClip(std::span<const float> samples, const DecodingOptions& options,
                                     std::stop_token stop);
  // `window` is the window's index in its clip: it seeds the draws of the fallback.
  DecodingResult decodeWithFallback(const EncoderOutputPtr& encoded, DecodingInputs& inputs,
                                    const DecodingOptions& options, size_t window,
                                    std::string& language, std::stop_token stop);

  WhisperPipelineConfig config_;
  std::optional<std::filesystem::path> tokenizerFolder_;
  std::shared_ptr<const WhisperTokenizer> tokenizer_;
  std::shared_ptr<TextDecoding> textDecoder_;
  std::unique_ptr<WhisperFeatureExtractor> featureExtractor_;
  std::shared_ptr<AudioEncoding> audioEncoder_;
};

}  // namespace orvallo::whisper
