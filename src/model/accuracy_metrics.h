// AccuracyMetrics: how far a recognised text lies from a reference text: a token error rate
// (edit distance over the reference length) and the character tokens for a character error
// rate. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvallo {

struct AccuracyMetrics {
  struct ErrorRate {
    double rate = 0;            // Levenshtein distance / reference length; may exceed 1
    double referenceCount = 0;  // number of reference tokens
  };

  // An empty reference gives rate 0 (empty hypothesis) or 1, with count 0.
  static ErrorRate errorRate(const std::vector<std::string>& reference,
                             const std::vector<std::string>& hypothesis);

  // The text lower-cased, without white space and punctuation, one user-perceived character
  // per token.
  static std::vector<std::string> characterTokens(std::string_view text);
};

}  // namespace orvallo
