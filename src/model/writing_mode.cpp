#include "model/writing_mode.h"

#include <array>

#include "model/stored_text.h"

namespace orvallo {

namespace {

constexpr std::array<WritingMode, 5> kAll = {WritingMode::punctuate, WritingMode::clean,
                                             WritingMode::verbatim, WritingMode::email,
                                             WritingMode::formal};

constexpr std::array<std::string_view, 5> kStoredTexts = {"Punctuation", "Clean", "Verbatim",
                                                          "Email", "Formal"};

constexpr std::array<std::string_view, 5> kSymbols = {"textformat.abc", "sparkles", "text.quote",
                                                      "envelope", "briefcase"};

constexpr std::array<std::string_view, 5> kInstructions = {
    "Add punctuation and sentence breaks only. Keep every word, its spelling, language and "
    "order exactly unchanged. Do not remove filler words or repetition. Do not translate, "
    "transliterate, or convert between Simplified and Traditional Chinese.",
    "Remove obvious filler words and accidental repetition. Fix punctuation with minimal "
    "changes. Preserve colloquial Cantonese and code switching.",
    "Return the transcript unchanged.",
    "Format as a readable email with paragraphs. Do not invent greetings, names, sign-offs, or "
    "new information.",
    "Use professional written language. Convert colloquial Chinese to natural written "
    "Traditional Chinese without adding information.",
};

std::size_t index(WritingMode mode) {
  return static_cast<std::size_t>(mode);
}

}  // namespace

std::span<const WritingMode> allWritingModes() {
  return kAll;
}
std::string_view storedText(WritingMode mode) {
  return kStoredTexts.at(index(mode));
}
std::optional<WritingMode> parseWritingMode(std::string_view text) {
  return stored_text::parse<WritingMode>(kStoredTexts, text);
}
std::string_view symbol(WritingMode mode) {
  return kSymbols.at(index(mode));
}
std::string_view instruction(WritingMode mode) {
  return kInstructions.at(index(mode));
}

Json toJson(WritingMode mode) {
  return Json(std::string(storedText(mode)));
}
WritingMode writingModeFromJson(const Json& value, std::string_view what) {
  return stored_text::fromJson<WritingMode>(kStoredTexts, value, what);
}

}  // namespace orvallo
