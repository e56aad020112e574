// The region presets: the full table, lookup and the default selection.
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expected_languages.h"
#include "model/language_region.h"

namespace orvallo {
namespace {

using L = SpeechLanguage;

struct ExpectedRegion {
  const char* id;
  const char* title;
  const char* suggestions;  // case names, comma-separated
  const char* unavailable;  // empty for none
};

const std::vector<ExpectedRegion> kRegions = {
    {"custom", "自選 · Custom", "", ""},
    {"Singapore", "新加坡 · Singapore", "english,mandarin,malay,tamil,cantonese", ""},
    {"China", "中國 · China", "mandarin,cantonese", ""},
    {"India", "印度 · India", "hindi,english", ""},
    {"United States", "美國 · United States", "english,spanish", ""},
    {"Indonesia", "印尼 · Indonesia", "indonesian,javanese", ""},
    {"Pakistan", "巴基斯坦 · Pakistan", "urdu,punjabi", ""},
    {"Nigeria", "尼日利亞 · Nigeria", "english,hausa", ""},
    {"Brazil", "巴西 · Brazil", "portuguese,spanish", ""},
    {"Bangladesh", "孟加拉 · Bangladesh", "bengali,english", ""},
    {"Russia", "俄羅斯 · Russia", "russian,english", ""},
    {"Japan", "日本 · Japan", "japanese,english", ""},
    {"Mexico", "墨西哥 · Mexico", "spanish,english", ""},
    {"Philippines", "菲律賓 · Philippines", "tagalog,english", ""},
    {"Ethiopia", "埃塞俄比亞 · Ethiopia", "amharic", "奧羅莫語"},
    {"Vietnam", "越南 · Vietnam", "vietnamese,english", ""},
    {"Egypt", "埃及 · Egypt", "arabic,english", ""},
    {"DR Congo", "剛果民主共和國 · DR Congo", "french,lingala", ""},
    {"Iran", "伊朗 · Iran", "persian,azerbaijani", ""},
    {"Turkey", "土耳其 · Turkey", "turkish", "庫爾德語"},
    {"Germany", "德國 · Germany", "german,english", ""},
    {"Thailand", "泰國 · Thailand", "thai,english", ""},
    {"United Kingdom", "英國 · United Kingdom", "english,polish", ""},
    {"France", "法國 · France", "french,arabic", ""},
    {"Tanzania", "坦桑尼亞 · Tanzania", "swahili,english", ""},
    {"South Africa", "南非 · South Africa", "english", "祖魯語"},
    {"Italy", "意大利 · Italy", "italian,english", ""},
    {"Kenya", "肯尼亞 · Kenya", "swahili,english", ""},
    {"Myanmar", "緬甸 · Myanmar", "myanmar", "撣語（Shan）"},
    {"Colombia", "哥倫比亞 · Colombia", "spanish,english", ""},
    {"South Korea", "南韓 · South Korea", "korean,english", ""},
    {"Sudan", "蘇丹 · Sudan", "arabic,english", ""},
    {"Uganda", "烏干達 · Uganda", "english", "盧干達語"},
    {"Spain", "西班牙 · Spain", "spanish,catalan", ""},
    {"Algeria", "阿爾及利亞 · Algeria", "arabic", "塔馬齊格特語（柏柏語）"},
    {"Argentina", "阿根廷 · Argentina", "spanish,english", ""},
    {"Iraq", "伊拉克 · Iraq", "arabic", "庫爾德語"},
    {"Canada", "加拿大 · Canada", "english,french", ""},
    {"Poland", "波蘭 · Poland", "polish,english", ""},
    {"Ukraine", "烏克蘭 · Ukraine", "ukrainian,russian", ""},
    {"Morocco", "摩洛哥 · Morocco", "arabic,french", ""},
    {"Saudi Arabia", "沙特阿拉伯 · Saudi Arabia", "arabic,english", ""},
    {"Uzbekistan", "烏茲別克 · Uzbekistan", "uzbek,russian", ""},
    {"Peru", "秘魯 · Peru", "spanish", "克丘亞語"},
    {"Angola", "安哥拉 · Angola", "portuguese", "溫本杜語"},
    {"Malaysia", "馬來西亞 · Malaysia", "malay,english,mandarin,tamil,cantonese", ""},
    {"Mozambique", "莫桑比克 · Mozambique", "portuguese", "馬庫阿語"},
    {"Ghana", "加納 · Ghana", "english", "契維語（Twi）"},
    {"Yemen", "也門 · Yemen", "arabic,english", ""},
    {"Nepal", "尼泊爾 · Nepal", "nepali", "邁蒂利語"},
    {"Venezuela", "委內瑞拉 · Venezuela", "spanish,english", ""},
    {"Côte d'Ivoire", "科特迪瓦 · Côte d'Ivoire", "french", "迪烏拉語"},
    {"North Korea", "北韓 · North Korea", "korean,mandarin", ""},
    {"Australia", "澳洲 · Australia", "english,mandarin", ""},
    {"Niger", "尼日爾 · Niger", "hausa,french", ""},
    {"Taiwan", "台灣 · Taiwan", "mandarin", "台語（閩南語）"},
    {"Sri Lanka", "斯里蘭卡 · Sri Lanka", "sinhala,tamil", ""},
    {"Burkina Faso", "布基納法索 · Burkina Faso", "french", "莫西語（Mooré）"},
    {"Mali", "馬里 · Mali", "french", "班巴拉語"},
    {"Romania", "羅馬尼亞 · Romania", "romanian,hungarian", ""},
    {"Malawi", "馬拉維 · Malawi", "english", "齊切瓦語"},
    {"Chile", "智利 · Chile", "spanish,english", ""},
    {"Kazakhstan", "哈薩克 · Kazakhstan", "kazakh,russian", ""},
    {"Zambia", "贊比亞 · Zambia", "english", "本巴語"},
    {"Guatemala", "危地馬拉 · Guatemala", "spanish", "基切語（K'iche'）"},
    {"Ecuador", "厄瓜多爾 · Ecuador", "spanish", "克丘亞語"},
    {"Netherlands", "荷蘭 · Netherlands", "dutch,english", ""},
    {"Cambodia", "柬埔寨 · Cambodia", "khmer,english", ""},
    {"Senegal", "塞內加爾 · Senegal", "french", "沃洛夫語"},
    {"Chad", "乍得 · Chad", "french,arabic", ""},
    {"Somalia", "索馬里 · Somalia", "somali,arabic", ""},
    {"Zimbabwe", "津巴布韋 · Zimbabwe", "shona,english", ""},
    {"Guinea", "幾內亞 · Guinea", "french", "富拉語"},
    {"Rwanda", "盧旺達 · Rwanda", "english", "盧旺達語"},
    {"Benin", "貝寧 · Benin", "french", "豐語（Fon）"},
    {"Tunisia", "突尼斯 · Tunisia", "arabic,french", ""},
    {"Belgium", "比利時 · Belgium", "dutch,french", ""},
    {"Bolivia", "玻利維亞 · Bolivia", "spanish", "克丘亞語"},
    {"Cuba", "古巴 · Cuba", "spanish,english", ""},
    {"Haiti", "海地 · Haiti", "haitianCreole,french", ""},
    {"Jordan", "約旦 · Jordan", "arabic,english", ""},
    {"Dominican Republic", "多米尼加 · Dominican Republic", "spanish,haitianCreole", ""},
    {"Czechia", "捷克 · Czechia", "czech,english", ""},
    {"Greece", "希臘 · Greece", "greek,english", ""},
    {"Sweden", "瑞典 · Sweden", "swedish,english", ""},
    {"Portugal", "葡萄牙 · Portugal", "portuguese,english", ""},
    {"Azerbaijan", "阿塞拜疆 · Azerbaijan", "azerbaijani,russian", ""},
    {"Hungary", "匈牙利 · Hungary", "hungarian,english", ""},
    {"Tajikistan", "塔吉克 · Tajikistan", "tajik,russian", ""},
    {"UAE", "阿聯酋 · UAE", "arabic,english", ""},
    {"Honduras", "洪都拉斯 · Honduras", "spanish,english", ""},
    {"Belarus", "白俄羅斯 · Belarus", "belarusian,russian", ""},
    {"Austria", "奧地利 · Austria", "german,turkish", ""},
    {"Papua New Guinea", "巴布亞新幾內亞 · Papua New Guinea", "english",
     "巴布亞皮欽語（Tok Pisin）"},
    {"Switzerland", "瑞士 · Switzerland", "german,french", ""},
    {"Israel", "以色列 · Israel", "hebrew,arabic", ""},
    {"Togo", "多哥 · Togo", "french", "埃維語（Ewe）"},
    {"Sierra Leone", "塞拉利昂 · Sierra Leone", "english", "克里奧語（Krio）"},
    {"Hong Kong", "香港 · Hong Kong", "cantonese,english,mandarin", ""},
    {"Laos", "老撾 · Laos", "lao,french", ""},
    {"Paraguay", "巴拉圭 · Paraguay", "spanish", "瓜拉尼語"},
    {"Bulgaria", "保加利亞 · Bulgaria", "bulgarian,turkish", ""},
    {"Lebanon", "黎巴嫩 · Lebanon", "arabic,french", ""},
    {"Serbia", "塞爾維亞 · Serbia", "serbian,hungarian", ""},
};

SpeechLanguage languageNamed(const std::string& caseName) {
  for (std::size_t i = 0; i < expected::kLanguages.size(); ++i) {
    if (caseName == expected::kLanguages[i].caseName) return static_cast<SpeechLanguage>(i);
  }
  ADD_FAILURE() << "no language " << caseName;
  return L::autoDetect;
}

std::vector<SpeechLanguage> languagesNamed(const std::string& list) {
  std::vector<SpeechLanguage> out;
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');) out.push_back(languageNamed(name));
  return out;
}

TEST(LanguageRegion, EveryRowIsExactInOrder) {
  const auto& all = LanguageRegion::all();
  ASSERT_EQ(all.size(), 104u);
  ASSERT_EQ(kRegions.size(), 104u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const ExpectedRegion& e = kRegions[i];
    EXPECT_EQ(all[i].id, e.id) << i;
    EXPECT_EQ(all[i].title, e.title) << i;
    EXPECT_EQ(all[i].suggestions, languagesNamed(e.suggestions)) << e.id;
    const std::vector<std::string> unavailable = std::string(e.unavailable).empty()
                                                     ? std::vector<std::string>{}
                                                     : std::vector<std::string>{e.unavailable};
    EXPECT_EQ(all[i].unavailable, unavailable) << e.id;
  }
  EXPECT_EQ(all.front().id, "custom");
  EXPECT_EQ(all.back().id, "Serbia");
  EXPECT_EQ(&LanguageRegion::all(), &all);
}

TEST(LanguageRegion, TableInvariants) {
  std::set<std::string> ids;
  std::map<std::size_t, int> bySize;
  for (const LanguageRegion& region : LanguageRegion::all()) {
    EXPECT_TRUE(ids.insert(region.id).second) << "repeated id " << region.id;
    ++bySize[region.suggestions.size()];
    std::set<SpeechLanguage> seen;
    for (SpeechLanguage s : region.suggestions) {
      EXPECT_NE(s, L::autoDetect) << region.id;
      EXPECT_LT(static_cast<std::size_t>(s), kSpeechLanguageCount) << region.id;
      EXPECT_TRUE(seen.insert(s).second) << region.id;
    }
    if (region.id != "custom") {
      EXPECT_EQ(region.unavailable.size(), region.suggestions.size() == 1 ? 1u : 0u) << region.id;
    }
  }
  EXPECT_EQ(bySize, (std::map<std::size_t, int>{{0, 1}, {1, 29}, {2, 71}, {3, 1}, {5, 2}}));
}

TEST(LanguageRegion, LookupIsExactAndFallsBackToCustom) {
  EXPECT_EQ(LanguageRegion::lookup("Hong Kong").suggestions,
            (std::vector<L>{L::cantonese, L::english, L::mandarin}));
  EXPECT_EQ(LanguageRegion::lookup("Côte d'Ivoire").title, "科特迪瓦 · Côte d'Ivoire");
  for (const char* miss : {"hong kong", "", " Hong Kong", "Atlantis"}) {
    EXPECT_EQ(LanguageRegion::lookup(miss).id, "custom") << miss;
  }
  EXPECT_EQ(LanguageRegion::lookup("Peru").unavailable,
            LanguageRegion::lookup("Bolivia").unavailable);
  EXPECT_EQ(LanguageRegion::lookup("Ecuador").unavailable, std::vector<std::string>{"克丘亞語"});
  EXPECT_EQ(LanguageRegion::lookup("Turkey").unavailable,
            LanguageRegion::lookup("Iraq").unavailable);
}

TEST(LanguageRegion, DefaultSelection) {
  const std::vector<std::pair<const char*, std::vector<L>>> cases = {
      {"Singapore", {L::english, L::mandarin, L::malay}},
      {"Malaysia", {L::malay, L::english, L::mandarin}},
      {"Hong Kong", {L::cantonese, L::english}},
      {"Ethiopia", {L::amharic}},
      {"Haiti", {L::haitianCreole, L::french}},
      {"custom", {}},
  };
  for (const auto& [id, selection] : cases) {
    EXPECT_EQ(LanguageRegion::lookup(id).defaultSelection(), selection) << id;
  }
}

}  // namespace
}  // namespace orvallo
