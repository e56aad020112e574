#include "corrections/correction_report.h"

#include <cmath>
#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>

#include "platform/text.h"

namespace orvallo {

namespace {

// The first `limit` user-perceived characters; shorter texts come back byte for byte.
std::string prefixCharacters(std::string_view utf8, std::size_t limit) {
  const icu::UnicodeString s = text::toUnicode(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
  it->setText(s);
  int32_t end = it->first();
  for (std::size_t n = 0; n < limit; ++n) {
    const int32_t next = it->next();
    if (next == icu::BreakIterator::DONE) return std::string(utf8);
    end = next;
  }
  if (it->next() == icu::BreakIterator::DONE) return std::string(utf8);
  return text::toUtf8(s.tempSubString(0, end));
}

}  // namespace

CorrectionReport CorrectionReport::create(const Transcript& source, CorrectionIssue issue,
                                          std::string_view note, bool includeTexts,
                                          std::string_view corrected, std::string_view version,
                                          std::string_view languages, Date date) {
  CorrectionReport r;
  r.id = Uuid::random();
  r.sourceID = source.id;
  r.date = date;
  r.issue = issue;
  r.note = prefixCharacters(note, kNoteLimit);
  if (includeTexts) {
    r.original = source.raw;
    r.actualOutput = source.firstOutput.value_or(source.text);
    r.corrected = std::string(corrected);
  }
  r.version = std::string(version);
  r.mode = std::string(title(source.mode));
  r.languages = std::string(languages);
  r.resolved = false;
  return r;
}

std::string CorrectionReport::reportText() const {
  std::string out = "Parlanto feedback";
  out += "\nReport: " + id.toString();
  out += "\nVersion: " + version;
  out += "\nIssue: " + std::string(title(issue));
  out += "\nMode: " + mode;
  out += "\nLanguages: " + languages;
  out += "\nNote: " + note;
  if (original && corrected) {
    out += "\nOriginal: " + *original;
    out += "\nActual output: " + actualOutput.value_or(*original);
    out += "\nExpected: " + *corrected;
  } else {
    out += "\nTranscript text not included.";
  }
  return out;
}

Json CorrectionReport::toJson() const {
  if (!std::isfinite(date.secondsSinceReferenceDate)) {
    throw std::invalid_argument("a problem report date is not finite");
  }
  Json o = Json::object();
  o["id"] = json::encode(id);
  o["sourceID"] = json::encode(sourceID);
  o["date"] = json::encode(date);
  o["issue"] = orvallo::toJson(issue);
  o["note"] = note;
  if (original) o["original"] = *original;
  if (actualOutput) o["actualOutput"] = *actualOutput;
  if (corrected) o["corrected"] = *corrected;
  o["version"] = version;
  o["mode"] = mode;
  o["languages"] = languages;
  o["resolved"] = resolved;
  return o;
}

CorrectionReport CorrectionReport::fromJson(const Json& value) {
  json::requireObject(value, "report");
  CorrectionReport r;
  r.id = json::requireUuid(value, "id");
  r.sourceID = json::requireUuid(value, "sourceID");
  r.date = json::requireDate(value, "date");
  r.issue = correctionIssueFromJson(json::require(value, "issue"), "issue");
  r.note = json::requireString(value, "note");
  r.original = json::optionalString(value, "original");
  r.actualOutput = json::optionalString(value, "actualOutput");
  r.corrected = json::optionalString(value, "corrected");
  r.version = json::requireString(value, "version");
  r.mode = json::requireString(value, "mode");
  r.languages = json::requireString(value, "languages");
  r.resolved = json::requireBool(value, "resolved");
  return r;
}

}  // namespace orvallo
