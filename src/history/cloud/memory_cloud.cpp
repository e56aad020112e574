#include "history/cloud/memory_cloud.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/errors.h"

namespace orvallo::cloud {

namespace {

struct StoredRecord {
  Record record;
  uint64_t sequence = 0;  // the change that made this version
};

struct DeletionMark {
  std::string recordType;
  uint64_t sequence = 0;
};

struct StoredZone {
  uint64_t incarnation = 0;  // a recreated zone refuses the tokens of its predecessor
  uint64_t sequence = 0;     // the number of the zone's latest change
  std::map<std::string, StoredRecord> records;
  std::map<std::string, DeletionMark> deletions;
};

struct StoredDatabase {
  std::map<ZoneId, StoredZone> zones;
};

std::string formatToken(uint64_t incarnation, uint64_t epoch, uint64_t sequence) {
  return std::to_string(incarnation) + "." + std::to_string(epoch) + "." + std::to_string(sequence);
}

bool parseNumber(std::string_view& text, uint64_t& out, bool last) {
  const auto end = last ? text.size() : text.find('.');
  if (end == std::string_view::npos || end == 0) return false;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, out);
  if (ec != std::errc() || ptr != text.data() + end) return false;
  text.remove_prefix(last ? end : end + 1);
  return true;
}

struct ParsedToken {
  uint64_t incarnation = 0, epoch = 0, sequence = 0;
};

std::optional<ParsedToken> parseToken(std::string_view text) {
  ParsedToken t;
  if (!parseNumber(text, t.incarnation, false) || !parseNumber(text, t.epoch, false) ||
      !parseNumber(text, t.sequence, true))
    return std::nullopt;
  return t;
}

CloudError noAccountError() {
  return CloudError(ErrorCode::notAuthenticated, "No account is signed in.");
}

}  // namespace

struct MemoryCloud::State {
  mutable std::mutex mutex;
  AccountStatus status = AccountStatus::available;
  std::optional<std::string> account = "_account-1";
  std::map<std::pair<std::string, std::string>, StoredDatabase> databases;  // (container, account)
  uint64_t nextIncarnation = 1;
  uint64_t nextTag = 1;
  uint64_t tokenEpoch = 1;
  std::map<Operation, std::deque<CloudError>> requestFaults;
  std::map<std::string, CloudError> saveFaults;
  std::map<std::string, CloudError> readFaults;
  std::map<Operation, std::deque<std::function<void()>>> hooks;
  std::vector<Request> log;

  // Runs a pending hook, then takes the lock, logs the request and raises an injected
  // fault. Returns the held lock and the index of the log entry.
  std::pair<std::unique_lock<std::mutex>, size_t> begin(Operation op, const std::string& container,
                                                        const std::stop_token& stop) {
    throwIfCancelled(stop);
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex);
      auto& queue = hooks[op];
      if (!queue.empty()) {
        hook = std::move(queue.front());
        queue.pop_front();
      }
    }
    if (hook) hook();
    std::unique_lock lock(mutex);
    log.push_back({op, container, account.value_or(""), 0});
    const size_t index = log.size() - 1;
    auto& faults = requestFaults[op];
    if (!faults.empty()) {
      CloudError error = faults.front();
      faults.pop_front();
      throw error;
    }
    return {std::move(lock), index};
  }

  StoredDatabase& signedInDatabase(const std::string& container) {
    if (status != AccountStatus::available || !account) throw noAccountError();
    return databases[{container, *account}];
  }

  StoredZone* findZone(const std::string& container, const std::string& acct, const ZoneId& zone) {
    auto db = databases.find({container, acct});
    if (db == databases.end()) return nullptr;
    auto z = db->second.zones.find(zone);
    return z == db->second.zones.end() ? nullptr : &z->second;
  }

  StoredZone& createZone(StoredDatabase& db, const ZoneId& zone) {
    auto it = db.zones.find(zone);
    if (it != db.zones.end()) return it->second;
    StoredZone& z = db.zones[zone];
    z.incarnation = nextIncarnation++;
    return z;
  }

  Record store(StoredZone& zone, Record record) {
    record.setChangeTag("tag-" + std::to_string(nextTag++));
    const std::string name = record.recordId().recordName;
    zone.records.insert_or_assign(name, StoredRecord{record, ++zone.sequence});
    zone.deletions.erase(name);
    return record;
  }
};

static CloudError zoneNotFound(const ZoneId& zone) {
  return CloudError(ErrorCode::zoneNotFound, "The zone \"" + zone.zoneName + "\" does not exist.");
}

class MemoryCloud::MemoryDatabase final : public Database {
 public:
  MemoryDatabase(std::shared_ptr<State> state, std::string container)
      : state_(std::move(state)), container_(std::move(container)) {}

