// Choosing, joining, re-binding and leaving a sync folder through the store, checked in the
// files they leave: "sync-folder.json", the folder's account marker and "sync-account.json".
#include <gtest/gtest.h>

#include "app/store/store_texts.h"
#include "app/store/sync_folder_texts.h"
#include "history/cloud/sync_folder_cloud.h"
#include "platform/json.h"
#include "store_fixture.h"

namespace orvallo::testing {
namespace {

namespace texts = sync_folder_texts;
using cloud::SyncFolderCloud;
using cloud::SyncFolderSettings;

class SyncFolderChoiceTest : public StoreTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data);
    folders = std::make_shared<SyncFolderCloud>(SyncFolderSettings(data / "sync-folder.json"));
    for (const auto& folder : {first, second}) std::filesystem::create_directories(folder);
  }

  void startStore() {
    store = makeStore(data, folders);
    enableSync(*store);
  }

  static std::string container() { return cloud::defaultContainerIdentifier(); }
  static std::filesystem::path marker(const std::filesystem::path& folder) {
    return folder / container() / "account.json";
  }
  static std::string accountIn(const std::filesystem::path& folder) {
    return json::parse(readFile(marker(folder))).get<std::string>();
  }
  std::string boundAccount() { return json::parse(read("sync-account.json")).get<std::string>(); }
  // A marker another computer made in the folder.
  static std::string otherComputerSetsUp(const std::filesystem::path& folder, TempDir& elsewhere) {
    SyncFolderCloud other(SyncFolderSettings(elsewhere.path() / "sync-folder.json"));
    return other.chooseFolder(folder, container());
  }

  void choose(const std::filesystem::path& folder) {
    store->chooseSyncFolder(folder);
    ASSERT_TRUE(waitFor([&] { return !store->syncFolderBusy(); }));
  }
  void answer(bool yes) {
    store->answerSyncRebind(yes);
    ASSERT_TRUE(waitFor([&] { return !store->syncFolderBusy(); }));
  }
  // Binds the history to the account of `folder` by one sync through it.
  void bindTo(const std::filesystem::path& folder) {
    choose(folder);
    ASSERT_FALSE(store->syncRebindQuestion());
    syncAndWait(*store);
    ASSERT_TRUE(store->syncAccountID());
  }

  std::shared_ptr<SyncFolderCloud> folders;
  std::unique_ptr<AppStore> store;
  std::filesystem::path first = temp.path() / "Sync";
  std::filesystem::path second = temp.path() / "Other sync";
};

TEST_F(SyncFolderChoiceTest, ChoosingAFreshFolderSetsUpItsAccount) {
  startStore();
  ASSERT_TRUE(store->usesSyncFolder());
  choose(first);
  EXPECT_FALSE(store->syncRebindQuestion()) << "an unbound history asks nothing";
  EXPECT_EQ(json::parse(read("sync-folder.json")).get<std::string>(), first.string());
  ASSERT_TRUE(std::filesystem::exists(marker(first)));
  EXPECT_EQ(store->syncFolder(), first);
  EXPECT_EQ(store->syncFolderStatus(), texts::kReady);

  // The first sync binds the history to the folder's account.
  syncAndWait(*store);
  EXPECT_EQ(boundAccount(), accountIn(first));
  EXPECT_EQ(store->syncStatus(), store_texts::kSyncUpToDate);
}

TEST_F(SyncFolderChoiceTest, JoiningKeepsTheAccountAnotherComputerMade) {
  TempDir elsewhere;
  const std::string made = otherComputerSetsUp(first, elsewhere);
  startStore();
  choose(first);
  EXPECT_FALSE(store->syncRebindQuestion());
  EXPECT_EQ(accountIn(first), made);
  syncAndWait(*store);
  EXPECT_EQ(boundAccount(), made);
}

TEST_F(SyncFolderChoiceTest, AnotherAccountIsAskedAboutAndNoChangesNothing) {
  startStore();
  bindTo(first);
  const std::string bound = boundAccount();
  TempDir elsewhere;
  const std::string theirs = otherComputerSetsUp(second, elsewhere);
  const auto before = snapshot(data);

  choose(second);
  ASSERT_TRUE(store->syncRebindQuestion());
  EXPECT_EQ(store->syncRebindQuestion()->folder, second);
  EXPECT_EQ(store->syncRebindQuestion()->folderAccount, theirs);
  EXPECT_EQ(snapshot(data), before) << "nothing changes while the question is open";

  answer(false);
  EXPECT_FALSE(store->syncRebindQuestion());
  EXPECT_EQ(snapshot(data), before);
  EXPECT_EQ(accountIn(second), theirs);
  EXPECT_EQ(store->syncAccountID(), bound);
}

