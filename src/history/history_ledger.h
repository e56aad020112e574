// HistoryLedger: the whole history as one record per transcript id, live records and
// tombstones alike, with the one merge rule that local edits and synced records share.
//
// A plain value: copies are independent. It does no input or output; the owner reads
// and writes "history-v2.json" (or converts the earlier "history.json") with the
// encode/decode functions below.
//
// Invariants kept by every operation:
//  - ids are unique;
//  - after every merge (constructor, upsert, migrateLegacy, merge) the records are in
//    ascending order of their upper-case id text; deleteTranscript and deleteAll keep
//    positions; a decoded ledger keeps the file's order until its next merge;
//  - records are never removed, and a tombstone is never brought back to life.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "history/history_record.h"
#include "model/transcript.h"
#include "platform/date.h"
#include "platform/json.h"
#include "platform/uuid.h"

namespace orvallo {

class HistoryLedger {
 public:
  // The empty ledger.
  HistoryLedger() = default;
  // The records merged into an empty ledger: repeated ids resolved, result sorted.
  explicit HistoryLedger(const std::vector<HistoryRecord>& records);
  // The records taken as they are, without merging or sorting. Ids must be unique.
  static HistoryLedger fromStoredRecords(std::vector<HistoryRecord> records);

  // Converts the transcripts of the earlier "history.json": one live record per
  // transcript, made at the transcript's own date with a fresh revision, then merged.
  static HistoryLedger migrateLegacy(const std::vector<Transcript>& transcripts);

  // The merge rule for two versions of one id:
  //  1. a tombstone beats a live version, whatever the dates;
  //  2. otherwise the later modifiedAt wins;
  //  3. on equal dates the greater revision text wins (compared by Unicode scalar
  //     values), and on equal revisions the existing record stays.
  // The result is one of the two records, unchanged.
  static HistoryRecord resolve(const HistoryRecord& existing, const HistoryRecord& incoming);

  // What the merge rule looks at in a record.
  struct Version {
    bool tombstone = false;
    Date modifiedAt;
    std::string_view revision;
    static Version of(const HistoryRecord& r) {
      return {r.isTombstone(), r.modifiedAt, r.revision};
    }
    friend bool operator==(const Version&, const Version&) = default;
  };
  // Whether the incoming version beats the existing one: resolve() without the copy.
  static bool incomingWins(const Version& existing, const Version& incoming);

  const std::vector<HistoryRecord>& records() const { return records_; }
  // The records, moved out of a ledger that is no longer needed.
  std::vector<HistoryRecord> takeRecords() && { return std::move(records_); }

  // The visible history: the transcripts of the live records, latest date first; equal
  // dates in ascending order of id text. Computed on every call.
  std::vector<Transcript> live() const;
  // The ids of the tombstones: the transcripts the history has deleted.
  std::unordered_set<Uuid> deletedIds() const;

  // Merges a live record of the transcript made at `date`. A newer stored version stays;
  // an id that is a tombstone stays a tombstone and the transcript is dropped.
  void upsert(const Transcript& transcript, Date date);
  // Turns the record with that id into a tombstone made at `date` (a tombstone gets the
  // new date and a fresh revision). Unknown ids change nothing.
  void deleteTranscript(const Uuid& id, Date date);
  // Turns every live record into a tombstone made at `date`; old tombstones stay as they are.
  void deleteAll(Date date);
  // Resolves each incoming record against the ledger's version of its id (or the result
  // of an earlier incoming record of the same id), adds new ids, then sorts by id text.
  void merge(const std::vector<HistoryRecord>& incoming);
  // The same, moving the incoming records in.
  void merge(std::vector<HistoryRecord>&& incoming);

  // The "history-v2.json" object: {"records": [record, ...]} in ledger order.
  Json toJson() const;
  // Compact JSON text of toJson(). Throws Cancelled between records once `stop` is requested.
  std::string encode(const std::stop_token& stop = {}) const;
  // Reads a "history-v2.json" object. Any malformed record makes the whole value
  // unreadable (JsonDecodeError). Repeated ids are resolved by the merge rule, the
  // winner taking the place of the id's first occurrence; otherwise the order is kept.
  static HistoryLedger fromJson(const Json& value);
  static HistoryLedger decode(std::string_view bytes);

  // Reads the earlier "history.json": a JSON array of transcripts. One bad element makes
  // the whole file unreadable (JsonDecodeError).
  static std::vector<Transcript> legacyTranscriptsFromJson(const Json& value);
  static std::vector<Transcript> decodeLegacy(std::string_view bytes);

  // Same records in the same order.
  friend bool operator==(const HistoryLedger&, const HistoryLedger&) = default;

 private:
  std::vector<HistoryRecord> records_;
};

}  // namespace orvallo
