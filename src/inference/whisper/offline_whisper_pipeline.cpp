#include "inference/whisper/offline_whisper_pipeline.h"

#include <algorithm>
#include <cmath>

#include "inference/whisper/decoding_settings.h"
#include "inference/whisper/local_whisper_tokenizer.h"
#include "inference/whisper/whisper_error.h"
#include "platform/errors.h"

namespace orvallo::whisper {

std::map<std::string, double> softmaxOfFiniteScores(const std::map<std::string, double>& scores) {
  std::map<std::string, double> kept;
  for (const auto& [code, score] : scores) {
    if (std::isfinite(score)) kept.emplace(code, score);
  }
  if (kept.empty()) return {};
  double largest = kept.begin()->second;
  for (const auto& [code, score] : kept) largest = std::max(largest, score);
  double sum = 0;
  for (auto& [code, score] : kept) {
    score = std::exp(score - largest);
    sum += score;
  }
  if (!(sum > 0)) return {};
  for (auto& [code, score] : kept) score /= sum;
  return kept;
}

SamplingResult LanguageProbabilitySampler::update(const std::vector<int>& tokens,
                                                  const Logits& logits,
                                                  const std::vector<float>& logProbs) {
  std::map<std::string, double> scores;
  for (const auto& [id, code] : codes_) {
    if (id >= 0 && static_cast<size_t>(id) < logits.size()) {
      scores[code] = static_cast<double>(logits.values()[static_cast<size_t>(id)]);
    }
  }
  probabilities_ = softmaxOfFiniteScores(scores);
  return delegate_->update(tokens, logits, logProbs);
}

std::unique_ptr<OfflineWhisperPipeline> OfflineWhisperPipeline::create(
    WhisperPipelineConfig config) {
  std::unique_ptr<OfflineWhisperPipeline> pipeline(new OfflineWhisperPipeline(std::move(config)));
  pipeline->setup();
  return pipeline;
}

void OfflineWhisperPipeline::loadTokenizer() {
  if (tokenizer()) return;
  if (!tokenizerFolder()) throw WhisperError(WhisperError::Kind::tokenizerMissing, "");
  auto local = std::make_shared<const LocalWhisperTokenizer>(loadBaseTokenizer(*tokenizerFolder()));
  setTokenizer(local);
  textDecoder().setTokenizer(local);
  textDecoder().setModelMultilingual(true);
}

std::map<std::string, double> OfflineWhisperPipeline::languageProbabilities(
    std::span<const float> samples, std::stop_token stop) {
  const std::shared_ptr<const WhisperTokenizer> tok = tokenizer();
  if (!tok) throw WhisperError(WhisperError::Kind::notReady, "");
  throwIfCancelled(stop);

  const WhisperFeatureExtractor* extractor = featureExtractor();
  const size_t window = static_cast<size_t>(
      extractor && extractor->windowSamples() ? *extractor->windowSamples() : kWindowSamples);
  const std::optional<std::vector<float>> padded = padOrTrim(samples, 0, window);
  if (!padded) throw WhisperError(WhisperError::Kind::detectionUnavailable, "empty window");
  if (!extractor) throw WhisperError(WhisperError::Kind::detectionUnavailable, "no features");
  const MelFeatures mel = extractor->logMelSpectrogram(*padded);
  AudioEncoding* encoder = audioEncoder();
  const EncoderOutputPtr encoded = encoder ? encoder->encodeFeatures(mel) : nullptr;
  if (!encoded) throw WhisperError(WhisperError::Kind::detectionUnavailable, "no encoder");
  throwIfCancelled(stop);

  const DecodingOptions options = languageProbeOptions();
  const SpecialTokens& special = tok->specialTokens();
  DecodingInputs inputs = textDecoder().prepareDecoderInputs({special.startOfTranscriptToken});
  std::map<int, std::string> codes;
  for (int id : tok->allLanguageTokens()) {
    codes[id] = trimmingSpecialTokenCharacters(tok->decode(std::span<const int>(&id, 1)));
  }
  auto greedy = std::make_shared<GreedyTokenSampler>(0.0f, special.endToken, options);
  auto sampler = std::make_shared<LanguageProbabilitySampler>(std::move(codes), greedy);
  textDecoder().detectLanguage(encoded, inputs, sampler, options, 0.0f);
  throwIfCancelled(stop);
  return sampler->probabilities();
}

}  // namespace orvallo::whisper
