// The interface string tables, one per resolved interface code ("en", "zh-Hant",
// "zh-Hans"): English key -> text shown. Internal to src/model/.
#pragma once

#include <map>
#include <string_view>

namespace orvallo::interface_strings {

using Table = std::map<std::string_view, std::string_view>;

// The table for a resolved code; nullptr when there is none.
const Table* table(std::string_view code);

}  // namespace orvallo::interface_strings
