// The key-value cache of a decoder: for every layer, the keys and values of all rows seen so
// far, [length, width] with width = kvHeads · headDim. Grows on demand up to maxRows.
//
// Each layer's rows live in anonymous mappings that grow by moving page tables (mremap), never
// by copying, and whose pages become resident only when rows are written: the memory follows
// the rows in use, not the capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvallo::runtime {

// Zero-initialised bytes in an anonymous private mapping. Growing keeps the contents and may
// move them (the address changes); untouched pages cost no memory.
class GrowingMapping {
 public:
  GrowingMapping() = default;
  GrowingMapping(GrowingMapping&& other) noexcept;
  GrowingMapping& operator=(GrowingMapping&& other) noexcept;
  GrowingMapping(const GrowingMapping&) = delete;
  GrowingMapping& operator=(const GrowingMapping&) = delete;
  ~GrowingMapping() { release(); }

  void* data() const { return data_; }
  std::size_t size() const { return size_; }
  // At least `bytes` long afterwards; throws std::bad_alloc when the system refuses.
  void grow(std::size_t bytes);
  void release();

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

class KvCache {
 public:
  KvCache(int64_t layers, int64_t width, int64_t maxRows);

  int64_t length() const { return length_; }
  int64_t width() const { return width_; }
  int64_t maxRows() const { return maxRows_; }
  // Rows the mappings hold now (length() ≤ capacity() ≤ maxRows()).
  int64_t capacity() const { return capacity_; }
  // Forgets every row (keeps the memory for the next sequence).
  void clear() { length_ = 0; }
  // Frees the memory as well.
  void release();
  // Room for `rows` more rows after length(); throws std::length_error beyond maxRows. May move
  // the rows: take keys() and values() afterwards.
  void reserve(int64_t rows);
  // Row r of a layer starts at keys(layer) + r · width().
  float* keys(int64_t layer) { return static_cast<float*>(keys_[index(layer)].data()); }
  float* values(int64_t layer) { return static_cast<float*>(values_[index(layer)].data()); }
  // Counts `rows` rows written after length() as part of the cache.
  void advance(int64_t rows) { length_ += rows; }

 private:
  static std::size_t index(int64_t layer) { return static_cast<std::size_t>(layer); }

  int64_t width_;
  int64_t maxRows_;
  int64_t capacity_ = 0;
  int64_t length_ = 0;
  std::vector<GrowingMapping> keys_, values_;
};

}  // namespace orvallo::runtime
