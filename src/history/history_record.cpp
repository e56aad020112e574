/*
 * Builds and serialises single history records. Every new version, live or deleted, gets a random
 * upper-case UUID as its revision. A deletion clears the transcript but keeps the id. Decoding
 * rejects a transcript filed under another record's id.
 */
#include "history/history_record.h"

#include <cmath>
#include <stdexcept>

namespace orvallo {

std::string freshRevision() {
  return Uuid::random().toString();
}

HistoryRecord::HistoryRecord(const Transcript& t, Date date)
    : id(t.id), modifiedAt(date), revision(freshRevision()), transcript(t) {}

void HistoryRecord::tombstone(Date date) {
  transcript.reset();
  modifiedAt = date;
  // Renewed even for an existing tombstone, so a repeated deletion becomes a new version; on equal
  // dates the merge rule compares these revision texts.
  revision = freshRevision();
}

Json HistoryRecord::toJson() const {
  // JSON has no NaN or infinity; a record written as null would make the file unreadable.
  if (!std::isfinite(modifiedAt.secondsSinceReferenceDate)) {
    throw std::invalid_argument("a history record date is not finite");
  }
  Json o = Json::object();
  o["id"] = json::encode(id);
  o["modifiedAt"] = json::encode(modifiedAt);
  o["revision"] = revision;
  if (transcript) o["transcript"] = transcript->toJson();
  return o;
}

HistoryRecord HistoryRecord::fromJson(const Json& value) {
  json::requireObject(value, "record");
  // The first missing or mistyped key throws, so no partly filled record is ever returned.
  HistoryRecord r;
  r.id = json::requireUuid(value, "id");
  r.modifiedAt = json::requireDate(value, "modifiedAt");
  r.revision = json::requireString(value, "revision");
  const auto it = value.find("transcript");
  if (it != value.end() && !it->is_null()) {
    r.transcript = Transcript::fromJson(*it);
    if (r.transcript->id != r.id) {
      throw JsonDecodeError("the transcript of record " + r.id.toString() +
                            " has another id: " + r.transcript->id.toString());
    }
  }
  return r;
}

}  // namespace orvallo
