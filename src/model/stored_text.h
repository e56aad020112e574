// Helpers shared by the enumerations of this folder: exact parsing of stored texts and
// their JSON string form. Internal to src/model/.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace orvallo::stored_text {

// The case whose stored text equals `text` exactly (whole text, letter case counts, no
// trimming). `texts` is indexed by case position.
template <typename E>
std::optional<E> parse(std::span<const std::string_view> texts, std::string_view text) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Reads a JSON string naming a case; anything else is a decoding error.
template <typename E>
E fromJson(std::span<const std::string_view> texts, const Json& value, std::string_view what) {
  const std::string text = json::asString(value, what);
  if (auto e = parse<E>(texts, text)) return *e;
  throw JsonDecodeError("\"" + std::string(what) + "\" names no case: \"" + text + "\"");
}

// An enumeration's cases in declaration order, each with its stored text and its own facts
// (a struct of the enumeration's file).
template <typename E, typename Facts, std::size_t N>
struct Table {
  std::array<E, N> cases;
  std::array<std::string_view, N> storedTexts;
  std::array<Facts, N> facts;

  const Facts& operator[](E e) const { return facts.at(static_cast<std::size_t>(e)); }
  std::string_view storedText(E e) const { return storedTexts.at(static_cast<std::size_t>(e)); }
  std::optional<E> parse(std::string_view text) const {
    return stored_text::parse<E>(storedTexts, text);
  }
  Json toJson(E e) const { return Json(std::string(storedText(e))); }
  E fromJson(const Json& value, std::string_view what) const {
    return stored_text::fromJson<E>(storedTexts, value, what);
  }
};

}  // namespace orvallo::stored_text
