#include "history/history_ledger.h"

#include <algorithm>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/errors.h"

namespace orvallo {

namespace {

// True when the incoming version beats the existing one.
bool incomingBeats(const HistoryRecord& existing, const HistoryRecord& incoming) {
  return HistoryLedger::incomingWins(HistoryLedger::Version::of(existing),
                                     HistoryLedger::Version::of(incoming));
}

// The canonical id texts are upper-case hex with hyphens at fixed places, so their text
// order is the order of the id bytes.
bool idBefore(const HistoryRecord& a, const HistoryRecord& b) {
  return a.id < b.id;
}

// Resolves repeated ids in place: each id keeps the slot of its first occurrence, and
// later occurrences are resolved against the result so far.
void resolveRepeatedIds(std::vector<HistoryRecord>& records) {
  std::unordered_map<Uuid, std::size_t> slot;
  slot.reserve(records.size());
  std::vector<HistoryRecord> out;
  out.reserve(records.size());
  for (HistoryRecord& r : records) {
    const auto [it, added] = slot.try_emplace(r.id, out.size());
    if (added) {
      out.push_back(std::move(r));
    } else if (incomingBeats(out[it->second], r)) {
      out[it->second] = std::move(r);
    }
  }
  records = std::move(out);
}

// The merge of HistoryLedger::merge. Records of an incoming vector given as an rvalue are
// moved, not copied.
template <class Incoming>
void mergeRecords(std::vector<HistoryRecord>& records, Incoming&& incoming) {
  const auto take = [](auto& r) -> decltype(auto) {
    if constexpr (std::is_rvalue_reference_v<Incoming&&>)
      return std::move(r);
    else
      return static_cast<const HistoryRecord&>(r);
  };
  std::unordered_map<Uuid, std::size_t> index;
  index.reserve(records.size() + incoming.size());
  for (std::size_t i = 0; i < records.size(); ++i) index.emplace(records[i].id, i);
  for (auto& r : incoming) {
    const auto [it, added] = index.try_emplace(r.id, records.size());
    if (added) {
      records.push_back(take(r));
    } else if (incomingBeats(records[it->second], r)) {
      records[it->second] = take(r);
    }
  }
  std::sort(records.begin(), records.end(), idBefore);
}

}  // namespace

HistoryLedger::HistoryLedger(const std::vector<HistoryRecord>& records) {
  merge(records);
}

HistoryLedger HistoryLedger::fromStoredRecords(std::vector<HistoryRecord> records) {
  HistoryLedger ledger;
  ledger.records_ = std::move(records);
  return ledger;
}

HistoryLedger HistoryLedger::migrateLegacy(const std::vector<Transcript>& transcripts) {
  std::vector<HistoryRecord> records;
  records.reserve(transcripts.size());
  for (const Transcript& t : transcripts) records.emplace_back(t, t.date);
  return HistoryLedger(records);
}

bool HistoryLedger::incomingWins(const Version& existing, const Version& incoming) {
  if (existing.tombstone != incoming.tombstone) return incoming.tombstone;
  if (existing.modifiedAt == incoming.modifiedAt) {
    // string_view compares bytes as unsigned char, and UTF-8 byte order is the order of
    // Unicode scalar values.
    return incoming.revision > existing.revision;
  }
  return incoming.modifiedAt > existing.modifiedAt;
}

HistoryRecord HistoryLedger::resolve(const HistoryRecord& existing, const HistoryRecord& incoming) {
  return incomingBeats(existing, incoming) ? incoming : existing;
}

std::unordered_set<Uuid> HistoryLedger::deletedIds() const {
  std::unordered_set<Uuid> out;
  for (const HistoryRecord& r : records_) {
    if (r.isTombstone()) out.insert(r.id);
  }
  return out;
}

std::vector<Transcript> HistoryLedger::live() const {
  std::vector<Transcript> out;
  for (const HistoryRecord& r : records_) {
    if (r.transcript) out.push_back(*r.transcript);
  }
  std::stable_sort(out.begin(), out.end(), [](const Transcript& a, const Transcript& b) {
    if (a.date != b.date) return a.date > b.date;
    return a.id < b.id;
  });
  return out;
}

void HistoryLedger::upsert(const Transcript& transcript, Date date) {
  merge({HistoryRecord(transcript, date)});
}

void HistoryLedger::deleteTranscript(const Uuid& id, Date date) {
  for (HistoryRecord& r : records_) {
    if (r.id == id) {
      r.tombstone(date);
      return;
    }
  }
}

void HistoryLedger::deleteAll(Date date) {
  for (HistoryRecord& r : records_) {
    if (!r.isTombstone()) r.tombstone(date);
  }
}

void HistoryLedger::merge(const std::vector<HistoryRecord>& incoming) {
  mergeRecords(records_, incoming);
}

void HistoryLedger::merge(std::vector<HistoryRecord>&& incoming) {
  mergeRecords(records_, std::move(incoming));
}

Json HistoryLedger::toJson() const {
  Json records = Json::array();
  for (const HistoryRecord& r : records_) records.push_back(r.toJson());
  Json o = Json::object();
  o["records"] = std::move(records);
  return o;
}

std::string HistoryLedger::encode(const std::stop_token& stop) const {
  // Record by record, the same text as json::dump(toJson()): a large history never stands as
  // one JSON tree beside its text.
  std::string out = "{\"records\":[";
  for (std::size_t i = 0; i < records_.size(); ++i) {
    throwIfCancelled(stop);
    if (i > 0) out += ',';
    out += json::dump(records_[i].toJson());
  }
  out += "]}";
  return out;
}

HistoryLedger HistoryLedger::fromJson(const Json& value) {
  json::requireObject(value, "history");
  const Json& array = json::require(value, "records");
  json::requireArray(array, "records");
  std::vector<HistoryRecord> records;
  records.reserve(array.size());
  for (const Json& element : array) records.push_back(HistoryRecord::fromJson(element));
  resolveRepeatedIds(records);
  return fromStoredRecords(std::move(records));
}

HistoryLedger HistoryLedger::decode(std::string_view bytes) {
  return fromJson(json::parse(bytes));
}

std::vector<Transcript> HistoryLedger::legacyTranscriptsFromJson(const Json& value) {
  json::requireArray(value, "history");
  std::vector<Transcript> out;
  out.reserve(value.size());
  for (const Json& element : value) out.push_back(Transcript::fromJson(element));
  return out;
}

std::vector<Transcript> HistoryLedger::decodeLegacy(std::string_view bytes) {
  return legacyTranscriptsFromJson(json::parse(bytes));
}

}  // namespace orvallo
