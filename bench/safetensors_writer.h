// Writes the random-weight model files of the benchmarks (never committed: they go to the
// benchmark cache folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvallo::bench {

struct TensorEntry {
  std::string name, dtype;
  std::vector<int64_t> shape;
  uint64_t bytes;
};

// Creates `path` and writes the safetensors header for `entries`, laid out in order; the
// caller then writes each tensor's bytes in the same order.
inline std::ofstream beginSafetensors(const std::filesystem::path& path,
                                      const std::vector<TensorEntry>& entries) {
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
  std::ofstream out(path, std::ios::binary);
  const uint64_t headerBytes = header.size();
  out.write(reinterpret_cast<const char*>(&headerBytes), 8);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  return out;
}

}  // namespace orvallo::bench
