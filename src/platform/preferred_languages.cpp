#include "platform/preferred_languages.h"

#include <algorithm>
#include <cstdlib>

namespace orvallo::preferred_languages {

std::optional<std::string> identifierFromPosixLocale(std::string_view locale) {
  const std::size_t end = locale.find_first_of(".@");
  std::string id(locale.substr(0, end));
  if (id.empty() || id == "C" || id == "POSIX") return std::nullopt;
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

std::vector<std::string> fromEnvironment(const Environment& environment) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view locale) {
    auto id = identifierFromPosixLocale(locale);
    if (id && std::find(out.begin(), out.end(), *id) == out.end()) out.push_back(*id);
  };
  if (auto list = environment("LANGUAGE")) {
    std::string_view rest = *list;
    while (true) {
      const std::size_t colon = rest.find(':');
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = environment(name); value && !value->empty()) {
      add(*value);
      break;
    }
  }
  return out;
}

std::vector<std::string> current() {
  return fromEnvironment([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace orvallo::preferred_languages
