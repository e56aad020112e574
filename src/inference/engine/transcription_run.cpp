// InferenceEngine::transcribe: one recording in, the transcript text out, on the Qwen3-ASR
// road (segments cut at silences) or the Whisper road (optional language probes, prompt,
// ranges).
#include <algorithm>
#include <memory>
#include <set>

#include <unicode/translit.h>

#include "inference/audio/silence_cuts.h"
#include "inference/engine/dictation_texts.h"
#include "inference/engine/inference_engine.h"
#include "model/orvallo_error.h"
#include "model/qwen_speech_languages.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace orvallo {
namespace {

using audio::kSampleRate;
constexpr size_t kPreferredForms = 40;
constexpr size_t kDictionaryPromptTokens = 80;
constexpr size_t kLanguagePromptTokens = 100;
constexpr int kNativeMaxNewTokens = 448;
constexpr const char* kCouldNotStart = dictation_texts::kRecognitionCouldNotStart;

// The first 40 entries' preferred forms (the replacement, else the term) joined with ", ".
std::string preferredFormsText(const std::vector<DictionaryEntry>& dictionary) {
  std::string out;
  const size_t count = std::min(dictionary.size(), kPreferredForms);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += dictionary[i].resolvedReplacement();
  }
  return out;
}

// Simplified to Traditional characters; the text unchanged when the transform yields nothing.
std::string simplifiedToTraditional(const std::string& input) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> transform(
      icu::Transliterator::createInstance("Hans-Hant", UTRANS_FORWARD, status));
  if (U_FAILURE(status) || !transform) return input;
  icu::UnicodeString unicode = text::toUnicode(input);
  transform->transliterate(unicode);
  std::string converted = text::toUtf8(unicode);
  return converted.empty() ? input : converted;
}

std::string joinNonEmpty(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& piece : pieces) {
    if (piece.empty()) continue;
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

std::string joinAll(const std::vector<std::string>& pieces) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += ' ';
    out += pieces[i];
  }
  return out;
}

// The code of a language the Qwen3-ASR model names ("English", "Cantonese", ...).
std::optional<std::string> qwenSpeechLanguageCode(std::string_view name) {
  for (const auto& [language, code] : qwenSpeechLanguages()) {
    if (language == name) return code;
  }
  return std::nullopt;
}

std::vector<std::string> candidateCodes(const std::vector<SpeechLanguage>& candidates) {
  std::vector<std::string> codes;
  for (SpeechLanguage language : candidates) {
    if (const auto code = whisperCode(language)) codes.emplace_back(*code);
  }
  return codes;
}

// The code with the strictly greatest probability; the first met keeps a tie.
std::optional<std::string> topCode(const std::map<std::string, double>& result) {
  std::optional<std::string> top;
  double best = 0;
  for (const auto& [code, probability] : result) {
    if (!top || probability > best) {
      top = code;
      best = probability;
    }
  }
  return top;
}

std::vector<int32_t> firstTokens(std::vector<int32_t> tokens, size_t limit) {
  if (tokens.size() > limit) tokens.resize(limit);
  return tokens;
}

}  // namespace

TranscriptionResult InferenceEngine::transcribeNow(const TranscriptionRequest& request,
                                                   std::stop_token stop) {
  lastLanguageDetection_.reset();
  dropTextModel();
  loadSpeechNow(request.model, request.backgroundSafe, stop);  // refuses a model not installed
  const SpeechProfile resolved =
      request.profile ? *request.profile : SpeechProfile({request.language});
  TranscriptionResult result = isQwenSpeech(request.model)
                                   ? transcribeNative(request, resolved, stop)
                                   : transcribeWhisper(request, resolved, stop);
  result.detection = lastLanguageDetection_;
  if (result.detection) result.detectedLanguages = result.detection->detectedCodes;
  return result;
}

TranscriptionResult InferenceEngine::transcribeNative(const TranscriptionRequest& request,
                                                      const SpeechProfile& profile,
                                                      std::stop_token stop) {
  if (!nativeSpeech_) throw OrvalloError(kCouldNotStart);
  if (request.onLanguagesDetected) request.onLanguagesDetected({});
  const std::span<const float> samples = request.samples;
  const std::string context = preferredFormsText(request.dictionary);
  const auto segments = silence_cuts::cappedRanges(samples, kSampleRate);

  std::set<std::string> detected;
  std::vector<std::string> texts;
  for (const SampleRange& segment : segments) {
    throwIfCancelled(stop);
    const std::vector<float> piece(samples.begin() + segment.lowerBound,
                                   samples.begin() + segment.upperBound);
    NativeSpeechAnswer answer = nativeSpeech_->transcribe(piece, kSampleRate, std::nullopt,
                                                          kNativeMaxNewTokens, context, stop);
    if (answer.language) {
      if (const auto code = qwenSpeechLanguageCode(*answer.language)) detected.insert(*code);
    }
    if (answer.noSpeech) throw OrvalloError(dictation_texts::kNothingRecognised);
    std::string& text = answer.text;
    if (profile.contains(SpeechLanguage::cantonese)) text = simplifiedToTraditional(text);
    texts.push_back(text::trimmed(text));
  }

  LanguageDetectionReport report;
  report.regionalCandidates = candidateCodes(
      regional_language_detection::candidateLanguages(profile.languages(), request.region));
  report.detectedCodes.assign(detected.begin(), detected.end());
  report.probeCount = static_cast<int64_t>(segments.size());
  report.usedFallback = detected.empty();
  lastLanguageDetection_ = report;

  throwIfCancelled(stop);
  TranscriptionResult result;
  result.text = joinNonEmpty(texts);
  return result;
}

