// CorrectionReport: a problem report about one transcript, kept on the device and shared
// by hand as plain text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corrections/correction_issue.h"
#include "model/transcript.h"
#include "platform/date.h"
#include "platform/json.h"
#include "platform/uuid.h"

namespace orvallo {

struct CorrectionReport {
  Uuid id;
  Uuid sourceID;  // the transcript the report is about
  Date date;
  CorrectionIssue issue = CorrectionIssue::other;
  std::string note;
  std::optional<std::string> original;      // the recogniser's output, when texts are included
  std::optional<std::string> actualOutput;  // the first output the user saw
  std::optional<std::string> corrected;     // the wording the user expected
  std::string version;                      // the application's version text
  std::string mode;                         // title of the transcript's writing mode
  std::string languages;                    // summary of the user's spoken languages
  bool resolved = false;

  static constexpr std::size_t kNoteLimit = 2000;  // user-perceived characters

  // A new random id, unresolved, written at `date`. The note keeps its first 2,000
  // characters and is not trimmed. With `includeTexts` the report carries the transcript's
  // raw text, its first output (else its text) and `corrected`; without, none of the three.
  static CorrectionReport create(const Transcript& source, CorrectionIssue issue,
                                 std::string_view note, bool includeTexts,
                                 std::string_view corrected, std::string_view version,
                                 std::string_view languages, Date date = Date::now());

  // The text shared by hand, lines joined by a line feed, none after the last.
  std::string reportText() const;

  // Keys in field order; "original", "actualOutput" and "corrected" are left out when
  // absent and read as absent when missing or null. Throws JsonDecodeError; writing a
  // non-finite date throws std::invalid_argument.
  Json toJson() const;
  static CorrectionReport fromJson(const Json& value);

  friend bool operator==(const CorrectionReport&, const CorrectionReport&) = default;
};

}  // namespace orvallo
