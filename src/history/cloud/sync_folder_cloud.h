// The cloud layer on a plain folder that the user's own tool (Syncthing, the Nextcloud or
// ownCloud client, a network share) keeps in step between machines.
//
//   <sync folder>/<container identifier>/account.json           the account: one JSON string
//   <sync folder>/<container identifier>/<zone name>/            one folder per zone
//   <sync folder>/<container identifier>/<zone name>/<NAME>.<type>   one record: its "payload"
//
// NAME is the record name, an upper-case UUID text. A record's change tag is the SHA-256 of
// the bytes read. Saves are conditional under a lock file in the zone folder and replace the
// record file atomically, so a reader sees the old or the new file, never a part. Change
// tokens name snapshots of a zone kept in this object's memory. Any name in a zone folder that
// is not exactly a record file name (temporary files, the sync tools' conflict copies, the
// lock file) is ignored.
//
// Others may write the folder too, so nothing below the chosen folder is taken on trust: the
// container, a zone, a record file and the lock file may not be symbolic links, and a record
// file that is a link, not a regular file, or not smaller than kPayloadLimit is reported as a
// record that cannot be read, without being read. A scan holds one record's bytes at a time,
// and a page of the change feed ends early once the records in it reach 16 MiB.
//
// The account marker is written only by setUpAccount(): reading the status never writes, so
// an unmounted or empty mount point is never mistaken for a sync folder and filled.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "history/cloud/cloud_database.h"
#include "history/cloud/sync_folder_settings.h"

namespace orvallo::cloud {

class SyncFolderCloud final : public CloudService {
 public:
  explicit SyncFolderCloud(SyncFolderSettings settings);
  ~SyncFolderCloud() override;

  std::shared_ptr<Container> container(const std::string& identifier) override;

  const SyncFolderSettings& settings() const { return settings_; }

  // Points Orvallo at another folder (none: sync through no folder) and emits accountChanged.
  void setFolder(const std::optional<std::filesystem::path>& folder);

  // The explicit set-up in the configured folder, which must exist: makes the container folder
  // and its account marker with a new account id, or keeps the marker another machine made.
  // Returns the account id and emits accountChanged. Throws CloudError.
  std::string setUpAccount(const std::string& identifier);

  // Chooses `folder` (which must exist) and sets up its account as setUpAccount() does. The
  // folder and its account are checked first: when that fails the previous choice stays.
  // Returns the account id. Throws CloudError, or std::invalid_argument for an unusable path.
  std::string chooseFolder(const std::filesystem::path& folder, const std::string& identifier);

  // The account a folder holds, read without writing anything: its marker's id, or none when
  // the folder has no marker yet. Throws CloudError when the folder cannot be reached or the
  // marker cannot be read.
  static std::optional<std::string> accountIn(const std::filesystem::path& folder,
                                              const std::string& identifier);

  // The file a record is kept in, below the configured folder.
  static std::string recordFileName(const std::string& recordName, const std::string& recordType);

 private:
  struct Shared;
  class FolderContainer;
  class FolderDatabase;
  SyncFolderSettings settings_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvallo::cloud
