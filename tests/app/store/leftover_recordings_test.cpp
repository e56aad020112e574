// The application's own store removes what an interrupted run left in its data folder
// (recordings, temporary files of saves) at start exactly when this process holds the
// instance lock of that folder: never while another instance may still be writing one, never
// when no lock was handed over, and never anything of another folder or another program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "app/instance/single_instance_lock.h"
#include "platform/app_data_directory.h"
#include "store_fixture.h"

namespace orvallo::testing {
namespace {

// Points $TMPDIR (the system temporary folder) at a folder of the test, and back.
class TemporaryFolderOverride {
 public:
  explicit TemporaryFolderOverride(const std::filesystem::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolderOverride() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

enum class LockState { heldHere, heldByAnother, none };

struct LeftoverCase {
  const char* name;
  LockState lock;
  bool removed;
};

TEST(ApplicationStore, RemovesLeftoversOnlyWhileHoldingTheInstanceLock) {
  const LeftoverCase cases[] = {
      {"lock held by this process", LockState::heldHere, true},
      {"lock held by another instance", LockState::heldByAnother, false},
      {"no lock handed over", LockState::none, false},
  };
  const std::string id = "0F2C7A4E-1B9D-4C55-8E21-6A3D5B7C9E01";
  for (const LeftoverCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temporary;
    TemporaryFolderOverride tmpdir(temporary.path());
    const auto data = appDataDirectory();
    const auto recordings = data / app_files::kRecordingsFolder;
    // A recording and a save that were cut off when the last instance ended.
    const std::vector<std::filesystem::path> leftovers = {recordings / ("orvallo-" + id + ".wav"),
                                                          data / ".history-v2.json.tmp-a1B2c3"};
    // Files of the user and of other programs, and names that are not quite ours.
    const std::vector<std::filesystem::path> kept = {
        recordings / "orvallo-notes.wav",
        recordings / "orvallo-1.wav",
        recordings / "orvallo-0f2c7a4e-1b9d-4c55-8e21-6a3d5b7c9e01.wav",
        recordings / ("orvallo-" + id + ".WAV"),
        temporary / ("orvallo-" + id + ".wav"),  // the shared temporary folder is not ours
        temporary / "other.wav",
        data / "history-v2.json.tmp-a1B2c3",
        data / ".history-v2.json.tmp-a1B2c",
        data / "Models" / ".balanced.json.tmp-a1B2c3",
    };
    for (const auto& path : leftovers) writeFile(path, "RIFF");
    for (const auto& path : kept) writeFile(path, "x");

    SingleInstanceLock running;  // the instance that started first, when there is one
    SingleInstanceLock mine;
    if (c.lock == LockState::heldHere) {
      ASSERT_EQ(mine.tryLock(), SingleInstanceLock::Result::acquired);
    }
    if (c.lock == LockState::heldByAnother) {
      ASSERT_EQ(running.tryLock(), SingleInstanceLock::Result::acquired);
      ASSERT_EQ(mine.tryLock(), SingleInstanceLock::Result::heldByAnother);
    }

    {
      AppStore store(AppStore::applicationEnvironment(c.lock == LockState::none ? nullptr : &mine));
      EXPECT_EQ(store.recorder().temporaryFolder(), recordings);
      for (const auto& path : leftovers)
        EXPECT_EQ(!std::filesystem::exists(path), c.removed) << path;
      for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
    for (const auto& path : kept) std::filesystem::remove(path);
  }
}

TEST(ApplicationStore, AnotherInstanceWithItsOwnDataFolderLeavesThisOnesRecordingAlone) {
  TempDir first, second;
  SingleInstanceLock firstLock(first / "instance.lock"), secondLock(second / "instance.lock");
  ASSERT_EQ(firstLock.tryLock(), SingleInstanceLock::Result::acquired);
  ASSERT_EQ(secondLock.tryLock(), SingleInstanceLock::Result::acquired);
  const auto environment = [](const TempDir& folder, const SingleInstanceLock& lock) {
    AppStoreEnvironment e = AppStore::applicationEnvironment(&lock);
    e.dataFolder = folder.path();
    return e;
  };
  AppStore running(environment(first, firstLock));
  // The first instance is recording.
  const auto recording =
      running.recorder().temporaryFolder() / ("orvallo-" + Uuid::random().toString() + ".wav");
  writeFile(recording, "RIFF");
  AppStore started(environment(second, secondLock));
  EXPECT_NE(started.recorder().temporaryFolder(), running.recorder().temporaryFolder());
  EXPECT_TRUE(std::filesystem::exists(recording));
}

}  // namespace
}  // namespace orvallo::testing
