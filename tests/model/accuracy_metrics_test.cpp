// Token and character error rates.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/accuracy_metrics.h"

namespace orvallo {
namespace {

using Tokens = std::vector<std::string>;

TEST(AccuracyMetrics, ErrorRate) {
  struct Case {
    Tokens reference, hypothesis;
    double rate, count;
  };
  // The rate is edits over reference tokens: a b c against a x c d takes one substitution and one
  // insertion, 2/3, and a against b c d takes three edits over one token, so the rate can pass 1.
  // An empty reference against the hypothesis a gives 1 with a count of 0.
  const Case cases[] = {
      {{}, {}, 0, 0},
      {{}, {"a"}, 1, 0},
      {{"a", "b"}, {"a", "b"}, 0, 2},
      {{"a", "b", "c"}, {"a", "x", "c", "d"}, 2.0 / 3.0, 3},
      {{"a"}, {"b", "c", "d"}, 3, 1},
      {{"a", "b", "c"}, {}, 1, 3},
      {{"k", "i", "t", "t", "e", "n"}, {"s", "i", "t", "t", "i", "n", "g"}, 3.0 / 6.0, 6},
  };
  for (const Case& c : cases) {
    const auto r = AccuracyMetrics::errorRate(c.reference, c.hypothesis);
    EXPECT_DOUBLE_EQ(r.rate, c.rate) << ::testing::PrintToString(c.hypothesis);
    EXPECT_EQ(r.referenceCount, c.count);
  }
}

TEST(AccuracyMetrics, CharacterTokens) {
  // Spaces and punctuation, full-width ones included, are dropped, letters are lowered and each
  // CJK character is its own token.
  EXPECT_EQ(AccuracyMetrics::characterTokens("Hello, 世界！ OK?"),
            (Tokens{"h", "e", "l", "l", "o", "世", "界", "o", "k"}));
  EXPECT_EQ(AccuracyMetrics::characterTokens(" ，。！？ ... \n\t\u3000"), Tokens{});
  // A base letter with its combining mark stays one token; upper case is lowered.
  EXPECT_EQ(AccuracyMetrics::characterTokens("E\u0301a"), (Tokens{"e\u0301", "a"}));
  EXPECT_EQ(AccuracyMetrics::characterTokens("廣東話"), (Tokens{"廣", "東", "話"}));
}

}  // namespace
}  // namespace orvallo
