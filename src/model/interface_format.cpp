#include "model/interface_format.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace orvallo {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Locale-independent: the process locale may use a decimal comma.
std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

std::string asWhole(const FormatArgument& argument) {
  if (const auto* whole = std::get_if<long long>(&argument)) return std::to_string(*whole);
  if (const auto* number = std::get_if<double>(&argument)) {
    // Cut toward zero like a cast, but a cast of a value past the range of long long is
    // undefined: those are written out in full.
    constexpr double kLimit = 0x1p63;
    if (*number > -kLimit && *number < kLimit) {
      return std::to_string(static_cast<long long>(*number));
    }
    return std::isfinite(*number) ? fixed(std::trunc(*number), 0) : fixed(*number, 0);
  }
  return std::get<std::string>(argument);
}

std::string asNumber(const FormatArgument& argument, int decimals) {
  if (const auto* whole = std::get_if<long long>(&argument)) {
    return fixed(static_cast<double>(*whole), decimals);
  }
  if (const auto* number = std::get_if<double>(&argument)) return fixed(*number, decimals);
  return std::get<std::string>(argument);
}

std::string asText(const FormatArgument& argument) {
  if (const auto* text = std::get_if<std::string>(&argument)) return *text;
  if (const auto* whole = std::get_if<long long>(&argument)) return std::to_string(*whole);
  return fixed(std::get<double>(argument), 6);
}

}  // namespace

std::string formatInterfaceText(std::string_view text, std::initializer_list<FormatArgument> args) {
  const std::vector<FormatArgument> arguments(args);
  std::string out;
  out.reserve(text.size());
  std::size_t next = 0;  // the argument an unnumbered placeholder takes
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    const std::size_t start = i++;
    if (i < text.size() && text[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Optional "N$" position.
    std::size_t position = 0;
    std::size_t j = i;
    while (j < text.size() && isDigit(text[j])) position = position * 10 + (text[j++] - '0');
    const bool positional = j > i && j < text.size() && text[j] == '$' && position > 0;
    if (positional) i = j + 1;

    enum class Kind { none, whole, number, words } kind = Kind::none;
    int decimals = 6;
    std::string_view rest = text.substr(i);
    if (rest.starts_with("lld")) {
      kind = Kind::whole;
      i += 3;
    } else if (rest.starts_with("ld")) {
      kind = Kind::whole;
      i += 2;
    } else if (rest.starts_with("d")) {
      kind = Kind::whole;
      i += 1;
    } else if (rest.starts_with("@")) {
      kind = Kind::words;
      i += 1;
    } else if (rest.starts_with("f")) {
      kind = Kind::number;
      i += 1;
    } else if (rest.size() >= 3 && rest[0] == '.' && isDigit(rest[1]) && rest[2] == 'f') {
      kind = Kind::number;
      decimals = rest[1] - '0';
      i += 3;
    }
    const std::size_t index = positional ? position - 1 : next;
    if (kind == Kind::none || index >= arguments.size()) {
      out.append(text.substr(start, i - start));
      if (kind == Kind::none) continue;
      if (!positional) ++next;
      continue;
    }
    if (!positional) ++next;
    const FormatArgument& argument = arguments[index];
    switch (kind) {
      case Kind::whole:
        out += asWhole(argument);
        break;
      case Kind::number:
        out += asNumber(argument, decimals);
        break;
      case Kind::words:
        out += asText(argument);
        break;
      case Kind::none:
        break;
    }
  }
  return out;
}

}  // namespace orvallo
