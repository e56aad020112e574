// Model weights from safetensors files, memory-mapped and never copied unless converted.
//
//   auto weights = Weights::open(modelFolder);   // "model.safetensors.index.json" shards,
//                                                // "model.safetensors", or one .safetensors file
//   const TensorInfo& t = weights.tensor("model.norm.weight");
//   std::vector<float> w = weights.floats("model.norm.weight", {1024});   // any float dtype
//
// A downloaded file is outside input: every header field is checked against the file before
// a byte of data is touched, and every failure is a WeightError naming the file or tensor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "inference/runtime/dtype.h"

namespace orvallo::runtime {

// A malformed, missing or mismatched weight. `tensor()` is the tensor's name when one is
// concerned, otherwise empty.
class WeightError : public std::runtime_error {
 public:
  WeightError(std::string tensor, const std::string& what)
      : std::runtime_error(what), tensor_(std::move(tensor)) {}
  const std::string& tensor() const { return tensor_; }

 private:
  std::string tensor_;
};

// One stored tensor; `data` points into the mapped file (not necessarily aligned).
struct TensorInfo {
  std::string name;
  DType dtype = DType::F32;
  std::vector<int64_t> shape;
  const std::byte* data = nullptr;
  std::size_t bytes = 0;

  int64_t elements() const;
};

// "[2, 3]"
std::string shapeText(std::span<const int64_t> shape);

// A float tensor converted from any float dtype.
struct FloatTensor {
  std::vector<int64_t> shape;
  std::vector<float> data;
};

class Weights {
 public:
  Weights();
  // A folder with "model.safetensors.index.json" (its shards must be plain file names in the
  // same folder) or "model.safetensors", or a single .safetensors file. Throws WeightError.
  static Weights open(const std::filesystem::path& path);
  // Parses one file held in memory (for tests and generated models).
  static Weights fromBuffer(std::string bytes, const std::string& label = "buffer");

  bool has(std::string_view name) const;
  // Throws WeightError "missing tensor" naming it.
  const TensorInfo& tensor(std::string_view name) const;
  // As tensor(), and checks the dtype and the exact shape.
  const TensorInfo& tensor(std::string_view name, DType dtype,
                           std::span<const int64_t> shape) const;
  // Converts F32/F16/BF16 to floats; a non-empty `shape` must match exactly.
  std::vector<float> floats(std::string_view name, std::initializer_list<int64_t> shape) const;
  FloatTensor floats(std::string_view name) const;

  std::vector<std::string> names() const;
  // Keeps the mappings alive for views that outlive this object.
  std::shared_ptr<const void> owner() const { return state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orvallo::runtime
