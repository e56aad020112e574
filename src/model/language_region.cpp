#include "model/language_region.h"

#include <algorithm>

namespace orvallo {

namespace {

struct Preset {
  const char* id;
  const char* chineseName;
  std::vector<SpeechLanguage> suggestions;
  std::vector<std::string> unavailable;
};

std::vector<LanguageRegion> buildTable() {
  using L = SpeechLanguage;
  const std::vector<Preset> presets = {
      {"custom", "自選", {}, {}},
      {"Singapore", "新加坡", {L::english, L::mandarin, L::malay, L::tamil, L::cantonese}, {}},
      {"China", "中國", {L::mandarin, L::cantonese}, {}},
      {"India", "印度", {L::hindi, L::english}, {}},
      {"United States", "美國", {L::english, L::spanish}, {}},
      {"Indonesia", "印尼", {L::indonesian, L::javanese}, {}},
      {"Pakistan", "巴基斯坦", {L::urdu, L::punjabi}, {}},
      {"Nigeria", "尼日利亞", {L::english, L::hausa}, {}},
      {"Brazil", "巴西", {L::portuguese, L::spanish}, {}},
      {"Bangladesh", "孟加拉", {L::bengali, L::english}, {}},
      {"Russia", "俄羅斯", {L::russian, L::english}, {}},
      {"Japan", "日本", {L::japanese, L::english}, {}},
      {"Mexico", "墨西哥", {L::spanish, L::english}, {}},
      {"Philippines", "菲律賓", {L::tagalog, L::english}, {}},
      {"Ethiopia", "埃塞俄比亞", {L::amharic}, {"奧羅莫語"}},
      {"Vietnam", "越南", {L::vietnamese, L::english}, {}},
      {"Egypt", "埃及", {L::arabic, L::english}, {}},
      {"DR Congo", "剛果民主共和國", {L::french, L::lingala}, {}},
      {"Iran", "伊朗", {L::persian, L::azerbaijani}, {}},
      {"Turkey", "土耳其", {L::turkish}, {"庫爾德語"}},
      {"Germany", "德國", {L::german, L::english}, {}},
      {"Thailand", "泰國", {L::thai, L::english}, {}},
      {"United Kingdom", "英國", {L::english, L::polish}, {}},
      {"France", "法國", {L::french, L::arabic}, {}},
      {"Tanzania", "坦桑尼亞", {L::swahili, L::english}, {}},
      {"South Africa", "南非", {L::english}, {"祖魯語"}},
      {"Italy", "意大利", {L::italian, L::english}, {}},
      {"Kenya", "肯尼亞", {L::swahili, L::english}, {}},
      {"Myanmar", "緬甸", {L::myanmar}, {"撣語（Shan）"}},
      {"Colombia", "哥倫比亞", {L::spanish, L::english}, {}},
      {"South Korea", "南韓", {L::korean, L::english}, {}},
      {"Sudan", "蘇丹", {L::arabic, L::english}, {}},
      {"Uganda", "烏干達", {L::english}, {"盧干達語"}},
      {"Spain", "西班牙", {L::spanish, L::catalan}, {}},
      {"Algeria", "阿爾及利亞", {L::arabic}, {"塔馬齊格特語（柏柏語）"}},
      {"Argentina", "阿根廷", {L::spanish, L::english}, {}},
      {"Iraq", "伊拉克", {L::arabic}, {"庫爾德語"}},
      {"Canada", "加拿大", {L::english, L::french}, {}},
      {"Poland", "波蘭", {L::polish, L::english}, {}},
      {"Ukraine", "烏克蘭", {L::ukrainian, L::russian}, {}},
      {"Morocco", "摩洛哥", {L::arabic, L::french}, {}},
      {"Saudi Arabia", "沙特阿拉伯", {L::arabic, L::english}, {}},
      {"Uzbekistan", "烏茲別克", {L::uzbek, L::russian}, {}},
      {"Peru", "秘魯", {L::spanish}, {"克丘亞語"}},
      {"Angola", "安哥拉", {L::portuguese}, {"溫本杜語"}},
      {"Malaysia", "馬來西亞", {L::malay, L::english, L::mandarin, L::tamil, L::cantonese}, {}},
      {"Mozambique", "莫桑比克", {L::portuguese}, {"馬庫阿語"}},
      {"Ghana", "加納", {L::english}, {"契維語（Twi）"}},
      {"Yemen", "也門", {L::arabic, L::english}, {}},
      {"Nepal", "尼泊爾", {L::nepali}, {"邁蒂利語"}},
      {"Venezuela", "委內瑞拉", {L::spanish, L::english}, {}},
      {"Côte d'Ivoire", "科特迪瓦", {L::french}, {"迪烏拉語"}},
      {"North Korea", "北韓", {L::korean, L::mandarin}, {}},
      {"Australia", "澳洲", {L::english, L::mandarin}, {}},
      {"Niger", "尼日爾", {L::hausa, L::french}, {}},
      {"Taiwan", "台灣", {L::mandarin}, {"台語（閩南語）"}},
      {"Sri Lanka", "斯里蘭卡", {L::sinhala, L::tamil}, {}},
      {"Burkina Faso", "布基納法索", {L::french}, {"莫西語（Mooré）"}},
      {"Mali", "馬里", {L::french}, {"班巴拉語"}},
      {"Romania", "羅馬尼亞", {L::romanian, L::hungarian}, {}},
      {"Malawi", "馬拉維", {L::english}, {"齊切瓦語"}},
      {"Chile", "智利", {L::spanish, L::english}, {}},
      {"Kazakhstan", "哈薩克", {L::kazakh, L::russian}, {}},
      {"Zambia", "贊比亞", {L::english}, {"本巴語"}},
      {"Guatemala", "危地馬拉", {L::spanish}, {"基切語（K'iche'）"}},
      {"Ecuador", "厄瓜多爾", {L::spanish}, {"克丘亞語"}},
      {"Netherlands", "荷蘭", {L::dutch, L::english}, {}},
      {"Cambodia", "柬埔寨", {L::khmer, L::english}, {}},
      {"Senegal", "塞內加爾", {L::french}, {"沃洛夫語"}},
      {"Chad", "乍得", {L::french, L::arabic}, {}},
      {"Somalia", "索馬里", {L::somali, L::arabic}, {}},
      {"Zimbabwe", "津巴布韋", {L::shona, L::english}, {}},
      {"Guinea", "幾內亞", {L::french}, {"富拉語"}},
      {"Rwanda", "盧旺達", {L::english}, {"盧旺達語"}},
      {"Benin", "貝寧", {L::french}, {"豐語（Fon）"}},
      {"Tunisia", "突尼斯", {L::arabic, L::french}, {}},
      {"Belgium", "比利時", {L::dutch, L::french}, {}},
      {"Bolivia", "玻利維亞", {L::spanish}, {"克丘亞語"}},
      {"Cuba", "古巴", {L::spanish, L::english}, {}},
      {"Haiti", "海地", {L::haitianCreole, L::french}, {}},
      {"Jordan", "約旦", {L::arabic, L::english}, {}},
      {"Dominican Republic", "多米尼加", {L::spanish, L::haitianCreole}, {}},
      {"Czechia", "捷克", {L::czech, L::english}, {}},
      {"Greece", "希臘", {L::greek, L::english}, {}},
      {"Sweden", "瑞典", {L::swedish, L::english}, {}},
      {"Portugal", "葡萄牙", {L::portuguese, L::english}, {}},
      {"Azerbaijan", "阿塞拜疆", {L::azerbaijani, L::russian}, {}},
      {"Hungary", "匈牙利", {L::hungarian, L::english}, {}},
      {"Tajikistan", "塔吉克", {L::tajik, L::russian}, {}},
      {"UAE", "阿聯酋", {L::arabic, L::english}, {}},
      {"Honduras", "洪都拉斯", {L::spanish, L::english}, {}},
      {"Belarus", "白俄羅斯", {L::belarusian, L::russian}, {}},
      {"Austria", "奧地利", {L::german, L::turkish}, {}},
      {"Papua New Guinea", "巴布亞新幾內亞", {L::english}, {"巴布亞皮欽語（Tok Pisin）"}},
      {"Switzerland", "瑞士", {L::german, L::french}, {}},
      {"Israel", "以色列", {L::hebrew, L::arabic}, {}},
      {"Togo", "多哥", {L::french}, {"埃維語（Ewe）"}},
      {"Sierra Leone", "塞拉利昂", {L::english}, {"克里奧語（Krio）"}},
      {"Hong Kong", "香港", {L::cantonese, L::english, L::mandarin}, {}},
      {"Laos", "老撾", {L::lao, L::french}, {}},
      {"Paraguay", "巴拉圭", {L::spanish}, {"瓜拉尼語"}},
      {"Bulgaria", "保加利亞", {L::bulgarian, L::turkish}, {}},
      {"Lebanon", "黎巴嫩", {L::arabic, L::french}, {}},
      {"Serbia", "塞爾維亞", {L::serbian, L::hungarian}, {}},
  };
  std::vector<LanguageRegion> rows;
  rows.reserve(presets.size());
  for (const Preset& p : presets) {
    const std::string id = p.id;
    // The first row is titled in English rather than by its id.
    const std::string title =
        std::string(p.chineseName) + " · " + (id == "custom" ? std::string("Custom") : id);
    rows.push_back(LanguageRegion{id, title, p.suggestions, p.unavailable});
  }
  return rows;
}

}  // namespace

const std::vector<LanguageRegion>& LanguageRegion::all() {
  static const std::vector<LanguageRegion> table = buildTable();  // thread-safe, once
  return table;
}

const LanguageRegion& LanguageRegion::lookup(std::string_view id) {
  const auto& rows = all();
  for (const LanguageRegion& row : rows) {
    if (row.id == id) return row;
  }
  return rows.front();
}

std::vector<SpeechLanguage> LanguageRegion::defaultSelection() const {
  const std::size_t count = std::min<std::size_t>(suggestions.size(), id == "Hong Kong" ? 2 : 3);
  return {suggestions.begin(), suggestions.begin() + static_cast<std::ptrdiff_t>(count)};
}

}  // namespace orvallo
