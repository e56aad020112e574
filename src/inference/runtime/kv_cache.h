// The key-value cache of a decoder: for every layer, the keys and values of all rows seen so
// far, [length, width] with width = kvHeads · headDim. Grows on demand up to maxRows.
//
// Rows are stored as 16-bit integers with one float scale per row and key/value head: each
// head's headDim values are rounded symmetrically to code · scale, scale = max|value| / 32767
// (half the bytes of floats to read per decoded token, an error below 2⁻¹⁶ of the head's
// largest value).
//
// The codes lie in blocks of 16 rows, head by head: a block holds head 0 of its 16 rows one
// after another, then head 1, and so on. Decoding reads one head's rows at a time, and reads
// them as runs of 16 · headDim codes (a page for heads of 128) where rows of all heads side by
// side would give it headDim codes out of every row (a bad pattern for the memory and its
// prefetchers). The scales stay row by row.
//
// Each layer's rows live in anonymous mappings that grow by moving page tables (mremap), never
// by copying, and whose pages become resident only when rows are written: the memory follows
// the rows in use (whole blocks of 16 rows), not the capacity.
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
  // Makes the pages from byte `from` to the end resident in one call, where many threads would
  // otherwise fault them in one by one.
  void makeResident(std::size_t from);
  void release();

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Rounds n values to codes (to nearest, ties to even); returns the scale (0 when every value
// is 0).
float quantizeHead(const float* values, int64_t n, int16_t* codes);
// Its forms on this CPU, the one in use first: "avx2", "plain" (equal results).
struct QuantizeHeadForm {
  const char* name;
  float (*run)(const float* values, int64_t n, int16_t* codes);
};
std::vector<QuantizeHeadForm> quantizeHeadForms();

// One layer's keys (or values): head h of row r is the headDim codes at head(r, h), worth
// codes · scales[r · kvHeads + h]. The rows come in blocks of blockRows rows, each block
// holding its rows' head 0, then their head 1, ...; with blockRows 1 that is row after row of
// width() codes.
struct CachedRows {
  int16_t* codes = nullptr;
  float* scales = nullptr;
  int64_t kvHeads = 0, headDim = 0;
  int64_t blockRows = 1;

  int64_t width() const { return kvHeads * headDim; }
  int16_t* head(int64_t row, int64_t h) const {
    const int64_t block = row / blockRows;
    return codes + ((block * kvHeads + h) * blockRows + (row - block * blockRows)) * headDim;
  }
  // Rounds head `head` of row `row` from headDim floats.
  void storeHead(int64_t row, int64_t head, const float* values) const;
  // Rounds rows [first, first + count) from rows of width() floats, `stride` floats apart.
  void storeRows(int64_t first, int64_t count, const float* rows, int64_t stride) const;
  // Rows [first, first + count) as floats, rows of width() one after another.
  void widenRows(int64_t first, int64_t count, float* out) const;
};

class KvCache {
 public:
  // Rows per block of the codes (see CachedRows); capacities are whole blocks.
  static constexpr int64_t kBlockRows = 16;

  KvCache(int64_t layers, int64_t kvHeads, int64_t headDim, int64_t maxRows);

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
  CachedRows keys(int64_t layer) { return rows(keys_[index(layer)]); }
  CachedRows values(int64_t layer) { return rows(values_[index(layer)]); }
  // Counts `rows` rows written after length() as part of the cache.
  void advance(int64_t rows) { length_ += rows; }

 private:
  // A layer's keys or values: the codes of every row, and their scales.
  struct Storage {
    GrowingMapping codes, scales;
  };
  static std::size_t index(int64_t layer) { return static_cast<std::size_t>(layer); }
  CachedRows rows(const Storage& s) const {
    return {static_cast<int16_t*>(s.codes.data()), static_cast<float*>(s.scales.data()), kvHeads_,
            headDim_, kBlockRows};
  }

  int64_t kvHeads_, headDim_;
  int64_t width_;
  int64_t maxRows_;
  int64_t capacity_ = 0;
  int64_t length_ = 0;
  std::vector<Storage> keys_, values_;
};

}  // namespace orvallo::runtime
