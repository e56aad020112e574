#include "model/speech_profile.h"

#include <algorithm>

namespace orvallo {

namespace {
constexpr std::size_t kMaximumLanguages = 3;
}  // namespace

SpeechProfile::SpeechProfile(const std::vector<SpeechLanguage>& languages) {
  for (SpeechLanguage language : languages) {
    if (language == SpeechLanguage::autoDetect || contains(language)) continue;
    languages_.push_back(language);
  }
  if (languages_.size() > kMaximumLanguages) languages_.resize(kMaximumLanguages);
}

bool SpeechProfile::contains(SpeechLanguage language) const {
  return std::find(languages_.begin(), languages_.end(), language) != languages_.end();
}

std::string SpeechProfile::title() const {
  if (languages_.empty()) return "Auto-detect";
  std::string out;
  for (std::size_t i = 0; i < languages_.size(); ++i) {
    if (i > 0) out += " + ";
    out += storedText(languages_[i]);
  }
  return out;
}

std::string SpeechProfile::shortTitle() const {
  if (languages_.empty()) return "Auto-detect";
  if (languages_.size() == 1) return std::string(storedText(languages_.front()));
  return "混合 · " + std::to_string(languages_.size()) + " 種語言";
}

bool SpeechProfile::isMixed() const {
  return languages_.size() > 1;
}

std::optional<std::string> SpeechProfile::singleLanguageCode() const {
  if (languages_.size() != 1) return std::nullopt;
  if (auto code = whisperCode(languages_.front())) return std::string(*code);
  return std::nullopt;
}

std::string SpeechProfile::whisperPrompt() const {
  std::vector<std::string_view> samples;
  const bool cantonese = contains(SpeechLanguage::cantonese);
  const bool english = contains(SpeechLanguage::english);
  if (cantonese && english) {
    samples.push_back("好呀，等我 check 吓，再 confirm，得唔得？");
  } else {
    if (cantonese) samples.push_back("好呀，等我睇吓，冇問題。");
    if (english) samples.push_back("Hello, how are you? I'm ready.");
  }
  if (contains(SpeechLanguage::mandarin)) samples.push_back("好的，我看一下，沒問題。");
  if (contains(SpeechLanguage::malay)) samples.push_back("Baik, saya semak dahulu. Terima kasih.");
  if (contains(SpeechLanguage::tamil)) samples.push_back("சரி, நன்றி.");
  std::string out;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i > 0) out += ' ';
    out += samples[i];
  }
  return out;
}

std::optional<std::string> SpeechProfile::cantoneseOverride(
    const std::vector<std::pair<std::string, double>>& probabilities,
    bool hasCantoneseToken) const {
  if (!hasCantoneseToken) return std::nullopt;
  if (!contains(SpeechLanguage::cantonese)) return std::nullopt;
  if (contains(SpeechLanguage::mandarin)) return std::nullopt;
  if (probabilities.empty()) return std::nullopt;
  const std::pair<std::string, double>* top = &probabilities.front();
  for (const auto& entry : probabilities) {
    // Only a strictly greater probability replaces the top; NaN compares false.
    if (entry.second > top->second) top = &entry;
  }
  if (top->first == "zh" || top->first == "yue") return std::string("yue");
  return std::nullopt;
}

std::optional<std::string> SpeechProfile::cantoneseOverride(
    const std::map<std::string, double>& probabilities, bool hasCantoneseToken) const {
  return cantoneseOverride(
      std::vector<std::pair<std::string, double>>(probabilities.begin(), probabilities.end()),
      hasCantoneseToken);
}

std::string SpeechProfile::languageRule() const {
  if (languages_.empty()) {
    return "Preserve all languages in the transcript, including short foreign words.";
  }
  std::string names;
  for (std::size_t i = 0; i < languages_.size(); ++i) {
    if (i > 0) names += ", ";
    names += englishName(languages_[i]);
  }
  return "The speaker may use " + names +
         " in one sentence. Keep each word in its spoken language. Never translate foreign "
         "words or transliterate them into another script.";
}

}  // namespace orvallo
