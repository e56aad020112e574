// SHA-256 digests written as lower-case hexadecimal, as change tags and file ids use them.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orvallo {

// The bytes as lower-case hexadecimal, two digits per byte.
std::string lowerHex(std::span<const unsigned char> bytes);

// The SHA-256 of the bytes: 64 lower-case hexadecimal digits. Throws std::runtime_error when
// OpenSSL cannot compute it.
std::string sha256Hex(std::string_view bytes);

}  // namespace orvallo
