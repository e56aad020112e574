// The sync algorithm against the in-memory reference service.
#include "history/history_cloud_sync.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <thread>

#include "history/cloud/memory_cloud.h"
#include "history/history_ledger.h"
#include "model/orvallo_error.h"
#include "platform/errors.h"

namespace orvallo {
namespace {

using cloud::AccountStatus;
using cloud::CloudError;
using cloud::ErrorCode;
using cloud::MemoryCloud;
using Op = MemoryCloud::Operation;
using Result = HistoryCloudSync::SyncResult;

const cloud::ZoneId kZone{HistoryCloudSync::kZoneName};
const std::string kAccount = "_account-1";

HistoryRecord liveRecord(const std::string& text, double modifiedAt = 1000) {
  Transcript t = Transcript::create("raw", text, WritingMode::clean, 1.5, 0.5, Date{500});
  return HistoryRecord(t, Date{modifiedAt});
}

HistoryRecord tombstoneOf(HistoryRecord record, double at) {
  record.tombstone(Date{at});
  return record;
}

std::string payloadOf(const HistoryRecord& record) {
  return json::dump(record.toJson());
}

cloud::Record cloudRecord(const std::string& name, const std::string& payload,
                          const std::string& type = HistoryCloudSync::kRecordType) {
  cloud::Record r(type, {name, kZone});
  r.setValue("payload", cloud::Bytes{payload});
  return r;
}

// A live record whose payload is exactly `size` bytes.
HistoryRecord recordOfSize(std::size_t size) {
  HistoryRecord r = liveRecord("");
  const std::size_t base = payloadOf(r).size();
  r.transcript->text = std::string(size - base, 'x');
  EXPECT_EQ(payloadOf(r).size(), size);
  return r;
}

std::vector<HistoryRecord> sorted(std::vector<HistoryRecord> records) {
  return HistoryLedger(records).records();
}

class HistoryCloudSyncTest : public ::testing::Test {
 protected:
  Result run(
      const std::vector<HistoryRecord>& records, const std::string& account = kAccount,
      HistoryCloudSync::IsCurrent isCurrent = [] { return true; }, std::stop_token stop = {}) {
    return sync.sync(records, account, std::move(isCurrent), stop).get();
  }

  // What a run fails with: the OrvalloError text, "cancelled", or "cloud <code>".
  std::string failureOf(
      const std::vector<HistoryRecord>& records, const std::string& account = kAccount,
      HistoryCloudSync::IsCurrent isCurrent = [] { return true; }) {
    try {
      run(records, account, std::move(isCurrent));
    } catch (const OrvalloError& e) {
      return e.message();
    } catch (const Cancelled&) {
      return "cancelled";
    } catch (const CloudError& e) {
      return "cloud " + std::to_string(e.code());
    }
    return "no failure";
  }

  // Another device's save of a history record.
  void putRemote(const HistoryRecord& record, const std::string& account = kAccount) {
    ensureZone(account);
    cloud->putRecord(account, cloudRecord(record.id.toString(), payloadOf(record)));
  }
  void ensureZone(const std::string& account = kAccount) { cloud->createZone(account, kZone); }

  // The history records on the server, decoded, in id order.
  std::vector<HistoryRecord> serverRecords(const std::string& account = kAccount) {
    std::vector<HistoryRecord> out;
    for (const cloud::Record& r : cloud->records(account, kZone))
      if (r.recordType() == HistoryCloudSync::kRecordType)
        out.push_back(
            HistoryRecord::fromJson(json::parse(std::get<cloud::Bytes>(*r.value("payload")).data)));
    return sorted(out);
  }

  std::vector<size_t> entriesOf(Op operation) {
    std::vector<size_t> sizes;
    for (const auto& r : cloud->requests())
      if (r.operation == operation) sizes.push_back(r.entries);
    return sizes;
  }
  std::vector<size_t> savedSlices() { return entriesOf(Op::saveRecords); }
  std::vector<size_t> pageSizes() { return entriesOf(Op::fetchZoneChanges); }

