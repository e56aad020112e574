#include "model/app_preferences.h"

#include "model/memory_tiers.h"

namespace orvallo {

SpeechModel defaultSpeechModel() {
  return isLargeMemoryDevice() ? SpeechModel::quality : SpeechModel::balanced;
}

TextModel defaultTextModel() {
  return isLargeMemoryDevice() ? TextModel::balanced : TextModel::compact;
}

SpeechProfile AppPreferences::speechProfile() const {
  if (!frequentLanguages.empty()) return SpeechProfile(frequentLanguages);
  return SpeechProfile({language});
}

void AppPreferences::setSpeechProfile(const SpeechProfile& profile) {
  frequentLanguages = profile.languages();
  language =
      profile.languages().size() == 1 ? profile.languages().front() : SpeechLanguage::autoDetect;
}

Json AppPreferences::toJson() const {
  Json o = Json::object();
  o["detectLanguagesFirst"] = detectLanguagesFirst;
  o["interfaceLanguage"] = orvallo::toJson(interfaceLanguage);
  o["language"] = orvallo::toJson(language);
  Json languages = Json::array();
  for (SpeechLanguage l : frequentLanguages) languages.push_back(orvallo::toJson(l));
  o["frequentLanguages"] = std::move(languages);
  o["languageRegion"] = languageRegion;
  o["mode"] = orvallo::toJson(mode);
  o["speechModel"] = orvallo::toJson(speechModel);
  o["textModel"] = orvallo::toJson(textModel);
  o["polishEnabled"] = polishEnabled;
  o["keepHistory"] = keepHistory;
  o["iCloudSyncEnabled"] = iCloudSyncEnabled;
  o["stopOnSilence"] = stopOnSilence;
  return o;
}

AppPreferences AppPreferences::fromJson(const Json& value) {
  json::requireObject(value, "preferences");
  AppPreferences p;  // the defaults of this moment
  auto present = [&value](const char* key) -> const Json* {
    auto it = value.find(key);
    return it == value.end() || it->is_null() ? nullptr : &*it;
  };
  auto readBool = [&value](const char* key, bool& field) {
    if (auto b = json::optionalBool(value, key)) field = *b;
  };

  readBool("detectLanguagesFirst", p.detectLanguagesFirst);
  if (auto text = json::optionalString(value, "interfaceLanguage")) {
    p.interfaceLanguage = parseInterfaceLanguage(*text).value_or(InterfaceLanguage::system);
  }
  if (const Json* v = present("language")) p.language = speechLanguageFromJson(*v, "language");
  if (const Json* v = present("frequentLanguages")) {
    json::requireArray(*v, "frequentLanguages");
    std::vector<SpeechLanguage> languages;
    for (const Json& element : *v) {
      languages.push_back(speechLanguageFromJson(element, "frequentLanguages"));
    }
    p.frequentLanguages = SpeechProfile(languages).languages();
  }
  if (auto region = json::optionalString(value, "languageRegion")) p.languageRegion = *region;
  if (const Json* v = present("mode")) p.mode = writingModeFromJson(*v, "mode");
  if (const Json* v = present("speechModel")) p.speechModel = speechModelFromJson(*v);
  if (const Json* v = present("textModel")) p.textModel = textModelFromJson(*v);
  readBool("polishEnabled", p.polishEnabled);
  readBool("keepHistory", p.keepHistory);
  readBool("iCloudSyncEnabled", p.iCloudSyncEnabled);
  readBool("stopOnSilence", p.stopOnSilence);
  return p;
}

AppPreferences AppPreferences::fromJsonText(std::string_view text) {
  return fromJson(json::parse(text));
}

}  // namespace orvallo
