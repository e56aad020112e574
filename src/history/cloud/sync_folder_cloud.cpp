#include "history/cloud/sync_folder_cloud.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/digest.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/uuid.h"

namespace orvallo::cloud {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarkerName = "account.json";
constexpr const char* kLockName = ".orvallo-lock";
constexpr const char* kPayloadKey = "payload";
// The tag a snapshot keeps for a record file that could not be read, or was not read for its
// size: it differs from every digest, so the file is reported again once it reads.
constexpr const char* kUnreadableTag = "!unreadable";
constexpr size_t kSnapshotsPerZone = 16;
// The record bytes after which a page of the change feed ends early.
constexpr size_t kPageBytes = size_t{16} << 20;
constexpr auto kLockTimeout = std::chrono::seconds(30);

std::string errnoText(int error) {
  return std::generic_category().message(error);
}

bool isUpperCaseUuid(std::string_view text) {
  const auto uuid = Uuid::parse(text);
  return uuid && uuid->toString() == text;
}

bool isAsciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isRecordType(std::string_view text) {
  if (text.empty() || !((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
    return false;
  for (char c : text)
    if (!isAsciiAlnum(c) && c != '_') return false;
  return true;
}

// Container identifiers and zone names become folder names: one plain, visible path part.
bool isFolderName(std::string_view text) {
  if (text.empty() || text[0] == '.' || text.size() > 255) return false;
  for (char c : text)
    if (!isAsciiAlnum(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

struct RecordFileName {
  std::string recordName;
  std::string recordType;
};

std::optional<RecordFileName> parseRecordFileName(std::string_view name) {
  if (name.size() < 38 || name[36] != '.') return std::nullopt;
  const std::string_view recordName = name.substr(0, 36);
  const std::string_view recordType = name.substr(37);
  if (!isUpperCaseUuid(recordName) || !isRecordType(recordType)) return std::nullopt;
  return RecordFileName{std::string(recordName), std::string(recordType)};
}

// The change tag of a record file's bytes.
std::string changeTagOf(std::string_view bytes) {
  try {
    return orvallo::sha256Hex(bytes);
  } catch (const std::runtime_error&) {
    throw CloudError(ErrorCode::internalError, "Could not compute a SHA-256 digest.");
  }
}

CloudError unavailable(const std::string& what, const fs::path& path, int error) {
  return CloudError(ErrorCode::serviceUnavailable,
                    what + " \"" + path.string() + "\": " + errnoText(error) + ".");
}

// 0 when the path is a folder, else the errno (ENOTDIR for something else). The user's chosen
// folder may be reached through a link; everything below it may not (ELOOP): another
// participant of a shared folder could point a link anywhere this user can write.
int folderState(const fs::path& path, files::Links links = files::Links::refuse) {
  struct stat st {};
  const int result =
      links == files::Links::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (result != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// A record file, read whole unless it is larger than a payload may be, or a link.
files::ReadResult readRecordFile(const fs::path& path) {
  return files::readFile(path, kPayloadLimit - 1, files::Links::refuse);
}

struct AccountState {
  AccountStatus status = AccountStatus::noAccount;
  std::string id;
  std::string problem;  // why there is no account
};

AccountState readAccount(const std::optional<fs::path>& folder, const std::string& identifier) {
  if (!folder) return {AccountStatus::noAccount, "", "No sync folder is chosen."};
  if (const int error = folderState(*folder, files::Links::follow); error != 0) {
    const bool missing = error == ENOENT || error == ENOTDIR;
    return {missing ? AccountStatus::temporarilyUnavailable : AccountStatus::couldNotDetermine, "",
            "The sync folder \"" + folder->string() + "\" cannot be reached: " + errnoText(error) +
                "."};
  }
  const fs::path container = *folder / identifier;
  const fs::path marker = container / kMarkerName;
  const AccountState unreadable{AccountStatus::couldNotDetermine, "",
                                "The account file \"" + marker.string() + "\" cannot be read."};
  const AccountState none{AccountStatus::noAccount, "",
                          "No account is set up in the sync folder \"" + folder->string() + "\"."};
  if (const int error = folderState(container); error == ENOENT)
    return none;
  else if (error != 0)
    return unreadable;
  const files::ReadResult read =
      files::readFile(marker, files::kSmallFileLimit, files::Links::refuse);
  if (read.status == files::ReadStatus::absent) return none;
  if (read.status != files::ReadStatus::ok) return unreadable;
  try {
    const Json value = json::parse(read.data);
    if (!value.is_string() || value.get<std::string>().empty()) return unreadable;
    return {AccountStatus::available, value.get<std::string>(), ""};
  } catch (const JsonDecodeError&) {
    return unreadable;
  }
}

void requireFolderName(const std::string& identifier) {
  if (!isFolderName(identifier))
    throw CloudError(ErrorCode::badContainer,
                     "\"" + identifier + "\" cannot name a container in a sync folder.");
}

// An exclusive lock on a zone, held while saves check and replace record files. Lock files
// coordinate every process on this machine (and on a share with working locks); between
// machines the sync tool's own conflict handling takes over.
//
// The holder of the lock removes the temporary record files that an interrupted save left in
// the zone: no save of this machine can be writing one while the lock is held. Only
// this user's regular files named as a save names them (".<record file name>.tmp-XXXXXX") go;
// links, folders, other users' files and every other name stay.
class ZoneLock {
 public:
  ZoneLock(const fs::path& zoneFolder, const std::stop_token& stop) {
    const fs::path path = zoneFolder / kLockName;
    // Neither the zone folder nor the lock file may be a link.
    const int zone = ::open(zoneFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (zone < 0) throw unavailable("Could not open the zone folder", zoneFolder, errno);
    const struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closeZone{zone};
    fd_ = ::openat(zone, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd_ < 0) throw unavailable("Could not open the lock file", path, errno);
    acquire(path, stop);
    files::removeLeftoverTemporaryFiles(
        zone, [](std::string_view name) { return parseRecordFileName(name).has_value(); });
  }
  ~ZoneLock() { ::close(fd_); }  // closing releases the lock
  ZoneLock(const ZoneLock&) = delete;
  ZoneLock& operator=(const ZoneLock&) = delete;

 private:
  void acquire(const fs::path& path, const std::stop_token& stop) {
    const auto deadline = std::chrono::steady_clock::now() + kLockTimeout;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error != EWOULDBLOCK) {
        ::close(fd_);
        throw unavailable("Could not lock", path, error);
      }
      if (stop.stop_requested()) {
        ::close(fd_);
        throw Cancelled();
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ::close(fd_);
        throw CloudError(ErrorCode::zoneBusy, "The zone \"" + path.parent_path().string() +
                                                  "\" stays locked by another program.");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  int fd_ = -1;
};

// What identifies a file's content without reading it: a rename or any write changes it.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

std::optional<FileStamp> stampOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
                   int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec};
}

// A zone as the feed last handed it to a client: record file name → change tag.
using Snapshot = std::map<std::string, std::string>;

}  // namespace

struct SyncFolderCloud::Shared {
  std::mutex mutex;
  std::string instance = Uuid::random().toString();
  uint64_t nextToken = 1;
  // Per zone folder, the newest snapshots with their tokens (oldest first).
  std::map<std::string, std::deque<std::pair<std::string, std::shared_ptr<const Snapshot>>>>
      snapshots;
  // Digests of files already read, while their stamp is unchanged.
  std::map<std::string, std::pair<FileStamp, std::string>> digests;

  std::shared_ptr<const Snapshot> find(const fs::path& zone, const ChangeToken& token) {
    std::lock_guard lock(mutex);
    auto it = snapshots.find(zone.string());
    if (it != snapshots.end())
      for (const auto& [value, snapshot] : it->second)
        if (value == token.value) return snapshot;
    return nullptr;
  }

  ChangeToken keep(const fs::path& zone, Snapshot snapshot) {
    std::lock_guard lock(mutex);
    ChangeToken token{instance + "." + std::to_string(nextToken++)};
    auto& kept = snapshots[zone.string()];
    kept.emplace_back(token.value, std::make_shared<const Snapshot>(std::move(snapshot)));
    while (kept.size() > kSnapshotsPerZone) kept.pop_front();
    return token;
  }

  std::optional<std::string> knownDigest(const fs::path& path, const FileStamp& stamp) {
    std::lock_guard lock(mutex);
    auto it = digests.find(path.string());
    if (it == digests.end() || it->second.first != stamp) return std::nullopt;
    return it->second.second;
  }

  void rememberDigest(const fs::path& path, const FileStamp& stamp, const std::string& digest) {
    std::lock_guard lock(mutex);
    digests.insert_or_assign(path.string(), std::make_pair(stamp, digest));
  }
};

class SyncFolderCloud::FolderDatabase final : public Database {
 public:
  FolderDatabase(std::optional<fs::path> folder, std::string identifier,
                 std::shared_ptr<Shared> shared)
      : folder_(std::move(folder)),
        identifier_(std::move(identifier)),
        shared_(std::move(shared)) {}

  void fetchZone(const ZoneId& zone, std::stop_token stop) override {
    throwIfCancelled(stop);
    const fs::path folder = zoneFolder(zone);
    const int error = folderState(folder);
    if (error == ENOENT) throw zoneNotFound(zone);
    if (error != 0) throw unavailable("Could not open the zone folder", folder, error);
  }

  void saveZone(const ZoneId& zone, std::stop_token stop) override {
    throwIfCancelled(stop);
    const fs::path folder = zoneFolder(zone);
    // Only this one level: the container folder exists, it holds the account marker.
    if (::mkdir(folder.c_str(), 0755) != 0) {
      const int error = errno;
      if (error != EEXIST) throw unavailable("Could not create the zone folder", folder, error);
      if (const int state = folderState(folder); state != 0)
        throw unavailable("Could not use the zone folder", folder, state);
    }
  }

  ZoneChanges fetchZoneChanges(const ZoneId& zone, const std::optional<ChangeToken>& since,
                               int resultsLimit, std::stop_token stop) override {
    throwIfCancelled(stop);
    const fs::path folder = zoneFolder(zone);
    fetchZone(zone, stop);
    std::shared_ptr<const Snapshot> base = std::make_shared<const Snapshot>();
    if (since) {
      base = shared_->find(folder, *since);
      if (!base)
        throw CloudError(ErrorCode::changeTokenExpired,
                         "The change token is not known to this sync folder reader.");
    }

    // Record file name → change tag. The bytes read for a tag are not kept: a page reads its
    // own records again, so a scan holds one record at a time whatever the zone holds.
    std::map<std::string, std::string> current;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      throwIfCancelled(stop);
      const std::string name = it->path().filename().string();
      if (!parseRecordFileName(name)) continue;
      std::string& tag = current[name];
      const std::optional<FileStamp> stamp = stampOf(it->path());
      if (!stamp || static_cast<uintmax_t>(stamp->size) >= kPayloadLimit) {
        // A link, a FIFO or a file too large for a record: left out (and counted by the
        // client as a record that cannot be read) without being read.
        tag = kUnreadableTag;
        continue;
      }
      if (auto digest = shared_->knownDigest(it->path(), *stamp)) {
        tag = *digest;
        continue;
      }
      const files::ReadResult read = readRecordFile(it->path());
      if (read.status != files::ReadStatus::ok) {
        tag = kUnreadableTag;
        continue;
      }
      tag = changeTagOf(read.data);
      shared_->rememberDigest(it->path(), *stamp, tag);
    }
    if (ec) throw unavailable("Could not list the zone folder", folder, ec.value());

    // The differences in file-name order; a page takes the first of them and its snapshot is
    // the base with just those applied, so the next page continues where this one ended.
    struct Difference {
      const std::string* name;
      const std::string* tag;  // null for a deletion
    };
    std::vector<Difference> differences;
    auto b = base->begin();
    auto c = current.begin();
    while (b != base->end() || c != current.end()) {
      if (c == current.end() || (b != base->end() && b->first < c->first)) {
        differences.push_back({&b->first, nullptr});
        ++b;
      } else if (b == base->end() || c->first < b->first) {
        differences.push_back({&c->first, &c->second});
        ++c;
      } else {
        if (b->second != c->second) differences.push_back({&c->first, &c->second});
        ++b;
        ++c;
      }
    }

    // A page ends at its entry limit, or once the records it holds reach kPageBytes, so that a
    // zone of large records is handed over a bounded piece at a time.
    const size_t limit = pageLimit(resultsLimit);
    ZoneChanges page;
    Snapshot next = *base;
    size_t entries = 0;
    size_t pageBytes = 0;
    for (const Difference& d : differences) {
      if (entries == limit || pageBytes >= kPageBytes) {
        page.moreComing = true;
        break;
      }
      ++entries;
      const RecordFileName parsed = *parseRecordFileName(*d.name);
      RecordId id{parsed.recordName, zone};
      if (d.tag == nullptr) {
        next.erase(*d.name);
        page.deletions.push_back({std::move(id), parsed.recordType});
        continue;
      }
      RecordResult result{id, std::nullopt, std::nullopt};
      std::string tag = *d.tag;
      files::ReadResult read;
      if (tag != kUnreadableTag) read = readRecordFile(folder / *d.name);
      if (read.status == files::ReadStatus::ok) {
        tag = changeTagOf(read.data);
        pageBytes += read.data.size();
        Record record(parsed.recordType, id);
        record.setValue(kPayloadKey, Bytes{std::move(read.data)});
        record.setChangeTag(tag);
        result.record = std::move(record);
      } else {
        tag = kUnreadableTag;
        result.error =
            CloudError(ErrorCode::serviceUnavailable,
                       "The record file \"" + (folder / *d.name).string() + "\" cannot be read.");
      }
      next[*d.name] = tag;
      page.modifications.push_back(std::move(result));
    }
    page.token = shared_->keep(folder, std::move(next));
    return page;
  }

  std::vector<RecordResult> saveRecords(const std::vector<Record>& records,
                                        std::stop_token stop) override {
    throwIfCancelled(stop);
    const fs::path container = requireAccount();
    // Every zone of the request is locked up front, in one order, before anything is written.
    std::set<std::string> zones;
    for (const Record& record : records)
      if (isFolderName(record.recordId().zoneId.zoneName) &&
          folderState(container / record.recordId().zoneId.zoneName) == 0)
        zones.insert(record.recordId().zoneId.zoneName);
    std::vector<std::unique_ptr<ZoneLock>> locks;
    for (const std::string& zone : zones)
      locks.push_back(std::make_unique<ZoneLock>(container / zone, stop));

    return saveEach(records, [&](const Record& record) { return saveOne(container, record); });
  }

 private:
  static CloudError zoneNotFound(const ZoneId& zone) {
    return CloudError(ErrorCode::zoneNotFound,
                      "The zone \"" + zone.zoneName + "\" does not exist in the sync folder.");
  }

  // The container folder, when the account marker is in place; every request checks it, so
  // that nothing is read or written in a folder that is not (or no longer) set up.
  fs::path requireAccount() const {
    requireFolderName(identifier_);
    const AccountState account = readAccount(folder_, identifier_);
    if (account.status != AccountStatus::available)
      throw CloudError(ErrorCode::notAuthenticated, account.problem);
    return *folder_ / identifier_;
  }

  fs::path zoneFolder(const ZoneId& zone) const {
    const fs::path container = requireAccount();
    if (!isFolderName(zone.zoneName))
      throw CloudError(ErrorCode::invalidArguments,
                       "\"" + zone.zoneName + "\" cannot name a zone in a sync folder.");
    return container / zone.zoneName;
  }

  static Record saveOne(const fs::path& container, const Record& record) {
    const std::string& name = record.recordId().recordName;
    const ZoneId& zone = record.recordId().zoneId;
    const FieldValue* payload = record.value(kPayloadKey);
    if (!isUpperCaseUuid(name) || !isRecordType(record.recordType()) ||
        !isFolderName(zone.zoneName) || record.fields().size() != 1 || payload == nullptr ||
        !std::holds_alternative<Bytes>(*payload))
      throw CloudError(ErrorCode::invalidArguments,
                       "A sync folder keeps records named by an upper-case UUID with exactly one "
                       "field, \"payload\", of bytes.");
    const fs::path folder = container / zone.zoneName;
    if (folderState(folder) != 0) throw zoneNotFound(zone);
    const fs::path path = folder / recordFileName(name, record.recordType());

    const files::ReadResult read = readRecordFile(path);
    if (read.status == files::ReadStatus::unreadable)
      throw unavailable("Could not read the record file", path, read.error.value());
    const bool exists = read.status == files::ReadStatus::ok;
    if (record.changeTag()) {
      if (!exists || changeTagOf(read.data) != *record.changeTag())
        throw CloudError(ErrorCode::serverRecordChanged,
                         "The record \"" + name + "\" was changed in the sync folder.");
    } else if (exists) {
      throw CloudError(ErrorCode::serverRecordChanged,
                       "A record named \"" + name + "\" already exists in the sync folder.");
    }
    const std::string& bytes = std::get<Bytes>(*payload).data;
    if (bytes.size() >= kPayloadLimit)  // no reader of the folder would take it
      throw CloudError(ErrorCode::invalidArguments,
                       "The record \"" + name + "\" is too large for a sync folder.");
    try {
      files::writeFileAtomically(path, bytes);
    } catch (const FileError& e) {
      throw CloudError(ErrorCode::serviceUnavailable, e.what());
    }
    Record saved = record;
    saved.setChangeTag(changeTagOf(bytes));
    return saved;
  }

  std::optional<fs::path> folder_;
  std::string identifier_;
  std::shared_ptr<Shared> shared_;
};

class SyncFolderCloud::FolderContainer final : public Container {
 public:
  FolderContainer(std::optional<fs::path> folder, std::string identifier,
                  std::shared_ptr<Shared> shared)
      : folder_(std::move(folder)),
        identifier_(std::move(identifier)),
        shared_(std::move(shared)) {}

  const std::string& identifier() const override { return identifier_; }

  AccountStatus accountStatus(std::stop_token stop) override {
    throwIfCancelled(stop);
    requireFolderName(identifier_);
    return readAccount(folder_, identifier_).status;
  }

  std::string userRecordName(std::stop_token stop) override {
    throwIfCancelled(stop);
    requireFolderName(identifier_);
    const AccountState account = readAccount(folder_, identifier_);
    if (account.status != AccountStatus::available)
      throw CloudError(ErrorCode::notAuthenticated, account.problem);
    return account.id;
  }

  std::shared_ptr<Database> privateDatabase() override {
    return std::make_shared<FolderDatabase>(folder_, identifier_, shared_);
  }

 private:
  std::optional<fs::path> folder_;
  std::string identifier_;
  std::shared_ptr<Shared> shared_;
};

SyncFolderCloud::SyncFolderCloud(SyncFolderSettings settings)
    : settings_(std::move(settings)), shared_(std::make_shared<Shared>()) {}

SyncFolderCloud::~SyncFolderCloud() = default;

std::shared_ptr<Container> SyncFolderCloud::container(const std::string& identifier) {
  return std::make_shared<FolderContainer>(settings_.folder(), identifier, shared_);
}

void SyncFolderCloud::setFolder(const std::optional<fs::path>& folder) {
  settings_.setFolder(folder);
  accountChanged().emit();
}

namespace {

// Makes the container folder and its account marker in `folder`, or keeps the marker that is
// there. Returns the account id.
std::string setUpAccountIn(const std::optional<fs::path>& folder, const std::string& identifier) {
  requireFolderName(identifier);
  if (!folder) throw CloudError(ErrorCode::notAuthenticated, "No sync folder is chosen.");
  if (const int error = folderState(*folder, files::Links::follow); error != 0)
    throw unavailable("Could not use the sync folder", *folder, error);
  const fs::path container = *folder / identifier;
  if (::mkdir(container.c_str(), 0755) != 0) {
    const int error = errno;
    if (error != EEXIST)
      throw unavailable("Could not create the container folder", container, error);
    if (const int state = folderState(container); state != 0)
      throw unavailable("Could not use the container folder", container, state);
  }

  const AccountState existing = readAccount(folder, identifier);
  std::string id = existing.id;
  if (existing.status == AccountStatus::couldNotDetermine) {
    // Never overwritten: another machine's account may be behind an unreadable file.
    throw CloudError(ErrorCode::internalError, existing.problem);
  }
  if (existing.status != AccountStatus::available) {
    id = Uuid::random().toString();
    try {
      files::writeFileAtomically(container / kMarkerName, json::dump(Json(id)));
    } catch (const FileError& e) {
      throw CloudError(ErrorCode::serviceUnavailable, e.what());
    }
  }
  return id;
}

}  // namespace

std::string SyncFolderCloud::setUpAccount(const std::string& identifier) {
  std::string id = setUpAccountIn(settings_.folder(), identifier);
  accountChanged().emit();
  return id;
}

std::string SyncFolderCloud::chooseFolder(const fs::path& folder, const std::string& identifier) {
  SyncFolderSettings::requireStorable(folder);
  std::string id = setUpAccountIn(folder.lexically_normal(), identifier);
  settings_.setFolder(folder);
  accountChanged().emit();
  return id;
}

std::optional<std::string> SyncFolderCloud::accountIn(const fs::path& folder,
                                                      const std::string& identifier) {
  requireFolderName(identifier);
  const AccountState account = readAccount(folder.lexically_normal(), identifier);
  switch (account.status) {
    case AccountStatus::available:
      return account.id;
    case AccountStatus::noAccount:
      return std::nullopt;
    case AccountStatus::temporarilyUnavailable:
      throw CloudError(ErrorCode::serviceUnavailable, account.problem);
    default:
      throw CloudError(ErrorCode::internalError, account.problem);
  }
}

std::string SyncFolderCloud::recordFileName(const std::string& recordName,
                                            const std::string& recordType) {
  return recordName + "." + recordType;
}

}  // namespace orvallo::cloud
