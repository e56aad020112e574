#include "history/history_cloud_sync.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "history/history_ledger.h"
#include "model/orvallo_error.h"
#include "platform/errors.h"
#include "platform/json.h"

namespace orvallo {

using cloud::CloudError;
using cloud::ErrorCode;

// What the calls work on. Only the worker thread touches the caches.
struct HistoryCloudSync::Core {
  std::shared_ptr<cloud::CloudService> service;
  MainThread mainThread;
  std::string containerIdentifier;
  cloud::ZoneId zoneId;

  // Caches, in memory only: the first sync after every start pulls the whole zone.
  struct Remote {
    HistoryRecord record;
    cloud::Record cloudRecord;  // carries the server's change tag for the next save
  };
  std::optional<std::string> cachedAccount;
  std::map<Uuid, Remote> cachedRemote;
  // Names of history records on the server that could not be read or validated.
  std::set<std::string> cachedUnreadable;
  std::optional<cloud::ChangeToken> cachedToken;
  // Set when the owner went away without this call: it stops at its next check.
  std::atomic<bool> dropped = false;

  void checkStop(const std::stop_token& stop) const {
    throwIfCancelled(stop);
    if (dropped.load()) throw Cancelled();
  }
  std::shared_ptr<cloud::Container> container() const {
    return service->container(containerIdentifier);
  }
  std::string lookUpAccount(const std::stop_token& stop) const;
  SyncResult run(const std::vector<HistoryRecord>& records, const std::string& account,
                 const IsCurrent& isCurrent, const std::stop_token& stop);
  void pull(cloud::Database& database, const std::function<void()>& currencyCheck,
            const std::stop_token& stop);
  // Returns whether any record was refused as changed on the server.
  bool push(cloud::Database& database, const std::vector<const HistoryRecord*>& uploads,
            const std::function<void()>& checks, const std::stop_token& stop, int& tooLarge);
  void resetCaches();
};

// One thread draining a queue: the actor's serial executor. The thread holds the worker and
// each call holds the core by shared pointer, so a thread left running at destruction still
// finds everything it uses.
struct HistoryCloudSync::Worker : std::enable_shared_from_this<Worker> {
  struct Task {
    std::function<void(bool run)> perform;
    std::function<void()> drop;  // ends the call's future with Cancelled unless it has ended
  };

  void start() {
    thread = std::thread([self = shared_from_this()] { self->loop(); });
  }

  // The call in progress may end within `wait`; the queued ones are cancelled. A thread still
  // busy then is detached with its call dropped. Returns whether the thread ended.
  bool stop(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    stopping = true;
    wake.notify_all();
    if (done.wait_for(lock, wait, [this] { return finished; })) {
      lock.unlock();
      thread.join();
      return true;
    }
    std::deque<Task> queued;
    queued.swap(queue);
    std::function<void()> dropCurrent = std::move(current);
    current = nullptr;
    lock.unlock();
    for (Task& task : queued) task.drop();
    if (dropCurrent) dropCurrent();
    thread.detach();
    return false;
  }

  void post(Task task) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(task));
    }
    wake.notify_one();
  }

  void loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) break;
      Task task = std::move(queue.front());
      queue.pop_front();
      const bool run = !stopping;
      current = std::move(task.drop);
      lock.unlock();
      task.perform(run);
      task = {};  // the call's captures go here, on this thread
      lock.lock();
      current = nullptr;
    }
    finished = true;
    done.notify_all();
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  std::deque<Task> queue;
  std::function<void()> current;  // drops the call in progress
  bool stopping = false;
  bool finished = false;
  std::thread thread;
};

namespace {

// Queues the body on the worker; its value or exception goes to the returned future, unless
// the call was dropped first.
template <class T, class Body>
std::future<T> enqueue(auto& worker, Body body, std::function<void()> whenDone) {
  auto promise = std::make_shared<std::promise<T>>();
  auto settled = std::make_shared<std::atomic<bool>>(false);
  auto finish = std::make_shared<std::function<void()>>(std::move(whenDone));
  std::future<T> future = promise->get_future();
  auto perform = [promise, settled, finish, body = std::move(body)](bool run) {
    std::optional<T> value;
    std::exception_ptr error;
    try {
      if (!run) throw Cancelled();
      value.emplace(body());
    } catch (...) {
      error = std::current_exception();
    }
    if (settled->exchange(true)) return;  // dropped meanwhile
    if (error)
      promise->set_exception(error);
    else
      promise->set_value(std::move(*value));
    if (*finish) (*finish)();
  };
  auto drop = [promise, settled, finish] {
    if (settled->exchange(true)) return;
    promise->set_exception(std::make_exception_ptr(Cancelled()));
    if (*finish) (*finish)();
  };
  worker.post({std::move(perform), std::move(drop)});
  return future;
}

// The history record a server record holds, or nullopt when it cannot be read or validated.
std::optional<HistoryRecord> readRecord(const cloud::Record& record) {
  const cloud::FieldValue* payload = record.value(HistoryCloudSync::kPayloadKey);
  if (payload == nullptr || !std::holds_alternative<cloud::Bytes>(*payload)) return std::nullopt;
  // Held to the upload limit: records of any size would let the history outgrow every bound.
  if (std::get<cloud::Bytes>(*payload).data.size() >= HistoryCloudSync::kPayloadLimit)
    return std::nullopt;
  HistoryRecord decoded;
  try {
    decoded = HistoryRecord::fromJson(json::parse(std::get<cloud::Bytes>(*payload).data));
  } catch (const JsonDecodeError&) {
    return std::nullopt;
  }
  if (record.recordId().recordName != decoded.id.toString()) return std::nullopt;
  if (decoded.transcript && decoded.transcript->id != decoded.id) return std::nullopt;
  return decoded;
}

// The id a record name stands for when it is exactly an upper-case UUID text.
std::optional<Uuid> exactId(const std::string& recordName) {
  const auto id = Uuid::parse(recordName);
  if (!id || id->toString() != recordName) return std::nullopt;
  return id;
}

}  // namespace

