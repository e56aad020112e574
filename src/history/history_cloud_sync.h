// HistoryCloudSync: keeps the history ledger in step with one record zone of the user's
// private cloud database. It is handed a snapshot of the local records, the account the
// history is bound to and a currency test; it pulls the zone's changes since its last pull,
// merges them into the local records with the ledger's merge rule, uploads what the server
// does not hold in that form, answers conflicting uploads by pulling again, and returns the
// merged records. It never changes the caller's ledger and writes no file.
//
// An actor: its caches are touched only on its own worker thread, which runs one call at a
// time in the order they were made. Results come back as futures.
//
// Memory: the zone is read page by page, and a page's records are decoded and let go one at a
// time. The server copies kept between calls hold a transcript only where it is newer than the
// local record of its id; for the rest they keep what the merge rule compares. The history a
// sync leaves is bounded: records from the zone are taken only while the merged history stays
// within kHistorySizeLimit bytes of stored records (each record counted by its JSON form, as
// "history-v2.json" and a record's payload hold it). Records past it are not taken and not
// uploaded over, and the result counts them (historyFullRecords); once local deletions make
// room, the next call reads the zone from the start again and takes what fits.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "history/cloud/cloud_database.h"
#include "history/history_record.h"
#include "platform/uuid.h"

namespace orvallo {

class HistoryCloudSync {
 public:
  static constexpr const char* kZoneName = "OrvalloHistoryV1";
  static constexpr const char* kRecordType = "OrvalloTranscriptV1";
  static constexpr const char* kPayloadKey = "payload";
  // A payload must stay below this many bytes.
  static constexpr std::size_t kPayloadLimit = cloud::kPayloadLimit;
  static constexpr int kChangesPerPage = 200;
  static constexpr std::size_t kRecordsPerSlice = 100;
  // Pulls after a conflicting push before giving up: at most three push passes per call.
  static constexpr int kConflictRetries = 2;
  // The most bytes of stored records a sync takes the history to: 64 MiB, some 60,000
  // everyday dictations. Local records are never dropped for it; records from the zone that
  // would grow the history past it are left where they are.
  static constexpr std::size_t kHistorySizeLimit = std::size_t{64} << 20;

  struct SyncResult {
    // The merged records, in ascending order of their upper-case id text.
    std::vector<HistoryRecord> records;
    // Records left out of the sync: server records that could not be read or validated
    // (with the local record of the same id, which is not uploaded over them) and local
    // records whose payload is too large.
    int skippedRecords = 0;
    // Records of the zone left out because the history would grow past kHistorySizeLimit.
    int historyFullRecords = 0;
  };

  // The currency test: true while the caller still wants the result.
  using IsCurrent = std::function<bool()>;
  // Runs a test on the main thread and returns its answer. The default runs it in place.
  using MainThread = std::function<bool(const std::function<bool()>&)>;

  explicit HistoryCloudSync(std::shared_ptr<cloud::CloudService> service,
                            MainThread mainThread = {},
                            std::string containerIdentifier = cloud::defaultContainerIdentifier());
  // Waits for the call in progress; calls still queued end with Cancelled. A call that has not
  // ended within kStopWait (a read stuck on a hung network share) is left to end on its own,
  // detached: its future ends with Cancelled at once and its result is dropped.
  ~HistoryCloudSync();
  static constexpr std::chrono::milliseconds kStopWait{2000};
  HistoryCloudSync(const HistoryCloudSync&) = delete;
  HistoryCloudSync& operator=(const HistoryCloudSync&) = delete;

  // The container, looked up afresh at every use.
  std::shared_ptr<cloud::Container> container() const;
  cloud::AccountChangeSignal& accountChanged();

  // The record name of the signed-in account. Fails with OrvalloError when no account is
  // available, with the service's CloudError when it cannot tell.
  // `whenDone` (optional) runs once the future is ready: on the worker thread, or on the
  // destroying thread for a call dropped at destruction.
  std::future<std::string> currentAccount(std::stop_token stop = {},
                                          std::function<void()> whenDone = {});

  // One sync run. Fails with OrvalloError (texts below), Cancelled (stop requested or no
  // longer current), CloudError or JSON errors passed on.
  std::future<SyncResult> sync(std::vector<HistoryRecord> records, std::string account,
                               IsCurrent isCurrent, std::stop_token stop = {},
                               std::function<void()> whenDone = {});

  static constexpr const char* kSignInMessage =
      "Sign in to iCloud in system Settings to sync. Your history is still saved locally.";
  static constexpr const char* kAccountChangedMessage =
      "The iCloud account changed. Sign back into the original account to resume sync. Nothing "
      "is uploaded to the new account.";
  static constexpr const char* kFreshScanMessage =
      "iCloud needs a fresh history scan. Sync will retry automatically.";
  static constexpr const char* kConflictMessage =
      "Another device is updating history. Sync will retry; your local changes are safe.";
  // Not a failure: the status after a call that left records out for room.
  static constexpr const char* kHistoryFullMessage =
      "History is full, so some transcripts from your other computers were not added. Delete "
      "transcripts you no longer need to make room; the rest will sync then.";

 private:
  // What the calls work on: the service, the currency hop and the caches. Shared with the
  // worker, which may outlive this object when a call is stuck in the kernel at destruction.
  struct Core;
  struct Worker;

  std::shared_ptr<Core> core_;
  std::shared_ptr<Worker> worker_;
};

}  // namespace orvallo
