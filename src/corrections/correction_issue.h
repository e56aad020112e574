// CorrectionIssue: the kind of a problem report, stored by its title.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/json.h"

namespace orvallo {

enum class CorrectionIssue : uint8_t { name, wording, language, punctuation, other };

// Every case in listing order.
std::span<const CorrectionIssue> allCorrectionIssues();

// "Brand or company name", "Too colloquial", "Wrong language", "Punctuation", "Other issue".
std::string_view title(CorrectionIssue issue);
// Exact, whole-text match (letter case counts); anything else gives nullopt.
std::optional<CorrectionIssue> parseCorrectionIssue(std::string_view title);

// A JSON string holding the title. Reading throws JsonDecodeError for any other value.
Json toJson(CorrectionIssue issue);
CorrectionIssue correctionIssueFromJson(const Json& value, std::string_view what = "issue");

}  // namespace orvallo
