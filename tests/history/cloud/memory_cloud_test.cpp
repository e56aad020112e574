// The reference implementation's own controls: accounts and injected faults.
#include "history/cloud/memory_cloud.h"

#include <gtest/gtest.h>

namespace orvallo::cloud {
namespace {

const ZoneId kZone{"TestZoneV1"};
using Op = MemoryCloud::Operation;

// Builds a record of type TestRecordV1 in kZone whose only field, payload, holds the given text as
// bytes.
Record makeRecord(const std::string& name, const std::string& payload) {
  Record r("TestRecordV1", {name, kZone});
  r.setValue("payload", Bytes{payload});
  return r;
}

TEST(MemoryCloud, EachAccountHasItsOwnPrivateDatabase) {
  MemoryCloud cloud;
  int signals = 0;
  // Counts accountChanged emissions; only the two real account switches below should add to it.
  cloud.accountChanged().connect([&] { ++signals; });
  // Taken while the first account is current and kept across the switches.
  auto db = cloud.container(defaultContainerIdentifier())->privateDatabase();
  db->saveZone(kZone, {});
  ASSERT_TRUE(db->saveRecords({makeRecord("A", "first account")}, {}).at(0).record);

  // Switches away from the starting account, which the checks below know as _account-1.
  cloud.setAccount(AccountStatus::available, "_account-2");
  cloud.setAccount(AccountStatus::available, "_account-2");  // no change, no signal
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(cloud.container(defaultContainerIdentifier())->userRecordName({}), "_account-2");
  // The same database object now reaches the new account, as a real service would.
  EXPECT_THROW(db->fetchZone(kZone, {}), CloudError);
  // The zone saved earlier stays with the first account; hasZone asks by account, whatever account
  // is current.
  EXPECT_TRUE(cloud.hasZone("_account-1", kZone));
  EXPECT_FALSE(cloud.hasZone("_account-2", kZone));

  // A status other than available, with no record name; the signal count shows this is still a
  // change.
  cloud.setAccount(AccountStatus::restricted, std::nullopt);
  EXPECT_EQ(cloud.container(defaultContainerIdentifier())->accountStatus({}),
            AccountStatus::restricted);
  EXPECT_EQ(signals, 2);
}

TEST(MemoryCloud, InjectedFaultsHitOnceAndInOrder) {
  MemoryCloud cloud;
  auto db = cloud.container(defaultContainerIdentifier())->privateDatabase();
  db->saveZone(kZone, {});
  // Two faults queued at once: the first fails the whole next saveRecords request, the second
  // fails only the next save of record B.
  cloud.failNextRequest(Op::saveRecords, CloudError(4, "network"));
  cloud.failNextSave("B", CloudError(ErrorCode::zoneBusy, "busy"));
  try {
    // Holds only A, so the whole-request fault fires here while B's fault keeps waiting.
    db->saveRecords({makeRecord("A", "a")}, {});
    ADD_FAILURE() << "the whole request should fail";
  } catch (const CloudError& e) {
    EXPECT_EQ(e.code(), 4);
  }
  // Both records in one request: A goes through and B takes its queued per-record fault.
  const auto results = db->saveRecords({makeRecord("A", "a"), makeRecord("B", "b")}, {});
  EXPECT_TRUE(results[0].record.has_value());
  EXPECT_EQ(results[1].error->code(), 23);
  // B's fault fired once, so saving B again succeeds.
  EXPECT_TRUE(db->saveRecords({makeRecord("B", "b")}, {}).at(0).record.has_value());

  // A foreign save slipped in just before the next page is part of that page.
  cloud.beforeNextRequest(Op::fetchZoneChanges,
                          [&] { cloud.putRecord("_account-1", makeRecord("C", "foreign")); });
  // A and B from earlier plus the foreign C put in by the hook make three.
  EXPECT_EQ(db->fetchZoneChanges(kZone, std::nullopt, 200, {}).modifications.size(), 3u);

  // Three saveRecords requests, the failed one included, and the fetch account for four of the
  // five logged entries.
  const auto log = cloud.requests();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1].operation, Op::saveRecords);
  EXPECT_EQ(log[2].entries, 2u);
  EXPECT_EQ(log[4].entries, 3u);
  EXPECT_EQ(cloud.requestCount(Op::saveRecords), 3u);
}

TEST(MemoryCloud, ARecreatedZoneRefusesTheOldTokens) {
  MemoryCloud cloud;
  auto db = cloud.container(defaultContainerIdentifier())->privateDatabase();
  db->saveZone(kZone, {});
  db->saveRecords({makeRecord("A", "a")}, {});
  // Token after a first full read of the zone that is about to be deleted.
  const ChangeToken token = db->fetchZoneChanges(kZone, std::nullopt, 200, {}).token;
  // Deletes the zone directly in the first account's store, outside the database object.
  cloud.deleteZone("_account-1", kZone);
  EXPECT_THROW(db->fetchZone(kZone, {}), CloudError);
  // A zone of the same name, created afresh.
  db->saveZone(kZone, {});
  try {
    db->fetchZoneChanges(kZone, token, 200, {});
    ADD_FAILURE();
  } catch (const CloudError& e) {
    EXPECT_EQ(e.code(), 21);
  }
  // Read from scratch, the new zone is empty: record A went with the deleted zone.
  EXPECT_TRUE(db->fetchZoneChanges(kZone, std::nullopt, 200, {}).modifications.empty());
}

}  // namespace
}  // namespace orvallo::cloud
