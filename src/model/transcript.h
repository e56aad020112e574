// Transcript: one dictation result, and its JSON object (embedded in the history files and
// the sync payloads).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/writing_mode.h"
#include "platform/date.h"
#include "platform/json.h"
#include "platform/uuid.h"

namespace orvallo {

struct Transcript {
  Uuid id;           // also the id of the transcript's history record
  Date date;         // when the result was created
  std::string raw;   // the recogniser's output
  std::string text;  // the final text
  WritingMode mode = WritingMode::punctuate;
  double duration = 0;                     // length of the recording, seconds
  double processingSeconds = 0;            // time the run took, seconds
  std::optional<Date> correctedAt;         // when the user last saved a correction
  std::optional<std::string> firstOutput;  // the text first delivered, kept after a correction
  std::vector<Uuid> appliedCorrectionIDs;  // wording rules applied to this result

  // A new random id, no correction, no first output, no applied rules.
  static Transcript create(std::string raw, std::string text, WritingMode mode, double duration,
                           double processingSeconds, Date date = Date::now());

  // Keys "id", "date", "raw", "text", ["correctedAt"], ["firstOutput"],
  // "appliedCorrectionIDs", "mode", ["punctuationOnly"], "duration", "processingSeconds".
  // punctuate is written as "Clean" with "punctuationOnly": true. Throws
  // std::invalid_argument when a date or number is NaN or infinite (JSON cannot hold it).
  Json toJson() const;
  // Throws JsonDecodeError for a missing required key, a wrong JSON type or an unknown mode.
  static Transcript fromJson(const Json& value);

  // Every field compared exactly, lists element by element.
  friend bool operator==(const Transcript&, const Transcript&) = default;
};

}  // namespace orvallo
