// What the driver reads from the data folder, as the application would: the preferences
// (defaults when the file is absent or does not decode), the custom dictionary and the
// active wording rules.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corrections/remembered_correction.h"
#include "model/app_preferences.h"
#include "model/dictionary_entry.h"
#include "model/writing_mode.h"
#include "platform/file_lock.h"

namespace orvallo::tool {

struct SavedPreferences {
  AppPreferences preferences;  // the defaults of this moment unless read from the file
  std::filesystem::path file;
  // Where they came from: "read from FILE", or "defaults (...)" with the reason.
  std::string origin;
  // The file is there but cannot be read or does not decode: it must not be replaced.
  bool unusable = false;
  // The file as it decoded, keys in the file's order (unknown ones too); none otherwise.
  std::optional<Json> document;
};

// The one reading of "preferences.json" every command uses. A file larger than
// kPreferencesFileLimit is unusable, as the window finds it too.
SavedPreferences readSavedPreferences();

// The lock the window holds while it reads and writes "preferences.json": a command that
// writes the file holds it from its reading to the rename. Waits while another holds it;
// creates the data folder when missing.
files::FileLock lockSavedPreferences();

// readSavedPreferences, and a file that exists but cannot be used is named on standard error
// with the reason.
SavedPreferences readSavedPreferencesNoted();

// The saved preferences for a command that only uses them, noted as above.
AppPreferences savedPreferences();

struct DictationSettings {
  AppPreferences preferences;
  std::vector<DictionaryEntry> dictionary;
  // Enabled rules of the correction notebook whose transcript the history still shows.
  std::vector<RememberedCorrection> rules;
};

// Notes about files that do not decode go to standard error.
DictationSettings readDictationSettings();

// A writing mode by its stored text ("Punctuation", "Clean", "Verbatim", "Email", "Formal");
// for anything else, prints the choices after the command's prefix ("orvallo polish") and
// gives none.
std::optional<WritingMode> writingModeArgument(const std::string& text, std::string_view command);

}  // namespace orvallo::tool
