// What the store's files meet outside the happy path: a FIFO where a file should be, a sync
// that never comes back from the kernel, other users on the machine, and a history larger
// than any bound a reader of foreign files keeps.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "app/store/store_texts.h"
#include "history/cloud/sync_folder_cloud.h"
#include "history/history_cloud_sync.h"
#include "inference/engine/inference_engine.h"
#include "packages/offline_package.h"
#include "store_fixture.h"
#include "support/fifo.h"

namespace orvallo::testing {
namespace {

namespace texts = store_texts;
using Clock = std::chrono::steady_clock;

class FileHazardsTest : public StoreTest {};

TEST_F(FileHazardsTest, AFifoAsPreferencesIsUnreadableAndStartUpGoesOn) {
  std::filesystem::create_directories(data);
  {
    Fifo fifo(data / "preferences.json");
    const auto start = Clock::now();
    auto store = makeStore();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(fifo.releases(), 0) << "start-up waited on the FIFO";
    EXPECT_EQ(store->preferences(), AppPreferences::makeDefault());

    // Like any unreadable settings file it is set aside, not written into, at the first change.
    AppPreferences changed = store->preferences();
    changed.stopOnSilence = !changed.stopOnSilence;
    store->setPreferences(changed);
    EXPECT_TRUE(std::filesystem::is_regular_file(data / "preferences.json"));
    EXPECT_EQ(AppPreferences::fromJsonText(read("preferences.json")), changed);
  }
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(FileHazardsTest, TheDataFolderAndItsFilesArePrivateUnderAnOpenUmask) {
  const mode_t saved = ::umask(022);
  {
    auto store = makeStore();
    AppPreferences changed = store->preferences();
    changed.stopOnSilence = !changed.stopOnSilence;
    store->setPreferences(changed);
    store->setDictionary({DictionaryEntry::create("Orvallo", "")});
    ASSERT_TRUE(store->commitHistoryChange({record(transcript("private words"))}));
  }
  ::umask(saved);
  EXPECT_EQ(modeOf(data), 0700u);
  for (const char* name : {"preferences.json", "dictionary.json", "history-v2.json"})
    EXPECT_EQ(modeOf(data / name), 0600u) << name;
}

// Folders an earlier version made under umask 022 are narrowed at start; a link standing for
// the recordings folder is left as it is, and so is the folder it points to.
TEST_F(FileHazardsTest, FoldersMadeOpenBeforeStartAreNarrowed) {
  const auto recordings = data / "Recordings";
  std::filesystem::create_directories(recordings);
  const auto elsewhere = temp.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  for (const auto& folder : {data, recordings, elsewhere}) ::chmod(folder.c_str(), 0755);
  makeStore();
  EXPECT_EQ(modeOf(data), 0700u);
  EXPECT_EQ(modeOf(recordings), 0700u);

  std::filesystem::remove(recordings);
  std::filesystem::create_directory_symlink(elsewhere, recordings);
  ::chmod(data.c_str(), 0755);
  makeStore();
  EXPECT_EQ(modeOf(data), 0700u);
  EXPECT_EQ(modeOf(elsewhere), 0755u) << "followed the link";
}

// Releases a gate after a while unless told first: a test of code that would wait for good
// fails instead of hanging.
class Gate {
 public:
  Gate() {
    EXPECT_EQ(::pipe(fds_), 0);
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; });
      open();
    });
  }
  ~Gate() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Blocks in the kernel until the gate opens.
  void pass() {
    char c;
    (void)::read(fds_[0], &c, 1);
  }
  void open() { (void)::write(fds_[1], "x", 1); }

 private:
  int fds_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watchdog_;
};

