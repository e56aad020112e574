// A dense array of embedding rows as the encoder and the decoder hand them over: an element
// type, a shape (rows along the second-to-last dimension, one vector per row along the last)
// and the elements, row-major.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "inference/runtime/dtype.h"

namespace orvallo {

struct EmbeddingArray {
  runtime::DType dtype = runtime::DType::F32;
  std::vector<int64_t> shape;
  std::vector<std::byte> bytes;

  static EmbeddingArray fromFloats(std::vector<int64_t> shape, const std::vector<float>& values);

  int64_t elements() const;
  // Element i as a 32-bit float (F16, BF16, F32 and F64); 0 for any other type.
  float at(int64_t i) const;
};

}  // namespace orvallo
