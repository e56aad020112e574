// AppStore: history sync runs. A run takes a snapshot of the ledger and the current
// generation; it counts only while sync is on and the generation is unchanged. Renewing the
// generation (cancelSync) supersedes a run at once: its late result and status are dropped.
#include <QPointer>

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
  if (!saveHistory()) return;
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
  await(cloud_->currentAccount(task->stopToken()),
        [this, task, generation, records = std::move(records)](Outcome<std::string> account) {
          if (account.error) return syncFailed(task, generation, account.error);
          if (task->isCancelled())
            return syncFailed(task, generation, std::make_exception_ptr(Cancelled()));
          if (!syncIsCurrent(generation)) return finishSync(task, generation);
          syncWithAccount(task, generation, records, *account.value);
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

void AppStore::applySyncResult(const TaskHandle& task, Uuid generation,
                               HistoryCloudSync::SyncResult result) {
  // The current ledger is the existing side: edits made while the run was away survive as
  // the merge rule decides.
  ledger_.merge(result.records);
  setHistoryFromLedger();
  reconcileCorrections();
  if (saveHistory()) {
    setLastSync(clock_->now());
    if (result.historyFullRecords > 0) {
      setSyncStatus(HistoryCloudSync::kHistoryFullMessage);
    } else if (result.skippedRecords > 0) {
      setSyncStatus(texts::kSyncSkipped);
    } else {
      setSyncStatus(ledger_.records() == result.records ? texts::kSyncUpToDate
                                                        : texts::kSyncQueued);
    }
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
