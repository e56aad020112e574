// How the interface language resolves, the interface texts, the copy in the app-group
// defaults, and the session's preferred languages.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "model/interface_language.h"
#include "platform/app_group.h"
#include "platform/preferred_languages.h"
#include "support/test_paths.h"

namespace orvallo {
namespace {

using I = InterfaceLanguage;
using List = std::vector<std::string>;

TEST(InterfaceLanguage, ResolvedCode) {
  struct Case {
    I language;
    List preferred;
    const char* code;
  };
  // For system, the first preferred entry starting with en or zh decides: bare zh and the TW, HK
  // and Hant forms give zh-Hant, CN, SG and Hans give zh-Hans, and a CN region outweighs a Hant
  // script. With no such entry the code is en, and a fixed choice ignores the list.
  const Case cases[] = {
      {I::system, {"fr-FR", "zh-Hant-TW", "en-US"}, "zh-Hant"},
      {I::system, {"zh-HK"}, "zh-Hant"},
      {I::system, {"zh-TW"}, "zh-Hant"},
      {I::system, {"zh"}, "zh-Hant"},
      {I::system, {"zh-SG"}, "zh-Hans"},
      {I::system, {"zh-CN"}, "zh-Hans"},
      {I::system, {"zh-Hans"}, "zh-Hans"},
      {I::system, {"zh-Hant-CN"}, "zh-Hans"},
      {I::system, {"ja-JP"}, "en"},
      {I::system, {}, "en"},
      {I::system, {"de", "en-GB", "zh-CN"}, "en"},
      {I::system, {"ZH-CN", "EN"}, "en"},  // letter case counts: neither begins with en or zh
      {I::english, {"zh-CN"}, "en"},
      {I::traditionalChinese, {"zh-CN"}, "zh-Hant"},
      {I::simplifiedChinese, {"en-US"}, "zh-Hans"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolvedCode(c.language, c.preferred), c.code)
        << storedText(c.language) << " " << ::testing::PrintToString(c.preferred);
  }
}

TEST(InterfaceLanguage, LocalizedShowsTheKeyWithoutAnEntry) {
  // A fixed choice ignores the list, system follows it, and a key with no entry shows as itself;
  // some English texts are reworded, such as the shortcut keys.
  EXPECT_EQ(localized(I::traditionalChinese, "Settings", {}), "設定");
  EXPECT_EQ(localized(I::system, "Settings", {"zh-CN"}), "设置");
  EXPECT_EQ(localized(I::english, "Settings", {"zh-CN"}), "Settings");
  EXPECT_EQ(localized(I::english, "⌃ ⇧ Space", {}), "Ctrl+Shift+Space");
  EXPECT_EQ(localized(I::simplifiedChinese, "No such key, really", {}), "No such key, really");
  EXPECT_EQ(localized(I::english, "", {}), "");
}

TEST(InterfaceLanguage, LocaleOfAFixedChoice) {
  EXPECT_EQ(std::string(locale(I::traditionalChinese).getScript()), "Hant");
  EXPECT_EQ(std::string(locale(I::english).getLanguage()), "en");
}

class AppGroupDefaults : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary directory, and the defaults live in a group folder inside it.
  testing::TempDir dir;
  app_group::Defaults defaults{dir.path() / "group.test"};
};

TEST_F(AppGroupDefaults, SaveWritesOnlyTheInterfaceLanguageAndKeepsOtherKeys) {
  EXPECT_EQ(loadInterfaceLanguage(defaults), I::system);  // nothing stored yet
  save(I::traditionalChinese, defaults);
  EXPECT_EQ(json::parse(testing::readFile(defaults.file())),
            Json({{"interfaceLanguage", "zh-Hant"}}));
  EXPECT_EQ(loadInterfaceLanguage(defaults), I::traditionalChinese);

  testing::writeFile(defaults.file(), R"({"keyboard":1,"interfaceLanguage":"en"})");
  // Saving into an existing file replaces only interfaceLanguage and keeps the other keys in their
  // order.
  save(I::simplifiedChinese, defaults);
  EXPECT_EQ(json::dump(json::parse(testing::readFile(defaults.file()))),
            R"({"keyboard":1,"interfaceLanguage":"zh-Hans"})");
}

TEST_F(AppGroupDefaults, WithoutAGroupNothingIsWrittenAndLoadGivesSystem) {
  save(I::english, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(defaults.file()));
  EXPECT_EQ(loadInterfaceLanguage(std::nullopt), I::system);
}

TEST_F(AppGroupDefaults, UnknownOrOddStoredValuesLoadAsSystem) {
  // An unknown text, a number, a missing key, text that is not JSON and a top level that is not an
  // object all load as system.
  for (const char* stored : {R"({"interfaceLanguage":"fr"})", R"({"interfaceLanguage":3})",
                             R"({"other":"en"})", "not json", "[]"}) {
    testing::writeFile(defaults.file(), stored);
    EXPECT_EQ(loadInterfaceLanguage(defaults), I::system) << stored;
  }
}

TEST_F(AppGroupDefaults, AFileThatCannotBeReadIsNeverOverwritten) {
  testing::writeFile(defaults.file(), "{not json");
  // save leaves a file it cannot parse untouched rather than replacing it.
  save(I::english, defaults);
  EXPECT_EQ(testing::readFile(defaults.file()), "{not json");

  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  testing::writeFile(defaults.file(), R"({"interfaceLanguage":"en"})");
  ::chmod(defaults.file().c_str(), 0);
  // With the file unreadable, setString returns false, and once read access is back the file still
  // holds its old text.
  EXPECT_FALSE(defaults.setString("interfaceLanguage", "zh-Hant"));
  ::chmod(defaults.file().c_str(), 0644);
  EXPECT_EQ(testing::readFile(defaults.file()), R"({"interfaceLanguage":"en"})");
}

TEST_F(AppGroupDefaults, ConfiguredGroupLivesUnderTheDataHome) {
  // XDG_DATA_HOME is pointed at the temporary directory for the save and restored at the end, so
  // later tests see its old value.
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  save(I::english);
  // Without a group argument, save and load use the configured group, whose file is defaults.json
  // in a folder of that name under the data home.
  const auto file = dir.path() / *app_group::configuredGroupName() / "defaults.json";
  EXPECT_EQ(json::parse(testing::readFile(file)), Json({{"interfaceLanguage", "en"}}));
  EXPECT_EQ(loadInterfaceLanguage(), I::english);
  if (old) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST(PreferredLanguages, PosixLocaleNamesBecomeIdentifiers) {
  // The codeset after a dot and the modifier after @ are dropped and the underscore becomes a
  // hyphen; C, POSIX, C.UTF-8 and the empty name give no identifier.
  const std::map<std::string, std::optional<std::string>> cases = {
      {"zh_TW.UTF-8", "zh-TW"}, {"zh_CN", "zh-CN"}, {"en_GB.utf8@euro", "en-GB"},
      {"sr_RS@latin", "sr-RS"}, {"fr", "fr"},       {"C", std::nullopt},
      {"POSIX", std::nullopt},  {"", std::nullopt}, {"C.UTF-8", std::nullopt},
  };
  for (const auto& [posix, identifier] : cases) {
    EXPECT_EQ(preferred_languages::identifierFromPosixLocale(posix), identifier) << posix;
  }
}

TEST(PreferredLanguages, LanguageListThenTheMessagesLocale) {
  // from turns a map into the lookup function that fromEnvironment reads variables through, so no
  // real environment is touched.
  auto from = [](std::map<std::string, std::string> env) {
    return preferred_languages::fromEnvironment(
        [env](std::string_view name) -> std::optional<std::string> {
          auto it = env.find(std::string(name));
          if (it == env.end()) return std::nullopt;
          return it->second;
        });
  };
  // The LANGUAGE entries come first, then the messages locale, here from LANG.
  EXPECT_EQ(from({{"LANGUAGE", "fr:zh_TW:en"}, {"LANG", "en_US.UTF-8"}}),
            (List{"fr", "zh-TW", "en", "en-US"}));
  // LC_ALL outweighs LC_MESSAGES, which outweighs LANG, and an empty LC_ALL counts as unset.
  EXPECT_EQ(from({{"LC_ALL", "zh_CN.UTF-8"}, {"LC_MESSAGES", "en_GB"}, {"LANG", "de_DE"}}),
            List{"zh-CN"});
  EXPECT_EQ(from({{"LC_ALL", ""}, {"LC_MESSAGES", "en_GB"}, {"LANG", "de_DE"}}), List{"en-GB"});
  EXPECT_EQ(from({{"LANG", "zh_HK.UTF-8"}}), List{"zh-HK"});
  // Empty entries and C, in LANGUAGE or LANG, are skipped, and zh_TW with and without a codeset
  // appears once.
  EXPECT_EQ(from({{"LANGUAGE", "::C:zh_TW:zh_TW.UTF-8"}, {"LANG", "C"}}), List{"zh-TW"});
  EXPECT_EQ(from({}), List{});
  // Resolved through the rules: the first English or Chinese entry decides.
  EXPECT_EQ(resolvedCode(I::system, from({{"LANGUAGE", "ja:zh_TW"}, {"LANG", "en_US.UTF-8"}})),
            "zh-Hant");
  // zh_SG from LANG resolves to simplified, as SG does in the list rules above.
  EXPECT_EQ(resolvedCode(I::system, from({{"LANG", "zh_SG.UTF-8"}})), "zh-Hans");
}

}  // namespace
}  // namespace orvallo
