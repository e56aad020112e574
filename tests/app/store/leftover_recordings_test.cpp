// The application's own store removes leftover recordings at start exactly when this
// process holds the per-user instance lock: never while another instance may still be
// writing one, and never when no lock was handed over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "app/instance/single_instance_lock.h"
#include "store_fixture.h"

namespace orvallo::testing {
namespace {

// Points $TMPDIR (where the recorder keeps its files) at a folder of the test, and back.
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

TEST(ApplicationStore, RemovesLeftoverRecordingsOnlyWhileHoldingTheInstanceLock) {
  const LeftoverCase cases[] = {
      {"lock held by this process", LockState::heldHere, true},
      {"lock held by another instance", LockState::heldByAnother, false},
      {"no lock handed over", LockState::none, false},
  };
  for (const LeftoverCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temporary;
    TemporaryFolderOverride tmpdir(temporary.path());
    const auto leftover = temporary / "orvallo-0F2C7A4E-1B9D-4C55-8E21-6A3D5B7C9E01.wav";
    writeFile(leftover, "RIFF");
    // Files of other programs, and ours that are not recordings, are never touched.
    const auto unrelated = {temporary / "other.wav", temporary / "orvallo-notes.txt"};
    for (const auto& path : unrelated) writeFile(path, "x");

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
      EXPECT_EQ(!std::filesystem::exists(leftover), c.removed);
      for (const auto& path : unrelated) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
  }
}

}  // namespace
}  // namespace orvallo::testing
