#include "inference/writing/regular_expression.h"

#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include "platform/text.h"

namespace orvallo {

RegularExpressionError::RegularExpressionError(const std::string& pattern, UErrorCode code)
    : std::runtime_error("Invalid regular expression \"" + pattern + "\": " + u_errorName(code)),
      code_(code) {}

std::unique_ptr<icu::RegexPattern> makeRegularExpression(std::string_view pattern, uint32_t flags) {
  UParseError parseError{};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(text::toUnicode(pattern), flags, parseError, status));
  if (U_FAILURE(status) || !compiled) throw RegularExpressionError(std::string(pattern), status);
  return compiled;
}

std::vector<RegexMatch> findMatches(const icu::RegexPattern& pattern,
                                    const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  std::vector<RegexMatch> matches;
  if (U_FAILURE(status)) return matches;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    if (U_FAILURE(status)) break;
    matches.push_back({start, end});
  }
  return matches;
}

namespace {

bool isLetterDigitOrUnderscore(UChar32 c) {
  return c == '_' || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// Case-insensitive patterns close their sets over case, which also takes in the few
// characters (U+0345) that only fold to a letter.
bool isWordCharacter(UChar32 c) {
  return isLetterDigitOrUnderscore(c) ||
         isLetterDigitOrUnderscore(u_foldCase(c, U_FOLD_CASE_DEFAULT));
}

}  // namespace

std::vector<RegexMatch> findWordBoundedMatches(const icu::RegexPattern& pattern,
                                               const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  std::vector<RegexMatch> matches;
  if (U_FAILURE(status)) return matches;
  int32_t from = 0;
  while (from <= text.length() && matcher->find(from, status) && U_SUCCESS(status)) {
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    if (U_FAILURE(status)) break;
    const bool guardedBefore = start == 0 || !isWordCharacter(text.char32At(start - 1));
    const bool guardedAfter = end == text.length() || !isWordCharacter(text.char32At(end));
    if (guardedBefore && guardedAfter && end > start) {
      matches.push_back({start, end});
      from = end;
    } else {
      // As a look-behind would, try again from the next character.
      from = text.moveIndex32(start, 1);
      if (from == start) break;
    }
  }
  return matches;
}

bool hasMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  if (U_FAILURE(status)) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

}  // namespace orvallo
