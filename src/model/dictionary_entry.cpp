#include "model/dictionary_entry.h"

#include "platform/text.h"

namespace orvallo {

DictionaryEntry DictionaryEntry::create(std::string_view term, std::string_view replacement) {
  return DictionaryEntry{Uuid::random(), text::trimmed(term), text::trimmed(replacement)};
}

Json DictionaryEntry::toJson() const {
  Json o = Json::object();
  o["id"] = json::encode(id);
  o["term"] = term;
  o["replacement"] = replacement;
  return o;
}

DictionaryEntry DictionaryEntry::fromJson(const Json& value) {
  json::requireObject(value, "dictionary entry");
  return DictionaryEntry{json::requireUuid(value, "id"), json::requireString(value, "term"),
                         json::requireString(value, "replacement")};
}

Json DictionaryEntry::listToJson(const std::vector<DictionaryEntry>& entries) {
  Json array = Json::array();
  for (const auto& entry : entries) array.push_back(entry.toJson());
  return array;
}

std::vector<DictionaryEntry> DictionaryEntry::listFromJson(const Json& value) {
  json::requireArray(value, "dictionary");
  std::vector<DictionaryEntry> entries;
  entries.reserve(value.size());
  for (const auto& element : value) entries.push_back(fromJson(element));
  return entries;
}

}  // namespace orvallo
