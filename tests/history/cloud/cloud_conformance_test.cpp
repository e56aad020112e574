// One suite, run against the in-memory reference and the sync-folder backend: both must
// behave the same wherever the history sync can tell.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "cloud_backends.h"
#include "history/cloud/cloud_database.h"
#include "platform/errors.h"
#include "platform/uuid.h"

namespace orvallo::cloud {
namespace {

using testing::Backend;

const ZoneId kZone{"TestZoneV1"};
const std::string kType = "TestRecordV1";

RecordId newId() {
  return {Uuid::random().toString(), kZone};
}

Record makeRecord(const RecordId& id, const std::string& payload,
                  std::optional<std::string> tag = std::nullopt) {
  Record r(kType, id);
  r.setValue("payload", Bytes{payload});
  r.setChangeTag(std::move(tag));
  return r;
}

std::string payloadOf(const Record& r) {
  const FieldValue* v = r.value("payload");
  return v && std::holds_alternative<Bytes>(*v) ? std::get<Bytes>(*v).data : "<none>";
}

int errorCode(const std::function<void()>& request) {
  try {
    request();
  } catch (const CloudError& e) {
    return e.code();
  }
  return 0;
}

struct BackendFactory {
  const char* name;
  std::function<std::unique_ptr<Backend>()> make;
};

void PrintTo(const BackendFactory& factory, std::ostream* out) {
  *out << factory.name;
}

class CloudConformance : public ::testing::TestWithParam<BackendFactory> {
 protected:
  void SetUp() override {
    backend = GetParam().make();
    db = backend->database();
  }

  void createZone() { db->saveZone(kZone, {}); }

  // Saves new records; returns them with their tags, failing the test on any refusal.
  std::vector<Record> saveNew(const std::vector<std::pair<RecordId, std::string>>& records) {
    std::vector<Record> request;
    for (const auto& [id, payload] : records) request.push_back(makeRecord(id, payload));
    std::vector<Record> saved;
    for (const RecordResult& r : db->saveRecords(request, {})) {
      EXPECT_TRUE(r.record.has_value()) << (r.error ? r.error->what() : "");
      if (r.record) saved.push_back(*r.record);
    }
    return saved;
  }

  ZoneChanges fetch(const std::optional<ChangeToken>& since, int limit = kMaxChangesPerPage) {
    return db->fetchZoneChanges(kZone, since, limit, {});
  }

  std::unique_ptr<Backend> backend;
  std::shared_ptr<Database> db;
};

TEST_P(CloudConformance, MissingZoneIsReportedAndNotCreatedBySaves) {
  EXPECT_EQ(errorCode([&] { db->fetchZone(kZone, {}); }), 26);
  EXPECT_EQ(errorCode([&] { fetch(std::nullopt); }), 26);
  const auto results = db->saveRecords({makeRecord(newId(), "x")}, {});
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].error.has_value());
  EXPECT_EQ(results[0].error->code(), 26);
  EXPECT_EQ(errorCode([&] { db->fetchZone(kZone, {}); }), 26);
}

TEST_P(CloudConformance, ZoneCreationIsIdempotentAndKeepsRecords) {
  createZone();
  EXPECT_EQ(errorCode([&] { db->fetchZone(kZone, {}); }), 0);
  const RecordId id = newId();
  saveNew({{id, "kept"}});
  createZone();
  const ZoneChanges page = fetch(std::nullopt);
  ASSERT_EQ(page.modifications.size(), 1u);
  EXPECT_EQ(payloadOf(*page.modifications[0].record), "kept");
}

TEST_P(CloudConformance, SavesAreConditionalOnTheChangeTag) {
  createZone();
  const RecordId id = newId();
  const Record first = saveNew({{id, "one"}}).at(0);
  ASSERT_TRUE(first.changeTag().has_value());

  const auto save = [&](std::optional<std::string> tag, const std::string& payload) {
    return db->saveRecords({makeRecord(id, payload, std::move(tag))}, {}).at(0);
  };
  // A second create-only save, a stale tag and a made-up tag are refused; the fresh tag wins.
  EXPECT_EQ(save(std::nullopt, "two").error->code(), 14);
  const RecordResult updated = save(first.changeTag(), "two");
  ASSERT_TRUE(updated.record.has_value()) << updated.error->what();
  EXPECT_NE(updated.record->changeTag(), first.changeTag());
  EXPECT_EQ(save(first.changeTag(), "three").error->code(), 14);
  EXPECT_EQ(save("no-such-tag", "three").error->code(), 14);
  EXPECT_TRUE(save(updated.record->changeTag(), "four").record.has_value());

  const ZoneChanges page = fetch(std::nullopt);
  ASSERT_EQ(page.modifications.size(), 1u);
  EXPECT_EQ(payloadOf(*page.modifications[0].record), "four");
}

