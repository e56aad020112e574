// 128-bit identifiers, written as upper-case UUID texts.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvallo {

class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A random (version 4) identifier.
  static Uuid random();
  // Accepts the 8-4-4-4-12 hexadecimal form in either letter case.
  static std::optional<Uuid> parse(std::string_view text);

  // Upper-case 8-4-4-4-12 form, as every file writes it.
  std::string toString() const;
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  bool isNil() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace orvallo

template <>
struct std::hash<orvallo::Uuid> {
  std::size_t operator()(const orvallo::Uuid& u) const noexcept {
    std::size_t h = 1469598103934665603ULL;
    for (uint8_t b : u.bytes()) h = (h ^ b) * 1099511628211ULL;
    return h;
  }
};
