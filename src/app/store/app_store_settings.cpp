// AppStore: settings, setup version and dictionary edits, each written at once.
#include <cerrno>

#include "app/store/app_store.h"
#include "app/store/store_texts.h"
#include "platform/errors.h"
#include "platform/text.h"

#include <unicode/uchar.h>

namespace orvallo {

namespace texts = store_texts;

void AppStore::persist(const std::function<void()>& write) {
  try {
    write();
  } catch (const std::exception& e) {
    setError(localized(texts::kSaveFailedPrefix) + e.what());
  }
}

bool AppStore::prepareReplacement(StoredFile& state, const char* filename,
                                  const char* unreadableText, const char* setAsideText,
                                  const char* pausedText) {
  if (state == StoredFile::fine) return true;
  std::erase(heldNotices_, unreadableText);
  try {
    files_.setAside(filename, clock_->now());
    state = StoredFile::fine;
    if (error_ == unreadableText) setError(std::nullopt);
    setStatus(std::string(setAsideText));
    return true;
  } catch (const FileError& e) {
    if (e.code() == std::errc::no_such_file_or_directory) {
      // Gone meanwhile: nothing left to keep.
      state = StoredFile::fine;
      if (error_ == unreadableText) setError(std::nullopt);
      return true;
    }
    setError(std::string(pausedText));
    return false;
  }
}

void AppStore::preferencesDidChange() {
  saveInterfaceLanguage_(preferences_.interfaceLanguage);
  if (prepareReplacement(preferencesFile_, app_files::kPreferences, texts::kPreferencesUnreadable,
                         texts::kPreferencesSetAside, texts::kPreferencesPaused))
    persist([&] { files_.writePreferences(preferences_, app_files::kPreferences); });
  if (preferences_.iCloudSyncEnabled) return;
  cancelSync();
  setSyncStatus(texts::kSyncOffKept);
}

void AppStore::saveSetupVersion(long long version, const std::string& filename) {
  persist([&] { files_.writeInt(version, filename); });
}

void AppStore::setDictionary(std::vector<DictionaryEntry> entries) {
  if (entries != dictionary_) {
    dictionary_ = std::move(entries);
    emit dictionaryChanged();
  }
  if (prepareReplacement(dictionaryFile_, app_files::kDictionary, texts::kDictionaryUnreadable,
                         texts::kDictionarySetAside, texts::kDictionaryPaused))
    persist([&] { files_.writeDictionary(dictionary_, app_files::kDictionary); });
}

bool AppStore::addDictionaryEntry(const DictionaryEntry& entry) {
  if (entry.term.empty()) return false;
  const icu::UnicodeString term = text::toUnicode(entry.term);
  std::vector<DictionaryEntry> entries = dictionary_;
  bool replaced = false;
  for (DictionaryEntry& existing : entries) {
    if (text::toUnicode(existing.term).caseCompare(term, U_FOLD_CASE_DEFAULT) == 0) {
      existing = entry;
      replaced = true;
      break;
    }
  }
  if (!replaced) entries.push_back(entry);
  setDictionary(std::move(entries));
  return true;
}

void AppStore::removeDictionaryEntry(const Uuid& id) {
  std::vector<DictionaryEntry> entries = dictionary_;
  std::erase_if(entries, [&](const DictionaryEntry& e) { return e.id == id; });
  setDictionary(std::move(entries));
}

}  // namespace orvallo
