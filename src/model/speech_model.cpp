#include "model/speech_model.h"

#include <array>

#include "model/stored_text.h"

namespace orvallo {

namespace {

constexpr std::array<SpeechModel, 4> kAll = {SpeechModel::balanced, SpeechModel::quality,
                                             SpeechModel::compactMultilingual,
                                             SpeechModel::qwenSpeech};

constexpr std::array<std::string_view, 4> kStoredTexts = {"balanced", "quality",
                                                          "compactMultilingual", "qwenSpeech"};

constexpr std::string_view kLowerMemory = "Lower memory · multilingual · faster setup";

struct Info {
  std::string_view title;
  std::string_view subtitle;
  std::string_view folderName;
  std::string_view tokenizerRepository;
};

constexpr std::array<Info, 4> kInfo = {{
    {"Whisper Small", kLowerMemory, "openai_whisper-small", "openai/whisper-small"},
    {"Whisper Large v3 Turbo", "Quality first · multilingual · larger download",
     "openai_whisper-large-v3_turbo", "openai/whisper-large-v3"},
    {"Whisper Large v3 Turbo", kLowerMemory, "openai_whisper-large-v3-v20240930_626MB",
     "openai/whisper-large-v3"},
    // The Qwen3-ASR 0.6B 4-bit MLX export holds the tokenizer files (vocab.json, merges.txt).
    {"Qwen3 ASR · 0.6B", kLowerMemory, "qwen3-asr-coreml", "mlx-community/Qwen3-ASR-0.6B-4bit"},
}};

const Info& info(SpeechModel model) {
  return kInfo.at(static_cast<std::size_t>(model));
}

}  // namespace

std::span<const SpeechModel> allSpeechModels() {
  return kAll;
}
std::string_view storedText(SpeechModel model) {
  return kStoredTexts.at(static_cast<std::size_t>(model));
}
std::optional<SpeechModel> parseSpeechModel(std::string_view text) {
  return stored_text::parse<SpeechModel>(kStoredTexts, text);
}
std::string_view title(SpeechModel model) {
  return info(model).title;
}
std::string_view subtitle(SpeechModel model) {
  return info(model).subtitle;
}
std::string_view folderName(SpeechModel model) {
  return info(model).folderName;
}
std::string_view tokenizerRepository(SpeechModel model) {
  return info(model).tokenizerRepository;
}

Json toJson(SpeechModel model) {
  return Json(std::string(storedText(model)));
}
SpeechModel speechModelFromJson(const Json& value, std::string_view what) {
  return stored_text::fromJson<SpeechModel>(kStoredTexts, value, what);
}

}  // namespace orvallo
