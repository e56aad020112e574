/*
 * Maps each DType to its byte width and safetensors name and back, and widens stored F32, F16 or
 * BF16 elements to 32-bit floats. Both name lookups scan the one kNames table, so a new type needs
 * an entry there as well as a case in dtypeSize.
 */
#include "inference/runtime/dtype.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace orvallo::runtime {

namespace {
// One entry per enumerator. Lookups take the first match, so a repeated name would resolve to the
// earlier type.
constexpr std::array<std::pair<DType, std::string_view>, 13> kNames{{
    {DType::F32, "F32"},
    {DType::F16, "F16"},
    {DType::BF16, "BF16"},
    {DType::F64, "F64"},
    {DType::I8, "I8"},
    {DType::U8, "U8"},
    {DType::I16, "I16"},
    {DType::U16, "U16"},
    {DType::I32, "I32"},
    {DType::U32, "U32"},
    {DType::I64, "I64"},
    {DType::U64, "U64"},
    {DType::Bool, "BOOL"},
}};
}  // namespace

std::size_t dtypeSize(DType type) {
  switch (type) {
    case DType::I8:
    case DType::U8:
    case DType::Bool:
      return 1;
    case DType::F16:
    case DType::BF16:
    case DType::I16:
    case DType::U16:
      return 2;
    case DType::F32:
    case DType::I32:
    case DType::U32:
      return 4;
    case DType::F64:
    case DType::I64:
    case DType::U64:
      return 8;
  }
  // Only a value matching none of the cases reaches this line.
  return 1;
}

std::string_view dtypeName(DType type) {
  for (const auto& [t, name] : kNames)
    if (t == type) return name;
  // convertToFloat's error message shows this for a type absent from kNames.
  return "?";
}

std::optional<DType> dtypeFromName(std::string_view name) {
  // The comparison is exact, so "bool" gives nullopt while "BOOL" gives Bool.
  for (const auto& [t, n] : kNames)
    if (n == name) return t;
  return std::nullopt;
}

bool isFloatType(DType type) {
  // F64 is excluded, so convertToFloat throws for it.
  return type == DType::F32 || type == DType::F16 || type == DType::BF16;
}

void convertToFloat(DType type, const void* src, float* dst, std::size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(src);
  switch (type) {
    case DType::F32:
      // An empty tensor may have no storage at all: memcpy must not see its null pointer.
      if (count != 0) std::memcpy(dst, src, count * sizeof(float));
      return;
    case DType::F16:
      for (std::size_t i = 0; i < count; ++i) {
        uint16_t h;
        // Element i starts at byte 2·i (i = 3 reads bytes 6 and 7). memcpy makes the read
        // independent of src's alignment.
        std::memcpy(&h, bytes + 2 * i, 2);
        dst[i] = f16ToFloat(h);
      }
      return;
    case DType::BF16:
      for (std::size_t i = 0; i < count; ++i) {
        uint16_t h;
        std::memcpy(&h, bytes + 2 * i, 2);
        dst[i] = bf16ToFloat(h);
      }
      return;
    default:
      throw std::invalid_argument("convertToFloat: not a float type: " +
                                  std::string(dtypeName(type)));
  }
}

}  // namespace orvallo::runtime
