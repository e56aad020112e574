/*
 * Tests for the transcript history ledger: the rule that picks one version of a record, merging,
 * local edits and deletions, migration of the older file, and the JSON file form. The helpers
 * build live records, each holding a transcript, and tombstones without one, from fixed ids. The
 * tests feed them through HistoryLedger::resolve, merge, the constructors and fromStoredRecords,
 * then compare records() and live() with what the merge rule predicts. Encoding and decoding are
 * checked for exact round trips and for rejecting any malformed record.
 */
#include "history/history_ledger.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include <gtest/gtest.h>

namespace orvallo {
namespace {

// Dereferences the parse result without checking it, so it suits only well-formed constant UUID
// text.
Uuid uuidOf(const char* text) {
  return *Uuid::parse(text);
}

// The date argument is the transcript's own date, which live() orders by; the id is overwritten
// afterwards so each test controls record identity.
Transcript transcript(const Uuid& id, double date, const std::string& text = "hello") {
  Transcript t = Transcript::create("raw " + text, text, WritingMode::clean, 3.5, 0.25, Date{date});
  t.id = id;
  return t;
}

// The transcript date is fixed at 100 here, so only modifiedAt and revision take part in resolving
// versions.
HistoryRecord live(const Uuid& id, double modifiedAt, const std::string& revision,
                   const std::string& text = "hello") {
  return HistoryRecord(id, Date{modifiedAt}, revision, transcript(id, 100, text));
}

// An empty transcript is what makes a record a tombstone.
HistoryRecord tomb(const Uuid& id, double modifiedAt, const std::string& revision) {
  return HistoryRecord(id, Date{modifiedAt}, revision, std::nullopt);
}

// The id texts sort as kA, kB, kC, which the ordering tests rely on.
const Uuid kA = uuidOf("0A000000-0000-4000-8000-000000000000");
const Uuid kB = uuidOf("1B000000-0000-4000-8000-000000000000");
const Uuid kC = uuidOf("C0000000-0000-4000-8000-000000000000");

// ---- the merge rule -----------------------------------------------------------------

struct ResolveCase {
  const char* name;
  HistoryRecord existing;
  HistoryRecord incoming;
  bool incomingWins;
};

// The cases show the rule: a tombstone beats a live record whatever the dates; otherwise the later
// modifiedAt wins, then the greater revision; a full tie keeps the existing record. For example
// "9FFF" against "A000" compares '9' with 'A', so the incoming record wins.
TEST(HistoryLedgerResolve, FollowsTheMergeRule) {
  // In the last case the incoming character has the larger scalar value, but in UTF-16 its leading
  // surrogate is smaller, so only a scalar comparison picks it.
  const ResolveCase cases[] = {
      {"later incoming date wins", live(kA, 10, "B"), live(kA, 11, "A", "new"), true},
      {"later existing date wins", live(kA, 11, "A"), live(kA, 10, "B", "old"), false},
      {"equal dates: greater revision (incoming)", live(kA, 10, "1"), live(kA, 10, "2", "x"), true},
      {"equal dates: greater revision (existing)", live(kA, 10, "2"), live(kA, 10, "1", "x"),
       false},
      {"equal dates: letter beats digit", live(kA, 10, "9FFF"), live(kA, 10, "A000", "x"), true},
      {"equal dates: digit beats hyphen", live(kA, 10, "-"), live(kA, 10, "0", "x"), true},
      {"equal dates and revisions: existing stays", live(kA, 10, "R"), live(kA, 10, "R", "x"),
       false},
      {"incoming tombstone beats later edit", live(kA, 50, "Z"), tomb(kA, 1, "0"), true},
      {"existing tombstone beats later edit", tomb(kA, 1, "0"), live(kA, 50, "Z"), false},
      {"two tombstones: later date", tomb(kA, 1, "Z"), tomb(kA, 2, "0"), true},
      {"two tombstones: equal dates, greater revision", tomb(kA, 2, "1"), tomb(kA, 2, "0"), false},
      {"scalar order, not code-unit order", live(kA, 10, "\uFF21"), live(kA, 10, "\U0001F600", "x"),
       true},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HistoryRecord winner = HistoryLedger::resolve(c.existing, c.incoming);
    EXPECT_EQ(winner, c.incomingWins ? c.incoming : c.existing);
    // Swapping the arguments picks the same version unless date and revision both tie.
    if (c.existing.modifiedAt != c.incoming.modifiedAt ||
        c.existing.revision != c.incoming.revision) {
      EXPECT_EQ(HistoryLedger::resolve(c.incoming, c.existing), winner);
    }
  }
}

TEST(HistoryLedgerMerge, ResultDoesNotDependOnTheOrderOfMerging) {
  // A fixed seed keeps all 50 rounds reproducible.
  std::mt19937 rng(7);
  const Uuid ids[] = {kA, kB, kC, Uuid::random(), Uuid::random()};
  for (int round = 0; round < 50; ++round) {
    std::vector<HistoryRecord> versions;
    for (int i = 0; i < 12; ++i) {
      const Uuid& id = ids[rng() % 5];
      // Only four possible dates, so many versions of one id tie on date and fall through to the
      // revision comparison.
      const double date = static_cast<double>(rng() % 4);  // frequent date ties
      if (rng() % 4 == 0) {
        versions.push_back(tomb(id, date, freshRevision()));
      } else {
        versions.push_back(live(id, date, freshRevision(), "v" + std::to_string(i)));
      }
    }
    // The ledger built from all versions at once is the expected result for every order of merging
    // below.
    const HistoryLedger reference(versions);
    for (int p = 0; p < 5; ++p) {
      std::shuffle(versions.begin(), versions.end(), rng);
      // All at once, one by one, and in two halves into a ledger that already holds some.
      EXPECT_EQ(HistoryLedger(versions), reference);
      HistoryLedger oneByOne;
      for (const HistoryRecord& r : versions) oneByOne.merge({r});
      EXPECT_EQ(oneByOne, reference);
      // The first six versions go into the constructor and the other six are merged in, so merging
      // meets records that are already present.
      HistoryLedger halves(std::vector(versions.begin(), versions.begin() + 6));
      halves.merge(std::vector(versions.begin() + 6, versions.end()));
      EXPECT_EQ(halves, reference);
    }
    // Merging is idempotent.
    HistoryLedger again = reference;
    again.merge(reference.records());
    EXPECT_EQ(again, reference);
  }
}

TEST(HistoryLedgerMerge, SortsByIdTextAndOnlyChoosesExistingVersions) {
  const HistoryRecord c = live(kC, 5, "R1"), a = tomb(kA, 5, "R2"), b = live(kB, 5, "R3");
  HistoryLedger ledger = HistoryLedger::fromStoredRecords({c, a, b});
  // Even an empty merge leaves the records sorted by id text, giving a, b, c.
  ledger.merge({});
  EXPECT_EQ(ledger.records(), (std::vector{a, b, c}));

  // A local tombstone survives a late merge of an older live copy; a newer local edit
  // survives an older returned version.
  HistoryLedger local = ledger;
  // Date 9 is later than b's 5, so this edit replaces b and becomes records()[1].
  local.upsert(transcript(kB, 100, "edited"), Date{9});
  const HistoryRecord edited = local.records()[1];
  // kA's live copy at 99 loses to the local tombstone, and kB's copy at 6 loses to the edit at 9.
  local.merge({live(kA, 99, "Z"), live(kB, 6, "Z", "remote")});
  EXPECT_EQ(local.records(), (std::vector{a, edited, c}));
}

// ---- operations -----------------------------------------------------------------------

TEST(HistoryLedgerOperations, UpsertAddsReplacesOrKeeps) {
  HistoryLedger ledger;
  ledger.upsert(transcript(kB, 200, "first"), Date{10});
  ledger.upsert(transcript(kA, 100), Date{10});
  ASSERT_EQ(ledger.records().size(), 2u);
  EXPECT_EQ(ledger.records()[0].id, kA);
  EXPECT_EQ(ledger.records()[1].modifiedAt, Date{10});
  // upsert makes a 36-character revision of its own.
  EXPECT_EQ(ledger.records()[1].revision.size(), 36u);

  // Date 9 is earlier than the stored 10, so "first" stays.
  ledger.upsert(transcript(kB, 200, "older"), Date{9});
  EXPECT_EQ(ledger.records()[1].transcript->text, "first");
  ledger.upsert(transcript(kB, 200, "newer"), Date{11});
  EXPECT_EQ(ledger.records()[1].transcript->text, "newer");

  ledger.deleteTranscript(kB, Date{12});
  const HistoryLedger before = ledger;
  // The tombstone at 12 beats a live version whatever its date, even 500, so the record is not
  // revived.
  ledger.upsert(transcript(kB, 200, "revived?"), Date{500});
  EXPECT_EQ(ledger, before);
  EXPECT_EQ(ledger.live().size(), 1u);
}

TEST(HistoryLedgerOperations, DeleteKeepsPositionAndRenewsTombstones) {
  // fromStoredRecords keeps the given order, so kA stays at index 1.
  HistoryLedger ledger = HistoryLedger::fromStoredRecords({live(kC, 1, "R"), live(kA, 1, "R")});
  const HistoryLedger untouched = ledger;
  // Deleting an id the ledger lacks leaves it unchanged and adds no tombstone.
  ledger.deleteTranscript(kB, Date{5});
  EXPECT_EQ(ledger, untouched);

  ledger.deleteTranscript(kA, Date{5});
  ASSERT_EQ(ledger.records().size(), 2u);
  EXPECT_EQ(ledger.records()[1].id, kA);
  EXPECT_TRUE(ledger.records()[1].isTombstone());
  EXPECT_EQ(ledger.records()[1].modifiedAt, Date{5});
  const std::string firstRevision = ledger.records()[1].revision;

  // Deleting a tombstone again renews its date and revision in place.
  ledger.deleteTranscript(kA, Date{6});
  EXPECT_EQ(ledger.records()[1].modifiedAt, Date{6});
  EXPECT_NE(ledger.records()[1].revision, firstRevision);
  EXPECT_EQ(ledger.records()[0], untouched.records()[0]);
}

// deleteAll changes only live records; the tombstones already present keep their dates and
// revisions.
TEST(HistoryLedgerOperations, DeleteAllTombstonesLiveRecordsOnly) {
  const HistoryRecord oldA = tomb(kA, 1, "T1"), oldB = tomb(kB, 2, "T2");
  const Uuid d = uuidOf("D0000000-0000-4000-8000-000000000000");
  const Uuid e = uuidOf("E0000000-0000-4000-8000-000000000000");
  HistoryLedger ledger = HistoryLedger::fromStoredRecords(
      {live(kC, 1, "L"), oldA, live(d, 1, "L"), oldB, live(e, 1, "L")});
  ledger.deleteAll(Date{42});
  const auto& r = ledger.records();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[1], oldA);
  EXPECT_EQ(r[3], oldB);
  std::set<std::string> revisions;
  for (int i : {0, 2, 4}) {
    EXPECT_TRUE(r[i].isTombstone());
    EXPECT_EQ(r[i].modifiedAt, Date{42});
    revisions.insert(r[i].revision);
  }
  EXPECT_EQ(r[0].id, kC);
  // Three distinct revisions show that each new tombstone gets a revision of its own.
  EXPECT_EQ(revisions.size(), 3u);
  EXPECT_TRUE(ledger.live().empty());

