// The AVX-VNNI form of the 4-bit decoding product (the 256-bit, VEX-encoded `vpdpbusd` of AVX2
// processors that have it): the same integer sums as the other forms over the same 16-bit x.
// 8-bit codes, dense products, dequantizing and the many-row products stay on the AVX2 form. Each
// function carries its own target attribute so the rest of the program still runs on CPUs without
// these extensions.
#include <algorithm>
#include <cstring>

#include "inference/runtime/kernels.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>

#include "inference/runtime/kernels_avx2_common.h"

#define ORVALLO_AVXVNNI __attribute__((target("avx2,fma,f16c,avxvnni")))

namespace orvallo::runtime::kernels {

namespace {

using namespace avx2form;

// Blocks of 64 elements: 32 bytes of 4-bit codes.
constexpr int64_t kBlock = 64;

// The integer sums of one block of 64 elements of 4-bit codes at p against the prepared x at xb.
// x's 16-bit values are split into a low byte l (unsigned) and a high byte h (signed),
// x = 256·h + l, so that `vpdpbusd` forms the exact integer sums of the 16-bit form from the
// codes' nibbles as they are: codes · l with the codes as the signed operand (they are below 16),
// codes · h with them as the unsigned one. Lane j covers elements 8j..8j+7 of the block.
// `whole` false: only the first 32 elements exist.
ORVALLO_AVXVNNI inline __m256i blockSums(const unsigned char* p, const unsigned char* xb,
                                         bool whole, int64_t ahead) {
  const __m256i low = _mm256_set1_epi8(0x0F);
  _mm_prefetch(reinterpret_cast<const char*>(p + ahead), _MM_HINT_T0);
  const __m256i c =
      whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
            : _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m256i even = _mm256_and_si256(c, low);
  const __m256i odd = _mm256_and_si256(_mm256_srli_epi16(c, 4), low);
  const auto* x = reinterpret_cast<const __m256i*>(xb);
  // 256 · (codes · h) first, then codes · l added onto it.
  __m256i dot = _mm256_dpbusd_avx_epi32(_mm256_setzero_si256(), even, _mm256_loadu_si256(x + 2));
  dot = _mm256_slli_epi32(_mm256_dpbusd_avx_epi32(dot, odd, _mm256_loadu_si256(x + 3)), 8);
  dot = _mm256_dpbusd_avx_epi32(dot, _mm256_loadu_si256(x), even);
  return _mm256_dpbusd_avx_epi32(dot, _mm256_loadu_si256(x + 1), odd);
}

// R rows of 4-bit codes. Groups of 64 or 128 fill whole blocks: their integer sums meet the
// group's scale once. With groups of 32, lanes 0-3 and 4-7 of a block belong to two groups.
// Scales (already times x's rounding scales) and biases are read 8 groups at a time; the biases
// meet x's group sums in the same accumulators, which are reduced once.
template <int R, bool Bf16>
ORVALLO_AVXVNNI inline void rows4(const QuantizedRows& m, const QuantInput& in, float* y,
                                  int64_t r0) {
  const int64_t cols = m.cols;
  const int64_t groups = cols / m.groupSize;
  const int64_t rowBytes = cols / 2;
  const auto* xBytes = reinterpret_cast<const unsigned char*>(in.q4);
  const unsigned char* base = reinterpret_cast<const unsigned char*>(m.codes) + r0 * rowBytes;
  const int64_t ahead = R == 1 ? kAhead : kTilesAhead * R * rowBytes;
  __m256 acc[R];
#pragma GCC unroll 4
  for (int i = 0; i < R; ++i) acc[i] = _mm256_setzero_ps();
  for (int64_t g0 = 0; g0 < groups; g0 += 8) {
    const int64_t n = std::min<int64_t>(8, groups - g0);
    __m256 scales[R];
    groupParams<R, Bf16>(m, in, r0, groups, g0, n, scales, acc);
    if (m.groupSize == 32) {
      for (int64_t g = g0; g < g0 + n; g += 2) {
        const int64_t start = g * 32;
        const bool whole = g + 1 < groups;
        // Lanes 0-3 take group g's scale, lanes 4-7 group g + 1's (zero past the last group,
        // where the codes are zero too).
        const auto k = static_cast<int>(g - g0);
        const __m256i index = _mm256_setr_epi32(k, k, k, k, k + 1, k + 1, k + 1, k + 1);
#pragma GCC unroll 4
        for (int i = 0; i < R; ++i) {
          const __m256i dot =
              blockSums(base + i * rowBytes + start / 2, xBytes + start * 2, whole, ahead);
          acc[i] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot),
                                   _mm256_permutevar8x32_ps(scales[i], index), acc[i]);
        }
      }
    } else {
      const int64_t blocksPerGroup = m.groupSize / kBlock;
      for (int64_t g = g0; g < g0 + n; ++g) {
        __m256i dot[R];
#pragma GCC unroll 4
        for (int i = 0; i < R; ++i) dot[i] = _mm256_setzero_si256();
        for (int64_t b = 0; b < blocksPerGroup; ++b) {
          const int64_t start = g * m.groupSize + b * kBlock;
#pragma GCC unroll 4
          for (int i = 0; i < R; ++i)
            dot[i] = _mm256_add_epi32(dot[i], blockSums(base + i * rowBytes + start / 2,
                                                        xBytes + start * 2, true, ahead));
        }
        const __m256i index = _mm256_set1_epi32(static_cast<int>(g - g0));
#pragma GCC unroll 4
        for (int i = 0; i < R; ++i)
          acc[i] = _mm256_fmadd_ps(_mm256_permutevar8x32_ps(scales[i], index),
                                   _mm256_cvtepi32_ps(dot[i]), acc[i]);
      }
    }
  }
  storeSums<R>(acc, y);
}