TranscriptionResult InferenceEngine::transcribeWhisper(const TranscriptionRequest& request,
                                                       const SpeechProfile& profile,
                                                       std::stop_token stop) {
  if (!whisper_) throw OrvalloError(kCouldNotStart);
  const std::span<const float> samples = request.samples;
  throwIfCancelled(stop);
  WhisperSpeech& whisper = *whisper_;

  WhisperDecodingChoice choice;
  SpeechProfile promptProfile = profile;
  if (!request.detectLanguagesFirst) {
    choice.language = profile.singleLanguageCode();
  } else {
    const auto candidates =
        regional_language_detection::candidateLanguages(profile.languages(), request.region);
    const auto windows = regional_language_detection::probeWindows(samples, kSampleRate);
    std::vector<regional_language_detection::ProbeResult> results;
    bool fallback = false;
    for (const SampleRange& window : windows) {
      throwIfCancelled(stop);
      const std::vector<float> piece(samples.begin() + window.lowerBound,
                                     samples.begin() + window.upperBound);
      try {
        auto result = whisper.languageProbabilities(piece, stop);
        if (result.empty()) {
          fallback = true;
        } else {
          results.push_back(std::move(result));
        }
      } catch (const Cancelled&) {
        throw;
      } catch (const std::exception&) {
        // A failed probe ends probing; the decision uses what was heard so far.
        fallback = true;
        break;
      }
    }
    throwIfCancelled(stop);
    const bool hasCantoneseToken =
        whisper.hasTokenizer() && whisper.tokenToId("<|yue|>").has_value();
    promptProfile =
        regional_language_detection::decide(profile, candidates, results, hasCantoneseToken);

    LanguageDetectionReport report;
    report.regionalCandidates = candidateCodes(candidates);
    std::set<std::string> tops;
    for (const auto& result : results) {
      for (const auto& [code, probability] : result) {
        report.probabilities[code] += probability / static_cast<double>(results.size());
      }
      if (auto top = topCode(result)) tops.insert(std::move(*top));
    }
    report.detectedCodes.assign(tops.begin(), tops.end());
    report.probeCount = static_cast<int64_t>(results.size());
    report.usedFallback = results.empty() || fallback;
    report.cantoneseUsesChineseToken = !hasCantoneseToken;
    lastLanguageDetection_ = report;

    if (request.onLanguagesDetected) request.onLanguagesDetected(report.detectedCodes);
    choice.language =
        profile.cantoneseOverride(lastLanguageDetection_->probabilities, hasCantoneseToken);
  }

  if (choice.language == "yue" && !(whisper.hasTokenizer() && whisper.tokenToId("<|yue|>"))) {
    choice.language = "zh";
  }

  if (whisper.hasTokenizer()) {
    const std::string forms = preferredFormsText(request.dictionary);
    auto tokens = firstTokens(whisper.encode(forms.empty() ? "" : " " + forms + "."),
                              kDictionaryPromptTokens);
    const std::string languagePrompt = promptProfile.whisperPrompt();
    if (!languagePrompt.empty()) {
      const auto languageTokens =
          firstTokens(whisper.encode(" " + languagePrompt), kLanguagePromptTokens);
      tokens.insert(tokens.end(), languageTokens.begin(), languageTokens.end());
    }
    choice.promptTokens = std::move(tokens);
  }

  std::vector<SampleRange> ranges;
  if (profile.languages().size() < 2) {
    ranges.push_back({0, static_cast<int64_t>(samples.size())});
  } else {
    ranges = silence_cuts::silenceRanges(samples, kSampleRate);
  }
  if (ranges.empty()) {
    throwIfCancelled(stop);
    return {};
  }

  std::vector<std::string> texts;
  for (const SampleRange& range : ranges) {
    throwIfCancelled(stop);
    const std::vector<float> piece(samples.begin() + range.lowerBound,
                                   samples.begin() + range.upperBound);
    texts.push_back(text::trimmed(joinAll(whisper.transcribe(piece, choice, stop))));
  }
  throwIfCancelled(stop);
  TranscriptionResult result;
  result.text = joinNonEmpty(texts);
  return result;
}

}  // namespace orvallo
