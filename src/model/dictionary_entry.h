// DictionaryEntry: a custom-dictionary term with an optional replacement, and its JSON form
// ("dictionary.json" holds an array of them).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/uuid.h"

namespace orvallo {

struct DictionaryEntry {
  Uuid id;
  std::string term;         // the word or phrase to recognise and keep
  std::string replacement;  // the text to write instead; empty means the term itself

  // A new random id; both texts trimmed of white space and line breaks at both ends.
  static DictionaryEntry create(std::string_view term, std::string_view replacement);

  // `replacement` when it is not empty, else `term`. Nothing is trimmed.
  const std::string& resolvedReplacement() const {
    return replacement.empty() ? term : replacement;
  }

  // {"id", "term", "replacement"} in that order.
  Json toJson() const;
  // All three keys required with values of the right type; nothing trimmed. Throws
  // JsonDecodeError.
  static DictionaryEntry fromJson(const Json& value);

  // The array form of "dictionary.json"; one bad element fails the whole array.
  static Json listToJson(const std::vector<DictionaryEntry>& entries);
  static std::vector<DictionaryEntry> listFromJson(const Json& value);

  friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

}  // namespace orvallo
