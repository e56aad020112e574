// The system's Whisper pipeline: the engine's pipeline with a tokenizer read only from the
// local tokenizer folder, and the language probe over one short window.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "inference/whisper/decoding.h"
#include "inference/whisper/whisper_pipeline.h"

namespace orvallo::whisper {

// A softmax over the finite scores (language code → logit); empty when none is finite.
std::map<std::string, double> softmaxOfFiniteScores(const std::map<std::string, double>& scores);

// Records the softmax of the language tokens' scores at each sampling step, then lets the
// greedy sampler pick the token.
class LanguageProbabilitySampler : public TokenSampler {
 public:
  LanguageProbabilitySampler(std::map<int, std::string> codes,
                             std::shared_ptr<GreedyTokenSampler> delegate)
      : codes_(std::move(codes)), delegate_(std::move(delegate)) {}

  SamplingResult update(const std::vector<int>& tokens, const Logits& logits,
                        const std::vector<float>& logProbs) override;
  SamplingResult finalize(const std::vector<int>& tokens,
                          const std::vector<float>& logProbs) override {
    return delegate_->finalize(tokens, logProbs);
  }

  const std::map<int, std::string>& codes() const { return codes_; }
  // Language code → probability from the last sampling step; empty before the first.
  const std::map<std::string, double>& probabilities() const { return probabilities_; }

 private:
  std::map<int, std::string> codes_;
  std::shared_ptr<GreedyTokenSampler> delegate_;
  std::map<std::string, double> probabilities_;
};

class OfflineWhisperPipeline : public WhisperPipeline {
 public:
  // Builds the pipeline as the engine does: with config.load the models are loaded and the
  // tokenizer is read. Throws WhisperError (tokenizerMissing, tokenizerIncomplete, failure)
  // and the tokenizer library's errors.
  static std::unique_ptr<OfflineWhisperPipeline> create(WhisperPipelineConfig config);

  // Reads the tokenizer from the local tokenizer folder only; a second call changes nothing.
  void loadTokenizer() override;

  // The model's probability of every language it knows for one probe window (16 kHz).
  // Empty when the engine reports no finite scores. Throws WhisperError (notReady without a
  // tokenizer, detectionUnavailable without features or encoder output), Cancelled.
  std::map<std::string, double> languageProbabilities(std::span<const float> samples,
                                                      std::stop_token stop = {});

 protected:
  using WhisperPipeline::WhisperPipeline;
};

}  // namespace orvallo::whisper
