#include "inference/runtime/kv_cache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvallo::runtime {

namespace {

constexpr int64_t kFirstCapacity = 4096;

std::size_t pageSize() {
  static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Makes the whole pages inside [data, data + bytes) resident and writable, where the system
// can do that in one call (Linux 5.14 and later); a no-op for short spans, where a fault or two
// costs less than the call.
void populate(void* data, std::size_t bytes) {
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;
#endif
  const std::size_t page = pageSize();
  if (bytes < 4 * page) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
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

void GrowingMapping::makeResident(std::size_t from) {
  if (from < size_) populate(static_cast<unsigned char*>(data_) + from, size_ - from);
}

void GrowingMapping::release() {
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

namespace {

// Codes rounded to nearest (ties to even) from values · toCode, |values · toCode| ≤ 32767 up to
// one rounding; the portable form and, 16 values at a time, the AVX2 one, with equal results.
float largestPlain(const float* values, int64_t n) {
  float largest = 0.0f;
  for (int64_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(values[i]));
  return largest;
}

void roundPlain(const float* values, int64_t n, float toCode, int16_t* codes) {
  for (int64_t i = 0; i < n; ++i)
    codes[i] = static_cast<int16_t>(std::nearbyint(values[i] * toCode));
}

#if defined(__x86_64__)

__attribute__((target("avx2"))) float largestAvx2(const float* values, int64_t n) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  __m256 top = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    top = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(values + i), magnitude), top);
  __m128 t = _mm_max_ps(_mm256_castps256_ps128(top), _mm256_extractf128_ps(top, 1));
  t = _mm_max_ps(t, _mm_movehl_ps(t, t));
  t = _mm_max_ss(t, _mm_movehdup_ps(t));
  return std::max(_mm_cvtss_f32(t), largestPlain(values + i, n - i));
}

__attribute__((target("avx2"))) void roundAvx2(const float* values, int64_t n, float toCode,
                                               int16_t* codes) {
  const __m256 factor = _mm256_set1_ps(toCode);
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i lo = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(values + i), factor));
    const __m256i hi = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(values + i + 8), factor));
    // The pack interleaves the halves of its inputs; the permutation puts them back in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + i),
                        _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xd8));
  }
  roundPlain(values + i, n - i, toCode, codes + i);
}

#endif

// One form: the largest magnitude, then the codes.
template <float (*largestOf)(const float*, int64_t),
          void (*round)(const float*, int64_t, float, int16_t*)>
float quantizeWith(const float* values, int64_t n, int16_t* codes) {
  const float largest = largestOf(values, n);
  if (!(largest > 0.0f)) {
    std::fill_n(codes, n, int16_t{0});
    return 0.0f;
  }
  const float toCode = 32767.0f / largest;
  if (std::isfinite(toCode)) {
    round(values, n, toCode, codes);
  } else {
    // A head so small that the factor leaves the float range: in doubles.
    for (int64_t i = 0; i < n; ++i)
      codes[i] = static_cast<int16_t>(std::nearbyint(values[i] * (32767.0 / largest)));
  }
  return largest / 32767.0f;
}

}  // namespace

std::vector<QuantizeHeadForm> quantizeHeadForms() {
  std::vector<QuantizeHeadForm> forms;
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2"))
    forms.push_back({"avx2", &quantizeWith<&largestAvx2, &roundAvx2>});
#endif
  forms.push_back({"plain", &quantizeWith<&largestPlain, &roundPlain>});
  return forms;
}

float quantizeHead(const float* values, int64_t n, int16_t* codes) {
  static const auto run = quantizeHeadForms().front().run;
  return run(values, n, codes);
}

void CachedRows::storeHead(int64_t row, int64_t head, const float* values) const {
  scales[row * kvHeads + head] = quantizeHead(values, headDim, this->head(row, head));
}

void CachedRows::storeRows(int64_t first, int64_t count, const float* rows, int64_t stride) const {
  // A prompt's rows land on pages never touched before. Faulting them in with one call costs
  // about half of taking the faults one page at a time (a 512-row prompt of a small model writes
  // some 60 MB of them).
  if (count <= 0) return;
  const int64_t firstBlock = first / blockRows, endBlock = (first + count - 1) / blockRows + 1;
  populate(
      codes + firstBlock * blockRows * width(),
      static_cast<std::size_t>((endBlock - firstBlock) * blockRows * width()) * sizeof(int16_t));
  populate(scales + first * kvHeads, static_cast<std::size_t>(count * kvHeads) * sizeof(float));
  for (int64_t r = 0; r < count; ++r)
    for (int64_t h = 0; h < kvHeads; ++h) storeHead(first + r, h, rows + r * stride + h * headDim);
}

void CachedRows::widenRows(int64_t first, int64_t count, float* out) const {
  const int64_t w = width();
  for (int64_t r = first; r < first + count; ++r)
    for (int64_t h = 0; h < kvHeads; ++h) {
      const int16_t* c = head(r, h);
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
  // The capacity beyond the rows written costs address space only, so the first reserve takes
  // room for a few thousand rows: a dictation's prompt and answer then never remap the cache in
  // the middle of decoding (a remap and the faults after it cost a token several times over).
  // Past that, doubling keeps the number of remappings logarithmic.
  const int64_t wanted = std::min(maxRows_, std::max({needed, capacity_ * 2, kFirstCapacity}));
  const int64_t capacity = (wanted + kBlockRows - 1) / kBlockRows * kBlockRows;
  const auto capacityRows = static_cast<std::size_t>(capacity);
  for (auto* storage : {&keys_, &values_})
    for (auto& s : *storage) {
      s.codes.grow(capacityRows * static_cast<std::size_t>(width_) * sizeof(int16_t));
      s.scales.grow(capacityRows * static_cast<std::size_t>(kvHeads_) * sizeof(float));
    }
  capacity_ = capacity;
}

}  // namespace orvallo::runtime
