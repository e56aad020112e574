#include "inference/runtime/kv_cache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace orvallo::runtime {

namespace {

std::size_t pageSize() {
  static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

GrowingMapping::GrowingMapping(GrowingMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

GrowingMapping& GrowingMapping::operator=(GrowingMapping&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void GrowingMapping::grow(std::size_t bytes) {
  if (bytes <= size_) return;
  const std::size_t page = pageSize();
  const std::size_t size = (bytes + page - 1) / page * page;
  void* data = data_ == nullptr
                   ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                   : mremap(data_, size_, size, MREMAP_MAYMOVE);
  if (data == MAP_FAILED) throw std::bad_alloc();
  // Small pages, so that the memory follows the rows written also where the system backs
  // anonymous memory with huge pages by default (the advice stays with a remapped region).
  if (data_ == nullptr) madvise(data, size, MADV_NOHUGEPAGE);
  data_ = data;
  size_ = size;
}

void GrowingMapping::release() {
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

float quantizeHead(const float* values, int64_t n, int16_t* codes) {
  float largest = 0.0f;
  for (int64_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(values[i]));
  if (!(largest > 0.0f)) {
    std::fill_n(codes, n, int16_t{0});
    return 0.0f;
  }
  // In doubles, so that the factor stays finite for the tiniest heads. Halves rounded away
  // from zero; |value · toCode| ≤ 32767 up to one rounding, so the truncation after adding
  // ±0.5 stays within ±32767.
  const double toCode = 32767.0 / largest;
  for (int64_t i = 0; i < n; ++i) {
    const double x = values[i] * toCode;
    codes[i] = static_cast<int16_t>(static_cast<int32_t>(x + (x < 0.0 ? -0.5 : 0.5)));
  }
  return largest / 32767.0f;
}

void CachedRows::storeHead(int64_t row, int64_t head, const float* values) const {
  scales[row * kvHeads + head] =
      quantizeHead(values, headDim, codes + row * width() + head * headDim);
}

void CachedRows::storeRows(int64_t first, int64_t count, const float* rows, int64_t stride) const {
  for (int64_t r = 0; r < count; ++r)
    for (int64_t h = 0; h < kvHeads; ++h) storeHead(first + r, h, rows + r * stride + h * headDim);
}

void CachedRows::widenRows(int64_t first, int64_t count, float* out) const {
  const int64_t w = width();
  for (int64_t r = first; r < first + count; ++r)
    for (int64_t h = 0; h < kvHeads; ++h) {
      const int16_t* c = codes + r * w + h * headDim;
      const float scale = scales[r * kvHeads + h];
      float* o = out + (r - first) * w + h * headDim;
      for (int64_t d = 0; d < headDim; ++d) o[d] = static_cast<float>(c[d]) * scale;
    }
}

KvCache::KvCache(int64_t layers, int64_t kvHeads, int64_t headDim, int64_t maxRows)
    : kvHeads_(kvHeads),
      headDim_(headDim),
      width_(kvHeads * headDim),
      maxRows_(maxRows),
      keys_(static_cast<std::size_t>(layers)),
      values_(static_cast<std::size_t>(layers)) {}

void KvCache::release() {
  for (auto* storage : {&keys_, &values_})
    for (auto& s : *storage) {
      s.codes.release();
      s.scales.release();
    }
  capacity_ = 0;
  length_ = 0;
}

void KvCache::reserve(int64_t rows) {
  const int64_t needed = length_ + rows;
  if (needed > maxRows_)
    throw std::length_error("sequence of " + std::to_string(needed) +
                            " rows exceeds the context of " + std::to_string(maxRows_));
  if (needed <= capacity_) return;
  // Doubling keeps the number of remappings of a growing sequence logarithmic; the capacity
  // beyond the rows written costs address space only.
  const int64_t capacity = std::min(maxRows_, std::max({needed, capacity_ * 2, int64_t{256}}));
  const auto capacityRows = static_cast<std::size_t>(capacity);
  for (auto* storage : {&keys_, &values_})
    for (auto& s : *storage) {
      s.codes.grow(capacityRows * static_cast<std::size_t>(width_) * sizeof(int16_t));
      s.scales.grow(capacityRows * static_cast<std::size_t>(kvHeads_) * sizeof(float));
    }
  capacity_ = capacity;
}

}  // namespace orvallo::runtime
