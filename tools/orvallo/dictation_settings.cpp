#include "dictation_settings.h"

#include <iostream>
#include <unordered_set>

#include "corrections/correction_notebook_store.h"
#include "history/history_ledger.h"
#include "platform/app_data_directory.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace orvallo::tool {
namespace {

// The ids of the transcripts "history-v2.json" shows; none when it is absent or unusable.
std::unordered_set<Uuid> liveTranscriptIds(const std::filesystem::path& folder) {
  std::unordered_set<Uuid> ids;
  const auto read = files::readFile(folder / "history-v2.json", files::kPrivateFileLimit);
  if (read.status != files::ReadStatus::ok) return ids;
  try {
    for (const Transcript& t : HistoryLedger::decode(read.data).live()) ids.insert(t.id);
  } catch (const JsonDecodeError&) {
    std::cerr << "history-v2.json does not decode; applying no wording rules\n";
  }
  return ids;
}

}  // namespace

SavedPreferences readSavedPreferences() {
  SavedPreferences saved;
  saved.file = appDataDirectory() / "preferences.json";
  const std::string name = saved.file.string();
  const files::ReadResult read = files::readFile(saved.file, kPreferencesFileLimit);
  switch (read.status) {
    case files::ReadStatus::absent:
      saved.origin = "defaults (no file " + name + ")";
      break;
    case files::ReadStatus::unreadable:
      saved.origin = "defaults (" + name + " is unreadable: " + read.error.message() + ")";
      saved.unusable = true;
      break;
    case files::ReadStatus::ok:
      try {
        Json document = json::parse(read.data);
        saved.preferences = AppPreferences::fromJson(document);
        saved.document = std::move(document);
        saved.origin = "read from " + name;
      } catch (const JsonDecodeError& e) {
        // The application starts from the defaults too.
        saved.origin = "defaults (" + name + " does not decode: " + e.what() + ")";
        saved.unusable = true;
      }
      break;
  }
  return saved;
}

files::FileLock lockSavedPreferences() {
  const auto folder = appDataDirectory();
  try {
    files::createDirectories(folder);
  } catch (const FileError&) {
    // Nothing to lock then; the write that follows reports the folder's fault.
  }
  return files::FileLock::wait(folder / kPreferencesLockFile);
}

SavedPreferences readSavedPreferencesNoted() {
  SavedPreferences saved = readSavedPreferences();
  // The defaults never come as a surprise: a file that is there but unusable is named.
  if (saved.unusable) std::cerr << "note: using the " << saved.origin << "\n";
  return saved;
}

AppPreferences savedPreferences() {
  return readSavedPreferencesNoted().preferences;
}

DictationSettings readDictationSettings() {
  DictationSettings settings;
  settings.preferences = savedPreferences();
  const auto folder = appDataDirectory();
  const auto dictionary = files::readFile(folder / "dictionary.json", files::kPrivateFileLimit);
  if (dictionary.status == files::ReadStatus::ok) {
    try {
      settings.dictionary = DictionaryEntry::listFromJson(json::parse(dictionary.data));
    } catch (const JsonDecodeError&) {
      std::cerr << "dictionary.json does not decode; using no dictionary\n";
    }
  } else if (dictionary.status == files::ReadStatus::unreadable) {
    std::cerr << "dictionary.json is unreadable (" << dictionary.error.message()
              << "); using no dictionary\n";
  }
  CorrectionNotebookStore notebook(folder);
  if (const auto& message = notebook.message()) std::cerr << *message << "\n";
  settings.rules = notebook.notebook().activeRules(liveTranscriptIds(folder));
  return settings;
}

std::optional<WritingMode> writingModeArgument(const std::string& text, std::string_view command) {
  if (const auto mode = parseWritingMode(text)) return mode;
  std::cerr << command << ": unknown writing mode \"" << text << "\"; choose one of:";
  for (WritingMode mode : allWritingModes()) std::cerr << " " << storedText(mode);
  std::cerr << "\n";
  return std::nullopt;
}

}  // namespace orvallo::tool
