// Decoding options, logits, token samplers and decoding results of the Whisper engine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace orvallo::whisper {

enum class DecodingTask { transcribe, translate };
enum class ChunkingStrategy { none, vad };

const char* taskName(DecodingTask task);

struct DecodingOptions {
  bool verbose = false;
  DecodingTask task = DecodingTask::transcribe;
  std::optional<std::string> language;
  float temperature = 0.0f;
  float temperatureIncrementOnFallback = 0.2f;
  int temperatureFallbackCount = 5;
  int sampleLength = 224;  // tokens sampled per window at most
  int topK = 5;
  bool usePrefillPrompt = true;
  bool usePrefillCache = true;
  // Unset: detect exactly when the prompt is not prefilled.
  std::optional<bool> detectLanguage;
  bool skipSpecialTokens = false;
  bool withoutTimestamps = false;
  bool wordTimestamps = false;
  std::optional<float> maxInitialTimestamp;
  std::optional<int> maxWindowSeek;
  std::vector<float> clipTimestamps;
  float windowClipTime = 1.0f;  // seconds at the end of a clip that start no window
  std::optional<std::vector<int>> promptTokens;
  std::optional<std::vector<int>> prefixTokens;
  bool suppressBlank = false;
  std::vector<int> suppressTokens;
  std::optional<float> compressionRatioThreshold = 2.4f;
  std::optional<float> logProbThreshold = -1.0f;
  std::optional<float> firstTokenLogProbThreshold = -1.5f;
  std::optional<float> noSpeechThreshold = 0.6f;
  std::optional<int> concurrentWorkerCount;  // this engine always decodes with one worker
  ChunkingStrategy chunkingStrategy = ChunkingStrategy::none;

  bool shouldDetectLanguage() const { return detectLanguage.value_or(!usePrefillPrompt); }
};

// The scores of one decoding step over the vocabulary. They may be computed only when first
// read, so that steps whose scores nobody reads (prompt steps) cost nothing.
class Logits {
 public:
  using Compute = std::function<void(std::span<float>)>;
  Logits(size_t size, Compute compute) : size_(size), compute_(std::move(compute)) {}
  explicit Logits(std::vector<float> values)
      : size_(values.size()), values_(std::move(values)), ready_(true) {}

  size_t size() const { return size_; }
  std::span<const float> values() const;

 private:
  size_t size_;
  mutable std::vector<float> values_;
  mutable Compute compute_;
  mutable bool ready_ = false;
};

struct SamplingResult {
  std::vector<int> tokens;
  std::vector<float> logProbs;
  bool completed = false;
};

class TokenSampler {
 public:
  virtual ~TokenSampler() = default;
  // One decoding step: the tokens and log-probabilities so far and the step's logits; returns
  // them with the next token appended.
  virtual SamplingResult update(const std::vector<int>& tokens, const Logits& logits,
                                const std::vector<float>& logProbs) = 0;
  // After the last step: closes the sequence.
  virtual SamplingResult finalize(const std::vector<int>& tokens,
                                  const std::vector<float>& logProbs) = 0;
};

// Temperature 0: the most likely token. Above 0: a draw among the top-k tokens of the
// softmax of logits / temperature, from a generator started at `seed`, so that one seed and
// the same logits always give the same tokens. The recorded log-probability is that of the
// unscaled log-softmax.
class GreedyTokenSampler : public TokenSampler {
 public:
  GreedyTokenSampler(float temperature, int eotToken, const DecodingOptions& options,
                     uint64_t seed = 0);

  SamplingResult update(const std::vector<int>& tokens, const Logits& logits,
                        const std::vector<float>& logProbs) override;
  SamplingResult finalize(const std::vector<int>& tokens,
                          const std::vector<float>& logProbs) override;

  float temperature() const { return temperature_; }
  int eotToken() const { return eotToken_; }

 private:
  float temperature_;
  int eotToken_;
  int topK_;
  std::mt19937_64 rng_;
};

struct DecodingFallback {
  bool needsFallback = false;
  std::string fallbackReason;  // "firstTokenLogProbThreshold", "silence", …

  // None when no rule fires. The rules are tried in this order: first-token log-probability,
  // silence (no fallback), compression ratio, average log-probability.
  static std::optional<DecodingFallback> evaluate(const DecodingOptions& options,
                                                  bool isFirstTokenLogProbTooLow,
                                                  float noSpeechProb, float compressionRatio,
                                                  float avgLogProb);
};

struct DecodingResult {
  std::string language;
  std::map<std::string, float> languageProbs;
  std::vector<int> tokens;  // from the start of transcript to the end of text
  std::vector<float> tokenLogProbs;
  std::string text;
  float avgLogProb = 0.0f;
  float noSpeechProb = 0.0f;
  float temperature = 0.0f;
  float compressionRatio = 0.0f;
  std::optional<DecodingFallback> fallback;
};

// Bytes of the UTF-8 text over the bytes of its zlib compression; 0 for an empty text.
float compressionRatio(const std::string& text);

}  // namespace orvallo::whisper
