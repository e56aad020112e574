// The spoken-language table and the language profile.
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "expected_languages.h"
#include "model/speech_language.h"
#include "model/speech_profile.h"

namespace orvallo {
namespace {

using L = SpeechLanguage;

TEST(SpeechLanguage, EveryRowIsExactInDeclarationOrder) {
  ASSERT_EQ(allSpeechLanguages().size(), expected::kLanguages.size());
  std::set<std::string_view> texts;
  std::set<std::string_view> codes;
  for (std::size_t i = 0; i < expected::kLanguages.size(); ++i) {
    const auto& row = expected::kLanguages[i];
    const SpeechLanguage language = allSpeechLanguages()[i];
    EXPECT_EQ(static_cast<std::size_t>(language), i);
    EXPECT_EQ(storedText(language), row.storedText) << row.caseName;
    EXPECT_EQ(englishName(language), row.englishName) << row.caseName;
    if (row.whisperCode == nullptr) {
      EXPECT_FALSE(whisperCode(language)) << row.caseName;
    } else {
      EXPECT_EQ(whisperCode(language), row.whisperCode) << row.caseName;
      EXPECT_EQ(speechLanguageForCode(row.whisperCode), language);
      codes.insert(row.whisperCode);
    }
    EXPECT_EQ(parseSpeechLanguage(row.storedText), language);
    EXPECT_EQ(speechLanguageFromJson(toJson(language)), language);
    texts.insert(row.storedText);
  }
  EXPECT_EQ(texts.size(), 101u);
  EXPECT_EQ(codes.size(), 100u);
  EXPECT_EQ(storedText(L::haitianCreole), "Haitian Creole");
  EXPECT_EQ(whisperCode(L::javanese), "jw");
  EXPECT_EQ(whisperCode(L::hawaiian), "haw");
  EXPECT_EQ(allSpeechLanguages().front(), L::autoDetect);
  EXPECT_EQ(allSpeechLanguages().back(), L::sundanese);
}

TEST(SpeechLanguage, ParsingIsExact) {
  for (const char* near : {"Cantonese", "english", "Auto-Detect", "German ", "Tamil", "yue", ""}) {
    EXPECT_FALSE(parseSpeechLanguage(near)) << near;
  }
  EXPECT_EQ(parseSpeechLanguage("廣東話"), L::cantonese);
  EXPECT_EQ(json::dump(toJson(L::malay)), "\"Bahasa Melayu\"");
  EXPECT_THROW(speechLanguageFromJson(Json("Cantonese")), JsonDecodeError);
  EXPECT_FALSE(speechLanguageForCode("xx"));
}

TEST(SpeechProfile, ConstructionDropsAutoAndRepeatsAndKeepsThree) {
  EXPECT_TRUE(SpeechProfile({L::autoDetect}).languages().empty());
  EXPECT_EQ(
      SpeechProfile({L::english, L::cantonese, L::english, L::mandarin, L::malay}).languages(),
      (std::vector<L>{L::english, L::cantonese, L::mandarin}));
  EXPECT_EQ(SpeechProfile({L::autoDetect, L::german, L::autoDetect, L::german}).languages(),
            (std::vector<L>{L::german}));
  EXPECT_EQ(SpeechProfile({L::english, L::mandarin}), SpeechProfile({L::english, L::mandarin}));
  EXPECT_NE(SpeechProfile({L::english, L::mandarin}), SpeechProfile({L::mandarin, L::english}));
}

TEST(SpeechProfile, EmptyProfileDescribesAutomaticDetection) {
  const SpeechProfile p({L::autoDetect});
  EXPECT_EQ(p.title(), "Auto-detect");
  EXPECT_EQ(p.shortTitle(), "Auto-detect");
  EXPECT_FALSE(p.isMixed());
  EXPECT_FALSE(p.singleLanguageCode());
  EXPECT_EQ(p.whisperPrompt(), "");
  EXPECT_EQ(p.languageRule(),
            "Preserve all languages in the transcript, including short foreign words.");
}

TEST(SpeechProfile, TitlesAndCodes) {
  const SpeechProfile one({L::cantonese});
  EXPECT_EQ(one.title(), "廣東話");
  EXPECT_EQ(one.shortTitle(), "廣東話");
  EXPECT_EQ(one.singleLanguageCode(), "yue");
  EXPECT_FALSE(one.isMixed());
  const SpeechProfile three({L::english, L::cantonese, L::tamil});
  EXPECT_EQ(three.title(), "English + 廣東話 + தமிழ் · Tamil");
  EXPECT_EQ(three.shortTitle(), "混合 · 3 種語言");
  EXPECT_EQ(SpeechProfile({L::english, L::german}).shortTitle(), "混合 · 2 種語言");
  EXPECT_TRUE(three.isMixed());
  EXPECT_FALSE(three.singleLanguageCode());
}

TEST(SpeechProfile, WhisperPromptFollowsFixedSampleOrder) {
  const std::string english = "Hello, how are you? I'm ready.";
  const std::string cantonese = "好呀，等我睇吓，冇問題。";
  const std::string mixed = "好呀，等我 check 吓，再 confirm，得唔得？";
  const std::string mandarin = "好的，我看一下，沒問題。";
  const std::string malay = "Baik, saya semak dahulu. Terima kasih.";
  const std::string tamil = "சரி, நன்றி.";
  const std::vector<std::pair<std::vector<L>, std::string>> cases = {
      {{L::mandarin, L::english}, english + " " + mandarin},
      {{L::english, L::cantonese}, mixed},
      {{L::cantonese, L::english, L::tamil}, mixed + " " + tamil},
      {{L::cantonese, L::malay}, cantonese + " " + malay},
      {{L::tamil, L::malay, L::mandarin}, mandarin + " " + malay + " " + tamil},
      {{L::german}, ""},
      {{L::english}, english},
  };
  for (const auto& [languages, prompt] : cases) {
    EXPECT_EQ(SpeechProfile(languages).whisperPrompt(), prompt);
  }
}

TEST(SpeechProfile, CantoneseOverride) {
  using P = std::vector<std::pair<std::string, double>>;
  const SpeechProfile cantoEnglish({L::cantonese, L::english});
  EXPECT_EQ(cantoEnglish.cantoneseOverride(P{{"zh", 0.7}, {"en", 0.2}}, true), "yue");
  EXPECT_EQ(cantoEnglish.cantoneseOverride(P{{"en", 0.2}, {"yue", 0.5}}, true), "yue");
  EXPECT_FALSE(cantoEnglish.cantoneseOverride(P{{"zh", 0.7}, {"en", 0.2}}, false));
  EXPECT_FALSE(cantoEnglish.cantoneseOverride(P{{"en", 0.7}, {"zh", 0.2}}, true));
  EXPECT_FALSE(cantoEnglish.cantoneseOverride(P{}, true));
  EXPECT_FALSE(SpeechProfile({L::cantonese, L::mandarin}).cantoneseOverride(P{{"zh", 0.9}}, true));
  EXPECT_FALSE(SpeechProfile({L::english}).cantoneseOverride(P{{"zh", 0.9}}, true));
  EXPECT_EQ(
      cantoEnglish.cantoneseOverride(std::map<std::string, double>{{"en", 0.2}, {"zh", 0.7}}, true),
      "yue");
  // A tie keeps the earlier entry; NaN never takes the top.
  EXPECT_FALSE(cantoEnglish.cantoneseOverride(P{{"en", 0.5}, {"zh", 0.5}}, true));
  EXPECT_EQ(cantoEnglish.cantoneseOverride(P{{"zh", 0.5}, {"en", 0.5}}, true), "yue");
  EXPECT_EQ(cantoEnglish.cantoneseOverride(P{{"zh", 0.1}, {"en", std::nan("")}}, true), "yue");
}

TEST(SpeechProfile, LanguageRuleNamesTheLanguagesInEnglish) {
  EXPECT_EQ(SpeechProfile({L::german}).languageRule(),
            "The speaker may use German in one sentence. Keep each word in its spoken language. "
            "Never translate foreign words or transliterate them into another script.");
  EXPECT_EQ(SpeechProfile({L::cantonese, L::mandarin, L::haitianCreole}).languageRule(),
            "The speaker may use Cantonese, Mandarin Chinese, Haitian Creole in one sentence. "
            "Keep each word in its spoken language. Never translate foreign words or "
            "transliterate them into another script.");
}

}  // namespace
}  // namespace orvallo