HistoryCloudSync::HistoryCloudSync(std::shared_ptr<cloud::CloudService> service,
                                   MainThread mainThread, std::string containerIdentifier)
    : core_(std::make_shared<Core>()), worker_(std::make_shared<Worker>()) {
  core_->service = std::move(service);
  core_->mainThread =
      mainThread ? std::move(mainThread) : [](const std::function<bool()>& test) { return test(); };
  core_->containerIdentifier = std::move(containerIdentifier);
  core_->zoneId = {kZoneName, cloud::kCurrentUserDefaultName};
  worker_->start();
}

HistoryCloudSync::~HistoryCloudSync() {
  if (!worker_->stop(kStopWait)) core_->dropped = true;
}

std::shared_ptr<cloud::Container> HistoryCloudSync::container() const {
  return core_->container();
}

cloud::AccountChangeSignal& HistoryCloudSync::accountChanged() {
  return core_->service->accountChanged();
}

std::future<std::string> HistoryCloudSync::currentAccount(std::stop_token stop,
                                                          std::function<void()> whenDone) {
  return enqueue<std::string>(
      *worker_, [core = core_, stop] { return core->lookUpAccount(stop); }, std::move(whenDone));
}

std::future<HistoryCloudSync::SyncResult> HistoryCloudSync::sync(std::vector<HistoryRecord> records,
                                                                 std::string account,
                                                                 IsCurrent isCurrent,
                                                                 std::stop_token stop,
                                                                 std::function<void()> whenDone) {
  return enqueue<SyncResult>(
      *worker_,
      [core = core_, records = std::move(records), account = std::move(account),
       isCurrent = std::move(isCurrent),
       stop] { return core->run(records, account, isCurrent, stop); },
      std::move(whenDone));
}

std::string HistoryCloudSync::Core::lookUpAccount(const std::stop_token& stop) const {
  if (container()->accountStatus(stop) != cloud::AccountStatus::available)
    throw OrvalloError(kSignInMessage);
  return container()->userRecordName(stop);
}

void HistoryCloudSync::Core::resetCaches() {
  cachedRemote.clear();
  cachedUnreadable.clear();
  cachedToken.reset();
}

HistoryCloudSync::SyncResult HistoryCloudSync::Core::run(const std::vector<HistoryRecord>& records,
                                                         const std::string& account,
                                                         const IsCurrent& isCurrent,
                                                         const std::stop_token& stop) {
  const auto cancellationCheck = [&] { checkStop(stop); };
  const auto currencyCheck = [&] {
    if (!mainThread(isCurrent)) throw Cancelled();
  };
  const auto accountCheck = [&] {
    const std::string signedIn = lookUpAccount(stop);
    cancellationCheck();
    if (signedIn != account) throw OrvalloError(kAccountChangedMessage);
  };

  // Start
  cancellationCheck();
  currencyCheck();
  const std::shared_ptr<cloud::Database> database = container()->privateDatabase();
  cancellationCheck();
  accountCheck();
  if (cachedAccount != account) {
    cachedAccount = account;
    resetCaches();
  }

  // Zone
  cancellationCheck();
  currencyCheck();
  try {
    database->fetchZone(zoneId, stop);
  } catch (const CloudError& e) {
    if (!e.is(ErrorCode::zoneNotFound) && !e.is(ErrorCode::unknownItem)) throw;
    resetCaches();
    cancellationCheck();
    currencyCheck();
    database->saveZone(zoneId, stop);
  }
  int conflictRetries = 0;
  cancellationCheck();

  for (;;) {
    // Pull
    accountCheck();
    pull(*database, currencyCheck, stop);

    // Merge and upload list
    HistoryLedger ledger = HistoryLedger::fromStoredRecords(records);
    std::vector<HistoryRecord> remote;
    remote.reserve(cachedRemote.size());
    for (const auto& [id, entry] : cachedRemote) remote.push_back(entry.record);
    ledger.merge(remote);
    SyncResult result{ledger.records(), 0};
    std::vector<const HistoryRecord*> uploads;
    for (const HistoryRecord& merged : result.records) {
      // Not over a server copy that could not be read: whatever it holds stays until it is
      // replaced or removed there.
      if (cachedUnreadable.contains(merged.id.toString())) continue;
      const auto cached = cachedRemote.find(merged.id);
      if (cached == cachedRemote.end() || !(cached->second.record == merged))
        uploads.push_back(&merged);
    }
    const int unreadable = static_cast<int>(cachedUnreadable.size());
    if (uploads.empty()) {
      cancellationCheck();
      accountCheck();
      result.skippedRecords = unreadable;
      return result;
    }

    // Push
    int tooLarge = 0;
    const bool conflict = push(
        *database, uploads,
        [&] {
          cancellationCheck();
          accountCheck();
          cancellationCheck();
          currencyCheck();
        },
        stop, tooLarge);
    if (conflict) {
      if (conflictRetries == kConflictRetries) throw OrvalloError(kConflictMessage);
      ++conflictRetries;
      cancellationCheck();
      continue;
    }
    cancellationCheck();
    accountCheck();
    result.skippedRecords = unreadable + tooLarge;
    return result;
  }
}

