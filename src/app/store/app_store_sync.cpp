// AppStore: history sync runs. A run takes a snapshot of the ledger and the current
// generation; it counts only while sync is on and the generation is unchanged. Renewing the
// generation (cancelSync) supersedes a run at once: its late result and status are dropped.
//
// A run's result may be a large history (tens of megabytes from another computer). The GUI
// thread never merges, lists or encodes it: a thread of its own makes it ready (merged records,
// live transcripts, the file's text); the GUI thread compares record versions with its ledger
// and moves the parts in, and another thread writes the file. Changes made here meanwhile (a
// dictation, a deletion) show in that comparison as records the result lacks or holds in an
// older version: they are merged into the result and it is made ready again, so that nothing
// made here is lost or brought back.
#include <QPointer>

#include <algorithm>
#include <future>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/store/app_store.h"
#include "app/store/store_texts.h"
#include "model/orvallo_error.h"
#include "platform/errors.h"

namespace orvallo {

namespace texts = store_texts;
using app::Outcome;

void AppStore::syncNow() {
  if (!preferences_.iCloudSyncEnabled || syncWork_ || historyLoadFailed_) return;
  if (syncAccountUnreadable_) {
    // Binding the history to whichever account is signed in could upload it to the wrong one.
    setSyncStatus(texts::kSyncAccountUnreadable);
    return;
  }
  // A run starts from what is saved here.
  if (!historySaved() && !saveHistory()) return;
  std::vector<HistoryRecord> records = ledger_.records();
  const Uuid generation = syncGeneration_;
  setIsSyncing(true);
  setSyncStatus(texts::kSyncing);
  syncWork_ = startTask([this, generation, records = std::move(records)](const TaskHandle& task) {
    syncTask(task, generation, records);
  });
}

void AppStore::cancelSync() {
  syncGeneration_ = Uuid::random();
  if (syncWork_) syncWork_->cancel();
  syncWork_.reset();
  setIsSyncing(false);
}

void AppStore::accountChanged() {
  // Already on the GUI thread: the cloud's signal reaches the store as a queued call.
  cancelSync();
  setSyncStatus(texts::kAccountChanged);
}

bool AppStore::syncIsCurrent(Uuid generation) const {
  return preferences_.iCloudSyncEnabled && syncGeneration_ == generation;
}

void AppStore::syncTask(const TaskHandle& task, Uuid generation,
                        std::vector<HistoryRecord> records) {
  await(
      cloud_->currentAccount(task->stopToken()),
      [this, task, generation, records = std::move(records)](Outcome<std::string> account) mutable {
        if (account.error) return syncFailed(task, generation, account.error);
        if (task->isCancelled())
          return syncFailed(task, generation, std::make_exception_ptr(Cancelled()));
        if (!syncIsCurrent(generation)) return finishSync(task, generation);
        syncWithAccount(task, generation, std::move(records), *account.value);
      });
}

void AppStore::syncWithAccount(const TaskHandle& task, Uuid generation,
                               std::vector<HistoryRecord> records, const std::string& account) {
  if (syncAccountID_ && *syncAccountID_ != account)
    return syncFailed(task, generation,
                      std::make_exception_ptr(OrvalloError(texts::kDifferentAccount)));
  if (!syncAccountID_) {
    // Bound before anything is pulled or uploaded; the binding lasts.
    try {
      files_.writeString(account, app_files::kSyncAccount);
    } catch (const std::exception&) {
      return syncFailed(task, generation, std::current_exception());
    }
    syncAccountID_ = account;
  }
  QPointer<AppStore> weak(this);
  HistoryCloudSync::IsCurrent isCurrent = [weak, generation] {
    return weak && weak->syncIsCurrent(generation);
  };
  await(cloud_->sync(std::move(records), account, std::move(isCurrent), task->stopToken()),
        [this, task, generation](Outcome<HistoryCloudSync::SyncResult> result) {
          if (result.error) return syncFailed(task, generation, result.error);
          if (task->isCancelled())
            return syncFailed(task, generation, std::make_exception_ptr(Cancelled()));
          if (!syncIsCurrent(generation)) return finishSync(task, generation);
          applySyncResult(task, generation, std::move(*result.value));
        });
}

// The history a run leaves. Everything that grows with the history (the merge, the list the
// window shows, the file's text) is made on a thread of its own; the GUI thread compares
// versions and moves the parts in.
struct AppStore::SyncedHistory {
  std::vector<HistoryRecord> records;  // in ascending order of id text
  std::vector<Transcript> live;
  std::unordered_set<Uuid> deletedIds;
  std::string file;  // the text of "history-v2.json"
};

namespace {

// How the ledger stands to a synced history (in ascending order of id text): the ledger's
// records that the synced one lacks or holds in a version they beat, and whether both hold
// the same versions of the same ids. Every change of a record makes a new revision, so the
// versions tell.
struct Comparison {
  std::vector<HistoryRecord> newer;
  bool same = true;
};

Comparison compare(const std::vector<HistoryRecord>& ledger,
                   const std::vector<HistoryRecord>& synced) {
  Comparison out;
  out.same = ledger.size() == synced.size();
  const auto visit = [&](const HistoryRecord& mine, const HistoryRecord* theirs) {
    const auto version = HistoryLedger::Version::of(mine);
    if (theirs != nullptr && HistoryLedger::Version::of(*theirs) == version) return;
    out.same = false;
    if (theirs == nullptr ||
        HistoryLedger::incomingWins(HistoryLedger::Version::of(*theirs), version))
      out.newer.push_back(mine);
  };
  const auto byId = [](const HistoryRecord& a, const HistoryRecord& b) { return a.id < b.id; };
  if (std::is_sorted(ledger.begin(), ledger.end(), byId)) {
    // Both in id order (the ledger is, after every merge): one walk, nothing allocated.
    auto theirs = synced.begin();
    for (const HistoryRecord& mine : ledger) {
      while (theirs != synced.end() && theirs->id < mine.id) ++theirs;
      visit(mine, theirs != synced.end() && theirs->id == mine.id ? &*theirs : nullptr);
    }
  } else {
    std::unordered_map<Uuid, const HistoryRecord*> index;
    index.reserve(synced.size());
    for (const HistoryRecord& r : synced) index.emplace(r.id, &r);
    for (const HistoryRecord& mine : ledger) {
      const auto it = index.find(mine.id);
      visit(mine, it == index.end() ? nullptr : it->second);
    }
  }
  return out;
}

}  // namespace

AppStore::SyncedHistory AppStore::makeSyncedHistory(std::vector<HistoryRecord> records,
                                                    std::vector<HistoryRecord> changes,
                                                    const std::stop_token& stop) {
  HistoryLedger ledger = HistoryLedger::fromStoredRecords(std::move(records));
  if (!changes.empty()) ledger.merge(std::move(changes));
  throwIfCancelled(stop);
  SyncedHistory history;
  history.live = ledger.live();
  history.deletedIds = ledger.deletedIds();
  history.file = ledger.encode(stop);
  history.records = std::move(ledger).takeRecords();
  return history;
}

void AppStore::applySyncResult(const TaskHandle& task, Uuid generation,
                               HistoryCloudSync::SyncResult result) {
  prepareSyncedHistory(task, generation, std::move(result.records), {},
                       SyncReport{result.skippedRecords, result.historyFullRecords, false});
}

void AppStore::prepareSyncedHistory(const TaskHandle& task, Uuid generation,
                                    std::vector<HistoryRecord> records,
                                    std::vector<HistoryRecord> changes, SyncReport report) {
  // Holds only what it is handed: the store may be gone before it ends.
  await(std::async(std::launch::async,
                   [records = std::move(records), changes = std::move(changes),
                    stop = task->stopToken()]() mutable {
                     return makeSyncedHistory(std::move(records), std::move(changes), stop);
                   }),
        [this, task, generation, report](Outcome<SyncedHistory> history) {
          if (history.error) return syncFailed(task, generation, history.error);
          if (task->isCancelled())
            return syncFailed(task, generation, std::make_exception_ptr(Cancelled()));
          if (!syncIsCurrent(generation)) return finishSync(task, generation);
          takeInSyncedHistory(task, generation, std::move(*history.value), report);
        });
}

void AppStore::takeInSyncedHistory(const TaskHandle& task, Uuid generation, SyncedHistory history,
                                   SyncReport report) {
  Comparison comparison = compare(ledger_.records(), history.records);
  if (!comparison.newer.empty()) {
    // Changed here while the run was away (a dictation, a deletion, a correction): those
    // records win as the merge rule decides, in a history made ready again. This run does not
    // upload them; the next one does.
    report.localChanges = true;
    return prepareSyncedHistory(task, generation, std::move(history.records),
                                std::move(comparison.newer), report);
  }
  corrections_->reconcile(history.deletedIds);
  if (comparison.same && historySaved()) {
    // Nothing to take in; the unused copy is freed off the GUI thread as well.
    await(std::async(std::launch::async, [unused = std::move(history)]() mutable { unused = {}; }),
          [](const Outcome<void>&) {});
    return reportSync(task, generation, report);
  }

  // What the ledger and the list held goes with the write, to be freed off the GUI thread.
  auto retired = std::make_shared<std::pair<HistoryLedger, std::vector<Transcript>>>();
  if (!comparison.same) {
    retired->first =
        std::exchange(ledger_, HistoryLedger::fromStoredRecords(std::move(history.records)));
    retired->second = std::exchange(history_, std::move(history.live));
    ++historyVersion_;
  }
  // Numbered before anyone hears of the change: an edit made in answer is saved later and wins.
  const std::uint64_t version = historyVersion_;
  const std::uint64_t number = ++historyWriteCount_;
  if (!comparison.same) emit historyChanged();
  await(std::async(std::launch::async,
                   [writes = historyWrites_, files = files_, file = std::move(history.file), number,
                    retired = std::move(retired)]() mutable {
                     retired.reset();
                     writeHistoryFile(*writes, files, file, number);
                   }),
        [this, task, generation, report, version](Outcome<void> saved) {
          syncSaved(task, generation, report, version, saved.error);
        });
}

void AppStore::syncSaved(const TaskHandle& task, Uuid generation, SyncReport report,
                         std::uint64_t historyVersion, const std::exception_ptr& error) {
  // The save stands whatever became of the run meanwhile.
  if (error) {
    setError(localized(texts::kHistorySaveFailedPrefix) + describe(error));
    return finishSync(task, generation);
  }
  if (historyVersion_ == historyVersion) savedHistoryVersion_ = historyVersion;
  removeLegacyHistory();
  // Changed here while the file was written: not uploaded by this run either.
  if (historyVersion_ != historyVersion) report.localChanges = true;
  if (task->isCancelled() || !syncIsCurrent(generation)) return finishSync(task, generation);
  reportSync(task, generation, report);
}

void AppStore::reportSync(const TaskHandle& task, Uuid generation, SyncReport report) {
  setLastSync(clock_->now());
  if (report.historyFullRecords > 0) {
    setSyncStatus(HistoryCloudSync::kHistoryFullMessage);
  } else if (report.skippedRecords > 0) {
    setSyncStatus(texts::kSyncSkipped);
  } else {
    setSyncStatus(report.localChanges ? texts::kSyncQueued : texts::kSyncUpToDate);
  }
  finishSync(task, generation);
}

void AppStore::syncFailed(const TaskHandle& task, Uuid generation,
                          const std::exception_ptr& error) {
  if (!isCancellation(error) && syncGeneration_ == generation)
    setSyncStatus(localized(texts::kSyncRetryPrefix) + localized(describe(error)));
  finishSync(task, generation);
}

void AppStore::finishSync(const TaskHandle& task, Uuid generation) {
  if (syncGeneration_ == generation) {
    syncWork_.reset();
    setIsSyncing(false);
  }
  task->finish();
}

}  // namespace orvallo