  // Both deletions on an empty ledger leave it empty.
  HistoryLedger empty;
  empty.deleteAll(Date{1});
  empty.deleteTranscript(kA, Date{1});
  EXPECT_EQ(empty, HistoryLedger());
}

// live() puts later transcript dates first and breaks ties by ascending id text: kB and kC share
// 300 and come before kA at 100, and d drops out as a tombstone.
TEST(HistoryLedgerOperations, LiveOrdersByTranscriptDateThenIdText) {
  HistoryLedger ledger;
  ledger.upsert(transcript(kC, 300), Date{1});
  ledger.upsert(transcript(kB, 300), Date{2});
  ledger.upsert(transcript(kA, 100), Date{99});  // record date plays no part
  const Uuid d = uuidOf("D0000000-0000-4000-8000-000000000000");
  ledger.upsert(transcript(d, 500), Date{0});
  ledger.deleteTranscript(d, Date{3});
  std::vector<Uuid> order;
  for (const Transcript& t : ledger.live()) order.push_back(t.id);
  EXPECT_EQ(order, (std::vector{kB, kC, kA}));
}

TEST(HistoryLedgerMigration, ConvertsTheEarlierFile) {
  // An empty legacy list migrates to an empty ledger.
  EXPECT_EQ(HistoryLedger::migrateLegacy({}), HistoryLedger());

  const Transcript older = transcript(kB, 50, "older"), newer = transcript(kB, 60, "newer");
  const Transcript other = transcript(kA, 10, "other");
  // kB appears twice; migration keeps the transcript dated 60 and uses that date as modifiedAt.
  const Json file = Json::array({older.toJson(), other.toJson(), newer.toJson()});
  const HistoryLedger ledger =
      HistoryLedger::migrateLegacy(HistoryLedger::decodeLegacy(json::dump(file)));
  ASSERT_EQ(ledger.records().size(), 2u);
  EXPECT_EQ(ledger.records()[0].transcript, other);
  EXPECT_EQ(ledger.records()[1].transcript, newer);
  EXPECT_EQ(ledger.records()[1].modifiedAt, newer.date);
  EXPECT_NE(ledger.records()[0].revision, ledger.records()[1].revision);

  // The legacy form must be a top-level array, so an object fails.
  EXPECT_THROW(HistoryLedger::decodeLegacy("{\"records\":[]}"), JsonDecodeError);
  Json broken = file;
  // One element without text makes the whole legacy file fail to decode.
  broken[1].erase("text");
  EXPECT_THROW(HistoryLedger::decodeLegacy(json::dump(broken)), JsonDecodeError);
}

// ---- the file form --------------------------------------------------------------------

TEST(HistoryLedgerJson, RoundTripsRecordsBitForBit) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> dist(-1e9, 1e9);
  std::vector<HistoryRecord> records;
  for (int i = 0; i < 200; ++i) {
    // The text mixes an accented letter, escaped quotes, a slash and an astral character to test
    // string escaping.
    Transcript t = transcript(Uuid::random(), dist(rng), "t\u00e9xt \"quoted\" / \U0001F600");
    t.duration = dist(rng) / 7;
    // ldexp scales by powers of two, so values come in many magnitudes while staying exact
    // doubles.
    t.processingSeconds = std::ldexp(dist(rng), -40);
    if (i % 3 == 0) t.correctedAt = Date{dist(rng)};
    if (i % 2 == 0) t.firstOutput = "first";
    t.appliedCorrectionIDs = {Uuid::random()};
    HistoryRecord r(t, Date{std::ldexp(dist(rng), -(i % 60))});
    // Multiplying by 1e-300 gives tombstone dates of very small magnitude.
    if (i % 5 == 0) r.tombstone(Date{dist(rng) * 1e-300});
    records.push_back(r);
  }
  const HistoryLedger ledger(records);
  const HistoryLedger back = HistoryLedger::decode(ledger.encode());
  EXPECT_EQ(back, ledger);
  for (std::size_t i = 0; i < back.records().size(); ++i) {
    const double a = back.records()[i].modifiedAt.secondsSinceReferenceDate;
    const double b = ledger.records()[i].modifiedAt.secondsSinceReferenceDate;
    // memcmp compares bit patterns, which is stricter than ==; for example it tells -0.0 from 0.0.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  }
  // Encoding the decoded ledger gives the same text, so encoding depends only on the records.
  EXPECT_EQ(back.encode(), ledger.encode());
}

TEST(HistoryLedgerJson, WritesTheDocumentedKeys) {
  HistoryRecord r = live(kA, 12.5, "REV");
  // rfind from position 0 tests that the text starts with the prefix, which fixes the key order
  // and that 12.5 is written as 12.5.
  EXPECT_EQ(json::dump(r.toJson())
                .rfind("{\"id\":\"0A000000-0000-4000-8000-000000000000\","
                       "\"modifiedAt\":12.5,\"revision\":\"REV\",\"transcript\":{",
                       0),
            0u);
  r.tombstone(Date{13});
  const Json t = r.toJson();
  std::vector<std::string> keys;
  for (const auto& [k, v] : t.items()) keys.push_back(k);
  // A tombstone has no transcript key at all rather than a null one.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "modifiedAt", "revision"}));
  EXPECT_EQ(HistoryLedger::fromStoredRecords({r}).encode().substr(0, 12), "{\"records\":[");

  // JSON cannot hold these; writing them as null would make the file unreadable.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    EXPECT_THROW(HistoryLedger::fromStoredRecords({tomb(kA, bad, "R")}).encode(),
                 std::invalid_argument);
  }
}