TEST_F(FileHazardsTest, QuittingDoesNotWaitForASyncStuckInTheKernel) {
  Gate gate;
  std::atomic<bool> entered = false;
  cloud->beforeNextRequest(cloud::MemoryCloud::Operation::fetchZone, [&] {
    entered = true;
    gate.pass();
  });
  auto store = makeStore();
  enableSync(*store);
  store->syncNow();
  ASSERT_TRUE(waitFor([&] { return entered.load(); }));

  const auto start = Clock::now();
  store.reset();
  const auto took = Clock::now() - start;
  EXPECT_LT(took, HistoryCloudSync::kStopWait + std::chrono::seconds(2));

  // Let go later, the stuck call finds what it uses, stops and uploads nothing.
  gate.open();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (cloud.use_count() > 1 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(cloud.use_count(), 1);
  EXPECT_EQ(cloud->requestCount(cloud::MemoryCloud::Operation::saveRecords), 0u);
}

TEST_F(FileHazardsTest, QuittingDoesNotWaitForADownloadStuckInTheKernel) {
  if (!isSupported(OfflinePackage::light)) GTEST_SKIP() << "too little memory for light";
  Gate gate;
  std::atomic<bool> entered = false;
  std::atomic<bool> left = false;
  scripts.download->run = [&](const std::filesystem::path&, std::optional<SpeechModel>,
                              std::optional<TextModel>) -> std::optional<std::filesystem::path> {
    entered = true;
    gate.pass();
    left = true;
    return std::nullopt;
  };
  auto store = makeStore();
  store->choosePackage(OfflinePackage::light);
  ASSERT_TRUE(waitFor([&] { return entered.load(); }));

  const auto start = Clock::now();
  store.reset();
  EXPECT_LT(Clock::now() - start, InferenceEngine::kInstallStopWait + std::chrono::seconds(2));
  EXPECT_FALSE(left.load()) << "the download was let go before the store ended";

  // Let go later, the download's thread ends on what it owns.
  gate.open();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!left.load() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(left.load());
}

TEST_F(FileHazardsTest, AFifoNamedAsARecordInTheSyncFolderIsSkippedAtOnce) {
  const std::filesystem::path folder = temp.path() / "Sync";
  std::filesystem::create_directories(folder);
  auto folderCloud = std::make_shared<cloud::SyncFolderCloud>(
      cloud::SyncFolderSettings(temp.path() / "sync-folder.json"));
  folderCloud->setFolder(folder);
  folderCloud->setUpAccount(cloud::defaultContainerIdentifier());
  const std::filesystem::path zone =
      folder / cloud::defaultContainerIdentifier() / HistoryCloudSync::kZoneName;
  std::filesystem::create_directories(zone);
  Fifo fifo(zone / cloud::SyncFolderCloud::recordFileName(Uuid::random().toString(),
                                                          HistoryCloudSync::kRecordType));

  auto store = makeStore({}, folderCloud);
  enableSync(*store);
  const Transcript mine = transcript("mine");
  const auto start = Clock::now();
  ASSERT_TRUE(store->commitHistoryChange({record(mine)}));
  ASSERT_TRUE(waitFor([&] { return !store->isSyncing(); }));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(fifo.releases(), 0) << "the scan waited on the FIFO";
  EXPECT_EQ(store->syncStatus(), texts::kSyncSkipped);
  EXPECT_EQ(store->history(), std::vector<Transcript>{mine});
}

TEST_F(FileHazardsTest, AHistoryBeyondTheForeignFileBoundIsReadBackAtTheNextStart) {
  // About 70 MB of this computer's own records, each just under the upload limit: more than a
  // sync takes in, but the history may grow past it with local dictations.
  const std::size_t count = 80;
  std::vector<HistoryRecord> records;
  std::set<Uuid> saved;
  for (std::size_t i = 0; i < count; ++i) {
    // The text goes into the payload twice: as said and as shown.
    const std::string text((HistoryCloudSync::kPayloadLimit - 2000) / 2,
                           static_cast<char>('a' + i % 26));
    records.push_back(record(transcript(text, 1000 + static_cast<double>(i))));
    saved.insert(records.back().id);
  }
  write("history-v2.json", HistoryLedger(records).encode());
  EXPECT_GT(std::filesystem::file_size(data / "history-v2.json"), files::kSmallFileLimit);
  auto again = makeStore();
  EXPECT_FALSE(again->historyLoadFailed());
  EXPECT_FALSE(again->error());
  std::set<Uuid> shown;
  for (const Transcript& t : again->history()) shown.insert(t.id);
  EXPECT_EQ(shown, saved);
}

}  // namespace
}  // namespace orvallo::testing
