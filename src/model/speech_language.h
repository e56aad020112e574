// SpeechLanguage: the closed list of languages a user can say they speak ("Auto-detect" plus
// 100 recognition languages), each with its stored text (also its display name), its Whisper
// recognition code and its English name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/json.h"

namespace orvallo {

// Declaration order is the order of every list of all cases. `autoDetect` is the
// "Auto-detect" case (`auto` is a C++ keyword).
enum class SpeechLanguage : uint8_t {
  autoDetect,
  english,
  cantonese,
  mandarin,
  malay,
  tamil,
  german,
  spanish,
  russian,
  korean,
  french,
  japanese,
  portuguese,
  turkish,
  polish,
  catalan,
  dutch,
  arabic,
  swedish,
  italian,
  indonesian,
  hindi,
  finnish,
  vietnamese,
  hebrew,
  ukrainian,
  greek,
  czech,
  romanian,
  danish,
  hungarian,
  norwegian,
  thai,
  urdu,
  croatian,
  bulgarian,
  lithuanian,
  latin,
  maori,
  malayalam,
  welsh,
  slovak,
  telugu,
  persian,
  latvian,
  bengali,
  serbian,
  azerbaijani,
  slovenian,
  kannada,
  estonian,
  macedonian,
  breton,
  basque,
  icelandic,
  armenian,
  nepali,
  mongolian,
  bosnian,
  kazakh,
  albanian,
  swahili,
  galician,
  marathi,
  punjabi,
  sinhala,
  khmer,
  shona,
  yoruba,
  somali,
  afrikaans,
  occitan,
  georgian,
  belarusian,
  tajik,
  sindhi,
  gujarati,
  amharic,
  yiddish,
  lao,
  uzbek,
  faroese,
  haitianCreole,
  pashto,
  turkmen,
  nynorsk,
  maltese,
  sanskrit,
  luxembourgish,
  myanmar,
  tibetan,
  tagalog,
  malagasy,
  assamese,
  tatar,
  hawaiian,
  lingala,
  hausa,
  bashkir,
  javanese,
  sundanese
};

inline constexpr std::size_t kSpeechLanguageCount = 101;

// Every case in declaration order.
std::span<const SpeechLanguage> allSpeechLanguages();

// The stored text, which is also the name shown ("Auto-detect", "廣東話", "German", ...).
std::string_view storedText(SpeechLanguage language);
// Exact, whole-text match against the stored texts; anything else gives nullopt.
std::optional<SpeechLanguage> parseSpeechLanguage(std::string_view text);

// The Whisper language code ("en", "yue", "haw", "jw"); none for autoDetect.
std::optional<std::string_view> whisperCode(SpeechLanguage language);
// The case holding this recognition code, if any.
std::optional<SpeechLanguage> speechLanguageForCode(std::string_view code);
// The English name used in the writing-assistance language rule ("Mandarin Chinese", ...).
std::string_view englishName(SpeechLanguage language);

// A JSON string holding the stored text. Reading throws JsonDecodeError for any other value.
Json toJson(SpeechLanguage language);
SpeechLanguage speechLanguageFromJson(const Json& value, std::string_view what = "language");

}  // namespace orvallo