TEST_F(SyncFolderChoiceTest, YesBindsTheHistoryToTheFoldersAccount) {
  struct Case {
    const char* name;
    bool folderHasAccount;
  };
  for (const Case c : {Case{"another computer's account", true}, Case{"an empty folder", false}}) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    data = fresh.path() / "Orvallo";
    first = fresh.path() / "Sync";
    second = fresh.path() / "Other sync";
    SetUp();
    startStore();
    bindTo(first);
    const std::string bound = boundAccount();
    TempDir elsewhere;
    std::optional<std::string> theirs;
    if (c.folderHasAccount) theirs = otherComputerSetsUp(second, elsewhere);

    choose(second);
    ASSERT_TRUE(store->syncRebindQuestion());
    EXPECT_EQ(store->syncRebindQuestion()->folderAccount, theirs);
    answer(true);
    const std::string now = accountIn(second);
    if (theirs) {
      EXPECT_EQ(now, *theirs) << "the folder's marker is kept";
    }
    EXPECT_NE(now, bound);
    EXPECT_EQ(boundAccount(), now);
    EXPECT_EQ(store->syncAccountID(), now);
    EXPECT_EQ(json::parse(read("sync-folder.json")).get<std::string>(), second.string());

    // Sync now works with the folder instead of refusing the other account.
    syncAndWait(*store);
    EXPECT_EQ(store->syncStatus(), store_texts::kSyncUpToDate);
    store.reset();
  }
}

TEST_F(SyncFolderChoiceTest, AFolderThatCannotBeUsedChangesNothing) {
  startStore();
  choose(first);
  const auto before = read("sync-folder.json");
  choose(temp.path() / "not there");
  EXPECT_EQ(read("sync-folder.json"), before);
  EXPECT_EQ(store->syncFolder(), first);
  EXPECT_EQ(store->syncFolderStatus().rfind(texts::kFailedPrefix, 0), 0u)
      << store->syncFolderStatus();
}

TEST_F(SyncFolderChoiceTest, StatusLineFollowsTheAccountState) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* status;
  };
  const Case cases[] = {
      {"no folder", [] {}, texts::kNoFolder},
      {"no marker", [&] { folders->setFolder(first); }, texts::kNotSetUp},
      {"marker", [&] { folders->chooseFolder(first, container()); }, texts::kReady},
      {"unreadable marker",
       [&] {
         folders->chooseFolder(first, container());
         writeFile(marker(first), "{ not json");
       },
       texts::kUnreadable},
      {"folder gone",
       [&] {
         folders->setFolder(first);
         std::filesystem::remove_all(first);
       },
       texts::kUnreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(first);
    std::filesystem::create_directories(first);
    folders->setFolder(std::nullopt);
    startStore();
    c.arrange();
    store->refreshSyncFolder();
    ASSERT_TRUE(waitFor([&] { return !store->syncFolderBusy(); }));
    EXPECT_EQ(store->syncFolderStatus(), c.status);
    store.reset();
  }
}

TEST_F(SyncFolderChoiceTest, StoppingLeavesTheFolderAndTheBinding) {
  startStore();
  bindTo(first);
  const std::string bound = boundAccount();
  store->stopUsingSyncFolder();
  ASSERT_TRUE(waitFor([&] { return !store->syncFolderBusy(); }));
  EXPECT_EQ(read("sync-folder.json"), "null");
  EXPECT_EQ(store->syncFolder(), std::nullopt);
  EXPECT_EQ(store->syncFolderStatus(), texts::kNoFolder);
  EXPECT_TRUE(std::filesystem::exists(marker(first)));
  EXPECT_EQ(boundAccount(), bound);
}

TEST_F(SyncFolderChoiceTest, AnotherCloudHasNoFolderToChoose) {
  store = makeStore(data, cloud);
  EXPECT_FALSE(store->usesSyncFolder());
  store->chooseSyncFolder(first);
  EXPECT_FALSE(store->syncFolderBusy());
  EXPECT_FALSE(std::filesystem::exists(data / "sync-folder.json"));
}

}  // namespace
}  // namespace orvallo::testing
