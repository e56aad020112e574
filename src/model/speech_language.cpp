#include "model/speech_language.h"

#include <array>

#include "model/stored_text.h"

namespace orvallo {

namespace {

struct Row {
  std::string_view storedText;
  const char* whisperCode;  // nullptr for autoDetect
  std::string_view englishName;
};

// Indexed by case position. After the five languages placed first, the Whisper model's own
// language order.
constexpr std::array<Row, kSpeechLanguageCount> kRows = {{
    {"Auto-detect", nullptr, "Auto-detect"},
    {"English", "en", "English"},
    {"廣東話", "yue", "Cantonese"},
    {"普通話", "zh", "Mandarin Chinese"},
    {"Bahasa Melayu", "ms", "Malay"},
    {"தமிழ் · Tamil", "ta", "Tamil"},
    {"German", "de", "German"},
    {"Spanish", "es", "Spanish"},
    {"Russian", "ru", "Russian"},
    {"Korean", "ko", "Korean"},
    {"French", "fr", "French"},
    {"Japanese", "ja", "Japanese"},
    {"Portuguese", "pt", "Portuguese"},
    {"Turkish", "tr", "Turkish"},
    {"Polish", "pl", "Polish"},
    {"Catalan", "ca", "Catalan"},
    {"Dutch", "nl", "Dutch"},
    {"Arabic", "ar", "Arabic"},
    {"Swedish", "sv", "Swedish"},
    {"Italian", "it", "Italian"},
    {"Indonesian", "id", "Indonesian"},
    {"Hindi", "hi", "Hindi"},
    {"Finnish", "fi", "Finnish"},
    {"Vietnamese", "vi", "Vietnamese"},
    {"Hebrew", "he", "Hebrew"},
    {"Ukrainian", "uk", "Ukrainian"},
    {"Greek", "el", "Greek"},
    {"Czech", "cs", "Czech"},
    {"Romanian", "ro", "Romanian"},
    {"Danish", "da", "Danish"},
    {"Hungarian", "hu", "Hungarian"},
    {"Norwegian", "no", "Norwegian"},
    {"Thai", "th", "Thai"},
    {"Urdu", "ur", "Urdu"},
    {"Croatian", "hr", "Croatian"},
    {"Bulgarian", "bg", "Bulgarian"},
    {"Lithuanian", "lt", "Lithuanian"},
    {"Latin", "la", "Latin"},
    {"Maori", "mi", "Maori"},
    {"Malayalam", "ml", "Malayalam"},
    {"Welsh", "cy", "Welsh"},
    {"Slovak", "sk", "Slovak"},
    {"Telugu", "te", "Telugu"},
    {"Persian", "fa", "Persian"},
    {"Latvian", "lv", "Latvian"},
    {"Bengali", "bn", "Bengali"},
    {"Serbian", "sr", "Serbian"},
    {"Azerbaijani", "az", "Azerbaijani"},
    {"Slovenian", "sl", "Slovenian"},
    {"Kannada", "kn", "Kannada"},
    {"Estonian", "et", "Estonian"},
    {"Macedonian", "mk", "Macedonian"},
    {"Breton", "br", "Breton"},
    {"Basque", "eu", "Basque"},
    {"Icelandic", "is", "Icelandic"},
    {"Armenian", "hy", "Armenian"},
    {"Nepali", "ne", "Nepali"},
    {"Mongolian", "mn", "Mongolian"},
    {"Bosnian", "bs", "Bosnian"},
    {"Kazakh", "kk", "Kazakh"},
    {"Albanian", "sq", "Albanian"},
    {"Swahili", "sw", "Swahili"},
    {"Galician", "gl", "Galician"},
    {"Marathi", "mr", "Marathi"},
    {"Punjabi", "pa", "Punjabi"},
    {"Sinhala", "si", "Sinhala"},
    {"Khmer", "km", "Khmer"},
    {"Shona", "sn", "Shona"},
    {"Yoruba", "yo", "Yoruba"},
    {"Somali", "so", "Somali"},
    {"Afrikaans", "af", "Afrikaans"},
    {"Occitan", "oc", "Occitan"},
    {"Georgian", "ka", "Georgian"},
    {"Belarusian", "be", "Belarusian"},
    {"Tajik", "tg", "Tajik"},
    {"Sindhi", "sd", "Sindhi"},
    {"Gujarati", "gu", "Gujarati"},
    {"Amharic", "am", "Amharic"},
    {"Yiddish", "yi", "Yiddish"},
    {"Lao", "lo", "Lao"},
    {"Uzbek", "uz", "Uzbek"},
    {"Faroese", "fo", "Faroese"},
    {"Haitian Creole", "ht", "Haitian Creole"},
    {"Pashto", "ps", "Pashto"},
    {"Turkmen", "tk", "Turkmen"},
    {"Nynorsk", "nn", "Nynorsk"},
    {"Maltese", "mt", "Maltese"},
    {"Sanskrit", "sa", "Sanskrit"},
    {"Luxembourgish", "lb", "Luxembourgish"},
    {"Myanmar", "my", "Myanmar"},
    {"Tibetan", "bo", "Tibetan"},
    {"Tagalog", "tl", "Tagalog"},
    {"Malagasy", "mg", "Malagasy"},
    {"Assamese", "as", "Assamese"},
    {"Tatar", "tt", "Tatar"},
    {"Hawaiian", "haw", "Hawaiian"},
    {"Lingala", "ln", "Lingala"},
    {"Hausa", "ha", "Hausa"},
    {"Bashkir", "ba", "Bashkir"},
    {"Javanese", "jw", "Javanese"},
    {"Sundanese", "su", "Sundanese"},
}};

constexpr auto kStoredTexts = [] {
  std::array<std::string_view, kSpeechLanguageCount> texts{};
  for (std::size_t i = 0; i < kRows.size(); ++i) texts[i] = kRows[i].storedText;
  return texts;
}();

constexpr auto kAll = [] {
  std::array<SpeechLanguage, kSpeechLanguageCount> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<SpeechLanguage>(i);
  return all;
}();

const Row& row(SpeechLanguage language) {
  return kRows.at(static_cast<std::size_t>(language));
}

}  // namespace

std::span<const SpeechLanguage> allSpeechLanguages() {
  return kAll;
}

std::string_view storedText(SpeechLanguage language) {
  return row(language).storedText;
}

std::optional<SpeechLanguage> parseSpeechLanguage(std::string_view text) {
  return stored_text::parse<SpeechLanguage>(kStoredTexts, text);
}

std::optional<std::string_view> whisperCode(SpeechLanguage language) {
  const char* code = row(language).whisperCode;
  if (code == nullptr) return std::nullopt;
  return std::string_view(code);
}

std::optional<SpeechLanguage> speechLanguageForCode(std::string_view code) {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].whisperCode != nullptr && code == kRows[i].whisperCode) {
      return static_cast<SpeechLanguage>(i);
    }
  }
  return std::nullopt;
}

std::string_view englishName(SpeechLanguage language) {
  return row(language).englishName;
}

Json toJson(SpeechLanguage language) {
  return Json(std::string(storedText(language)));
}
SpeechLanguage speechLanguageFromJson(const Json& value, std::string_view what) {
  return stored_text::fromJson<SpeechLanguage>(kStoredTexts, value, what);
}

}  // namespace orvallo
