// AppStore: the sync folder. The folder and its account live in the cloud service (a
// SyncFolderCloud); every look at the folder runs off the GUI thread, because the folder may
// be a network share that takes its time to answer or hangs.
//
// Choosing a folder sets up its account, or joins the account another computer made there.
// A history that is already bound to an account ("sync-account.json") would refuse to sync
// with a folder of another account, so the store asks first and changes nothing until the
// user answers: yes binds the history to the folder's account (the user's explicit choice
// stands in for going back to the original account), no leaves everything as it was.
#include <future>

#include "app/store/app_store.h"
#include "app/store/store_texts.h"
#include "app/store/sync_folder_texts.h"

namespace orvallo {

namespace texts = sync_folder_texts;
using app::Outcome;

namespace {

std::string statusKey(const std::optional<std::filesystem::path>& folder,
                      cloud::AccountStatus status) {
  if (!folder) return texts::kNoFolder;
  switch (status) {
    case cloud::AccountStatus::available:
      return texts::kReady;
    case cloud::AccountStatus::noAccount:
      return texts::kNotSetUp;
    case cloud::AccountStatus::temporarilyUnavailable:
      return texts::kUnreachable;
    default:
      return texts::kUnreadable;
  }
}

}  // namespace

bool AppStore::usesSyncFolder() const {
  return folderCloud() != nullptr;
}

cloud::SyncFolderCloud* AppStore::folderCloud() const {
  return dynamic_cast<cloud::SyncFolderCloud*>(cloudService_.get());
}

void AppStore::refreshSyncFolder() {
  if (!folderCloud()) return;
  using State = std::pair<std::optional<std::filesystem::path>, std::string>;
  std::shared_ptr<cloud::CloudService> service = cloudService_;
  auto* folders = folderCloud();
  setSyncFolderBusy(true);
  await(std::async(std::launch::async,
                   [service, folders, container = cloudContainer_] {
                     const std::optional<std::filesystem::path> folder =
                         folders->settings().folder();
                     const cloud::AccountStatus status =
                         service->container(container)->accountStatus({});
                     return State(folder, statusKey(folder, status));
                   }),
        [this](Outcome<State> state) {
          setSyncFolderBusy(false);
          if (state.error) return syncFolderFailed(state.error);
          setSyncFolderState(state.value->first, state.value->second);
        });
}

void AppStore::chooseSyncFolder(const std::filesystem::path& folder) {
  if (!folderCloud() || syncFolderBusy_) return;
  setSyncRebindQuestion(std::nullopt);
  const std::optional<std::string> bound = syncAccountID_;
  setSyncFolderBusy(true);
  await(std::async(std::launch::async,
                   [folder, container = cloudContainer_] {
                     return cloud::SyncFolderCloud::accountIn(folder, container);
                   }),
        [this, folder, bound](Outcome<std::optional<std::string>> account) {
          setSyncFolderBusy(false);
          if (account.error) return syncFolderFailed(account.error);
          // A folder without an account gets a new one, which is another account as well.
          if (bound && *account.value != bound) {
            setSyncRebindQuestion(SyncRebindQuestion{folder, *account.value});
            return;
          }
          useSyncFolder(folder, false);
        });
}

void AppStore::answerSyncRebind(bool syncWithFolder) {
  const std::optional<SyncRebindQuestion> question = syncRebindQuestion_;
  setSyncRebindQuestion(std::nullopt);
  if (question && syncWithFolder) useSyncFolder(question->folder, true);
}

void AppStore::useSyncFolder(const std::filesystem::path& folder, bool bind) {
  auto* folders = folderCloud();
  if (!folders) return;
  setSyncFolderBusy(true);
  // The service is held until the work is done.
  await(std::async(std::launch::async,
                   [service = cloudService_, folders, folder, container = cloudContainer_] {
                     return folders->chooseFolder(folder, container);
                   }),
        [this, folder, bind](Outcome<std::string> account) {
          setSyncFolderBusy(false);
          if (account.error) return syncFolderFailed(account.error);
          if (bind) {
            try {
              files_.writeString(*account.value, app_files::kSyncAccount);
              syncAccountID_ = *account.value;
              syncAccountUnreadable_ = false;
            } catch (const std::exception& e) {
              setError(localized(store_texts::kSaveFailedPrefix) + e.what());
            }
          }
          setSyncFolderState(folder.lexically_normal(), texts::kReady);
        });
}

void AppStore::stopUsingSyncFolder() {
  auto* folders = folderCloud();
  if (!folders || syncFolderBusy_) return;
  setSyncRebindQuestion(std::nullopt);
  setSyncFolderBusy(true);
  await(std::async(std::launch::async,
                   [service = cloudService_, folders] {
                     folders->setFolder(std::nullopt);
                     return true;
                   }),
        [this](Outcome<bool> done) {
          setSyncFolderBusy(false);
          if (done.error) return syncFolderFailed(done.error);
          setSyncFolderState(std::nullopt, texts::kNoFolder);
        });
}

void AppStore::syncFolderFailed(const std::exception_ptr& error) {
  // The folder itself may have been read before the failure; read it again, keep the reason.
  std::optional<std::filesystem::path> folder;
  if (auto* folders = folderCloud()) folder = folders->settings().folder();
  setSyncFolderState(folder, localized(texts::kFailedPrefix) + localized(describe(error)));
}

void AppStore::setSyncFolderState(std::optional<std::filesystem::path> folder, std::string status) {
  if (syncFolder_ == folder && syncFolderStatus_ == status) return;
  syncFolder_ = std::move(folder);
  syncFolderStatus_ = std::move(status);
  emit syncFolderChanged();
}

void AppStore::setSyncFolderBusy(bool value) {
  if (syncFolderBusy_ == value) return;
  syncFolderBusy_ = value;
  emit syncFolderChanged();
}

void AppStore::setSyncRebindQuestion(std::optional<SyncRebindQuestion> value) {
  if (syncRebindQuestion_ == value) return;
  syncRebindQuestion_ = std::move(value);
  emit syncRebindQuestionChanged();
}

}  // namespace orvallo
