// AppPreferences: the user's twelve settings with their defaults, the derived spoken-language
// profile, and the tolerant JSON form of "preferences.json".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/interface_language.h"
#include "model/speech_language.h"
#include "model/speech_model.h"
#include "model/speech_profile.h"
#include "model/text_model.h"
#include "model/writing_mode.h"
#include "platform/json.h"

namespace orvallo {

// The lock file beside "preferences.json" in the data folder. The window and the driver's
// commands both write that file; each holds this lock (files::FileLock) from its read of the
// file to the rename of its new one, so that neither drops a change the other made meanwhile.
inline constexpr const char* kPreferencesLockFile = "preferences.json.lock";
// The most of "preferences.json" that is read: the file holds twelve short keys. A larger one
// is unreadable (std::errc::file_too_large) before anything is read, like one that does not
// decode, so that a huge file cannot stall the window or take its memory.
inline constexpr std::size_t kPreferencesFileLimit = std::size_t{1} << 20;

// quality on a large-memory device, else balanced; reads the physical memory now.
SpeechModel defaultSpeechModel();
// balanced on a large-memory device, else compact; reads the physical memory now.
TextModel defaultTextModel();

struct AppPreferences {
  // Constructing a value computes the model defaults from the memory of that moment.
  SpeechLanguage language = SpeechLanguage::autoDetect;  // autoDetect when none or several
  std::vector<SpeechLanguage> frequentLanguages;         // the profile's languages
  std::string languageRegion = "custom";                 // id of a region preset
  bool detectLanguagesFirst = true;
  WritingMode mode = WritingMode::punctuate;
  InterfaceLanguage interfaceLanguage = InterfaceLanguage::system;
  SpeechModel speechModel = defaultSpeechModel();
  TextModel textModel = defaultTextModel();
  bool polishEnabled = true;
  bool keepHistory = true;
  bool iCloudSyncEnabled = false;
  bool stopOnSilence = false;

  // The default preferences, computed now.
  static AppPreferences makeDefault() { return AppPreferences{}; }

  // The profile of frequentLanguages, or of `language` alone when that list is empty.
  SpeechProfile speechProfile() const;
  // frequentLanguages becomes the profile's languages; language its only one, else autoDetect.
  void setSpeechProfile(const SpeechProfile& profile);

  // All twelve keys, always, in the order of the file format.
  Json toJson() const;
  // Tolerant: an absent or null key keeps its default; an unknown interface language reads
  // as system. Throws JsonDecodeError for an unknown language, mode or model text, or a
  // value of the wrong JSON type under any key.
  static AppPreferences fromJson(const Json& value);
  // The same from the bytes of a file; malformed JSON throws JsonDecodeError too.
  static AppPreferences fromJsonText(std::string_view text);

  friend bool operator==(const AppPreferences&, const AppPreferences&) = default;
};

}  // namespace orvallo