  void fetchZone(const ZoneId& zone, std::stop_token stop) override {
    auto [lock, index] = state_->begin(Operation::fetchZone, container_, stop);
    StoredDatabase& db = state_->signedInDatabase(container_);
    if (!db.zones.contains(zone)) throw zoneNotFound(zone);
  }

  void saveZone(const ZoneId& zone, std::stop_token stop) override {
    auto [lock, index] = state_->begin(Operation::saveZone, container_, stop);
    state_->createZone(state_->signedInDatabase(container_), zone);
  }

  ZoneChanges fetchZoneChanges(const ZoneId& zoneId, const std::optional<ChangeToken>& since,
                               int resultsLimit, std::stop_token stop) override {
    auto [lock, index] = state_->begin(Operation::fetchZoneChanges, container_, stop);
    StoredDatabase& db = state_->signedInDatabase(container_);
    auto found = db.zones.find(zoneId);
    if (found == db.zones.end()) throw zoneNotFound(zoneId);
    StoredZone& zone = found->second;

    uint64_t base = 0;
    if (since) {
      const auto token = parseToken(since->value);
      if (!token || token->incarnation != zone.incarnation || token->epoch != state_->tokenEpoch ||
          token->sequence > zone.sequence)
        throw CloudError(ErrorCode::changeTokenExpired, "The change token has expired.");
      base = token->sequence;
    }

    struct Entry {
      uint64_t sequence;
      const std::string* name;
      bool deleted;
    };
    std::vector<Entry> entries;
    for (const auto& [name, stored] : zone.records)
      if (stored.sequence > base) entries.push_back({stored.sequence, &name, false});
    // From no token the feed lists what exists; deletions only matter to a client that
    // already holds a position.
    if (since)
      for (const auto& [name, mark] : zone.deletions)
        if (mark.sequence > base) entries.push_back({mark.sequence, &name, true});
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.sequence < b.sequence; });

    const size_t limit = pageLimit(resultsLimit);
    ZoneChanges page;
    page.moreComing = entries.size() > limit;
    if (page.moreComing) entries.resize(limit);
    const uint64_t reached = page.moreComing ? entries.back().sequence : zone.sequence;
    for (const Entry& e : entries) {
      const RecordId id{*e.name, zoneId};
      if (e.deleted) {
        page.deletions.push_back({id, zone.deletions.at(*e.name).recordType});
        continue;
      }
      RecordResult result{id, std::nullopt, std::nullopt};
      if (auto fault = state_->readFaults.find(*e.name); fault != state_->readFaults.end()) {
        result.error = fault->second;
        state_->readFaults.erase(fault);
      } else {
        result.record = zone.records.at(*e.name).record;
      }
      page.modifications.push_back(std::move(result));
    }
    page.token = {formatToken(zone.incarnation, state_->tokenEpoch, reached)};
    state_->log[index].entries = entries.size();
    return page;
  }

  std::vector<RecordResult> saveRecords(const std::vector<Record>& records,
                                        std::stop_token stop) override {
    auto [lock, index] = state_->begin(Operation::saveRecords, container_, stop);
    state_->log[index].entries = records.size();
    StoredDatabase& db = state_->signedInDatabase(container_);
    return saveEach(records, [&](const Record& record) { return saveOne(db, record); });
  }

 private:
  Record saveOne(StoredDatabase& db, const Record& record) {
    const std::string& name = record.recordId().recordName;
    auto zone = db.zones.find(record.recordId().zoneId);
    if (zone == db.zones.end()) throw zoneNotFound(record.recordId().zoneId);
    if (auto fault = state_->saveFaults.find(name); fault != state_->saveFaults.end()) {
      CloudError error = fault->second;
      state_->saveFaults.erase(fault);
      throw error;
    }
    auto existing = zone->second.records.find(name);
    if (record.changeTag()) {
      if (existing == zone->second.records.end() ||
          existing->second.record.changeTag() != record.changeTag())
        throw CloudError(ErrorCode::serverRecordChanged,
                         "The record \"" + name + "\" was changed on the server.");
    } else if (existing != zone->second.records.end()) {
      throw CloudError(ErrorCode::serverRecordChanged,
                       "A record named \"" + name + "\" already exists.");
    }
    if (existing != zone->second.records.end() &&
        existing->second.record.recordType() != record.recordType())
      throw CloudError(ErrorCode::invalidArguments,
                       "The record \"" + name + "\" has another type on the server.");
    return state_->store(zone->second, record);
  }

  std::shared_ptr<State> state_;
  std::string container_;
};