TEST_P(CloudConformance, ForeignWritesAndDeletionsMakeTagsStale) {
  createZone();
  const RecordId changed = newId(), deleted = newId();
  const auto saved = saveNew({{changed, "mine"}, {deleted, "mine"}});
  backend->writeBehindTheBack(changed, kType, "theirs");
  backend->deleteBehindTheBack(deleted, kType);
  const auto results = db->saveRecords({makeRecord(changed, "again", saved[0].changeTag()),
                                        makeRecord(deleted, "again", saved[1].changeTag())},
                                       {});
  EXPECT_EQ(results.at(0).error->code(), 14);
  EXPECT_EQ(results.at(1).error->code(), 14);
  // A deleted record can be made anew without a tag.
  EXPECT_TRUE(db->saveRecords({makeRecord(deleted, "anew")}, {}).at(0).record.has_value());
}

TEST_P(CloudConformance, MixedBatchSucceedsOrFailsPerRecordInRequestOrder) {
  createZone();
  const RecordId a = newId(), b = newId(), c = newId(), d = newId();
  const auto saved = saveNew({{a, "a1"}, {d, "d1"}});
  backend->writeBehindTheBack(a, kType, "a-foreign");
  const auto results =
      db->saveRecords({makeRecord(b, "b1"), makeRecord(a, "a2", saved[0].changeTag()),
                       makeRecord(c, "c1"), makeRecord(d, "d2")},
                      {});
  ASSERT_EQ(results.size(), 4u);
  const std::vector<RecordId> order = {b, a, c, d};
  const std::vector<int> codes = {0, 14, 0, 14};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i].recordId, order[i]);
    EXPECT_EQ(results[i].error ? results[i].error->code() : 0, codes[i]) << i;
    EXPECT_NE(results[i].record.has_value(), results[i].error.has_value()) << i;
  }
  std::map<std::string, std::string> stored;
  for (const auto& m : fetch(std::nullopt).modifications)
    stored[m.recordId.recordName] = payloadOf(*m.record);
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{a.recordName, "a-foreign"},
                                                        {b.recordName, "b1"},
                                                        {c.recordName, "c1"},
                                                        {d.recordName, "d1"}}));
}

TEST_P(CloudConformance, FeedListsEverythingThenOnlyChangesIncludingOwnSaves) {
  createZone();
  const RecordId a = newId(), b = newId(), c = newId();
  const auto saved = saveNew({{a, "a"}, {b, "b"}, {c, "c"}});

  const ZoneChanges all = fetch(std::nullopt);
  EXPECT_FALSE(all.moreComing);
  EXPECT_TRUE(all.deletions.empty());
  ASSERT_EQ(all.modifications.size(), 3u);
  for (const RecordResult& m : all.modifications) {
    ASSERT_TRUE(m.record.has_value());
    EXPECT_EQ(m.record->recordType(), kType);
    EXPECT_EQ(m.record->recordId(), m.recordId);
    const auto same = std::find_if(saved.begin(), saved.end(),
                                   [&](const Record& s) { return s.recordId() == m.recordId; });
    ASSERT_NE(same, saved.end());
    EXPECT_EQ(m.record->changeTag(), same->changeTag());  // the tag a save returned is the feed's
    EXPECT_EQ(payloadOf(*m.record), payloadOf(*same));
  }

  // This client's own saves come back through the feed like anyone's.
  const RecordId d = newId();
  saveNew({{d, "d"}});
  const auto updated = db->saveRecords({makeRecord(a, "a2", saved[0].changeTag())}, {}).at(0);
  ASSERT_TRUE(updated.record.has_value());
  const ZoneChanges later = fetch(all.token);
  std::map<std::string, std::string> seen;
  for (const auto& m : later.modifications) seen[m.recordId.recordName] = payloadOf(*m.record);
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{a.recordName, "a2"}, {d.recordName, "d"}}));
  EXPECT_FALSE(later.moreComing);

  const ZoneChanges quiet = fetch(later.token);
  EXPECT_TRUE(quiet.modifications.empty());
  EXPECT_TRUE(quiet.deletions.empty());
  EXPECT_FALSE(quiet.moreComing);
}

TEST_P(CloudConformance, PagesHoldAtMostTwoHundredEntries) {
  createZone();
  std::vector<std::pair<RecordId, std::string>> records;
  for (int i = 0; i < 450; ++i) records.push_back({newId(), "p" + std::to_string(i)});
  for (size_t i = 0; i < records.size(); i += 100)
    saveNew({records.begin() + static_cast<long>(i),
             records.begin() + static_cast<long>(std::min(i + 100, records.size()))});

  std::set<std::string> names;
  std::vector<size_t> sizes;
  std::optional<ChangeToken> token;
  for (int pages = 0; pages < 10; ++pages) {
    // Asking for more than a page holds still gives at most 200.
    const ZoneChanges page = fetch(token, pages == 0 ? 1000 : kMaxChangesPerPage);
    sizes.push_back(page.modifications.size() + page.deletions.size());
    for (const auto& m : page.modifications) names.insert(m.recordId.recordName);
    token = page.token;
    if (!page.moreComing) break;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{200, 200, 50}));
  EXPECT_EQ(names.size(), 450u);
  EXPECT_TRUE(fetch(token).modifications.empty());
}

