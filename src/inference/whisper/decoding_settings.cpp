#include "inference/whisper/decoding_settings.h"

namespace orvallo::whisper {

DecodingOptions transcriptionOptions(std::optional<std::string> language,
                                     std::vector<int> promptTokens) {
  DecodingOptions o;
  o.verbose = false;
  o.task = DecodingTask::transcribe;
  o.detectLanguage = !language.has_value();
  o.language = std::move(language);
  o.temperature = 0.0f;
  o.temperatureIncrementOnFallback = 0.2f;
  o.temperatureFallbackCount = 2;
  o.sampleLength = 224;
  o.topK = 5;
  o.usePrefillPrompt = true;
  o.usePrefillCache = false;
  o.skipSpecialTokens = true;
  o.withoutTimestamps = true;
  o.wordTimestamps = false;
  o.maxInitialTimestamp.reset();
  o.maxWindowSeek.reset();
  o.clipTimestamps.clear();
  o.windowClipTime = 1.0f;
  if (!promptTokens.empty()) o.promptTokens = std::move(promptTokens);
  o.prefixTokens.reset();
  o.suppressBlank = true;
  o.suppressTokens.clear();
  o.compressionRatioThreshold = 2.4f;
  o.logProbThreshold = -1.0f;
  o.firstTokenLogProbThreshold = -1.5f;
  o.noSpeechThreshold = 0.6f;
  o.concurrentWorkerCount = 1;
  o.chunkingStrategy = ChunkingStrategy::vad;
  return o;
}

DecodingOptions languageProbeOptions() {
  // The probe runs with the engine's defaults: no language, five fallbacks of 0.2, sample
  // length 224, top-k 5, prefilled prompt and cache, timestamps and special tokens kept, no
  // blank suppression, the usual thresholds, no chunking.
  return DecodingOptions{};
}

}  // namespace orvallo::whisper
