#include "corrections/correction_issue.h"

#include <array>
#include <string>

namespace orvallo {

namespace {

constexpr std::array<CorrectionIssue, 5> kAll = {
    CorrectionIssue::name, CorrectionIssue::wording, CorrectionIssue::language,
    CorrectionIssue::punctuation, CorrectionIssue::other};

constexpr std::array<std::string_view, 5> kTitles = {
    "Brand or company name", "Too colloquial", "Wrong language", "Punctuation", "Other issue"};

}  // namespace

std::span<const CorrectionIssue> allCorrectionIssues() {
  return kAll;
}

std::string_view title(CorrectionIssue issue) {
  return kTitles[static_cast<std::size_t>(issue)];
}

std::optional<CorrectionIssue> parseCorrectionIssue(std::string_view text) {
  for (std::size_t i = 0; i < kTitles.size(); ++i) {
    if (kTitles[i] == text) return kAll[i];
  }
  return std::nullopt;
}

Json toJson(CorrectionIssue issue) {
  return Json(std::string(title(issue)));
}

CorrectionIssue correctionIssueFromJson(const Json& value, std::string_view what) {
  const std::string text = json::asString(value, what);
  if (auto issue = parseCorrectionIssue(text)) return *issue;
  throw JsonDecodeError("\"" + std::string(what) + "\" names no issue kind: \"" + text + "\"");
}

}  // namespace orvallo