TEST(HistoryLedgerJson, ReadsTombstonesAndIgnoresUnknownKeys) {
  const std::string doc = R"({"extra":1,"records":[
      {"revision":"R1","id":"c0000000-0000-4000-8000-000000000000","modifiedAt":3,"more":[]},
      {"id":"0A000000-0000-4000-8000-000000000000","modifiedAt":-2.25,"revision":"R2","transcript":null}]})";
  const HistoryLedger ledger = HistoryLedger::decode(doc);
  // An absent transcript and a null one both decode as tombstones, the lowercase id text parses to
  // kC, and the records keep the file's order instead of being sorted.
  EXPECT_EQ(ledger.records(), (std::vector{tomb(kC, 3, "R1"), tomb(kA, -2.25, "R2")}));
  EXPECT_EQ(HistoryLedger::decode(R"({"records":[]})"), HistoryLedger());
}

TEST(HistoryLedgerJson, MalformedRecordsMakeTheWholeFileUnreadable) {
  const Json good = live(kA, 1, "R").toJson();
  auto without = [&](const char* key) {
    Json r = good;
    r.erase(key);
    return r;
  };
  auto with = [&](const char* key, Json value) {
    Json r = good;
    r[key] = std::move(value);
    return r;
  };
  Json badTranscript = good;
  badTranscript["transcript"].erase("raw");
  Json foreignTranscript = good;
  // The transcript's id differs from the record's id, which decoding must reject.
  foreignTranscript["transcript"]["id"] = kB.toString();
  const std::pair<const char*, Json> cases[] = {
      {"no id", without("id")},
      {"no modifiedAt", without("modifiedAt")},
      {"no revision", without("revision")},
      {"id not UUID text", with("id", "not-a-uuid")},
      {"id of wrong type", with("id", 5)},
      {"date as text", with("modifiedAt", "3")},
      {"revision as number", with("revision", 7)},
      {"transcript of wrong type", with("transcript", "text")},
      {"transcript does not decode", badTranscript},
      {"transcript of another id", foreignTranscript},
      {"record not an object", Json::array()},
  };
  for (const auto& [name, record] : cases) {
    SCOPED_TRACE(name);
    // The bad record comes after a good one, so a single bad record anywhere makes the whole
    // decode fail.
    const Json doc = {{"records", Json::array({live(kC, 1, "R").toJson(), record})}};
    EXPECT_THROW(HistoryLedger::decode(json::dump(doc)), JsonDecodeError);
    EXPECT_THROW(HistoryRecord::fromJson(record), JsonDecodeError);
  }
  // The cases are: no records key, records as an object, a top-level array, truncated text, and
  // empty input.
  for (const char* doc : {"{}", R"({"records":{}})", "[]", "{\"records\":[", ""}) {
    SCOPED_TRACE(doc);
    EXPECT_THROW(HistoryLedger::decode(doc), JsonDecodeError);
  }
}

// All three kA versions fold into the first kA slot: the tombstone beats both live copies despite
// its date of 0, and c keeps its place after it.
TEST(HistoryLedgerJson, RepeatedIdsInAFileAreResolvedInPlace) {
  const HistoryRecord c = live(kC, 1, "R");
  const HistoryRecord aOld = live(kA, 1, "R", "old"), aNew = live(kA, 2, "R", "new");
  const HistoryRecord aGone = tomb(kA, 0, "R");
  const Json doc = {
      {"records", Json::array({aOld.toJson(), c.toJson(), aGone.toJson(), aNew.toJson()})}};
  const HistoryLedger ledger = HistoryLedger::decode(json::dump(doc));
  EXPECT_EQ(ledger.records(), (std::vector{aGone, c}));
}

}  // namespace
}  // namespace orvallo
