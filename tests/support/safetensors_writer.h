// Writes safetensors files for the tests and the benchmarks: a small model held in memory,
// or the header of a large random model whose tensors the caller then streams out. Header
// only, so that the benchmarks use it without the test framework.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvallo::testing {

struct TensorEntry {
  std::string name;
  std::string dtype;  // "F32", "F16", "BF16", "U32", ...
  std::vector<int64_t> shape;
  uint64_t bytes = 0;
};

// The file's head for `entries` laid out in order: the 8-byte header length, then the JSON
// header padded with spaces to a multiple of 8 bytes.
inline std::string safetensorsHead(const std::vector<TensorEntry>& entries) {
  std::string header = "{";
  uint64_t offset = 0;
  for (const auto& e : entries) {
    if (header.size() > 1) header += ",";
    header += "\"" + e.name + "\":{\"dtype\":\"" + e.dtype + "\",\"shape\":[";
    for (std::size_t i = 0; i < e.shape.size(); ++i)
      header += (i ? "," : "") + std::to_string(e.shape[i]);
    header += "],\"data_offsets\":[" + std::to_string(offset) + "," +
              std::to_string(offset + e.bytes) + "]}";
    offset += e.bytes;
  }
  header += "}";
  header.append((8 - header.size() % 8) % 8, ' ');
  std::string head(8, '\0');
  const uint64_t headerBytes = header.size();
  std::memcpy(head.data(), &headerBytes, 8);
  return head + header;
}

// Creates `path` and writes the head for `entries`; the caller then writes each tensor's
// bytes in the same order.
inline std::ofstream beginSafetensors(const std::filesystem::path& path,
                                      const std::vector<TensorEntry>& entries) {
  std::ofstream out(path, std::ios::binary);
  const std::string head = safetensorsHead(entries);
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  return out;
}

// A whole safetensors file built in memory, tensor by tensor.
class SafetensorsBuffer {
 public:
  void add(std::string name, std::string dtype, std::vector<int64_t> shape, const void* data,
           std::size_t bytes) {
    entries_.push_back({std::move(name), std::move(dtype), std::move(shape), bytes});
    data_.append(static_cast<const char*>(data), bytes);
  }
  std::string bytes() const { return safetensorsHead(entries_) + data_; }

 private:
  std::vector<TensorEntry> entries_;
  std::string data_;
};

}  // namespace orvallo::testing
