// A small cloud-database layer: containers with a signed-in account, the account's private
// database, record zones, a paged change feed from change tokens and conditional record
// saves. The history sync speaks only to this interface; MemoryCloud (the reference, used by
// tests) and SyncFolderCloud (a folder kept in step by the user's own sync tool) implement it.
//
// Every operation is synchronous and may take a while; callers run it off the main thread.
// A request stopped through its stop token throws orvallo::Cancelled; every other failure
// throws CloudError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace orvallo::cloud {

// The numeric codes callers decide on. The values are those of the cloud service the layer
// stands in for, so that messages and logs keep their meaning.
enum class ErrorCode : int {
  internalError = 1,
  badContainer = 5,
  serviceUnavailable = 6,
  notAuthenticated = 9,
  unknownItem = 11,
  invalidArguments = 12,
  serverRecordChanged = 14,
  changeTokenExpired = 21,
  zoneBusy = 23,
  zoneNotFound = 26,
};

// The one error type of the layer: a numeric code and a readable description (what()).
class CloudError : public std::runtime_error {
 public:
  CloudError(int code, const std::string& description);
  CloudError(ErrorCode code, const std::string& description);
  int code() const { return code_; }
  bool is(ErrorCode c) const { return code_ == static_cast<int>(c); }

 private:
  int code_;
};

enum class AccountStatus : int {
  couldNotDetermine = 0,
  available = 1,
  restricted = 2,
  noAccount = 3,
  temporarilyUnavailable = 4,
};

// The owner name that stands for the signed-in user.
inline constexpr const char* kCurrentUserDefaultName = "__defaultOwner__";

// The most entries (changed plus deleted records) one page of the change feed holds.
inline constexpr int kMaxChangesPerPage = 200;

// A record's payload stays below this many bytes: the history sync uploads nothing larger and
// takes nothing larger in, and a sync folder does not read a larger record file.
inline constexpr std::size_t kPayloadLimit = 900000;

struct ZoneId {
  std::string zoneName;
  std::string ownerName = kCurrentUserDefaultName;
  friend bool operator==(const ZoneId&, const ZoneId&) = default;
  friend auto operator<=>(const ZoneId&, const ZoneId&) = default;
};

struct RecordId {
  std::string recordName;
  ZoneId zoneId;
  friend bool operator==(const RecordId&, const RecordId&) = default;
};

// A field value that holds raw bytes (as opposed to a text or a number).
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

using FieldValue = std::variant<Bytes, std::string, double>;

// One record: a type, an id and named field values. A record read from or saved to a
// database carries that database's change tag, which a later conditional save presents.
class Record {
 public:
  Record(std::string recordType, RecordId recordId)
      : recordType_(std::move(recordType)), recordId_(std::move(recordId)) {}

  const std::string& recordType() const { return recordType_; }
  const RecordId& recordId() const { return recordId_; }

  // The value under the key, or nullptr when the record has none.
  const FieldValue* value(const std::string& key) const;
  void setValue(const std::string& key, FieldValue value) { fields_[key] = std::move(value); }
  const std::map<std::string, FieldValue>& fields() const { return fields_; }

  // None for a record that was never saved.
  const std::optional<std::string>& changeTag() const { return changeTag_; }
  void setChangeTag(std::optional<std::string> tag) { changeTag_ = std::move(tag); }

  friend bool operator==(const Record&, const Record&) = default;

 private:
  std::string recordType_;
  RecordId recordId_;
  std::map<std::string, FieldValue> fields_;
  std::optional<std::string> changeTag_;
};

// Marks a position in a zone's change feed. Opaque to callers.
struct ChangeToken {
  std::string value;
  friend bool operator==(const ChangeToken&, const ChangeToken&) = default;
};

// The outcome for one record of a page or of a save: the record, or the error that kept it
// from being read or saved. Exactly one of the two is set.
struct RecordResult {
  RecordId recordId;
  std::optional<Record> record;
  std::optional<CloudError> error;
};

struct DeletedRecord {
  RecordId recordId;
  std::string recordType;
};

// One page of the change feed.
struct ZoneChanges {
  std::vector<RecordResult> modifications;
  std::vector<DeletedRecord> deletions;
  ChangeToken token;        // where the next page starts
  bool moreComing = false;  // the feed holds further changes after this page
};

class Database {
 public:
  virtual ~Database() = default;

  // Succeeds when the zone exists; otherwise throws CloudError zoneNotFound.
  virtual void fetchZone(const ZoneId& zone, std::stop_token stop) = 0;

  // Creates the zone. Saving a zone that exists changes nothing and keeps its records.
  virtual void saveZone(const ZoneId& zone, std::stop_token stop) = 0;

  // One page of the zone's changes since the token (none: every record of the zone, without
  // deletions). A record is reported with every field and with its current change tag; this
  // client's own saves are reported like anyone else's. A page holds at most
  // min(resultsLimit, kMaxChangesPerPage) entries, changed and deleted records together.
  // Throws changeTokenExpired for a token the database no longer knows, zoneNotFound for a
  // missing zone.
  virtual ZoneChanges fetchZoneChanges(const ZoneId& zone, const std::optional<ChangeToken>& since,
                                       int resultsLimit, std::stop_token stop) = 0;

  // Saves each record by itself, only when the stored copy is the one the record was read as:
  // a record with a change tag is refused when the tag is no longer current (also when the
  // stored record was deleted meanwhile), a record without a tag is refused when a record of
  // that name exists; both with serverRecordChanged. One result per record, in request
  // order; a saved record comes back with its new change tag. A failure of the whole request
  // throws, and then nothing was saved.
  virtual std::vector<RecordResult> saveRecords(const std::vector<Record>& records,
                                                std::stop_token stop) = 0;
};

class Container {
 public:
  virtual ~Container() = default;

  virtual const std::string& identifier() const = 0;

  virtual AccountStatus accountStatus(std::stop_token stop) = 0;

  // The stable record name that identifies the signed-in account; throws notAuthenticated
  // when there is none.
  virtual std::string userRecordName(std::stop_token stop) = 0;

  // The signed-in account's private database. Its requests fail with notAuthenticated while
  // no account is available.
  virtual std::shared_ptr<Database> privateDatabase() = 0;
};

// Tells listeners that the signed-in account may have changed. Handlers run on the thread
// that noticed the change; they must carry the news to their own thread themselves.
class AccountChangeSignal {
 public:
  using Handler = std::function<void()>;

  // Returns an id for disconnect().
  int connect(Handler handler);
  void disconnect(int id);
  void emit();

 private:
  std::mutex mutex_;
  int nextId_ = 1;
  std::map<int, Handler> handlers_;
};

// A cloud service: containers by identifier and the account-changed signal.
class CloudService {
 public:
  virtual ~CloudService() = default;

  // A container object for the identifier. Cheap; callers look it up afresh at every use.
  virtual std::shared_ptr<Container> container(const std::string& identifier) = 0;

  AccountChangeSignal& accountChanged() { return accountChanged_; }

 private:
  AccountChangeSignal accountChanged_;
};

// Helpers for implementations.

// The number of entries a page asked for with `resultsLimit` may hold.
std::size_t pageLimit(int resultsLimit);

// Runs `saveOne` for each record by itself: its record, or the CloudError it threw, becomes
// that record's result.
std::vector<RecordResult> saveEach(const std::vector<Record>& records,
                                   const std::function<Record(const Record&)>& saveOne);

// The container this build syncs with (the build-time setting ORVALLO_CLOUD_CONTAINER).
std::string defaultContainerIdentifier();

}  // namespace orvallo::cloud
