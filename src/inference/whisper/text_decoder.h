// The Whisper text decoder: the engine's text-decoder interface, the network seam it runs
// on, and the standard decoder with its decoding loop and language detection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "inference/whisper/decoding.h"
#include "inference/whisper/whisper_error.h"
#include "inference/whisper/whisper_tokenizer.h"

namespace orvallo::whisper {

// The audio encoder's rows for one 30-second window: frames × dim, row-major.
struct EncoderOutput {
  std::vector<float> data;
  int64_t frames = 0;
  int64_t dim = 0;
};
using EncoderOutputPtr = std::shared_ptr<const EncoderOutput>;

// The decoder network with its caches for one encoder output.
class DecoderSession {
 public:
  virtual ~DecoderSession() = default;
  // Runs `tokens` at positions [position, position + n); cached positions from `position` on
  // are dropped first. Keeps the rows' hidden states for `logits`.
  virtual void append(std::span<const int> tokens, int position) = 0;
  // The vocabulary scores of row `row` of the last append.
  virtual void logits(int row, std::span<float> out) = 0;
};

class DecoderNetwork {
 public:
  virtual ~DecoderNetwork() = default;
  virtual int vocabSize() const = 0;
  virtual int maxPositions() const = 0;  // longest token sequence (448 for Whisper)
  // Cross-attention keys and values are computed here, once per encoder output.
  virtual std::unique_ptr<DecoderSession> startSession(const EncoderOutputPtr& encoded) const = 0;
};

struct DecodingInputs {
  std::vector<int> initialPrompt;
  // Positions already held in the decoder's cache (a prefilled prefix of the prompt).
  int cacheLength = 0;
  // The decoder's caches, tied to the encoder output they were made for.
  std::shared_ptr<DecoderSession> session;
  EncoderOutputPtr sessionInput;

  void reset(int prefilledCacheSize) { cacheLength = prefilledCacheSize; }
};

class TextDecoding {
 public:
  virtual ~TextDecoding() = default;

  virtual std::shared_ptr<const WhisperTokenizer> tokenizer() const = 0;
  virtual void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) = 0;
  virtual bool isModelMultilingual() const = 0;
  virtual void setModelMultilingual(bool multilingual) = 0;
  virtual std::optional<int> logitsSize() const = 0;
  virtual std::optional<int> maxTokenContext() const = 0;

  virtual void loadModel(std::shared_ptr<const DecoderNetwork> network) = 0;
  virtual void unloadModel() = 0;
  virtual bool isModelLoaded() const = 0;

  virtual DecodingInputs prepareDecoderInputs(const std::vector<int>& initialPrompt) const = 0;
  // The start-of-transcript sequence for the options: [<|startofprev|> prompt…]
  // <|startoftranscript|> [language task] <|notimestamps|> or the first time token, then prefix
  // tokens.
  virtual void prefillDecoderInputs(DecodingInputs& inputs,
                                    const DecodingOptions& options) const = 0;

  virtual DecodingResult decodeText(const EncoderOutputPtr& encoderOutput, DecodingInputs& inputs,
                                    std::shared_ptr<TokenSampler> sampler,
                                    const DecodingOptions& options, std::stop_token stop) = 0;
  // One step from <|startoftranscript|> with every non-language token masked.
  virtual DecodingResult detectLanguage(const EncoderOutputPtr& encoderOutput,
                                        DecodingInputs& inputs,
                                        std::shared_ptr<TokenSampler> sampler,
                                        const DecodingOptions& options, float temperature) = 0;
};

class TextDecoder : public TextDecoding {
 public:
  std::shared_ptr<const WhisperTokenizer> tokenizer() const override { return tokenizer_; }
  void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) override {
    tokenizer_ = std::move(tokenizer);
  }
  bool isModelMultilingual() const override { return multilingual_; }
  void setModelMultilingual(bool multilingual) override { multilingual_ = multilingual; }
  std::optional<int> logitsSize() const override;
  std::optional<int> maxTokenContext() const override;

  void loadModel(std::shared_ptr<const DecoderNetwork> network) override {
    network_ = std::move(network);
  }
  void unloadModel() override { network_.reset(); }
  bool isModelLoaded() const override { return network_ != nullptr; }

  DecodingInputs prepareDecoderInputs(const std::vector<int>& initialPrompt) const override;
  void prefillDecoderInputs(DecodingInputs& inputs, const DecodingOptions& options) const override;
  DecodingResult decodeText(const EncoderOutputPtr& encoderOutput, DecodingInputs& inputs,
                            std::shared_ptr<TokenSampler> sampler, const DecodingOptions& options,
                            std::stop_token stop) override;
  DecodingResult detectLanguage(const EncoderOutputPtr& encoderOutput, DecodingInputs& inputs,
                                std::shared_ptr<TokenSampler> sampler,
                                const DecodingOptions& options, float temperature) override;

 private:
  const WhisperTokenizer& requireTokenizer() const;
  DecoderSession& sessionFor(const EncoderOutputPtr& encoderOutput, DecodingInputs& inputs) const;

  std::shared_ptr<const WhisperTokenizer> tokenizer_;
  std::shared_ptr<const DecoderNetwork> network_;
  bool multilingual_ = false;
};

}  // namespace orvallo::whisper
