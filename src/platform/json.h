// JSON on nlohmann-json with the system's encodings: dates as seconds since 2001
// (round-trip exact), UUIDs as upper-case texts, keys in the order they are written.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/date.h"
#include "platform/uuid.h"

namespace orvallo {

using Json = nlohmann::ordered_json;

// A record that is missing a required key, holds a value of the wrong type or an
// unknown enumeration text.
class JsonDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace json {

// Parses a document; throws JsonDecodeError for malformed JSON.
Json parse(std::string_view text);
// Compact form, as the files are written (doubles in shortest round-trip form).
std::string dump(const Json& value);

Json encode(const Date& d);
Json encode(const Uuid& u);

// Strict readers: the key must be present, non-null and of the right type.
const Json& require(const Json& object, std::string_view key);
std::string requireString(const Json& object, std::string_view key);
double requireNumber(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
Date requireDate(const Json& object, std::string_view key);
Uuid requireUuid(const Json& object, std::string_view key);

// Optional readers: absent or null gives nullopt; any other wrong type throws.
std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::optional<double> optionalNumber(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);
std::optional<Date> optionalDate(const Json& object, std::string_view key);
std::optional<Uuid> optionalUuid(const Json& object, std::string_view key);

// Value readers for array elements and the like.
std::string asString(const Json& value, std::string_view what);
double asNumber(const Json& value, std::string_view what);
Date asDate(const Json& value, std::string_view what);
Uuid asUuid(const Json& value, std::string_view what);
void requireObject(const Json& value, std::string_view what);
void requireArray(const Json& value, std::string_view what);

}  // namespace json
}  // namespace orvallo
