// Both implementations of the cloud layer behind one small test interface, so that one
// conformance suite runs against each, plus what other devices do behind a client's back.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "history/cloud/cloud_database.h"
#include "history/cloud/memory_cloud.h"
#include "history/cloud/sync_folder_cloud.h"
#include "support/test_paths.h"

namespace orvallo::cloud::testing {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* name() const = 0;
  virtual CloudService& service() = 0;
  std::shared_ptr<Database> database() {
    return service().container(defaultContainerIdentifier())->privateDatabase();
  }
  // Another device writes the bytes as the record's payload, unconditionally.
  virtual void writeBehindTheBack(const RecordId& id, const std::string& type,
                                  const std::string& payload) = 0;
  virtual void deleteBehindTheBack(const RecordId& id, const std::string& type) = 0;
  // The record changes into something the service cannot read.
  virtual void makeUnreadable(const RecordId& id, const std::string& type) = 0;
  // Every change token handed out so far becomes unknown (for the folder: a new process).
  virtual void forgetTokens() = 0;
  virtual void signOut() = 0;
};

class MemoryBackend final : public Backend {
 public:
  const char* name() const override { return "memory"; }
  CloudService& service() override { return cloud; }
  void writeBehindTheBack(const RecordId& id, const std::string& type,
                          const std::string& payload) override {
    Record record(type, id);
    record.setValue("payload", Bytes{payload});
    cloud.putRecord(account, record);
  }
  void deleteBehindTheBack(const RecordId& id, const std::string&) override {
    cloud.deleteRecord(account, id);
  }
  void makeUnreadable(const RecordId& id, const std::string& type) override {
    for (const Record& r : cloud.records(account, id.zoneId))
      if (r.recordId() == id) {
        Record copy = r;
        copy.setChangeTag(std::nullopt);
        cloud.putRecord(account, copy);
      }
    (void)type;
    cloud.failNextRead(id.recordName, CloudError(ErrorCode::internalError, "unreadable"));
  }
  void forgetTokens() override { cloud.expireTokens(); }
  void signOut() override { cloud.setAccount(AccountStatus::noAccount, std::nullopt); }

  MemoryCloud cloud;
  std::string account = "_account-1";
};

class FolderBackend final : public Backend {
 public:
  FolderBackend() {
    std::filesystem::create_directories(folder());
    cloud = std::make_unique<SyncFolderCloud>(settings());
    cloud->setFolder(folder());
    cloud->setUpAccount(defaultContainerIdentifier());
  }
  const char* name() const override { return "folder"; }
  CloudService& service() override { return *cloud; }
  std::filesystem::path folder() const { return dir / "Sync"; }
  std::filesystem::path container() const { return folder() / defaultContainerIdentifier(); }
  std::filesystem::path recordPath(const RecordId& id, const std::string& type) const {
    return container() / id.zoneId.zoneName / SyncFolderCloud::recordFileName(id.recordName, type);
  }
  SyncFolderSettings settings() const {
    return SyncFolderSettings(dir / "data" / "sync-folder.json");
  }

  void writeBehindTheBack(const RecordId& id, const std::string& type,
                          const std::string& payload) override {
    orvallo::testing::writeFile(recordPath(id, type), payload);
  }
  void deleteBehindTheBack(const RecordId& id, const std::string& type) override {
    std::filesystem::remove(recordPath(id, type));
  }
  void makeUnreadable(const RecordId& id, const std::string& type) override {
    // A folder under a record's name cannot be read as a file, even by root.
    std::filesystem::remove(recordPath(id, type));
    std::filesystem::create_directory(recordPath(id, type));
  }
  void forgetTokens() override { cloud = std::make_unique<SyncFolderCloud>(settings()); }
  void signOut() override { std::filesystem::remove(container() / "account.json"); }

  orvallo::testing::TempDir dir;
  std::unique_ptr<SyncFolderCloud> cloud;
};

}  // namespace orvallo::cloud::testing
