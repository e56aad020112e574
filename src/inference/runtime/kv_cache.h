// The key-value cache of a decoder: for every layer, the keys and values of all rows seen so
// far, [length, width] with width = kvHeads · headDim. Grows on demand up to maxRows.
#pragma once

#include <cstdint>
#include <vector>

namespace orvallo::runtime {

class KvCache {
 public:
  KvCache(int64_t layers, int64_t width, int64_t maxRows);

  int64_t length() const { return length_; }
  int64_t width() const { return width_; }
  int64_t maxRows() const { return maxRows_; }
  // Forgets every row (keeps the memory for the next sequence).
  void clear() { length_ = 0; }
  // Frees the memory as well.
  void release();
  // Room for `rows` more rows after length(); throws std::length_error beyond maxRows.
  void reserve(int64_t rows);
  // Row r of a layer starts at keys(layer) + r · width().
  float* keys(int64_t layer) { return keys_[static_cast<std::size_t>(layer)].data(); }
  float* values(int64_t layer) { return values_[static_cast<std::size_t>(layer)].data(); }
  // Counts `rows` rows written after length() as part of the cache.
  void advance(int64_t rows) { length_ += rows; }

 private:
  int64_t width_;
  int64_t maxRows_;
  int64_t capacity_ = 0;
  int64_t length_ = 0;
  std::vector<std::vector<float>> keys_, values_;
};

}  // namespace orvallo::runtime