template <bool Bf16>
ORVALLO_AVXVNNI void rowsOf(const QuantizedRows& m, const QuantInput& in, float* y, int64_t begin,
                            int64_t end) {
  int64_t r = begin;
  for (; r + 4 <= end; r += 4) rows4<4, Bf16>(m, in, y + (r - begin), r);
  for (; r < end; ++r) rows4<1, Bf16>(m, in, y + (r - begin), r);
}

void matvecQ4(const QuantizedRows& m, const QuantInput& in, float* y, int64_t begin, int64_t end) {
  if (m.bf16Params)
    rowsOf<true>(m, in, y, begin, end);
  else
    rowsOf<false>(m, in, y, begin, end);
}

// x rounded to 16 bits per group (detail::roundGroups16), then for 4-bit codes this form's
// layout: per block of 64, the low bytes of the 32 even elements, of the 32 odd ones, then the
// high bytes of the even and of the odd ones, zero-padded to whole blocks.
ORVALLO_AVXVNNI void prepare(const float* x, int64_t cols, int groupSize, int bits,
                             PreparedInput& out) {
  detail::roundGroups16(x, cols, groupSize, out);
  if (bits != 4) return;
  const int64_t blocks = (cols + kBlock - 1) / kBlock;
  out.q4.resize(static_cast<std::size_t>(blocks * kBlock));
  auto* dst = reinterpret_cast<unsigned char*>(out.q4.data());
  for (int64_t b = 0; b < blocks; ++b) {
    unsigned char* block = dst + b * 128;
    for (int64_t i = 0; i < 32; ++i)
      for (int parity = 0; parity < 2; ++parity) {
        const int64_t k = b * kBlock + 2 * i + parity;
        const auto v = static_cast<uint16_t>(k < cols ? out.x16[static_cast<std::size_t>(k)] : 0);
        block[32 * parity + i] = static_cast<unsigned char>(v & 0xFF);
        block[64 + 32 * parity + i] = static_cast<unsigned char>(v >> 8);
      }
  }
}

bool supported() {
  // AVX-VNNI: CPUID leaf 7, sub-leaf 1, EAX bit 4.
  unsigned a = 0, b = 0, c = 0, d = 0;
  return avx2() != nullptr && __get_cpuid_count(7, 1, &a, &b, &c, &d) != 0 && (a & (1u << 4)) != 0;
}

}  // namespace

const KernelTable* avxVnni() {
  static const bool ok = supported();
  static const KernelTable table = [] {
    KernelTable t{"avx-vnni", &matvecQ4, nullptr, nullptr, nullptr,
                  nullptr,    &prepare,  nullptr, nullptr, nullptr};
    // 8-bit codes take the AVX2 form's product (over the same 16-bit x): its two `vpmaddwd`
    // sums per step ran faster from the caches on Zen 5 than `vpdpwssd` chained on one
    // accumulator (30 against 42-48 us for 1024 x 1024), and as fast from memory.
    if (ok) {
      t.matvecQ8 = avx2()->matvecQ8;
      t.dequantize = avx2()->dequantize;
      t.matvecDense = avx2()->matvecDense;
      t.softmax = avx2()->softmax;
      t.widen = avx2()->widen;
    }
    return t;
  }();
  return ok ? &table : nullptr;
}

}  // namespace orvallo::runtime::kernels

#else

namespace orvallo::runtime::kernels {
const KernelTable* avxVnni() {
  return nullptr;
}
}  // namespace orvallo::runtime::kernels

#endif
