#include "history/history_cloud_sync.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "history/history_ledger.h"
#include "model/orvallo_error.h"
#include "platform/errors.h"
#include "platform/json.h"

namespace orvallo {

using cloud::CloudError;
using cloud::ErrorCode;

namespace {

// The local records of a call by id, each with its size in the history.
class LocalRecords {
 public:
  explicit LocalRecords(const std::vector<HistoryRecord>& records) {
    entries_.reserve(records.size());
    for (const HistoryRecord& r : records)
      entries_.try_emplace(r.id, Entry{&r, json::dump(r.toJson()).size()});
  }
  const HistoryRecord* find(const Uuid& id) const {
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second.record;
  }
  std::size_t sizeOf(const Uuid& id) const {
    const auto it = entries_.find(id);
    return it == entries_.end() ? 0 : it->second.size;
  }
  std::size_t total() const {
    std::size_t sum = 0;
    for (const auto& [id, entry] : entries_) sum += entry.size;
    return sum;
  }

 private:
  struct Entry {
    const HistoryRecord* record;
    std::size_t size;
  };
  std::unordered_map<Uuid, Entry> entries_;
};

// The server's copy of one history record.
struct Remote {
  // The server's version. Its transcript is dropped (`held` false) when the local records
  // held this version or a later one as it was pulled: the local side then wins every merge
  // with it, and only what the merge rule compares is needed.
  HistoryRecord record;
  bool tombstone = false;     // the server's version is a tombstone
  bool held = true;           // `record` keeps its transcript
  std::size_t size = 0;       // bytes of its payload
  cloud::Record cloudRecord;  // name, type and the change tag for the next save; no payload

  HistoryLedger::Version version() const { return {tombstone, record.modifiedAt, record.revision}; }
  // Whether this version wins over the local record of its id (none: always).
  bool beats(const HistoryRecord* local) const {
    return local == nullptr ||
           HistoryLedger::incomingWins(HistoryLedger::Version::of(*local), version());
  }
  // Whether the server holds the merged record as it is. A copy without its transcript is
  // taken to hold it when kind, date and revision agree: every change makes a new revision.
  bool holds(const HistoryRecord& merged) const {
    return held ? record == merged : version() == HistoryLedger::Version::of(merged);
  }
  void dropTranscript() {
    held = false;
    record.transcript.reset();
  }
};

// The size of the history a sync leaves: each id counted by the record the merge keeps.
class HistorySize {
 public:
  HistorySize(const LocalRecords& local, const std::map<Uuid, Remote>& remote)
      : local_(local), total_(local.total()) {
    for (const auto& [id, entry] : remote)
      if (entry.held && entry.beats(local.find(id))) set(id, entry.size);
  }
  std::size_t total() const { return total_; }
  // Whether the id may weigh `size`: always when that does not grow the history.
  bool fits(const Uuid& id, std::size_t size) const {
    const std::size_t now = sizeOf(id);
    return size <= now || total_ - now + size <= HistoryCloudSync::kHistorySizeLimit;
  }
  void set(const Uuid& id, std::size_t size) {
    total_ = total_ - sizeOf(id) + size;
    sizes_.insert_or_assign(id, size);
  }
  // Back to the local record's size: no server copy of the id adds to the history.
  void keepLocal(const Uuid& id) { set(id, local_.sizeOf(id)); }

 private:
  std::size_t sizeOf(const Uuid& id) const {
    const auto it = sizes_.find(id);
    return it == sizes_.end() ? local_.sizeOf(id) : it->second;
  }
  const LocalRecords& local_;
  std::size_t total_;
  std::unordered_map<Uuid, std::size_t> sizes_;
};

}  // namespace

// What the calls work on. Only the worker thread touches the caches.
struct HistoryCloudSync::Core {
  std::shared_ptr<cloud::CloudService> service;
  MainThread mainThread;
  std::string containerIdentifier;
  cloud::ZoneId zoneId;

