// Token-sampler wrappers of the system's Whisper decoding: prompt steps answered without
// sampling, and the sampling step kept on the CPU.
#pragma once

#include <memory>

#include "inference/whisper/decoding.h"

namespace orvallo::whisper {

// Answers the first `forcedSteps` sampling steps, which only walk through the prompt, with a
// placeholder token 0 and log-probability 0 (never completed) without reading the logits.
class PrefillSampler : public TokenSampler {
 public:
  PrefillSampler(std::shared_ptr<TokenSampler> delegate, int forcedSteps)
      : delegate_(std::move(delegate)), forcedSteps_(forcedSteps) {}

  SamplingResult update(const std::vector<int>& tokens, const Logits& logits,
                        const std::vector<float>& logProbs) override;
  SamplingResult finalize(const std::vector<int>& tokens,
                          const std::vector<float>& logProbs) override {
    return delegate_->finalize(tokens, logProbs);
  }

  int forcedSteps() const { return forcedSteps_; }

 private:
  std::shared_ptr<TokenSampler> delegate_;
  int forcedSteps_;
};

// Runs the sampling step on the CPU. Every tensor of this engine already lives on the CPU, so
// it forwards both steps unchanged; it stays so that the samplers compose the same way
// whatever the compute units.
class CPUSampler : public TokenSampler {
 public:
  explicit CPUSampler(std::shared_ptr<TokenSampler> delegate) : delegate_(std::move(delegate)) {}

  SamplingResult update(const std::vector<int>& tokens, const Logits& logits,
                        const std::vector<float>& logProbs) override {
    return delegate_->update(tokens, logits, logProbs);
  }
  SamplingResult finalize(const std::vector<int>& tokens,
                          const std::vector<float>& logProbs) override {
    return delegate_->finalize(tokens, logProbs);
  }

 private:
  std::shared_ptr<TokenSampler> delegate_;
};

}  // namespace orvallo::whisper
