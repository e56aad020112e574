// WritingMode: how a dictated text is edited after recognition; stored by its title,
// with the symbol shown beside it and the instruction given to the text model.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/json.h"

namespace orvallo {

enum class WritingMode : uint8_t { punctuate, clean, verbatim, email, formal };

// Every case in declaration order.
std::span<const WritingMode> allWritingModes();

// "Punctuation", "Clean", "Verbatim", "Email", "Formal": the stored text, also the title.
std::string_view storedText(WritingMode mode);
inline std::string_view title(WritingMode mode) {
  return storedText(mode);
}
// Exact, whole-text match; anything else gives nullopt.
std::optional<WritingMode> parseWritingMode(std::string_view text);

// Name of the symbol image shown beside the title ("textformat.abc", "sparkles", ...).
std::string_view symbol(WritingMode mode);
// The one-sentence instruction the editor prompt embeds for this mode.
std::string_view instruction(WritingMode mode);

// A JSON string holding the stored text. Reading throws JsonDecodeError for any other value.
Json toJson(WritingMode mode);
WritingMode writingModeFromJson(const Json& value, std::string_view what = "mode");

}  // namespace orvallo
