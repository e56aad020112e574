// What the inference engine needs of the models it owns, and how it builds them. The engine
// holds each loaded model through one of these small interfaces; the standard backends put
// the real recognisers, the text model and the package downloader behind them, and tests put
// scripted ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "inference/writing/text_model_container.h"
#include "model/speech_model.h"
#include "model/text_model.h"
#include "packages/download_progress.h"
#include "packages/model_hub_client.h"

namespace orvallo {

// The per-call choices of a Whisper recognition; every other decoding setting is fixed.
struct WhisperDecodingChoice {
  std::optional<std::string> language;  // none: the engine detects the language
  std::vector<int32_t> promptTokens;    // empty: no prompt
};

// A loaded Whisper pipeline.
class WhisperSpeech {
 public:
  virtual ~WhisperSpeech() = default;
  virtual bool hasTokenizer() const = 0;
  // Token lookup and text encoding in the pipeline's tokenizer (none / empty without one).
  virtual std::optional<int32_t> tokenToId(std::string_view token) const = 0;
  virtual std::vector<int32_t> encode(std::string_view text) const = 0;
  // Recognition code → probability for one probe window.
  virtual std::map<std::string, double> languageProbabilities(std::span<const float> samples,
                                                              std::stop_token stop) = 0;
  // The texts of the results of one recognition call.
  virtual std::vector<std::string> transcribe(std::span<const float> samples,
                                              const WhisperDecodingChoice& choice,
                                              std::stop_token stop) = 0;
  virtual void unloadModels() = 0;
};

// What the Qwen3-ASR recogniser made of one segment.
struct NativeSpeechAnswer {
  std::string text;
  std::optional<std::string> language;  // the English name the model gave, if any
  bool noSpeech = false;                // the recogniser reported that it heard nothing
};

// A loaded Qwen3-ASR recogniser.
class NativeSpeech {
 public:
  virtual ~NativeSpeech() = default;
  virtual NativeSpeechAnswer transcribe(std::span<const float> samples, int sampleRate,
                                        const std::optional<std::string>& language,
                                        int maxNewTokens, const std::string& context,
                                        std::stop_token stop) = 0;
};

struct WhisperLoadRequest {
  SpeechModel model = SpeechModel::balanced;
  std::filesystem::path modelFolder;
  std::filesystem::path tokenizerFolder;
  bool backgroundSafe = false;
};

struct ModelBackends {
  std::function<std::unique_ptr<WhisperSpeech>(const WhisperLoadRequest&)> loadWhisper;
  // Building the recogniser checks `stop` between its parts and then throws Cancelled.
  std::function<std::unique_ptr<NativeSpeech>(const std::filesystem::path& modelFolder,
                                              const std::filesystem::path& tokenizerFolder,
                                              std::stop_token stop)>
      loadNativeSpeech;
  std::function<std::unique_ptr<TextModelContainer>(const std::filesystem::path& folder)> loadText;
  // Downloads the given models into the models root; returns the speech model's folder.
  std::function<std::optional<std::filesystem::path>(
      const std::filesystem::path& root, std::optional<SpeechModel> speech,
      std::optional<TextModel> text, const DownloadProgressCallback& progress,
      std::stop_token stop)>
      download;
  // The hub `download` fetches from, named when a download fails; empty when it names none.
  std::string hubBase;
  // The text runtime's scratch-memory cap and its release.
  std::function<void(size_t bytes)> setScratchLimit;
  std::function<void()> clearScratch;

  // The real recognisers, text model and downloader; the downloader fetches from `hubBase`
  // (by default the mirror HF_ENDPOINT names, else the model hub).
  static ModelBackends standard(std::string hubBase = configuredHubBase());
};

}  // namespace orvallo