void HistoryCloudSync::Core::pull(cloud::Database& database,
                                  const std::function<void()>& currencyCheck,
                                  const std::stop_token& stop) {
  std::map<Uuid, Remote> working = cachedRemote;
  std::set<std::string> unreadable = cachedUnreadable;
  std::optional<cloud::ChangeToken> token = cachedToken;
  checkStop(stop);
  for (;;) {
    currencyCheck();
    cloud::ZoneChanges page;
    try {
      page = database.fetchZoneChanges(zoneId, token, kChangesPerPage, stop);
    } catch (const CloudError& e) {
      if (!e.is(ErrorCode::changeTokenExpired)) throw;
      resetCaches();
      throw OrvalloError(kFreshScanMessage);
    }

    for (const cloud::DeletedRecord& deleted : page.deletions) {
      // Another type's record may share a history record's name; its deletion is not ours.
      if (deleted.recordType != kRecordType) continue;
      unreadable.erase(deleted.recordId.recordName);
      // No local tombstone is made: a local record of this id has no server copy any more
      // and is uploaded again below. Only the exact name stands for the cached record.
      if (const auto id = exactId(deleted.recordId.recordName)) working.erase(*id);
    }
    for (const cloud::RecordResult& changed : page.modifications) {
      const std::string& name = changed.recordId.recordName;
      if (changed.record && changed.record->recordType() != kRecordType) continue;
      std::optional<HistoryRecord> decoded;
      if (changed.record) decoded = readRecord(*changed.record);
      if (!decoded) {
        // One record that cannot be read must not stop every sync on every device: it is
        // left out and counted, and the feed moves on past it.
        unreadable.insert(name);
        if (const auto id = exactId(name)) working.erase(*id);
        continue;
      }
      unreadable.erase(name);
      working.insert_or_assign(decoded->id, Remote{*decoded, *changed.record});
    }

    if (page.moreComing) {
      checkStop(stop);
      token = page.token;
      continue;
    }
    cachedToken = page.token;
    cachedRemote = std::move(working);
    cachedUnreadable = std::move(unreadable);
    return;
  }
}

bool HistoryCloudSync::Core::push(cloud::Database& database,
                                  const std::vector<const HistoryRecord*>& uploads,
                                  const std::function<void()>& checks, const std::stop_token& stop,
                                  int& tooLarge) {
  bool conflict = false;
  for (std::size_t start = 0; start < uploads.size(); start += kRecordsPerSlice) {
    checks();
    const std::size_t end = std::min(start + kRecordsPerSlice, uploads.size());
    std::vector<cloud::Record> slice;
    for (std::size_t i = start; i < end; ++i) {
      const HistoryRecord& record = *uploads[i];
      const auto cached = cachedRemote.find(record.id);
      cloud::Record cloudRecord = cached != cachedRemote.end()
                                      ? cached->second.cloudRecord
                                      : cloud::Record(kRecordType, {record.id.toString(), zoneId});
      std::string payload = json::dump(record.toJson());
      if (payload.size() >= kPayloadLimit) {
        // Left out and counted; the rest of the slice is still saved.
        ++tooLarge;
        continue;
      }
      cloudRecord.setValue(kPayloadKey, cloud::Bytes{std::move(payload)});
      slice.push_back(std::move(cloudRecord));
    }
    if (slice.empty()) continue;
    for (const cloud::RecordResult& result : database.saveRecords(slice, stop)) {
      if (!result.error) continue;
      if (result.error->is(ErrorCode::serverRecordChanged))
        conflict = true;
      else
        throw *result.error;
    }
  }
  return conflict;
}

}  // namespace orvallo