class MemoryCloud::MemoryContainer final : public Container {
 public:
  MemoryContainer(std::shared_ptr<State> state, std::string identifier)
      : state_(std::move(state)), identifier_(std::move(identifier)) {}

  const std::string& identifier() const override { return identifier_; }

  AccountStatus accountStatus(std::stop_token stop) override {
    auto [lock, index] = state_->begin(Operation::accountStatus, identifier_, stop);
    return state_->status;
  }

  std::string userRecordName(std::stop_token stop) override {
    auto [lock, index] = state_->begin(Operation::userRecordName, identifier_, stop);
    if (state_->status != AccountStatus::available || !state_->account) throw noAccountError();
    return *state_->account;
  }

  std::shared_ptr<Database> privateDatabase() override {
    return std::make_shared<MemoryDatabase>(state_, identifier_);
  }

 private:
  std::shared_ptr<State> state_;
  std::string identifier_;
};

MemoryCloud::MemoryCloud() : state_(std::make_shared<State>()) {}

MemoryCloud::~MemoryCloud() = default;

std::shared_ptr<Container> MemoryCloud::container(const std::string& identifier) {
  return std::make_shared<MemoryContainer>(state_, identifier);
}

void MemoryCloud::setAccount(AccountStatus status,
                             const std::optional<std::string>& userRecordName) {
  bool changed = false;
  {
    std::lock_guard lock(state_->mutex);
    changed = state_->status != status || state_->account != userRecordName;
    state_->status = status;
    state_->account = userRecordName;
  }
  if (changed) accountChanged().emit();
}

Record MemoryCloud::putRecord(const std::string& account, const Record& record,
                              const std::string& container) {
  std::lock_guard lock(state_->mutex);
  StoredZone* zone = state_->findZone(container, account, record.recordId().zoneId);
  if (zone == nullptr) throw zoneNotFound(record.recordId().zoneId);
  return state_->store(*zone, record);
}

void MemoryCloud::deleteRecord(const std::string& account, const RecordId& id,
                               const std::string& container) {
  std::lock_guard lock(state_->mutex);
  StoredZone* zone = state_->findZone(container, account, id.zoneId);
  if (zone == nullptr) return;
  auto it = zone->records.find(id.recordName);
  if (it == zone->records.end()) return;
  zone->deletions[id.recordName] = {it->second.record.recordType(), ++zone->sequence};
  zone->records.erase(it);
}

void MemoryCloud::createZone(const std::string& account, const ZoneId& zone,
                             const std::string& container) {
  std::lock_guard lock(state_->mutex);
  state_->createZone(state_->databases[{container, account}], zone);
}

void MemoryCloud::deleteZone(const std::string& account, const ZoneId& zone,
                             const std::string& container) {
  std::lock_guard lock(state_->mutex);
  auto db = state_->databases.find({container, account});
  if (db != state_->databases.end()) db->second.zones.erase(zone);
}

bool MemoryCloud::hasZone(const std::string& account, const ZoneId& zone,
                          const std::string& container) const {
  std::lock_guard lock(state_->mutex);
  return state_->findZone(container, account, zone) != nullptr;
}

std::vector<Record> MemoryCloud::records(const std::string& account, const ZoneId& zone,
                                         const std::string& container) const {
  std::lock_guard lock(state_->mutex);
  std::vector<Record> out;
  if (const StoredZone* z = state_->findZone(container, account, zone))
    for (const auto& [name, stored] : z->records) out.push_back(stored.record);
  return out;
}

void MemoryCloud::failNextRequest(Operation operation, const CloudError& error) {
  std::lock_guard lock(state_->mutex);
  state_->requestFaults[operation].push_back(error);
}

void MemoryCloud::failNextSave(const std::string& recordName, const CloudError& error) {
  std::lock_guard lock(state_->mutex);
  state_->saveFaults.insert_or_assign(recordName, error);
}

void MemoryCloud::failNextRead(const std::string& recordName, const CloudError& error) {
  std::lock_guard lock(state_->mutex);
  state_->readFaults.insert_or_assign(recordName, error);
}

void MemoryCloud::expireTokens() {
  std::lock_guard lock(state_->mutex);
  ++state_->tokenEpoch;
}

void MemoryCloud::beforeNextRequest(Operation operation, std::function<void()> action) {
  std::lock_guard lock(state_->mutex);
  state_->hooks[operation].push_back(std::move(action));
}

std::vector<MemoryCloud::Request> MemoryCloud::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::size_t MemoryCloud::requestCount(Operation operation) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<size_t>(
      std::count_if(state_->log.begin(), state_->log.end(),
                    [&](const Request& r) { return r.operation == operation; }));
}

void MemoryCloud::clearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

}  // namespace orvallo::cloud
