#include "inference/runtime/kv_cache.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace orvallo::runtime {

KvCache::KvCache(int64_t layers, int64_t width, int64_t maxRows)
    : width_(width),
      maxRows_(maxRows),
      keys_(static_cast<std::size_t>(layers)),
      values_(static_cast<std::size_t>(layers)) {}

void KvCache::release() {
  for (auto& k : keys_) std::vector<float>().swap(k);
  for (auto& v : values_) std::vector<float>().swap(v);
  capacity_ = 0;
  length_ = 0;
}

void KvCache::reserve(int64_t rows) {
  const int64_t needed = length_ + rows;
  if (needed > maxRows_)
    throw std::length_error("sequence of " + std::to_string(needed) +
                            " rows exceeds the context of " + std::to_string(maxRows_));
  if (needed <= capacity_) return;
  // Doubling keeps the copies of a growing sequence linear overall.
  const int64_t capacity = std::min(maxRows_, std::max({needed, capacity_ * 2, int64_t{256}}));
  const auto size = static_cast<std::size_t>(capacity * width_);
  for (auto& k : keys_) k.resize(size);
  for (auto& v : values_) v.resize(size);
  capacity_ = capacity;
}

}  // namespace orvallo::runtime
