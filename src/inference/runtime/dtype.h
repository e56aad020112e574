// Element types of stored tensors and the conversions of the half-width floats.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace orvallo::runtime {

enum class DType { F32, F16, BF16, F64, I8, U8, I16, U16, I32, U32, I64, U64, Bool };

// Bytes per element.
std::size_t dtypeSize(DType type);
// The safetensors spelling ("F32", "BF16", "U32", ...).
std::string_view dtypeName(DType type);
std::optional<DType> dtypeFromName(std::string_view name);
// F32, F16 and BF16: the types a float weight may be stored in.
bool isFloatType(DType type);

inline float bf16ToFloat(uint16_t bits) {
  const uint32_t wide = static_cast<uint32_t>(bits) << 16;
  float value;
  std::memcpy(&value, &wide, sizeof value);
  return value;
}

// IEEE half precision, including subnormals, infinities and NaN.
inline float f16ToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  uint32_t exponent = (h >> 10) & 0x1Fu;
  uint32_t mantissa = h & 0x3FFu;
  uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal half: normalise into a float.
    exponent = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
  }
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Converts `count` stored elements of a float type to 32-bit floats; `src` need not be aligned.
void convertToFloat(DType type, const void* src, float* dst, std::size_t count);

}  // namespace orvallo::runtime
