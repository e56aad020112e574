// Sync runs against the in-memory cloud: account binding, generations, status lines, retry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <utility>

#include "app/store/store_texts.h"
#include "corrections/correction_notebook.h"
#include "history/history_cloud_sync.h"
#include "store_fixture.h"

namespace orvallo::testing {
namespace {

namespace texts = store_texts;
using cloud::AccountStatus;
using cloud::CloudError;
using cloud::ErrorCode;
using Op = cloud::MemoryCloud::Operation;

const cloud::ZoneId kZone{HistoryCloudSync::kZoneName};
const std::string kAccount = "_account-1";

std::string retry(const std::string& description) {
  return std::string(texts::kSyncRetryPrefix) + description;
}

class SyncRunTest : public StoreTest {
 protected:
  // Another device's save of a history record.
  void putRemote(const HistoryRecord& r, const std::string& payload = {}) {
    cloud->createZone(kAccount, kZone);
    cloud::Record c(HistoryCloudSync::kRecordType, {r.id.toString(), kZone});
    c.setValue(HistoryCloudSync::kPayloadKey,
               cloud::Bytes{payload.empty() ? json::dump(r.toJson()) : payload});
    cloud->putRecord(kAccount, c);
  }
  std::unique_ptr<AppStore> syncingStore() {
    auto store = makeStore();
    enableSync(*store);
    return store;
  }
};

TEST_F(SyncRunTest, OffMeansNothingHappens) {
  auto store = makeStore();
  store->syncNow();
  EXPECT_FALSE(store->isSyncing());
  EXPECT_FALSE(store->syncWork());
  QTest::qWait(50);
  EXPECT_TRUE(cloud->requests().empty());
  EXPECT_TRUE(snapshot(data).empty()) << "not even the history is written";
}

TEST_F(SyncRunTest, FirstRunBindsTheAccountBeforeUploading) {
  auto store = syncingStore();
  const Transcript local = transcript("local");
  store->commitHistoryChange({record(local)});  // starts a run itself
  ASSERT_TRUE(store->isSyncing());
  std::atomic<bool> boundBeforeZone{false};
  cloud->beforeNextRequest(Op::fetchZone, [&] {
    boundBeforeZone = readFile(data / "sync-account.json") == "\"" + kAccount + "\"";
  });
  QSignalSpy lastSyncSignal(store.get(), &AppStore::lastSyncChanged);
  EXPECT_EQ(store->syncStatus(), texts::kSyncing);
  ASSERT_TRUE(waitFor([&] { return !store->isSyncing(); }));

  EXPECT_TRUE(boundBeforeZone);
  EXPECT_EQ(store->syncAccountID(), kAccount);
  EXPECT_EQ(store->syncStatus(), texts::kSyncUpToDate);
  EXPECT_TRUE(store->lastSync());
  EXPECT_EQ(lastSyncSignal.count(), 1);
  EXPECT_FALSE(store->syncWork());
  EXPECT_EQ(cloud->records(kAccount, kZone).size(), 1u);
}

TEST_F(SyncRunTest, TwoTriggersStartOneRun) {
  auto store = syncingStore();
  store->syncNow();
  const TaskHandle first = store->syncWork();
  store->syncNow();
  EXPECT_EQ(store->syncWork(), first);
  ASSERT_TRUE(waitFor([&] { return !store->isSyncing(); }));
  EXPECT_EQ(cloud->requestCount(Op::fetchZone), 1u);
  EXPECT_TRUE(first->isFinished());
}

TEST_F(SyncRunTest, RemoteRecordsAreMergedSavedAndShown) {
  const Transcript remote = transcript("from another machine", 5000);
  putRemote(record(remote));
  auto store = syncingStore();
  syncAndWait(*store);
  EXPECT_EQ(store->history(), std::vector<Transcript>{remote});
  EXPECT_EQ(HistoryLedger::decode(read("history-v2.json")).live(), std::vector<Transcript>{remote});
  EXPECT_EQ(store->syncStatus(), texts::kSyncUpToDate);
}

TEST_F(SyncRunTest, ADeletionFromElsewhereDropsTheRulesTakenFromIt) {
  const Transcript kept = transcript("kept", 1000);
  const Transcript deleted = transcript("deleted", 2000);
  CorrectionNotebook notebook;
  notebook.rules = {RememberedCorrection::create(kept.id, "orvalo", "Orvallo", ""),
                    RememberedCorrection::create(deleted.id, "parlando", "Parlanto", "")};
  write("correction-notebook-v1.json", notebook.encode());
  write("history-v2.json", HistoryLedger({record(kept), record(deleted)}).encode());
  HistoryRecord tombstone = record(deleted, 3000);
  tombstone.tombstone(Date{3000});
  putRemote(tombstone);

  auto store = syncingStore();
  QSignalSpy notebookSignal(store.get(), &AppStore::correctionsChanged);
  syncAndWait(*store);
  EXPECT_EQ(store->history(), std::vector<Transcript>{kept});
  ASSERT_EQ(store->corrections().notebook().rules.size(), 1u);
  EXPECT_EQ(store->corrections().notebook().rules[0].sourceID, kept.id);
  EXPECT_EQ(CorrectionNotebook::decode(read("correction-notebook-v1.json")).rules.size(), 1u);
  EXPECT_TRUE(waitFor([&] { return notebookSignal.count() > 0; }));
}

TEST_F(SyncRunTest, FailuresEndInTheRetryLine) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"signed out", [&] { cloud->setAccount(AccountStatus::noAccount, std::nullopt); },
       retry("Choose a sync folder in Settings to sync. Your history is still saved locally.")},
      {"a different account than the bound one",
       [&] { write("sync-account.json", "\"_someone-else\""); },
       retry("This history is linked to a different sync folder. Choose the original sync folder "
             "to sync. Nothing has been uploaded to this folder.")},
      {"a service failure",
       [&] {
         cloud->failNextRequest(Op::fetchZoneChanges,
                                CloudError(ErrorCode::serviceUnavailable, "Service unavailable."));
       },
       retry("Service unavailable.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    data = folder.path();
    cloud = std::make_shared<cloud::MemoryCloud>();
    c.arrange();
    auto store = syncingStore();
    store->commitHistoryChange({record(transcript("local"))});
    ASSERT_TRUE(waitFor([&] { return !store->isSyncing(); }));
    EXPECT_EQ(store->syncStatus(), c.status);
    EXPECT_FALSE(store->lastSync());
    EXPECT_FALSE(store->error()) << "a run reports only through its status line";
    EXPECT_TRUE(cloud->records(kAccount, kZone).empty()) << "nothing uploaded";
    EXPECT_FALSE(store->syncWork());
  }
}

TEST_F(SyncRunTest, TheNextTriggerRetries) {
  auto store = syncingStore();
  cloud->failNextRequest(Op::saveRecords,
                         CloudError(ErrorCode::serviceUnavailable, "Service unavailable."));
  store->commitHistoryChange({record(transcript("local"))});
  ASSERT_TRUE(waitFor([&] { return !store->isSyncing(); }));
  EXPECT_EQ(store->syncStatus(), retry("Service unavailable."));
  syncAndWait(*store);
  EXPECT_EQ(store->syncStatus(), texts::kSyncUpToDate);
  EXPECT_EQ(cloud->records(kAccount, kZone).size(), 1u);
}

TEST_F(SyncRunTest, SkippedRecordsAreSaid) {
  putRemote(record(transcript("unreadable")), "not a payload");
  auto store = syncingStore();
  syncAndWait(*store);
  EXPECT_EQ(store->syncStatus(), texts::kSyncSkipped);
  EXPECT_TRUE(store->lastSync());
}

TEST_F(SyncRunTest, AFullHistoryIsSaidAndKeepsWhatWasTaken) {
  // 90 records of some 800 KB (raw and written text) from another computer: more than the
  // history may hold.
  std::size_t size = 0;
  for (int i = 0; i < 90; ++i) {
    const HistoryRecord r = record(transcript(std::string(400000, 'a')));
    size = json::dump(r.toJson()).size();
    putRemote(r);
  }
  auto store = syncingStore();
  // Some 70 MB of records to decode and merge: seconds here, far longer under ThreadSanitizer.
  syncAndWait(*store, 120000);
  EXPECT_EQ(store->syncStatus(), HistoryCloudSync::kHistoryFullMessage);
  EXPECT_TRUE(store->lastSync());
  EXPECT_EQ(store->history().size(), HistoryCloudSync::kHistorySizeLimit / size);
}

TEST_F(SyncRunTest, EditsMadeWhileTheRunIsAwayAreQueued) {
  auto store = syncingStore();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> reached{false};
  cloud->beforeNextRequest(Op::saveRecords, [&] {
    reached = true;
    gate.wait();
  });
  store->commitHistoryChange({record(transcript("first"))});
  const bool arrived = waitFor([&] { return reached.load(); });
  // A dictation finished meanwhile: saved at once, no second run.
  const Transcript later = transcript("later", 3000);
  if (arrived) {
    EXPECT_TRUE(store->commitHistoryChange({record(later)}));
  }
  release.set_value();
  ASSERT_TRUE(arrived);
  ASSERT_TRUE(waitFor([&] { return !store->isSyncing(); }));
  EXPECT_EQ(store->syncStatus(), texts::kSyncQueued);
  EXPECT_EQ(store->history().size(), 2u);
  EXPECT_EQ(store->history().front(), later);
  EXPECT_EQ(HistoryLedger::decode(read("history-v2.json")), store->ledger());
}

TEST_F(SyncRunTest, TheSyncedHistoryIsWrittenWhileTheGuiThreadGoesOn) {
  // The run's result is merged and encoded off the GUI thread, and written by another thread
  // once the GUI thread has taken it in: a call posted when the history changes runs before
  // the run ends.
  const Transcript remote = transcript("from another machine", 5000);
  putRemote(record(remote));
  auto store = syncingStore();
  bool turned = false;
  std::optional<bool> turnedBeforeTheEnd;
  QObject context;
  QObject::connect(store.get(), &AppStore::historyChanged, &context, [&] {
    QMetaObject::invokeMethod(
        &context, [&] { turned = true; }, Qt::QueuedConnection);
  });
  QObject::connect(store.get(), &AppStore::isSyncingChanged, &context, [&] {
    if (!store->isSyncing()) turnedBeforeTheEnd = turned;
  });
  syncAndWait(*store);
  ASSERT_TRUE(turnedBeforeTheEnd);
  EXPECT_TRUE(*turnedBeforeTheEnd);
  EXPECT_EQ(store->history(), std::vector<Transcript>{remote});
  EXPECT_EQ(HistoryLedger::decode(read("history-v2.json")), store->ledger());
  EXPECT_EQ(store->syncStatus(), texts::kSyncUpToDate);
}

TEST_F(SyncRunTest, LocalChangesDuringARunAreNeitherLostNorUndone) {
  // A record both sides hold, and one from another computer, so that the run brings a new
  // history. Meanwhile the user deletes the shared transcript or dictates a new one: while the
  // run is away at the cloud, or after its history was taken in and is being written.
  struct Case {
    std::string name;
    bool whileWriting;
    bool deletion;
  };
  const std::vector<Case> cases = {
      {"a deletion while the run is away", false, true},
      {"a dictation while the run is away", false, false},
      {"a deletion while the synced history is written", true, true},
      {"a dictation while the synced history is written", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    data = folder.path();
    cloud = std::make_shared<cloud::MemoryCloud>();
    const Transcript shared = transcript("on both computers", 1000);
    const HistoryRecord sharedRecord = record(shared);
    putRemote(sharedRecord);
    const Transcript remote = transcript("from another machine", 5000);
    putRemote(record(remote));
    write("history-v2.json", HistoryLedger({sharedRecord}).encode());
    write("sync-account.json", "\"" + kAccount + "\"");
    auto store = syncingStore();
    const Transcript dictated = transcript("dictated meanwhile", 6000);
    const auto edit = [&] {
      if (c.deletion)
        store->deleteTranscript(shared.id);
      else
        EXPECT_TRUE(store->commitHistoryChange({record(dictated)}));
    };

    if (c.whileWriting) {
      bool posted = false;
      QObject context;
      QObject::connect(store.get(), &AppStore::historyChanged, &context, [&] {
        if (std::exchange(posted, true)) return;
        QMetaObject::invokeMethod(&context, edit, Qt::QueuedConnection);
      });
      syncAndWait(*store);
      ASSERT_TRUE(posted);
    } else {
      std::promise<void> release;
      std::shared_future<void> gate = release.get_future().share();
      std::atomic<bool> reached{false};
      cloud->beforeNextRequest(Op::fetchZoneChanges, [&] {
        reached = true;
        gate.wait();
      });
      store->syncNow();
      const bool arrived = waitFor([&] { return reached.load(); });
      if (arrived) edit();
      release.set_value();
      ASSERT_TRUE(arrived);
      ASSERT_TRUE(waitFor([&] { return !store->isSyncing(); }));
    }

    const std::vector<Transcript> expected =
        c.deletion ? std::vector<Transcript>{remote}
                   : std::vector<Transcript>{dictated, remote, shared};
    EXPECT_EQ(store->history(), expected);
    EXPECT_EQ(store->ledger().deletedIds().contains(shared.id), c.deletion);
    EXPECT_EQ(HistoryLedger::decode(read("history-v2.json")), store->ledger());
    EXPECT_EQ(store->syncStatus(), texts::kSyncQueued);

    // The next run uploads the change.
    syncAndWait(*store);
    EXPECT_EQ(store->syncStatus(), texts::kSyncUpToDate);
    EXPECT_EQ(store->history(), expected);
    std::vector<Transcript> uploaded;
    for (const cloud::Record& r : cloud->records(kAccount, kZone)) {
      const cloud::FieldValue* payload = r.value(HistoryCloudSync::kPayloadKey);
      ASSERT_NE(payload, nullptr);
      const HistoryRecord h =
          HistoryRecord::fromJson(json::parse(std::get<cloud::Bytes>(*payload).data));
      if (h.transcript) uploaded.push_back(*h.transcript);
    }
    std::sort(uploaded.begin(), uploaded.end(),
              [](const Transcript& a, const Transcript& b) { return a.date > b.date; });
    EXPECT_EQ(uploaded, expected);
  }
}

TEST_F(SyncRunTest, QuittingWhileTheSyncedHistoryIsWrittenLeavesItWhole) {
  const Transcript remote = transcript("from another machine", 5000);
  putRemote(record(remote));
  auto store = syncingStore();
  QObject context;
  QObject::connect(store.get(), &AppStore::historyChanged, &context, [&] {
    QMetaObject::invokeMethod(
        &context, [&] { store.reset(); }, Qt::QueuedConnection);
  });
  store->syncNow();
  ASSERT_TRUE(waitFor([&] { return store == nullptr; }));
  EXPECT_EQ(HistoryLedger::decode(read("history-v2.json")).live(), std::vector<Transcript>{remote});
}

TEST_F(SyncRunTest, AnAccountChangeDuringARunDropsItsResult) {
  const Transcript remote = transcript("remote", 5000);
  putRemote(record(remote));
  auto store = syncingStore();
  cloud->beforeNextRequest(Op::fetchZoneChanges,
                           [&] { cloud->setAccount(AccountStatus::available, "_account-2"); });
  QSignalSpy isSyncingSignal(store.get(), &AppStore::isSyncingChanged);
  store->syncNow();
  ASSERT_TRUE(waitFor([&] { return store->syncStatus() == texts::kAccountChanged; }));
  EXPECT_FALSE(store->isSyncing());
  EXPECT_FALSE(store->syncWork());
  // The superseded run ends later without touching the ledger or the status line.
  QTest::qWait(200);
  EXPECT_EQ(store->syncStatus(), texts::kAccountChanged);
  EXPECT_TRUE(store->history().empty());
  EXPECT_FALSE(store->lastSync());
  EXPECT_EQ(isSyncingSignal.count(), 2);  // on, then off once
}

TEST_F(SyncRunTest, AnAccountChangeWhileSyncIsOffStartsNothing) {
  auto store = makeStore();
  cloud->setAccount(AccountStatus::available, "_account-2");
  ASSERT_TRUE(waitFor([&] { return store->syncStatus() == texts::kAccountChanged; }));
  EXPECT_FALSE(store->isSyncing());
  EXPECT_TRUE(cloud->requests().empty());
}

TEST_F(SyncRunTest, SwitchingOffAndOnSupersedesTheRun) {
  auto store = syncingStore();
  store->commitHistoryChange({record(transcript("local"))});
  const TaskHandle first = store->syncWork();
  ASSERT_TRUE(first);
  enableSync(*store, false);
  EXPECT_FALSE(store->isSyncing());
  EXPECT_EQ(store->syncStatus(), texts::kSyncOffKept);
  EXPECT_TRUE(first->isCancelled());
  enableSync(*store, true);
  store->syncNow();
  const TaskHandle second = store->syncWork();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  ASSERT_TRUE(waitFor([&] { return !store->isSyncing() && first->isFinished(); }));
  EXPECT_EQ(store->syncStatus(), texts::kSyncUpToDate);
  EXPECT_EQ(cloud->records(kAccount, kZone).size(), 1u);
}

TEST_F(SyncRunTest, AnUnreadableAccountFilePausesSync) {
  write("sync-account.json", "{\"account\":");
  auto store = syncingStore();
  store->syncNow();
  EXPECT_FALSE(store->isSyncing());
  EXPECT_EQ(store->syncStatus(), texts::kSyncAccountUnreadable);
  QTest::qWait(50);
  EXPECT_TRUE(cloud->requests().empty());
  EXPECT_EQ(read("sync-account.json"), "{\"account\":");
}

TEST_F(SyncRunTest, ANullAccountFileBindsTheSignedInAccount) {
  write("sync-account.json", "null");
  auto store = syncingStore();
  syncAndWait(*store);
  EXPECT_EQ(read("sync-account.json"), "\"" + kAccount + "\"");
  EXPECT_EQ(store->syncStatus(), texts::kSyncUpToDate);
}

TEST_F(SyncRunTest, QuittingDuringARunDoesNotWaitForIt) {
  auto store = syncingStore();
  std::atomic<bool> reached{false};
  cloud->beforeNextRequest(Op::fetchZoneChanges, [&] { reached = true; });
  store->syncNow();
  ASSERT_TRUE(waitFor([&] { return reached.load(); }));
  store.reset();  // must not deadlock on the run's hop to this thread
  SUCCEED();
}

}  // namespace
}  // namespace orvallo::testing
