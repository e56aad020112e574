#include "store_fixture.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>

namespace orvallo::testing {

namespace {

bool setImmutable(const std::filesystem::path& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
  if (::geteuid() == 0) {
    immutable_ = true;
    active_ = setImmutable(folder_, true);
    refusal_ = std::generic_category().message(EPERM);
  } else {
    std::error_code ec;
    std::filesystem::permissions(folder_,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove, ec);
    active_ = !ec;
    refusal_ = std::generic_category().message(EACCES);
  }
}

ReadOnlyFolder::~ReadOnlyFolder() {
  if (!active_) return;
  if (immutable_) {
    setImmutable(folder_, false);
  } else {
    std::error_code ec;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ec);
  }
}

Transcript transcript(const std::string& text, double date) {
  return Transcript::create("raw " + text, text, WritingMode::clean, 1.5, 0.5, Date{date});
}

HistoryRecord record(const Transcript& t, double modifiedAt) {
  return HistoryRecord(t, Date{modifiedAt});
}

std::unique_ptr<AppStore> StoreTest::makeStore(std::filesystem::path folder,
                                               std::shared_ptr<cloud::CloudService> service) {
  AppStoreEnvironment environment;
  environment.dataFolder = folder.empty() ? data : folder;
  environment.engine =
      std::make_unique<InferenceEngine>(environment.dataFolder / "Models", scripts.backends());
  environment.cloud = service ? std::move(service) : cloud;
  environment.saveInterfaceLanguage = [this](InterfaceLanguage language) {
    savedLanguages.push_back(language);
  };
  environment.microphoneAuthorized = [] { return true; };
  environment.desktopBackend = [this] {
    return std::make_unique<desktop::TestBackend>(&desktopState, &desktopLog);
  };
  return std::make_unique<AppStore>(std::move(environment));
}

void StoreTest::enableSync(AppStore& store, bool on) {
  AppPreferences preferences = store.preferences();
  preferences.iCloudSyncEnabled = on;
  store.setPreferences(preferences);
}

void StoreTest::syncAndWait(AppStore& store, int milliseconds) {
  store.syncNow();
  ASSERT_TRUE(waitFor([&] { return !store.isSyncing(); }, milliseconds));
}

}  // namespace orvallo::testing
