// SpeechProfile: the user's spoken languages (at most three, never autoDetect, no repeats),
// and what the recognisers and the text model are told about them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/speech_language.h"

namespace orvallo {

class SpeechProfile {
 public:
  // The empty profile: nothing chosen, languages are detected automatically.
  SpeechProfile() = default;
  // Walks the list in order, skips autoDetect and repeats (the first occurrence wins) and
  // keeps the first three that remain.
  explicit SpeechProfile(const std::vector<SpeechLanguage>& languages);

  const std::vector<SpeechLanguage>& languages() const { return languages_; }
  bool isEmpty() const { return languages_.empty(); }
  bool contains(SpeechLanguage language) const;

  // "Auto-detect", or the stored texts joined with " + ".
  std::string title() const;
  // "Auto-detect", the one stored text, or "混合 · N 種語言" for two or three languages.
  std::string shortTitle() const;
  // More than one language.
  bool isMixed() const;
  // The recognition code of the only language; none for zero or several languages.
  std::optional<std::string> singleLanguageCode() const;
  // Sample sentences that prime recognition with the user's languages; may be empty.
  std::string whisperPrompt() const;
  // "yue" when Chinese speech should be decoded as Cantonese. `probabilities` maps
  // recognition codes to probabilities in the order the detector gave them; the first of
  // several equal top entries wins.
  std::optional<std::string> cantoneseOverride(
      const std::vector<std::pair<std::string, double>>& probabilities,
      bool hasCantoneseToken) const;
  // The same for a map, walked in its own (key) order.
  std::optional<std::string> cantoneseOverride(const std::map<std::string, double>& probabilities,
                                               bool hasCantoneseToken) const;
  // The language instruction of the writing-assistance prompt.
  std::string languageRule() const;

  friend bool operator==(const SpeechProfile&, const SpeechProfile&) = default;

 private:
  std::vector<SpeechLanguage> languages_;
};

}  // namespace orvallo
