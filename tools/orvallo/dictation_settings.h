// What a dictation reads from the data folder, as the application would: the preferences
// (defaults when the file is absent or does not decode) and the custom dictionary.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/app_preferences.h"
#include "model/dictionary_entry.h"
#include "model/writing_mode.h"

namespace orvallo::tool {

struct DictationSettings {
  AppPreferences preferences;
  std::vector<DictionaryEntry> dictionary;
};

DictationSettings readDictationSettings();

// A writing mode by its stored text ("Punctuation", "Clean", "Verbatim", "Email", "Formal");
// prints the choices and gives none for anything else.
std::optional<WritingMode> writingModeArgument(const std::string& text);

}  // namespace orvallo::tool