  std::shared_ptr<MemoryCloud> cloud = std::make_shared<MemoryCloud>();
  HistoryCloudSync sync{cloud};
};

TEST_F(HistoryCloudSyncTest, FirstSyncCreatesTheZoneAndUploadsEveryRecord) {
  const std::vector<HistoryRecord> local = {liveRecord("one"), liveRecord("two"),
                                            tombstoneOf(liveRecord("gone"), 2000)};
  const Result result = run(local);
  EXPECT_EQ(result.records, sorted(local));
  EXPECT_EQ(result.skippedRecords, 0);
  EXPECT_TRUE(cloud->hasZone(kAccount, kZone));
  EXPECT_EQ(serverRecords(), sorted(local));
  for (const cloud::Record& r : cloud->records(kAccount, kZone)) {
    // One field, the record's own JSON, under its upper-case id.
    EXPECT_EQ(r.fields().size(), 1u);
    const auto decoded =
        HistoryRecord::fromJson(json::parse(std::get<cloud::Bytes>(*r.value("payload")).data));
    EXPECT_EQ(r.recordId().recordName, decoded.id.toString());
  }
  EXPECT_EQ(savedSlices(), std::vector<size_t>{3});
}

TEST_F(HistoryCloudSyncTest, AMissingZoneByEitherCodeIsCreatedAndEverythingUploadedAgain) {
  const std::vector<HistoryRecord> local = {liveRecord("one"), tombstoneOf(liveRecord("x"), 9)};
  run(local);
  for (int code : {26, 11}) {
    cloud->deleteZone(kAccount, kZone);
    if (code == 11) {
      ensureZone();
      cloud->failNextRequest(Op::fetchZone, CloudError(code, "gone"));
    }
    cloud->clearRequests();
    EXPECT_EQ(run(local).records, sorted(local)) << code;
    EXPECT_EQ(serverRecords(), sorted(local)) << code;
    EXPECT_EQ(cloud->requestCount(Op::saveZone), 1u) << code;
  }
}

TEST_F(HistoryCloudSyncTest, MergesRemoteVersionsAndUploadsOnlyWhatDiffers) {
  const HistoryRecord a = liveRecord("a old", 1000);
  HistoryRecord aNewer = a;
  aNewer.modifiedAt = Date{3000};
  aNewer.revision = freshRevision();
  aNewer.transcript->text = "a new";
  const HistoryRecord b = liveRecord("b from elsewhere");
  const HistoryRecord c = liveRecord("c");
  const HistoryRecord cDeleted = tombstoneOf(c, 10);  // older, but a tombstone wins
  const HistoryRecord d = liveRecord("d only here");
  putRemote(aNewer);
  putRemote(b);
  putRemote(cDeleted);

  const Result result = run({a, c, d});
  EXPECT_EQ(result.records, sorted({aNewer, b, cDeleted, d}));
  EXPECT_EQ(savedSlices(), std::vector<size_t>{1});
  EXPECT_EQ(serverRecords(), sorted({aNewer, b, cDeleted, d}));
}

TEST_F(HistoryCloudSyncTest, ASecondCallWithNothingChangedFetchesOnePageAndUploadsNothing) {
  const std::vector<HistoryRecord> local = {liveRecord("one"), liveRecord("two")};
  run(local);
  cloud->clearRequests();
  EXPECT_EQ(run(local).records, sorted(local));
  EXPECT_EQ(cloud->requestCount(Op::fetchZone), 1u);
  EXPECT_EQ(cloud->requestCount(Op::fetchZoneChanges), 1u);
  EXPECT_EQ(cloud->requestCount(Op::saveRecords), 0u);
  // Only what changed since the stored token: this client's own two saves, then nothing.
  EXPECT_EQ(pageSizes(), std::vector<size_t>{2});
  cloud->clearRequests();
  run(local);
  EXPECT_EQ(pageSizes(), std::vector<size_t>{0});
}

TEST_F(HistoryCloudSyncTest, RecordsOfOtherTypesAreNeitherCachedNorUploadedOver) {
  const HistoryRecord mine = liveRecord("mine");
  ensureZone();
  cloud->putRecord(kAccount, cloudRecord(Uuid::random().toString(), "{}", "SomethingElseV2"));
  const Result result = run({mine});
  EXPECT_EQ(result.records, std::vector<HistoryRecord>{mine});
  EXPECT_EQ(result.skippedRecords, 0);
  const auto stored = cloud->records(kAccount, kZone);
  EXPECT_EQ(
      std::count_if(stored.begin(), stored.end(),
                    [](const cloud::Record& r) { return r.recordType() == "SomethingElseV2"; }),
      1);
}

TEST_F(HistoryCloudSyncTest, AServerRecordThatCannotBeReadIsSkippedCountedAndPassed) {
  const HistoryRecord good = liveRecord("good");
  const HistoryRecord other = liveRecord("other");
  HistoryRecord foreignTranscript = liveRecord("x");
  foreignTranscript.transcript->id = Uuid::random();
  struct Case {
    const char* what;
    std::function<cloud::Record(const HistoryRecord& local)> make;
  } cases[] = {
      {"garbage payload",
       [](const HistoryRecord& l) { return cloudRecord(l.id.toString(), "{not json"); }},
      {"no payload",
       [](const HistoryRecord& l) {
         return cloud::Record(HistoryCloudSync::kRecordType, {l.id.toString(), kZone});
       }},
      {"payload not bytes",
       [](const HistoryRecord& l) {
         cloud::Record r(HistoryCloudSync::kRecordType, {l.id.toString(), kZone});
         r.setValue("payload", std::string(payloadOf(l)));
         return r;
       }},
      {"name of another record",
       [&](const HistoryRecord& l) { return cloudRecord(l.id.toString(), payloadOf(other)); }},
      {"payload over the upload limit",
       [](const HistoryRecord& l) {
         HistoryRecord large = l;
         large.transcript->text = std::string(HistoryCloudSync::kPayloadLimit, 'x');
         return cloudRecord(l.id.toString(), payloadOf(large));
       }},
      {"transcript of another id",
       [&](const HistoryRecord& l) {
         HistoryRecord bad = foreignTranscript;
         bad.id = l.id;
         return cloudRecord(l.id.toString(), payloadOf(bad));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cloud = std::make_shared<MemoryCloud>();
    HistoryCloudSync fresh(cloud);
    const HistoryRecord local = liveRecord("local version");
    ensureZone();
    putRemote(good);
    const cloud::Record bad = cloud->putRecord(kAccount, c.make(local));

    const Result first = fresh.sync({local}, kAccount, [] { return true; }).get();
    EXPECT_EQ(first.records, sorted({local, good}));
    EXPECT_EQ(first.skippedRecords, 1);
    // The local version is not written over what could not be read.
    bool untouched = false;
    for (const auto& r : cloud->records(kAccount, kZone))
      if (r.recordId() == bad.recordId()) untouched = r == bad;
    EXPECT_TRUE(untouched);

    // The feed moved on: the next call asks only for newer changes and still counts it.
    cloud->clearRequests();
    const Result second = fresh.sync({local}, kAccount, [] { return true; }).get();
    EXPECT_EQ(second.skippedRecords, 1);
    EXPECT_EQ(cloud->requests().at(3).entries, 0u);

    // Once the bad copy is removed on the server, the local version goes up again.
    cloud->deleteRecord(kAccount, bad.recordId());
    const Result third = fresh.sync({local}, kAccount, [] { return true; }).get();
    EXPECT_EQ(third.skippedRecords, 0);
    EXPECT_EQ(serverRecords(), sorted({local, good}));
  }
}

TEST_F(HistoryCloudSyncTest, ARecordThatFailsToArriveIsSkippedLikeAnUnreadableOne) {
  const HistoryRecord remote = liveRecord("remote"), good = liveRecord("good");
  putRemote(remote);
  putRemote(good);
  cloud->failNextRead(remote.id.toString(), CloudError(ErrorCode::internalError, "lost"));
  const Result result = run({});
  EXPECT_EQ(result.records, std::vector<HistoryRecord>{good});
  EXPECT_EQ(result.skippedRecords, 1);
  // When it changes again it arrives.
  putRemote(remote);
  EXPECT_EQ(run({}).records, sorted({remote, good}));
}

TEST_F(HistoryCloudSyncTest, ARecordDeletedOnTheServerIsUploadedAgainInTheSameCall) {
  const HistoryRecord a = liveRecord("a"), b = liveRecord("b");
  run({a, b});
  cloud->deleteRecord(kAccount, {a.id.toString(), kZone});
  cloud->clearRequests();
  EXPECT_EQ(run({a, b}).records, sorted({a, b}));
  EXPECT_EQ(savedSlices(), std::vector<size_t>{1});
  EXPECT_EQ(serverRecords(), sorted({a, b}));
}

// Only the deletion of the history record itself, named by its exact upper-case id, drops
// the cached copy; a lower-case-named copy or a record of another type is something else.
TEST_F(HistoryCloudSyncTest, DeletionsOfOtherNamesOrTypesKeepTheCachedRecord) {
  for (const char* type : {HistoryCloudSync::kRecordType, "Other"}) {
    SCOPED_TRACE(type);
    auto service = std::make_shared<MemoryCloud>();
    HistoryCloudSync other(service);
    const HistoryRecord a = liveRecord("a");
    ASSERT_NO_THROW(other.sync({a}, kAccount, [] { return true; }, {}).get());
    std::string lower = a.id.toString();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    service->putRecord(kAccount, cloudRecord(lower, payloadOf(a), type));
    ASSERT_NO_THROW(other.sync({a}, kAccount, [] { return true; }, {}).get());
    service->deleteRecord(kAccount, {lower, kZone});
    for (int i = 0; i < 2; ++i) {
      Result result;
      ASSERT_NO_THROW(result = other.sync({a}, kAccount, [] { return true; }, {}).get());
      EXPECT_EQ(result.records, std::vector<HistoryRecord>{a});
    }
  }
}

TEST_F(HistoryCloudSyncTest, UploadsGoInSlicesAndAConflictIsAnsweredByAnotherPull) {
  std::vector<HistoryRecord> local;
  for (int i = 0; i < 250; ++i) local.push_back(liveRecord("entry " + std::to_string(i)));
  const std::string contested = sorted(local)[5].id.toString();
  cloud->failNextSave(contested, CloudError(ErrorCode::serverRecordChanged, "changed"));
  const Result result = run(local);
  EXPECT_EQ(result.records, sorted(local));
  // The conflict in the first slice does not stop the other two; the retry sends only it.
  EXPECT_EQ(savedSlices(), (std::vector<size_t>{100, 100, 50, 1}));
  EXPECT_EQ(cloud->requestCount(Op::fetchZoneChanges), 3u);  // 200 + 49 own saves, then 1 page
  EXPECT_EQ(serverRecords(), sorted(local));
}

TEST_F(HistoryCloudSyncTest, AConflictIsResolvedWithTheOtherDevicesVersion) {
  const HistoryRecord mine = liveRecord("mine", 1000);
  run({mine});
  HistoryRecord edited = mine;
  edited.modifiedAt = Date{2000};
  edited.revision = freshRevision();
  edited.transcript->text = "edited here";
  HistoryRecord theirs = mine;
  theirs.modifiedAt = Date{3000};
  theirs.revision = freshRevision();
  theirs.transcript->text = "edited there, later";
  // The other device saves between this call's pull and its push.
  cloud->beforeNextRequest(Op::saveRecords, [&] { putRemote(theirs); });
  const Result result = run({edited});
  EXPECT_EQ(result.records, std::vector<HistoryRecord>{theirs});
  EXPECT_EQ(serverRecords(), std::vector<HistoryRecord>{theirs});
}

TEST_F(HistoryCloudSyncTest, ConflictsInThreePushPassesEndTheCall) {
  const HistoryRecord contested = liveRecord("contested"), plain = liveRecord("plain");
  for (int pass = 0; pass < 3; ++pass)
    cloud->beforeNextRequest(Op::saveRecords, [&] {
      cloud->failNextSave(contested.id.toString(),
                          CloudError(ErrorCode::serverRecordChanged, "changed"));
    });
  EXPECT_EQ(failureOf({contested, plain}), HistoryCloudSync::kConflictMessage);
  EXPECT_EQ(savedSlices(), (std::vector<size_t>{2, 1, 1}));
  EXPECT_EQ(serverRecords(), std::vector<HistoryRecord>{plain});  // saved records stay saved
}

TEST_F(HistoryCloudSyncTest, APayloadOfNineHundredThousandBytesIsLeftOutAndCounted) {
  const HistoryRecord fits = recordOfSize(899999), tooLarge = recordOfSize(900000);
  const HistoryRecord small = liveRecord("small");
  const Result result = run({fits, tooLarge, small});
  EXPECT_EQ(result.records, sorted({fits, tooLarge, small}));
  EXPECT_EQ(result.skippedRecords, 1);
  EXPECT_EQ(serverRecords(), sorted({fits, small}));
  // It keeps being left out, and nothing else is held up by it.
  const HistoryRecord later = liveRecord("later");
  EXPECT_EQ(run({fits, tooLarge, small, later}).skippedRecords, 1);
  EXPECT_EQ(serverRecords(), sorted({fits, small, later}));
}

TEST_F(HistoryCloudSyncTest, RecordsPastTheHistoryLimitStayOnTheServerUntilThereIsRoom) {
  // Another device's 250 records of 300,000 bytes: about 71.5 MiB in two pages.
  constexpr std::size_t kSize = 300000;
  std::vector<HistoryRecord> theirs;
  for (int i = 0; i < 250; ++i) {
    theirs.push_back(recordOfSize(kSize));
    putRemote(theirs.back());
  }
  const std::size_t fitting = HistoryCloudSync::kHistorySizeLimit / kSize;  // 223
  const auto fromTheirs = [&](const HistoryRecord& r) {
    return std::find(theirs.begin(), theirs.end(), r) != theirs.end();
  };

  // Both pages are read; the first page's records and as many of the second's as fit are
  // taken, exactly as the server holds them, and nothing is uploaded over the rest.
  const Result first = run({});
  EXPECT_EQ(pageSizes(), (std::vector<size_t>{200, 50}));
  EXPECT_EQ(first.records.size(), fitting);
  EXPECT_TRUE(std::all_of(first.records.begin(), first.records.end(), fromTheirs));
  EXPECT_EQ(first.historyFullRecords, static_cast<int>(250 - fitting));
  EXPECT_EQ(first.skippedRecords, 0);
  EXPECT_TRUE(savedSlices().empty());

  // Still full: the next call neither reads the zone again nor uploads anything.
  const Result second = run(first.records);
  EXPECT_EQ(pageSizes(), (std::vector<size_t>{200, 50, 0}));
  EXPECT_EQ(second.records, first.records);
  EXPECT_EQ(second.historyFullRecords, first.historyFullRecords);
  EXPECT_TRUE(savedSlices().empty());

  // Deleting 30 transcripts makes room: the zone is read again and the rest is taken.
  HistoryLedger ledger = HistoryLedger::fromStoredRecords(first.records);
  for (int i = 0; i < 30; ++i) ledger.deleteTranscript(first.records[i].id, Date{3000});
  const Result third = run(ledger.records());
  EXPECT_EQ(third.historyFullRecords, 0);
  ASSERT_EQ(third.records.size(), 250u);
  EXPECT_EQ(HistoryLedger::fromStoredRecords(third.records).live().size(), 220u);
  EXPECT_EQ(savedSlices(), std::vector<size_t>{30});  // the tombstones
  EXPECT_EQ(serverRecords(), third.records);
}

TEST_F(HistoryCloudSyncTest, ServerCopiesTheLocalRecordsNoLongerHoldAreReadAgain) {
  // Pulled back while the local records hold them, the server copies keep no transcript; a
  // call whose records lack them reads the zone again and returns them whole.
  const std::vector<HistoryRecord> local = sorted({liveRecord("one"), liveRecord("two")});
  run(local);
  run(local);
  HistoryRecord older = local[0];
  older.modifiedAt = Date{10};
  older.transcript->text = "an older version";
  EXPECT_EQ(run({older, local[1]}).records, local);
  EXPECT_EQ(run({}).records, local);
  EXPECT_EQ(serverRecords(), local);
  EXPECT_EQ(savedSlices(), std::vector<size_t>{2});
}

TEST_F(HistoryCloudSyncTest, AnExpiredTokenResetsTheCachesAndTheNextCallPullsEverything) {
  const HistoryRecord a = liveRecord("a");
  run({a});
  cloud->expireTokens();
  EXPECT_EQ(failureOf({a}), HistoryCloudSync::kFreshScanMessage);
  cloud->clearRequests();
  const HistoryRecord b = liveRecord("b");
  putRemote(b);
  EXPECT_EQ(run({a}).records, sorted({a, b}));
  EXPECT_EQ(pageSizes(), std::vector<size_t>{2});  // the whole zone
  EXPECT_EQ(cloud->requestCount(Op::saveRecords), 0u);
}

TEST_F(HistoryCloudSyncTest, AccountLookupNeedsAnAvailableAccount) {
  EXPECT_EQ(sync.currentAccount().get(), kAccount);
  for (AccountStatus status : {AccountStatus::couldNotDetermine, AccountStatus::restricted,
                               AccountStatus::noAccount, AccountStatus::temporarilyUnavailable}) {
    cloud->setAccount(status, std::nullopt);
    try {
      sync.currentAccount().get();
      ADD_FAILURE() << static_cast<int>(status);
    } catch (const OrvalloError& e) {
      EXPECT_EQ(e.message(), HistoryCloudSync::kSignInMessage);
    }
    EXPECT_EQ(failureOf({liveRecord("x")}), HistoryCloudSync::kSignInMessage);
  }
  cloud->setAccount(AccountStatus::available, kAccount);
  cloud->failNextRequest(Op::accountStatus, CloudError(4, "offline"));
  EXPECT_THROW(sync.currentAccount().get(), CloudError);
}

TEST_F(HistoryCloudSyncTest, NothingIsUploadedToAnotherAccount) {
  const HistoryRecord a = liveRecord("a");
  EXPECT_EQ(failureOf({a}, "_someone-else"), HistoryCloudSync::kAccountChangedMessage);
  EXPECT_EQ(cloud->requestCount(Op::fetchZone), 0u);

  // The account changes just after a call pulled: the check before the first slice stops it.
  int signals = 0;
  sync.accountChanged().connect([&] { ++signals; });
  cloud->beforeNextRequest(Op::fetchZoneChanges, [&] {
    cloud->beforeNextRequest(Op::accountStatus,
                             [&] { cloud->setAccount(AccountStatus::available, "_account-2"); });
  });
  EXPECT_EQ(failureOf({a}), HistoryCloudSync::kAccountChangedMessage);
  EXPECT_EQ(signals, 1);
  EXPECT_TRUE(cloud->records("_account-2", kZone).empty());
  EXPECT_TRUE(cloud->records(kAccount, kZone).empty());
  EXPECT_EQ(cloud->requestCount(Op::saveRecords), 0u);
}

TEST_F(HistoryCloudSyncTest, AnotherAccountStartsFromAnEmptyCache) {
  const HistoryRecord a = liveRecord("a");
  run({a});
  cloud->setAccount(AccountStatus::available, "_account-2");
  EXPECT_EQ(run({a}, "_account-2").records, std::vector<HistoryRecord>{a});
  EXPECT_EQ(serverRecords("_account-2"), std::vector<HistoryRecord>{a});
}

TEST_F(HistoryCloudSyncTest, CancellationAndCurrencyStopTheCallSilently) {
  // Not current at the first check: no request at all.
  EXPECT_EQ(failureOf({liveRecord("a")}, kAccount, [] { return false; }), "cancelled");
  EXPECT_TRUE(cloud->requests().empty());

  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(run(
                   {liveRecord("a")}, kAccount, [] { return true; }, stop.get_token()),
               Cancelled);
  EXPECT_TRUE(cloud->requests().empty());

  // Superseded while pulling: nothing is uploaded, and the next call still works.
  std::atomic<bool> current = true;
  cloud->beforeNextRequest(Op::fetchZoneChanges, [&] { current = false; });
  EXPECT_EQ(failureOf({liveRecord("a")}, kAccount, [&] { return current.load(); }), "cancelled");
  EXPECT_EQ(cloud->requestCount(Op::saveRecords), 0u);
  const HistoryRecord b = liveRecord("b");
  EXPECT_EQ(run({b}).records, std::vector<HistoryRecord>{b});
}

TEST_F(HistoryCloudSyncTest, CurrencyTestsRunThroughTheMainThreadHop) {
  std::atomic<int> hops = 0;
  HistoryCloudSync hopping(cloud, [&](const std::function<bool()>& test) {
    ++hops;
    return test();
  });
  hopping.sync({liveRecord("a")}, kAccount, [] { return true; }).get();
  // Start, zone fetch, zone creation, one page, one slice.
  EXPECT_EQ(hops.load(), 5);
}

TEST(HistoryCloudSyncStop, ACallStuckInTheKernelHoldsUpDestructionOnlyBriefly) {
  auto cloud = std::make_shared<MemoryCloud>();
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::promise<void> entered;
  // A read that only the test can end, like one on a hung network share.
  cloud->beforeNextRequest(Op::fetchZone, [&] {
    entered.set_value();
    char c;
    (void)::read(gate[0], &c, 1);
  });
  auto sync = std::make_unique<HistoryCloudSync>(cloud);
  std::future<Result> running = sync->sync({liveRecord("a")}, kAccount, [] { return true; });
  std::future<std::string> queued = sync->currentAccount();
  entered.get_future().wait();

  const auto start = std::chrono::steady_clock::now();
  sync.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, HistoryCloudSync::kStopWait);
  EXPECT_LT(took, HistoryCloudSync::kStopWait + std::chrono::seconds(1));
  // Both calls end at once, with nothing to show.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_THROW(running.get(), Cancelled);
  ASSERT_EQ(queued.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_THROW(queued.get(), Cancelled);

  // Let go, the left call finds what it uses still there, stops and changes nothing.
  ASSERT_EQ(::write(gate[1], "x", 1), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (cloud.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(cloud.use_count(), 1) << "the left thread still holds the service";
  EXPECT_EQ(cloud->requestCount(Op::saveRecords), 0u);
  ::close(gate[0]);
  ::close(gate[1]);
}

TEST_F(HistoryCloudSyncTest, ServiceErrorsArePassedOnUnchanged) {
  const HistoryRecord a = liveRecord("a");
  cloud->failNextRequest(Op::fetchZoneChanges, CloudError(4, "network"));
  EXPECT_EQ(failureOf({a}), "cloud 4");
  cloud->failNextSave(a.id.toString(), CloudError(ErrorCode::zoneBusy, "busy"));
  EXPECT_EQ(failureOf({a}), "cloud 23");
  cloud->failNextRequest(Op::saveZone, CloudError(6, "down"));
  cloud->deleteZone(kAccount, kZone);
  EXPECT_EQ(failureOf({a}), "cloud 6");
  EXPECT_EQ(run({a}).records, std::vector<HistoryRecord>{a});
}

}  // namespace
}  // namespace orvallo