TEST_P(CloudConformance, DeletionsAreReportedWithTheirType) {
  createZone();
  const RecordId a = newId(), b = newId();
  saveNew({{a, "a"}, {b, "b"}});
  const ChangeToken token = fetch(std::nullopt).token;
  backend->deleteBehindTheBack(a, kType);
  const ZoneChanges page = fetch(token);
  EXPECT_TRUE(page.modifications.empty());
  ASSERT_EQ(page.deletions.size(), 1u);
  EXPECT_EQ(page.deletions[0].recordId, a);
  EXPECT_EQ(page.deletions[0].recordType, kType);
  // From no token there is nothing to delete.
  EXPECT_TRUE(fetch(std::nullopt).deletions.empty());
}

TEST_P(CloudConformance, ForgottenTokensExpireAndAFullFetchStillWorks) {
  createZone();
  saveNew({{newId(), "a"}});
  const ChangeToken token = fetch(std::nullopt).token;
  backend->forgetTokens();
  db = backend->database();
  EXPECT_EQ(errorCode([&] { fetch(token); }), 21);
  EXPECT_EQ(errorCode([&] { fetch(ChangeToken{"garbage"}); }), 21);
  EXPECT_EQ(fetch(std::nullopt).modifications.size(), 1u);
}

TEST_P(CloudConformance, CorruptPayloadsAreDeliveredAsTheyAreAndCanBeReplaced) {
  createZone();
  const RecordId id = newId();
  saveNew({{id, "{\"fine\":true}"}});
  const ChangeToken token = fetch(std::nullopt).token;
  const std::string garbage("\x00\xff{\"trunc", 9);
  backend->writeBehindTheBack(id, kType, garbage);
  const ZoneChanges page = fetch(token);
  ASSERT_EQ(page.modifications.size(), 1u);
  ASSERT_TRUE(page.modifications[0].record.has_value());
  EXPECT_EQ(payloadOf(*page.modifications[0].record), garbage);
  const auto repaired =
      db->saveRecords({makeRecord(id, "{}", page.modifications[0].record->changeTag())}, {});
  EXPECT_TRUE(repaired.at(0).record.has_value());
}

TEST_P(CloudConformance, AnUnreadableRecordIsAnErrorOfItsOwnEntry) {
  createZone();
  const RecordId bad = newId(), good = newId();
  saveNew({{bad, "bad"}});
  const ChangeToken token = fetch(std::nullopt).token;
  backend->makeUnreadable(bad, kType);
  saveNew({{good, "good"}});
  const ZoneChanges page = fetch(token);
  ASSERT_EQ(page.modifications.size(), 2u);
  for (const RecordResult& m : page.modifications) {
    EXPECT_EQ(m.error.has_value(), m.recordId == bad) << m.recordId.recordName;
    EXPECT_EQ(m.record.has_value(), m.recordId == good) << m.recordId.recordName;
  }
}

TEST_P(CloudConformance, RequestsWithoutAnAccountAreRefused) {
  createZone();
  backend->signOut();
  auto container = backend->service().container(defaultContainerIdentifier());
  EXPECT_EQ(container->accountStatus({}), AccountStatus::noAccount);
  EXPECT_EQ(errorCode([&] { container->userRecordName({}); }), 9);
  EXPECT_EQ(errorCode([&] { db->fetchZone(kZone, {}); }), 9);
  EXPECT_EQ(errorCode([&] { fetch(std::nullopt); }), 9);
  EXPECT_EQ(errorCode([&] { db->saveRecords({makeRecord(newId(), "x")}, {}); }), 9);
}

TEST_P(CloudConformance, StoppedRequestsAreCancelled) {
  createZone();
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(db->fetchZone(kZone, stop.get_token()), Cancelled);
  EXPECT_THROW(db->fetchZoneChanges(kZone, std::nullopt, 200, stop.get_token()), Cancelled);
  EXPECT_THROW(db->saveRecords({makeRecord(newId(), "x")}, stop.get_token()), Cancelled);
  EXPECT_TRUE(fetch(std::nullopt).modifications.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Backends, CloudConformance,
    ::testing::Values(
        BackendFactory{"memory",
                       [] { return std::unique_ptr<Backend>(new testing::MemoryBackend); }},
        BackendFactory{"folder",
                       [] { return std::unique_ptr<Backend>(new testing::FolderBackend); }}),
    [](const ::testing::TestParamInfo<BackendFactory>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace orvallo::cloud
