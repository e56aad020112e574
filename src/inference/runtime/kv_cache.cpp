#include "inference/runtime/kv_cache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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
  data_ = data;
  size_ = size;
}

void GrowingMapping::release() {
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

KvCache::KvCache(int64_t layers, int64_t width, int64_t maxRows)
    : width_(width),
      maxRows_(maxRows),
      keys_(static_cast<std::size_t>(layers)),
      values_(static_cast<std::size_t>(layers)) {}

void KvCache::release() {
  for (auto& k : keys_) k.release();
  for (auto& v : values_) v.release();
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
  const auto bytes = static_cast<std::size_t>(capacity * width_) * sizeof(float);
  for (auto& k : keys_) k.grow(bytes);
  for (auto& v : values_) v.grow(bytes);
  capacity_ = capacity;
}

}  // namespace orvallo::runtime
