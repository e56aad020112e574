#include "model/accuracy_metrics.h"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>

#include "platform/text.h"

namespace orvallo {

AccuracyMetrics::ErrorRate AccuracyMetrics::errorRate(const std::vector<std::string>& reference,
                                                      const std::vector<std::string>& hypothesis) {
  if (reference.empty()) return {hypothesis.empty() ? 0.0 : 1.0, 0.0};
  const std::size_t m = hypothesis.size();
  std::vector<std::size_t> previous(m + 1);
  std::vector<std::size_t> current(m + 1);
  for (std::size_t j = 0; j <= m; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= reference.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t substitution = reference[i - 1] == hypothesis[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + substitution});
    }
    std::swap(previous, current);
  }
  const double count = static_cast<double>(reference.size());
  return {static_cast<double>(previous[m]) / count, count};
}

std::vector<std::string> AccuracyMetrics::characterTokens(std::string_view input) {
  icu::UnicodeString kept;
  const icu::UnicodeString lower = text::toUnicode(text::lowercased(input));
  for (int32_t i = 0; i < lower.length();) {
    const UChar32 c = lower.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c) || u_ispunct(c)) continue;
    kept.append(c);
  }
  std::vector<std::string> tokens;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return tokens;
  it->setText(kept);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    tokens.push_back(text::toUtf8(kept.tempSubStringBetween(start, end)));
  }
  return tokens;
}

}  // namespace orvallo
