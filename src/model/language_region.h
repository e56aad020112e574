// LanguageRegion: the fixed table of 104 region presets ("custom" first, then 103 countries)
// that suggest spoken languages and name the regional languages no recogniser offers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/speech_language.h"

namespace orvallo {

struct LanguageRegion {
  std::string id;                           // "custom", or the country's English name
  std::string title;                        // "香港 · Hong Kong"
  std::vector<SpeechLanguage> suggestions;  // most important first; never autoDetect
  std::vector<std::string> unavailable;     // named in Traditional Chinese

  // The 104 rows in their fixed order, built once on first use.
  static const std::vector<LanguageRegion>& all();
  // The row whose id equals `id` exactly; the "custom" row when none does.
  static const LanguageRegion& lookup(std::string_view id);

  // The languages applied when the user picks this region: the first three suggestions, and
  // for Hong Kong the first two.
  std::vector<SpeechLanguage> defaultSelection() const;

  friend bool operator==(const LanguageRegion&, const LanguageRegion&) = default;
};

}  // namespace orvallo
