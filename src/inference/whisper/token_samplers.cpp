/*
 * Counts down the forced prompt steps, answering each with a placeholder, then defers every later
 * step to the wrapped sampler.
 */
#include "inference/whisper/token_samplers.h"

namespace orvallo::whisper {

SamplingResult PrefillSampler::update(const std::vector<int>& tokens, const Logits& logits,
                                      const std::vector<float>& logProbs) {
  if (forcedSteps_ >= 1) {
    --forcedSteps_;
    // The flag stays false, and the logits are never read.
    SamplingResult result{tokens, logProbs, false};
    result.tokens.push_back(0);
    result.logProbs.push_back(0.0f);
    return result;
  }
  return delegate_->update(tokens, logits, logProbs);
}

}  // namespace orvallo::whisper
