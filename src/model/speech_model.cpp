#include "model/speech_model.h"

#include <array>

#include "model/stored_text.h"

namespace orvallo {

namespace {

constexpr std::string_view kLowerMemory = "Lower memory · multilingual · faster setup";

struct Info {
  std::string_view title;
  std::string_view subtitle;
  std::string_view folderName;
  std::string_view tokenizerRepository;
};

constexpr stored_text::Table<SpeechModel, Info, 4> kTable = {
    {SpeechModel::balanced, SpeechModel::quality, SpeechModel::compactMultilingual,
     SpeechModel::qwenSpeech},
    {"balanced", "quality", "compactMultilingual", "qwenSpeech"},
    {{
        {"Whisper Small", kLowerMemory, "openai_whisper-small", "openai/whisper-small"},
        {"Whisper Large v3 Turbo", "Quality first · multilingual · larger download",
         "openai_whisper-large-v3_turbo", "openai/whisper-large-v3"},
        {"Whisper Large v3 Turbo", kLowerMemory, "openai_whisper-large-v3-v20240930_626MB",
         "openai/whisper-large-v3"},
        // The Qwen3-ASR 0.6B 4-bit MLX export holds the tokenizer files (vocab.json,
        // merges.txt).
        {"Qwen3 ASR · 0.6B", kLowerMemory, "qwen3-asr-coreml", "mlx-community/Qwen3-ASR-0.6B-4bit"},
    }},
};

}  // namespace

std::span<const SpeechModel> allSpeechModels() {
  return kTable.cases;
}
std::string_view storedText(SpeechModel model) {
  return kTable.storedText(model);
}
std::optional<SpeechModel> parseSpeechModel(std::string_view text) {
  return kTable.parse(text);
}
std::string_view title(SpeechModel model) {
  return kTable[model].title;
}
std::string_view subtitle(SpeechModel model) {
  return kTable[model].subtitle;
}
std::string_view folderName(SpeechModel model) {
  return kTable[model].folderName;
}
std::string_view tokenizerRepository(SpeechModel model) {
  return kTable[model].tokenizerRepository;
}

Json toJson(SpeechModel model) {
  return kTable.toJson(model);
}
SpeechModel speechModelFromJson(const Json& value, std::string_view what) {
  return kTable.fromJson(value, what);
}

}  // namespace orvallo
