// AppStore: settings, setup version and dictionary edits, each written at once.
#include <cerrno>
#include <chrono>
#include <optional>

#include "app/store/app_store.h"
#include "app/store/store_texts.h"
#include "platform/errors.h"
#include "platform/file_lock.h"
#include "platform/text.h"

#include <QFileSystemWatcher>
#include <QTimer>

#include <unicode/uchar.h>

namespace orvallo {

namespace texts = store_texts;

namespace {

// How long the GUI thread tries for the preferences lock, and how soon it tries again when
// another process held it all that time (a writer holds it for one read and one write).
constexpr auto kPreferencesLockPatience = std::chrono::milliseconds(4);
constexpr auto kPreferencesLockRetry = std::chrono::milliseconds(25);
// The longest wait for it when the store ends with a change not yet written.
constexpr auto kPreferencesLockAtExit = std::chrono::milliseconds(250);

// Two edits of the same preferences, key by key: a key that `ours` changed since `base` keeps
// our value, every other key takes theirs.
Json mergeChanges(const Json& base, const Json& ours, const Json& theirs) {
  Json merged = theirs;
  for (const auto& [key, value] : ours.items()) {
    const auto known = base.find(key);
    if (known == base.end() || *known != value) merged[key] = value;
  }
  return merged;
}

}  // namespace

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

void AppStore::withdrawNotice(const char* text) {
  std::erase(heldNotices_, text);
  if (error_ == text) setError(std::nullopt);
}

void AppStore::watchPreferencesFile() {
  // The file is replaced by a rename, which a watch on the file itself would not outlive.
  auto* watcher = new QFileSystemWatcher(this);
  watcher->addPath(QString::fromStdString(files_.folder().string()));
  connect(watcher, &QFileSystemWatcher::directoryChanged, this,
          [this] { takeInChangedPreferences(); });
  preferencesRetry_ = new QTimer(this);
  preferencesRetry_->setSingleShot(true);
  preferencesRetry_->setInterval(kPreferencesLockRetry);
  connect(preferencesRetry_, &QTimer::timeout, this, [this] { savePreferences(); });
}

void AppStore::takeInChangedPreferences() {
  // Read without the lock: every writer renames a complete file into place.
  const files::ReadResult read = files_.read(app_files::kPreferences, kPreferencesFileLimit);
  // A file removed behind the store is written again at the next change.
  if (read.status == files::ReadStatus::absent) return;
  if (read.status == files::ReadStatus::unreadable) {
    preferencesFile_ = StoredFile::unreadable;
    return;
  }
  if (read.data == preferencesText_) return;
  preferencesText_ = read.data;
  Json theirs;
  try {
    theirs = AppPreferences::fromJsonText(read.data).toJson();
  } catch (const std::exception&) {
    // The current settings stay; the next change sets the file aside as at start-up.
    preferencesFile_ = StoredFile::unreadable;
    return;
  }
  if (preferencesFile_ == StoredFile::unreadable) {
    preferencesFile_ = StoredFile::fine;
    withdrawNotice(texts::kPreferencesUnreadable);
  }
  const AppPreferences merged =
      AppPreferences::fromJson(mergeChanges(preferencesBase_, preferences_.toJson(), theirs));
  preferencesBase_ = std::move(theirs);
  if (merged == preferences_) return;
  const bool languageChanged = merged.interfaceLanguage != preferences_.interfaceLanguage;
  // Whoever chose other models has likely just installed them.
  const bool modelsChanged =
      merged.speechModel != preferences_.speechModel || merged.textModel != preferences_.textModel;
  preferences_ = merged;
  emit preferencesChanged();
  if (languageChanged) saveInterfaceLanguage_(preferences_.interfaceLanguage);
  if (modelsChanged) refreshInstalledModels();
}

void AppStore::preferencesWritten(std::string bytes) {
  preferencesText_ = std::move(bytes);
  preferencesBase_ = preferences_.toJson();
}

void AppStore::preferencesDidChange() {
  saveInterfaceLanguage_(preferences_.interfaceLanguage);
  savePreferences();
  if (preferences_.iCloudSyncEnabled) return;
  cancelSync();
  setSyncStatus(texts::kSyncOffKept);
}

void AppStore::savePreferences() {
  files_.ensureFolder();
  const std::optional<files::FileLock> lock =
      files::FileLock::tryFor(files_.location(kPreferencesLockFile), kPreferencesLockPatience);
  if (!lock) {
    // The change stays in preferences_ (and on screen), ahead of the file's keys in every
    // merge until it is written.
    preferencesRetry_->start();
    return;
  }
  preferencesRetry_->stop();
  // What another process wrote since is taken in first: this write carries both changes, and
  // no other writer can come between this read and the rename.
  takeInChangedPreferences();
  if (prepareReplacement(preferencesFile_, app_files::kPreferences, texts::kPreferencesUnreadable,
                         texts::kPreferencesSetAside, texts::kPreferencesPaused))
    persist([&] {
      preferencesWritten(files_.writePreferences(preferences_, app_files::kPreferences));
    });
}

void AppStore::writeWaitingPreferences() {
  if (preferencesRetry_ == nullptr || !preferencesRetry_->isActive()) return;
  const std::optional<files::FileLock> lock =
      files::FileLock::tryFor(files_.location(kPreferencesLockFile), kPreferencesLockAtExit);
  // An unreadable file is only replaced once it has been set aside, with a message.
  if (!lock || preferencesFile_ != StoredFile::fine) return;
  const files::ReadResult read = files_.read(app_files::kPreferences, kPreferencesFileLimit);
  if (read.status == files::ReadStatus::unreadable) return;
  try {
    AppPreferences latest = preferences_;
    if (read.status == files::ReadStatus::ok && read.data != preferencesText_) {
      const Json theirs = AppPreferences::fromJsonText(read.data).toJson();
      latest =
          AppPreferences::fromJson(mergeChanges(preferencesBase_, preferences_.toJson(), theirs));
    }
    files_.writePreferences(latest, app_files::kPreferences);
  } catch (const std::exception&) {
    // Nobody is left to tell; the file keeps what it held.
  }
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
