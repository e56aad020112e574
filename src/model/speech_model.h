// SpeechModel: which speech-recognition model runs (three Whisper models and Qwen3-ASR),
// with its stored text, labels, model folder and tokenizer repository.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/json.h"

namespace orvallo {

enum class SpeechModel : uint8_t { balanced, quality, compactMultilingual, qwenSpeech };

// Every case in declaration order.
std::span<const SpeechModel> allSpeechModels();

// The case name: "balanced", "quality", "compactMultilingual", "qwenSpeech".
std::string_view storedText(SpeechModel model);
// Exact, whole-text match; anything else gives nullopt.
std::optional<SpeechModel> parseSpeechModel(std::string_view text);

std::string_view title(SpeechModel model);
std::string_view subtitle(SpeechModel model);
// The Whisper model's folder in the model hub repository ("qwen3-asr-coreml" is a name only).
std::string_view folderName(SpeechModel model);
// The model hub repository ("owner/name") whose tokenizer files serve the model.
std::string_view tokenizerRepository(SpeechModel model);
// True for qwenSpeech, the Qwen3-ASR model; the others run on the Whisper engine.
inline bool isQwenSpeech(SpeechModel model) {
  return model == SpeechModel::qwenSpeech;
}

// A JSON string holding the stored text. Reading throws JsonDecodeError for any other value.
Json toJson(SpeechModel model);
SpeechModel speechModelFromJson(const Json& value, std::string_view what = "speechModel");

}  // namespace orvallo
