// AppStore: the history save, the one path of history changes, and the notebook reconcile.
#include "app/store/app_store.h"
#include "app/store/store_texts.h"
#include "platform/errors.h"

namespace orvallo {

namespace texts = store_texts;

void AppStore::writeHistoryFile(HistoryWrites& writes, const app_files::AppDataFiles& files,
                                std::string_view text, std::uint64_t number) {
  files.ensureFolder();
  files::StagedFile staged(files.location(app_files::kHistory), text);
  std::lock_guard lock(writes.mutex);
  if (number < writes.inPlace) return;  // a later ledger is in place: this one is dropped
  staged.replace();
  writes.inPlace = number;
}

void AppStore::writeHistory(const HistoryLedger& ledger) {
  writeHistoryFile(*historyWrites_, files_, ledger.encode(), ++historyWriteCount_);
}

bool AppStore::saveHistory() {
  // The unreadable file is never overwritten.
  if (historyLoadFailed_) return false;
  try {
    writeHistory(ledger_);
  } catch (const std::exception& e) {
    setError(localized(texts::kHistorySaveFailedPrefix) + e.what());
    return false;
  }
  savedHistoryVersion_ = historyVersion_;
  removeLegacyHistory();
  return true;
}

void AppStore::removeLegacyHistory() {
  try {
    files_.remove(app_files::kLegacyHistory);
  } catch (const FileError&) {
    // The new file holds everything and is the one read from now on; an earlier file left
    // behind costs nothing, so the save stands. Said once.
    if (!legacyRemovalReported_) {
      legacyRemovalReported_ = true;
      setStatus(std::string(texts::kLegacyHistoryNotRemoved));
    }
  }
}

void AppStore::reconcileCorrections() {
  corrections_->reconcile(ledger_.deletedIds());
}

bool AppStore::guardHistoryChange() {
  if (!historyLoadFailed_) return true;
  setError(std::string(texts::kHistoryPaused));
  return false;
}

bool AppStore::commitHistoryChange(const std::vector<HistoryRecord>& records) {
  if (!guardHistoryChange()) return false;
  ledger_.merge(records);
  setHistoryFromLedger();
  if (!saveHistory()) return false;
  syncNow();
  return true;
}

}  // namespace orvallo
