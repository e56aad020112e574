// The text decoder of the system's Whisper pipeline: the standard decoder, with decoding run
// through PrefillSampler and CPUSampler and language detection through CPUSampler.
#pragma once

#include <memory>

#include "inference/whisper/text_decoder.h"

namespace orvallo::whisper {

class PromptSafeTextDecoder : public TextDecoding {
 public:
  explicit PromptSafeTextDecoder(std::unique_ptr<TextDecoding> base) : base_(std::move(base)) {}

  std::shared_ptr<const WhisperTokenizer> tokenizer() const override { return base_->tokenizer(); }
  void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) override {
    base_->setTokenizer(std::move(tokenizer));
  }
  bool isModelMultilingual() const override { return base_->isModelMultilingual(); }
  void setModelMultilingual(bool multilingual) override {
    base_->setModelMultilingual(multilingual);
  }
  std::optional<int> logitsSize() const override { return base_->logitsSize(); }
  std::optional<int> maxTokenContext() const override { return base_->maxTokenContext(); }
  void loadModel(std::shared_ptr<const DecoderNetwork> network) override {
    base_->loadModel(std::move(network));
  }
  void unloadModel() override { base_->unloadModel(); }
  bool isModelLoaded() const override { return base_->isModelLoaded(); }
  DecodingInputs prepareDecoderInputs(const std::vector<int>& initialPrompt) const override {
    return base_->prepareDecoderInputs(initialPrompt);
  }
  void prefillDecoderInputs(DecodingInputs& inputs, const DecodingOptions& options) const override {
    base_->prefillDecoderInputs(inputs, options);
  }

  // The steps that walk the prompt (all but the last prompt token, minus what the cache
  // already holds) are answered by PrefillSampler.
  DecodingResult decodeText(const EncoderOutputPtr& encoderOutput, DecodingInputs& inputs,
                            std::shared_ptr<TokenSampler> sampler, const DecodingOptions& options,
                            std::stop_token stop) override;
  DecodingResult detectLanguage(const EncoderOutputPtr& encoderOutput, DecodingInputs& inputs,
                                std::shared_ptr<TokenSampler> sampler,
                                const DecodingOptions& options, float temperature) override;

  TextDecoding& base() { return *base_; }

 private:
  std::unique_ptr<TextDecoding> base_;
};

}  // namespace orvallo::whisper
