// A store on a temporary data folder, the scripted engine models and the in-memory cloud.
#pragma once

#include "app/store/app_store.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/test/test_backend.h"
#include "history/cloud/memory_cloud.h"
#include "inference/engine/scripted_models.h"
#include "support/test_paths.h"

namespace orvallo::testing {

// Every regular file below the folder, by relative path, with its bytes.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file())
      files[std::filesystem::relative(it->path(), folder).string()] = readFile(it->path());
  }
  return files;
}

// Processes events until the condition holds; false after the timeout.
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000) {
  return QTest::qWaitFor(condition, milliseconds);
}

// A folder in which nothing can be created, renamed or removed. As root (who may write
// anywhere) the folder is made immutable; elsewhere its write permission is taken away.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool active() const { return active_; }
  // The system's description of the refusal ("Operation not permitted", "Permission denied").
  const std::string& refusal() const { return refusal_; }

 private:
  std::filesystem::path folder_;
  bool immutable_ = false;
  bool active_ = false;
  std::string refusal_;
};

Transcript transcript(const std::string& text, double date = 1000);
HistoryRecord record(const Transcript& t, double modifiedAt = 2000);

class StoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<AppStore> makeStore(std::filesystem::path folder = {},
                                      std::shared_ptr<cloud::CloudService> service = {});
  void write(const std::string& name, const std::string& bytes) { writeFile(data / name, bytes); }
  std::string read(const std::string& name) { return readFile(data / name); }
  bool exists(const std::string& name) { return std::filesystem::exists(data / name); }
  // Switches sync on (which writes the preferences).
  static void enableSync(AppStore& store, bool on = true);
  // Starts a sync run and waits for it to end.
  static void syncAndWait(AppStore& store, int milliseconds = 10000);

  TempDir temp;
  std::filesystem::path data = temp.path() / "Orvallo";
  std::shared_ptr<cloud::MemoryCloud> cloud = std::make_shared<cloud::MemoryCloud>();
  Scripts scripts;
  std::vector<InterfaceLanguage> savedLanguages;
  // The desktop the store's integration sees (no display in these tests).
  desktop::TestBackend::Desktop desktopState;
  desktop::TestBackend::Log desktopLog;
};

}  // namespace orvallo::testing
