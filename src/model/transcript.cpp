#include "model/transcript.h"

#include <cmath>
#include <stdexcept>

namespace orvallo {

Transcript Transcript::create(std::string raw, std::string text, WritingMode mode, double duration,
                              double processingSeconds, Date date) {
  Transcript t;
  t.id = Uuid::random();
  t.date = date;
  t.raw = std::move(raw);
  t.text = std::move(text);
  t.mode = mode;
  t.duration = duration;
  t.processingSeconds = processingSeconds;
  return t;
}

Json Transcript::toJson() const {
  // JSON has no NaN or infinity; writing one would leave a record (and the file holding it)
  // that no reader accepts, so refuse it here as the platform encoders do.
  for (double number : {date.secondsSinceReferenceDate, duration, processingSeconds,
                        correctedAt.value_or(Date{}).secondsSinceReferenceDate}) {
    if (!std::isfinite(number)) throw std::invalid_argument("a transcript number is not finite");
  }
  Json o = Json::object();
  o["id"] = json::encode(id);
  o["date"] = json::encode(date);
  o["raw"] = raw;
  o["text"] = text;
  if (correctedAt) o["correctedAt"] = json::encode(*correctedAt);
  if (firstOutput) o["firstOutput"] = *firstOutput;
  Json ids = Json::array();
  for (const Uuid& u : appliedCorrectionIDs) ids.push_back(json::encode(u));
  o["appliedCorrectionIDs"] = std::move(ids);
  // The file format writes punctuate as "Clean" plus a flag; fromJson turns it back.
  if (mode == WritingMode::punctuate) {
    o["mode"] = orvallo::toJson(WritingMode::clean);
    o["punctuationOnly"] = true;
  } else {
    o["mode"] = orvallo::toJson(mode);
  }
  o["duration"] = duration;
  o["processingSeconds"] = processingSeconds;
  return o;
}

Transcript Transcript::fromJson(const Json& value) {
  json::requireObject(value, "transcript");
  Transcript t;
  t.id = json::requireUuid(value, "id");
  t.date = json::requireDate(value, "date");
  t.raw = json::requireString(value, "raw");
  t.text = json::requireString(value, "text");
  t.mode = writingModeFromJson(json::require(value, "mode"), "mode");
  if (json::optionalBool(value, "punctuationOnly").value_or(false)) {
    t.mode = WritingMode::punctuate;
  }
  t.duration = json::requireNumber(value, "duration");
  t.processingSeconds = json::requireNumber(value, "processingSeconds");
  t.correctedAt = json::optionalDate(value, "correctedAt");
  t.firstOutput = json::optionalString(value, "firstOutput");
  if (value.contains("appliedCorrectionIDs")) {
    const Json& ids = value.at("appliedCorrectionIDs");
    if (!ids.is_null()) {
      json::requireArray(ids, "appliedCorrectionIDs");
      for (std::size_t i = 0; i < ids.size(); ++i) {
        t.appliedCorrectionIDs.push_back(json::asUuid(ids[i], "appliedCorrectionIDs"));
      }
    }
  }
  return t;
}

}  // namespace orvallo
