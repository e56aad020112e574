#include "model/text_model.h"

#include <array>

#include "model/memory_tiers.h"
#include "model/stored_text.h"
#include "platform/memory.h"

namespace orvallo {

namespace {

struct Info {
  std::string_view title;
  std::string_view subtitle;
  std::string_view repository;
  int minimumMemoryGB;
};

constexpr stored_text::Table<TextModel, Info, 4> kTable = {
    {TextModel::qwen35, TextModel::compact, TextModel::balanced, TextModel::quality},
    {"qwen35", "compact", "balanced", "quality"},
    {{
        {"Qwen 3.5 · 0.8B", "Phone & Mac · about 600 MB · offline text cleanup",
         "mlx-community/Qwen3.5-0.8B-MLX-4bit", 6},
        {"Qwen 3 · 0.6B", "Phone-friendly · about 400 MB · lighter text cleanup",
         "mlx-community/Qwen3-0.6B-4bit", 4},
        {"Qwen 3 · 1.7B", "Recommended for punctuation · about 1 GB · local text cleanup",
         "mlx-community/Qwen3-1.7B-4bit", 6},
        {"Qwen 3 · 4B", "Larger model · about 2.5 GB · best suited to a Mac",
         "Qwen/Qwen3-4B-MLX-4bit", 12},
    }},
};

}  // namespace

std::span<const TextModel> allTextModels() {
  return kTable.cases;
}
std::string_view storedText(TextModel model) {
  return kTable.storedText(model);
}
std::optional<TextModel> parseTextModel(std::string_view text) {
  return kTable.parse(text);
}
std::string_view title(TextModel model) {
  return kTable[model].title;
}
std::string_view subtitle(TextModel model) {
  return kTable[model].subtitle;
}
std::string_view repository(TextModel model) {
  return kTable[model].repository;
}
int minimumMemoryGB(TextModel model) {
  return kTable[model].minimumMemoryGB;
}

bool fitsThisMachine(TextModel model, uint64_t physicalBytes) {
  switch (model) {
    case TextModel::compact:
      return memory_tiers::meetsCompactTier(physicalBytes);
    case TextModel::qwen35:
    case TextModel::balanced:
      return physicalBytes >= memory_tiers::kMidMinimumBytes;
    case TextModel::quality:
      return physicalBytes >= memory_tiers::kQualityMinimumBytes;
  }
  return false;
}

bool fitsThisMachine(TextModel model) {
  return fitsThisMachine(model, memory::physicalMemoryBytes());
}

Json toJson(TextModel model) {
  return kTable.toJson(model);
}
TextModel textModelFromJson(const Json& value, std::string_view what) {
  return kTable.fromJson(value, what);
}

}  // namespace orvallo