  // Caches, in memory only: the first sync after every start pulls the whole zone.
  std::optional<std::string> cachedAccount;
  std::map<Uuid, Remote> cachedRemote;
  // Names of history records on the server that could not be read or validated.
  std::set<std::string> cachedUnreadable;
  // Names of history records on the server the history had no room for, with their sizes.
  std::map<std::string, std::size_t> cachedRefused;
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
  void pull(cloud::Database& database, const LocalRecords& local,
            const std::function<void()>& currencyCheck, const std::stop_token& stop);
  // Drops the transcripts of server copies the local records now hold, and returns whether
  // the caches lack content this call needs, which only a read of the whole zone brings back:
  // a server copy kept without its transcript that the local records no longer hold, or a
  // record left out for room when there is room for it now.
  bool trimCaches(const LocalRecords& local);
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
std::optional<Remote> readRecord(const cloud::Record& record) {
  const cloud::FieldValue* payload = record.value(HistoryCloudSync::kPayloadKey);
  if (payload == nullptr || !std::holds_alternative<cloud::Bytes>(*payload)) return std::nullopt;
  const std::string& bytes = std::get<cloud::Bytes>(*payload).data;
  // Held to the upload limit: records of any size would let the history outgrow every bound.
  if (bytes.size() >= HistoryCloudSync::kPayloadLimit) return std::nullopt;
  HistoryRecord decoded;
  try {
    decoded = HistoryRecord::fromJson(json::parse(bytes));
  } catch (const JsonDecodeError&) {
    return std::nullopt;
  }
  if (record.recordId().recordName != decoded.id.toString()) return std::nullopt;
  if (decoded.transcript && decoded.transcript->id != decoded.id) return std::nullopt;
  // The payload is not kept: a save sets it anew.
  cloud::Record saved(record.recordType(), record.recordId());
  saved.setChangeTag(record.changeTag());
  const bool tombstone = decoded.isTombstone();
  return Remote{std::move(decoded), tombstone, true, bytes.size(), std::move(saved)};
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
  cachedRefused.clear();
  cachedToken.reset();
}

bool HistoryCloudSync::Core::trimCaches(const LocalRecords& local) {
  bool lacking = false;
  for (auto& [id, entry] : cachedRemote) {
    const bool newer = entry.beats(local.find(id));
    if (entry.held && !newer) entry.dropTranscript();
    if (!entry.held && newer) lacking = true;
  }
  if (lacking) return true;
  if (cachedRefused.empty()) return false;
  std::size_t smallest = kHistorySizeLimit;
  for (const auto& [name, size] : cachedRefused) smallest = std::min(smallest, size);
  return HistorySize(local, cachedRemote).total() + smallest <= kHistorySizeLimit;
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
  const LocalRecords local(records);
  if (trimCaches(local)) resetCaches();
  cancellationCheck();

  for (;;) {
    // Pull
    accountCheck();
    pull(*database, local, currencyCheck, stop);

    // Merge and upload list. Only server copies newer than the local record take part: the
    // local record wins the merge with every other one.
    std::vector<HistoryRecord> remote;
    for (const auto& [id, entry] : cachedRemote)
      if (entry.held && entry.beats(local.find(id))) remote.push_back(entry.record);
    HistoryLedger ledger = HistoryLedger::fromStoredRecords(records);
    ledger.merge(std::move(remote));
    SyncResult result{std::move(ledger).takeRecords(), 0, static_cast<int>(cachedRefused.size())};
    std::vector<const HistoryRecord*> uploads;
    for (const HistoryRecord& merged : result.records) {
      // Not over a server copy that could not be read or found no room here: whatever it
      // holds stays until it is replaced or removed there.
      const std::string name = merged.id.toString();
      if (cachedUnreadable.contains(name) || cachedRefused.contains(name)) continue;
      const auto cached = cachedRemote.find(merged.id);
      if (cached == cachedRemote.end() || !cached->second.holds(merged)) uploads.push_back(&merged);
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

void HistoryCloudSync::Core::pull(cloud::Database& database, const LocalRecords& local,
                                  const std::function<void()>& currencyCheck,
                                  const std::stop_token& stop) {
  // The pull's changes to cachedRemote (none: the entry goes), applied once it is complete.
  std::map<Uuid, std::optional<Remote>> changes;
  std::set<std::string> unreadable = cachedUnreadable;
  std::map<std::string, std::size_t> refused = cachedRefused;
  std::optional<cloud::ChangeToken> token = cachedToken;
  HistorySize history(local, cachedRemote);
  // The server copy of the id no longer counts.
  const auto forget = [&](const Uuid& id) {
    changes.insert_or_assign(id, std::nullopt);
    history.keepLocal(id);
  };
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
      refused.erase(deleted.recordId.recordName);
      // No local tombstone is made: a local record of this id has no server copy any more
      // and is uploaded again below. Only the exact name stands for the cached record.
      if (const auto id = exactId(deleted.recordId.recordName)) forget(*id);
    }
    for (cloud::RecordResult& changed : page.modifications) {
      const std::string name = changed.recordId.recordName;
      if (changed.record && changed.record->recordType() != kRecordType) continue;
      std::optional<Remote> remote;
      if (changed.record) remote = readRecord(*changed.record);
      changed.record.reset();  // its payload goes before the next one is decoded
      unreadable.erase(name);
      refused.erase(name);
      if (!remote) {
        // One record that cannot be read must not stop every sync on every device: it is
        // left out and counted, and the feed moves on past it.
        unreadable.insert(name);
        if (const auto id = exactId(name)) forget(*id);
        continue;
      }
      const Uuid id = remote->record.id;
      if (!remote->beats(local.find(id))) {
        remote->dropTranscript();
        history.keepLocal(id);
      } else if (history.fits(id, remote->size)) {
        history.set(id, remote->size);
      } else {
        // No room: left on the server, neither taken nor uploaded over.
        refused.insert_or_assign(name, remote->size);
        forget(id);
        continue;
      }
      changes.insert_or_assign(id, std::move(*remote));
    }

    if (page.moreComing) {
      checkStop(stop);
      token = page.token;
      continue;
    }
    cachedToken = page.token;
    for (auto& [id, entry] : changes) {
      if (entry)
        cachedRemote.insert_or_assign(id, std::move(*entry));
      else
        cachedRemote.erase(id);
    }
    cachedUnreadable = std::move(unreadable);
    cachedRefused = std::move(refused);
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
