// The preferences: defaults, the derived profile and the tolerant JSON form.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "model/app_preferences.h"
#include "platform/memory.h"

namespace orvallo {
namespace {

using L = SpeechLanguage;

// The two sizes differ by one byte and makeDefault picks different models for them, so the model
// choice changes between them.
constexpr uint64_t kSmall = 7'730'941'132ULL;
constexpr uint64_t kLarge = 7'730'941'133ULL;

class Preferences : public ::testing::Test {
 protected:
  // makeDefault reads memory at each call, so the override is cleared after each test to keep it
  // from reaching the next.
  void TearDown() override { memory::setPhysicalMemoryOverride(std::nullopt); }
};

TEST_F(Preferences, DefaultsFollowTheMemoryOfTheMoment) {
  memory::setPhysicalMemoryOverride(kSmall);
  const AppPreferences small = AppPreferences::makeDefault();
  EXPECT_EQ(small.speechModel, SpeechModel::balanced);
  EXPECT_EQ(small.textModel, TextModel::compact);
  EXPECT_EQ(small.language, L::autoDetect);
  EXPECT_TRUE(small.frequentLanguages.empty());
  EXPECT_EQ(small.languageRegion, "custom");
  EXPECT_TRUE(small.detectLanguagesFirst);
  EXPECT_EQ(small.mode, WritingMode::punctuate);
  EXPECT_EQ(small.interfaceLanguage, InterfaceLanguage::system);
  EXPECT_TRUE(small.polishEnabled);
  EXPECT_TRUE(small.keepHistory);
  EXPECT_FALSE(small.iCloudSyncEnabled);
  EXPECT_FALSE(small.stopOnSilence);

  // Changing the override within one test changes the next makeDefault, so the defaults are not
  // cached.
  memory::setPhysicalMemoryOverride(kLarge);
  const AppPreferences large = AppPreferences::makeDefault();
  EXPECT_EQ(large.speechModel, SpeechModel::quality);
  EXPECT_EQ(large.textModel, TextModel::balanced);
}

TEST_F(Preferences, WritesAllTwelveKeysInOrder) {
  // A default-constructed value also takes its models from memory, so the expected text below
  // needs the small size.
  memory::setPhysicalMemoryOverride(kSmall);
  AppPreferences p;
  // Keys come out in this fixed order, not sorted, and the language and the modes are written as
  // their stored texts.
  EXPECT_EQ(json::dump(p.toJson()),
            R"({"detectLanguagesFirst":true,"interfaceLanguage":"system","language":"Auto-detect",)"
            R"("frequentLanguages":[],"languageRegion":"custom","mode":"Punctuation",)"
            R"("speechModel":"balanced","textModel":"compact","polishEnabled":true,)"
            R"("keepHistory":true,"iCloudSyncEnabled":false,"stopOnSilence":false})");
  p.frequentLanguages = {L::cantonese, L::english};
  p.interfaceLanguage = InterfaceLanguage::traditionalChinese;
  p.mode = WritingMode::formal;
  p.speechModel = SpeechModel::qwenSpeech;
  p.textModel = TextModel::qwen35;
  p.languageRegion = "Hong Kong";
  p.stopOnSilence = true;
  p.polishEnabled = false;
  const Json j = p.toJson();
  // Frequent languages are written by their stored names in the order given.
  EXPECT_EQ(json::dump(j["frequentLanguages"]), R"(["廣東話","English"])");
  EXPECT_EQ(j["interfaceLanguage"], "zh-Hant");
  EXPECT_EQ(AppPreferences::fromJsonText(json::dump(j)), p);
}

TEST_F(Preferences, MissingAndNullKeysTakeTheDefaultsOfTheMoment) {
  memory::setPhysicalMemoryOverride(kLarge);
  // A missing key takes the default for the memory at read time, not for any earlier moment.
  EXPECT_EQ(AppPreferences::fromJsonText("{}"), AppPreferences::makeDefault());
  memory::setPhysicalMemoryOverride(kSmall);
  const AppPreferences read = AppPreferences::fromJsonText("{}");
  EXPECT_EQ(read.speechModel, SpeechModel::balanced);
  EXPECT_EQ(read.textModel, TextModel::compact);

  // A null value counts as missing, for every one of the twelve keys.
  const AppPreferences nulls = AppPreferences::fromJsonText(
      R"({"detectLanguagesFirst":null,"interfaceLanguage":null,"language":null,)"
      R"("frequentLanguages":null,"languageRegion":null,"mode":null,"speechModel":null,)"
      R"("textModel":null,"polishEnabled":null,"keepHistory":null,"iCloudSyncEnabled":null,)"
      R"("stopOnSilence":null})");
  EXPECT_EQ(nulls, AppPreferences::makeDefault());

  // Unknown keys such as x are ignored, and the absent speechModel still follows the small size
  // set above.
  const AppPreferences some =
      AppPreferences::fromJsonText(R"({"keepHistory":false,"textModel":"quality","x":1})");
  EXPECT_FALSE(some.keepHistory);
  EXPECT_EQ(some.textModel, TextModel::quality);
  EXPECT_EQ(some.speechModel, SpeechModel::balanced);
}

TEST_F(Preferences, LenientAndStrictFields) {
  // An unknown interface language falls back to system instead of failing, and languageRegion
  // accepts any text; a wrong JSON type for either still throws below.
  EXPECT_EQ(AppPreferences::fromJsonText(R"({"interfaceLanguage":"fr"})").interfaceLanguage,
            InterfaceLanguage::system);
  EXPECT_EQ(AppPreferences::fromJsonText(R"({"interfaceLanguage":"zh-Hans"})").interfaceLanguage,
            InterfaceLanguage::simplifiedChinese);
  EXPECT_EQ(AppPreferences::fromJsonText(R"({"languageRegion":"Atlantis"})").languageRegion,
            "Atlantis");
  // The list reads as English, 普通話, 廣東話: Auto-detect and the repeated English drop out, and Bahasa
  // Melayu is not kept either, though unlike Klingon below it does not fail.
  const AppPreferences languages = AppPreferences::fromJsonText(
      R"({"language":"English","frequentLanguages":["Auto-detect","English","English","普通話",)"
      R"("廣東話","Bahasa Melayu"]})");
  EXPECT_EQ(languages.frequentLanguages, (std::vector<L>{L::english, L::mandarin, L::cantonese}));
  // The single language and the list are not reconciled when read.
  EXPECT_EQ(AppPreferences::fromJsonText(R"({"language":"German","frequentLanguages":["English"]})")
                .language,
            L::german);

  // Other fields must match their stored text exactly, in case too, so Polish, punctuation and
  // Cantonese fail; wrong JSON types, a top level that is not an object and cut-off text also
  // throw JsonDecodeError.
  const char* failures[] = {
      R"({"mode":"Polish"})",
      R"({"mode":"punctuation"})",
      R"({"language":"Cantonese"})",
      R"({"frequentLanguages":["English","Klingon"]})",
      R"({"frequentLanguages":"English"})",
      R"({"frequentLanguages":[null]})",
      R"({"speechModel":"large"})",
      R"({"textModel":"Balanced"})",
      R"({"interfaceLanguage":1})",
      R"({"languageRegion":false})",
      R"({"polishEnabled":"true"})",
      R"({"stopOnSilence":0})",
      R"([])",
      R"({"keepHistory":true)",
  };
  for (const char* text : failures) {
    EXPECT_THROW(AppPreferences::fromJsonText(text), JsonDecodeError) << text;
  }
}

TEST_F(Preferences, SpeechProfileReadsAndWritesBothFields) {
  AppPreferences p;
  // With autoDetect and no frequent languages the profile is empty; a single language alone gives
  // a one-language profile.
  EXPECT_TRUE(p.speechProfile().languages().empty());
  p.language = L::english;
  EXPECT_EQ(p.speechProfile(), SpeechProfile({L::english}));

  // Setting a profile writes both fields: several languages go to the list with language
  // autoDetect, one language goes to both, and an empty profile clears the list and restores
  // autoDetect.
  p.setSpeechProfile(SpeechProfile({L::cantonese, L::english}));
  EXPECT_EQ(p.language, L::autoDetect);
  EXPECT_EQ(p.frequentLanguages, (std::vector<L>{L::cantonese, L::english}));
  EXPECT_EQ(p.speechProfile(), SpeechProfile({L::cantonese, L::english}));

  p.setSpeechProfile(SpeechProfile({L::malay}));
  EXPECT_EQ(p.language, L::malay);
  EXPECT_EQ(p.frequentLanguages, std::vector<L>{L::malay});

  p.setSpeechProfile(SpeechProfile());
  EXPECT_EQ(p.language, L::autoDetect);
  EXPECT_TRUE(p.frequentLanguages.empty());
}

}  // namespace
}  // namespace orvallo
