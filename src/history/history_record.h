// HistoryRecord: one version of one history entry. A live record carries its transcript;
// a tombstone (no transcript) marks a deletion and stays for good so that the deletion
// reaches every device.
//
// The JSON object of a record is used twice: as an element of "records" in
// "history-v2.json" and, on its own, as the payload of one synced record.
#pragma once

#include <optional>
#include <string>

#include "model/transcript.h"
#include "platform/date.h"
#include "platform/json.h"
#include "platform/uuid.h"

namespace orvallo {

struct HistoryRecord {
  Uuid id;          // the id of the transcript the record stands for; never changes
  Date modifiedAt;  // when this version was made
  // A random upper-case UUID text, new for every change. Only ever compared, as text,
  // to break ties between versions made at the same moment.
  std::string revision;
  std::optional<Transcript> transcript;  // absent in a tombstone

  HistoryRecord() = default;
  HistoryRecord(Uuid id_, Date modifiedAt_, std::string revision_,
                std::optional<Transcript> transcript_)
      : id(id_),
        modifiedAt(modifiedAt_),
        revision(std::move(revision_)),
        transcript(std::move(transcript_)) {}
  // A live record of the transcript made at `date`, with a fresh revision.
  HistoryRecord(const Transcript& t, Date date);

  bool isTombstone() const { return !transcript.has_value(); }

  // Turns the record into a tombstone: no transcript, the date of the deletion and a
  // fresh revision; the id stays. Also renews a record that is a tombstone already.
  void tombstone(Date date);

  // {"id", "modifiedAt", "revision", ["transcript"]}: a tombstone has no "transcript" key.
  // Throws std::invalid_argument when a date or number is NaN or infinite.
  Json toJson() const;
  // Throws JsonDecodeError when a required key is missing or of the wrong type, "id" is
  // no UUID, the transcript does not decode, or the transcript's id is not the record's
  // id (such a record would file one transcript under another's entry). "transcript"
  // missing or null makes a tombstone; other keys are ignored.
  static HistoryRecord fromJson(const Json& value);

  // id, modifiedAt, revision and transcript (every field of it) all equal.
  friend bool operator==(const HistoryRecord&, const HistoryRecord&) = default;
};

// A new revision text: a random UUID in upper case.
std::string freshRevision();

}  // namespace orvallo
