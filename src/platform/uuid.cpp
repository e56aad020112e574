/*
 * Makes, parses and prints 128-bit identifiers. random draws sixteen bytes from a per-thread
 * 64-bit engine, seeded once per thread from std::random_device, then stamps the version-4 and
 * variant bits. parse accepts only the exact 8-4-4-4-12 layout, and toString writes that layout
 * back in upper case.
 */
#include "platform/uuid.h"

#include <random>

namespace orvallo {

Uuid Uuid::random() {
  thread_local std::random_device device;
  thread_local std::mt19937_64 engine{(static_cast<uint64_t>(device()) << 32) ^ device()};
  std::array<uint8_t, 16> b{};
  // Two draws fill bytes 0-7 and 8-15, each lowest byte of the draw first.
  for (int i = 0; i < 16; i += 8) {
    const uint64_t v = engine();
    for (int k = 0; k < 8; ++k) b[static_cast<size_t>(i + k)] = static_cast<uint8_t>(v >> (8 * k));
  }
  // Keeps the low nibble and sets the high nibble to 4, the version-4 marker.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  // Sets the top two bits to binary 10, the standard variant.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<uint8_t, 16> b{};
  size_t byte = 0;
  for (size_t i = 0; i < 36;) {
    // Text positions 8, 13, 18 and 23 must hold dashes. The hex runs between them have even
    // lengths (8, 4, 4, 4, 12), so a digit pair never spans a dash and byte ends at exactly 16.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b[byte++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return Uuid(b);
}

std::string Uuid::toString() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 4, 2, 2, 2 and 6 bytes, which is
    // 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes_[i] >> 4];
    out += kDigits[bytes_[i] & 0xF];
  }
  return out;
}

bool Uuid::isNil() const {
  for (uint8_t b : bytes_)
    if (b != 0) return false;
  return true;
}

}  // namespace orvallo
