#include "corrections/remembered_correction.h"

#include <cmath>
#include <stdexcept>

#include "platform/text.h"

namespace orvallo {

RememberedCorrection RememberedCorrection::create(const Uuid& sourceID, std::string_view heard,
                                                  std::string_view preferred,
                                                  std::string_view context, Date createdAt) {
  RememberedCorrection r;
  r.id = Uuid::random();
  r.sourceID = sourceID;
  // White_Space is exactly the separators (category Z) plus U+0009..U+000D and U+0085.
  r.heard = text::trimmed(heard);
  r.preferred = text::trimmed(preferred);
  r.context = text::trimmed(context);
  r.enabled = true;
  r.createdAt = createdAt;
  return r;
}

Json RememberedCorrection::toJson() const {
  if (!std::isfinite(createdAt.secondsSinceReferenceDate)) {
    throw std::invalid_argument("a wording rule date is not finite");
  }
  Json o = Json::object();
  o["id"] = json::encode(id);
  o["sourceID"] = json::encode(sourceID);
  o["heard"] = heard;
  o["preferred"] = preferred;
  o["context"] = context;
  o["enabled"] = enabled;
  o["createdAt"] = json::encode(createdAt);
  return o;
}

RememberedCorrection RememberedCorrection::fromJson(const Json& value) {
  json::requireObject(value, "rule");
  RememberedCorrection r;
  r.id = json::requireUuid(value, "id");
  r.sourceID = json::requireUuid(value, "sourceID");
  r.heard = json::requireString(value, "heard");
  r.preferred = json::requireString(value, "preferred");
  r.context = json::requireString(value, "context");
  r.enabled = json::requireBool(value, "enabled");
  r.createdAt = json::requireDate(value, "createdAt");
  return r;
}

}  // namespace orvallo
