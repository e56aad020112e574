#include "inference/whisper/whisper_pipeline.h"

#include <algorithm>

#include "inference/audio/silence_cuts.h"
#include "inference/whisper/whisper_model.h"
#include "platform/errors.h"

namespace orvallo::whisper {

namespace {

std::string trimWhitespace(const std::string& text) {
  const auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t'; };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The seed of the sampler of one decoding attempt. The attempts above temperature 0 draw
// tokens at random; seeding them from the window's place in the clip and the attempt, never
// from the system's entropy, makes one clip decode to the same text on every run.
uint64_t fallbackSeed(size_t window, int attempt) {
  constexpr uint64_t kBase = 0x9e3779b97f4a7c15u;
  return kBase + static_cast<uint64_t>(window) * 64u + static_cast<uint64_t>(attempt);
}

}  // namespace

WhisperPipeline::WhisperPipeline(WhisperPipelineConfig config)
    : config_(std::move(config)), tokenizerFolder_(config_.tokenizerFolder) {
  textDecoder_ = config_.textDecoder ? config_.textDecoder : std::make_shared<TextDecoder>();
}

void WhisperPipeline::setup() {
  if (!config_.load) return;
  loadModels();
}

void WhisperPipeline::loadModels() {
  if (config_.decoderNetwork && config_.audioEncoder) {
    featureExtractor_ = std::make_unique<WhisperFeatureExtractor>(config_.melBins);
    audioEncoder_ = config_.audioEncoder;
    textDecoder_->loadModel(config_.decoderNetwork);
  } else {
    LoadedWhisperModel model = loadWhisperModel(config_.modelFolder, config_.quantize8Bit);
    featureExtractor_ =
        std::make_unique<WhisperFeatureExtractor>(static_cast<int>(model.config.numMelBins));
    audioEncoder_ = std::move(model.encoder);
    textDecoder_->loadModel(std::move(model.decoder));
  }
  loadTokenizer();
}

void WhisperPipeline::unloadModels() {
  audioEncoder_.reset();
  textDecoder_->unloadModel();
}

bool WhisperPipeline::modelsLoaded() const {
  return audioEncoder_ != nullptr && textDecoder_->isModelLoaded();
}

void WhisperPipeline::loadTokenizer() {
  if (!tokenizer_) throw WhisperError("Tokenizer is unavailable");
  textDecoder_->setTokenizer(tokenizer_);
}

std::vector<TranscriptionResult> WhisperPipeline::transcribe(std::span<const float> samples,
                                                             const DecodingOptions& options,
                                                             std::stop_token stop) {
  if (!tokenizer_) throw WhisperError("Tokenizer is unavailable");
  if (!modelsLoaded() || !featureExtractor_) throw WhisperError("Models are unavailable");
  const size_t window =
      static_cast<size_t>(featureExtractor_->windowSamples().value_or(kWindowSamples));
  std::vector<TranscriptionResult> results;
  if (options.chunkingStrategy == ChunkingStrategy::vad && samples.size() > window) {
    for (const SampleRange& piece :
         silence_cuts::windowRanges(samples, static_cast<int64_t>(window))) {
      throwIfCancelled(stop);
      results.push_back(transcribeClip(samples.subspan(static_cast<size_t>(piece.lowerBound),
                                                       static_cast<size_t>(piece.count())),
                                       options, stop));
    }
  } else {
    results.push_back(transcribeClip(samples, options, stop));
  }
  return results;
}

TranscriptionResult WhisperPipeline::transcribeClip(std::span<const float> samples,
                                                    const DecodingOptions& options,
                                                    std::stop_token stop) {
  const SpecialTokens& special = tokenizer_->specialTokens();
  DecodingInputs inputs = textDecoder_->prepareDecoderInputs({special.startOfTranscriptToken});
  if (options.usePrefillPrompt) textDecoder_->prefillDecoderInputs(inputs, options);
  const int prefilledCacheSize = inputs.cacheLength;

  const size_t window =
      static_cast<size_t>(featureExtractor_->windowSamples().value_or(kWindowSamples));
  const auto clipPadding =
      static_cast<size_t>(std::max(0.0f, options.windowClipTime) * kSampleRate);
  TranscriptionResult out;
  std::string language;
  size_t seek = 0;
  size_t windowIndex = 0;
  // The clip's last windowClipTime seconds start no window of their own (a window there
  // tends to hallucinate), but a clip always gets its first window.
  while (seek < samples.size() && (seek == 0 || seek + clipPadding < samples.size())) {
    const size_t segmentSize = std::min(window, samples.size() - seek);
    std::optional<std::vector<float>> audio =
        padOrTrim(samples.subspan(seek, segmentSize), 0, window);
    if (!audio) throw WhisperError("Audio samples are nil");
    throwIfCancelled(stop);
    const MelFeatures mel = featureExtractor_->logMelSpectrogram(*audio);
    throwIfCancelled(stop);
    const EncoderOutputPtr encoded = audioEncoder_->encodeFeatures(mel);
    if (!encoded) throw WhisperError("Encoder output is nil");
    throwIfCancelled(stop);

    const DecodingResult result =
        decodeWithFallback(encoded, inputs, options, windowIndex++, language, stop);
    // A window that is probably silence and not confidently decoded contributes nothing.
    const bool silent =
        options.noSpeechThreshold && result.noSpeechProb > *options.noSpeechThreshold &&
        !(options.logProbThreshold && result.avgLogProb > *options.logProbThreshold);
    if (!silent) {
      for (int t : result.tokens) {
        if (t < special.specialTokenBegin) out.tokens.push_back(t);
      }
    }
    seek += segmentSize;
    inputs.reset(prefilledCacheSize);
  }
  out.text = trimWhitespace(tokenizer_->decode(out.tokens));
  out.language = language.empty() ? options.language.value_or("en") : language;
  return out;
}

DecodingResult WhisperPipeline::decodeWithFallback(const EncoderOutputPtr& encoded,
                                                   DecodingInputs& inputs,
                                                   const DecodingOptions& options, size_t window,
                                                   std::string& language, std::stop_token stop) {
  const SpecialTokens& special = tokenizer_->specialTokens();
  const int prefilledCacheSize = inputs.cacheLength;
  DecodingResult result;
  for (int attempt = 0; attempt <= std::max(0, options.temperatureFallbackCount); ++attempt) {
    throwIfCancelled(stop);
    const float temperature =
        options.temperature + static_cast<float>(attempt) * options.temperatureIncrementOnFallback;
    auto sampler = std::make_shared<GreedyTokenSampler>(temperature, special.endToken, options,
                                                        fallbackSeed(window, attempt));
    DecodingOptions current = options;
    if (textDecoder_->isModelMultilingual() && !options.language &&
        options.shouldDetectLanguage()) {
      try {
        current.language =
            textDecoder_->detectLanguage(encoded, inputs, sampler, options, temperature).language;
      } catch (const Cancelled&) {
        throw;
      } catch (const std::exception&) {
        // Detection is best effort: decoding then falls back to the default language.
        current.language.reset();
      }
      if (current.language) language = *current.language;
      if (options.usePrefillPrompt) textDecoder_->prefillDecoderInputs(inputs, current);
    }
    result = textDecoder_->decodeText(encoded, inputs, sampler, current, stop);
    result.temperature = temperature;
    if (language.empty()) language = result.language;
    if (!result.fallback || !result.fallback->needsFallback) break;
    inputs.reset(prefilledCacheSize);
  }
  return result;
}

}  // namespace orvallo::whisper
