// The interface string tables hold every key in all three languages, and the placeholder
// formatter fills looked-up texts.
#include <limits>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "model/interface_format.h"
#include "model/interface_language.h"
#include "model/interface_strings.h"

namespace orvallo {
namespace {

using interface_strings::Table;

const Table& tableFor(std::string_view code) {
  const Table* table = interface_strings::table(code);
  EXPECT_NE(table, nullptr) << code;
  static const Table empty;
  return table != nullptr ? *table : empty;
}

// Each key is defined once, either in a base table or in one area's rows; otherwise the
// text shown depends on the order the tables are joined in.
TEST(InterfaceStrings, EveryKeyIsDefinedOnce) {
  std::map<std::string_view, int> areasOfKey;
  for (std::span<const interface_strings::Row> area : interface_strings::allRowAreas()) {
    std::set<std::string_view> keysHere;
    for (const interface_strings::Row& row : area) {
      EXPECT_TRUE(keysHere.insert(row.key).second) << "\"" << row.key << "\" twice in one area";
    }
    for (std::string_view key : keysHere) ++areasOfKey[key];
  }
  for (const auto& [key, areas] : areasOfKey) {
    EXPECT_EQ(areas, 1) << "\"" << key << "\" is defined by " << areas << " areas";
  }
}

// Walks every key of every table (the en table holds the keys of the window; other areas
// may list only the English texts that differ), so keys added by any area are covered.
TEST(InterfaceStrings, EveryKeyHasAllThreeLanguages) {
  std::set<std::string_view> keys;
  for (std::string_view code : {"en", "zh-Hant", "zh-Hans"}) {
    for (const auto& [key, text] : tableFor(code)) {
      keys.insert(key);
      EXPECT_FALSE(text.empty()) << "\"" << key << "\" has an empty " << code << " text";
    }
  }
  ASSERT_FALSE(keys.empty());
  for (std::string_view code : {"zh-Hant", "zh-Hans"}) {
    const Table& table = tableFor(code);
    for (std::string_view key : keys) {
      EXPECT_TRUE(table.contains(key)) << "\"" << key << "\" has no " << code << " text";
    }
  }
  // English falls back to the key itself, so every key shows in all three languages.
  for (std::string_view key : keys) {
    EXPECT_TRUE(hasInterfaceText(key)) << key;
    EXPECT_FALSE(localized(InterfaceLanguage::english, key, {}).empty()) << key;
  }
}

// A translation has to keep the placeholders of its key, or the formatter would drop or
// misplace arguments.
TEST(InterfaceStrings, TranslationsKeepThePlaceholders) {
  auto placeholders = [](std::string_view text) {
    std::multiset<std::string> found;
    for (std::string_view kind : {"%lld", "%@", "%.1f", "%d"}) {
      for (std::size_t at = text.find(kind); at != std::string_view::npos;
           at = text.find(kind, at + kind.size())) {
        found.insert(std::string(kind));
      }
    }
    return found;
  };
  for (std::string_view code : {"en", "zh-Hant", "zh-Hans"}) {
    for (const auto& [key, text] : tableFor(code)) {
      // Positional forms ("%1$@") count as their kind.
      std::string plain(text);
      for (std::size_t at = plain.find('$'); at != std::string::npos; at = plain.find('$', at)) {
        std::size_t begin = at;
        while (begin > 0 && plain[begin - 1] >= '0' && plain[begin - 1] <= '9') --begin;
        if (begin > 0 && plain[begin - 1] == '%' && begin < at) {
          plain.erase(begin, at - begin + 1);
          at = begin;
        } else {
          ++at;
        }
      }
      EXPECT_EQ(placeholders(plain), placeholders(key)) << code << " \"" << key << "\"";
    }
  }
}

TEST(InterfaceStrings, WindowTextsAreTranslatedAndWordedForLinux) {
  using I = InterfaceLanguage;
  EXPECT_EQ(localized(I::english, "Control–Shift–Space", {}), "Ctrl+Shift+Space");
  EXPECT_EQ(localized(I::english, "AI runs on this device.\nOptional iCloud text sync.", {}),
            "AI runs on this device.\nOptional folder text sync.");
  EXPECT_EQ(localized(I::english, "Open Parlanto", {}), "Open Parlanto");
  EXPECT_EQ(localized(I::traditionalChinese, "Workspace", {}), "工作區");
  EXPECT_EQ(localized(I::simplifiedChinese, "Workspace", {}), "工作区");
}

// Texts whose key names what Linux lacks (a support address, a companion keyboard) are worded
// for Linux in every language; the words for the missing thing appear in none of them.
TEST(InterfaceStrings, TextsNameNothingThisSystemLacks) {
  const struct {
    const char* key;
    std::vector<std::string_view> missing;
  } cases[] = {
      {"You can share this report with Parlanto support: copy it, save it as a file or open an "
       "e-mail draft and choose the recipient yourself.",
       {"support", "支援", "支持"}},
      {"Confirmed wording rules are applied first. Punctuation then keeps those words unchanged. "
       "Verbatim skips rules. Keyboard punctuation comes from speech recognition.",
       {"eyboard", "鍵盤", "键盘"}},
  };
  using I = InterfaceLanguage;
  for (const auto& c : cases) {
    for (I language : {I::english, I::traditionalChinese, I::simplifiedChinese}) {
      const std::string text = localized(language, c.key, {});
      for (std::string_view word : c.missing) EXPECT_EQ(text.find(word), std::string::npos) << text;
    }
  }
}

TEST(InterfaceFormat, FillsThePlaceholders) {
  struct Case {
    std::string_view text;
    std::initializer_list<FormatArgument> args;
    std::string_view expected;
  };
  const Case cases[] = {
      {"%lld characters", {12LL}, "12 characters"},
      {"%lld characters", {-3LL}, "-3 characters"},
      {"%.1fs processing", {2.25}, "2.2s processing"},  // round half to even at binary 2.25
      {"%.1fs processing", {0.96}, "1.0s processing"},
      {"%.1fs processing", {3LL}, "3.0s processing"},
      {"Paste sent to %@.", {std::string("Kate")}, "Paste sent to Kate."},
      {"%@ of %@", {std::string("1 MB"), std::string("2 MB")}, "1 MB of 2 MB"},
      {"%2$@ 的 %1$@", {std::string("1 MB"), std::string("2 MB")}, "2 MB 的 1 MB"},
      {"%1$lld / %1$lld", {7LL}, "7 / 7"},
      {"100%% sure, %d", {5LL}, "100% sure, 5"},
      {"%@ and %@", {std::string("only one")}, "only one and %@"},  // missing argument kept
      {"50% off %x", {}, "50% off %x"},                             // unknown sequences kept
      {"trailing %", {}, "trailing %"},
      {"no placeholders", {1LL}, "no placeholders"},
      {"%@", {std::string("100%")}, "100%"},  // an argument is never read as a format
      // A real number for a whole-number placeholder is cut toward zero, at any size.
      {"%lld characters", {12.9}, "12 characters"},
      {"%lld characters", {-12.9}, "-12 characters"},
      {"%lld bytes", {1e20}, "100000000000000000000 bytes"},
      {"%lld bytes", {-9.3e18}, "-9300000000000000000 bytes"},
      {"%lld bytes", {0x1p63}, "9223372036854775808 bytes"},
      {"%lld bytes", {std::numeric_limits<double>::infinity()}, "inf bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatInterfaceText(c.text, c.args), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace orvallo
