// AVX-512 forms of the decoding kernels: quantized products with the VNNI `vpdpbusd` (4-bit
// codes) and `vpdpwssd` (8-bit codes) over the same 16-bit x as the other forms (so the same
// integer sums), dense products 16 floats at a time. Each function carries its own target attribute
// so the rest of the program still runs on CPUs without these extensions.
#include <algorithm>
#include <cstring>
#include <utility>

#include "inference/runtime/kernels.h"

#if defined(__x86_64__)
// GCC 12's AVX-512 headers start some intrinsics from deliberately undefined registers and then
// warn about them.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include "inference/runtime/kernels_avx512_transpose.h"

#define ORVALLO_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vnni,fma,f16c")))

namespace orvallo::runtime::kernels {

namespace {

// The 16 int32 lanes of a `vpdpbusd` product over a block of 128 elements of 4-bit codes each
// sum elements 8j..8j+7; this maps lane j to its group within the block (groups of 32, 64 or
// 128 elements).
ORVALLO_AVX512 inline __m512i laneGroups(int groupSize) {
  const __m512i lanes = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const int shift = groupSize == 32 ? 2 : groupSize == 64 ? 3 : 4;
  return _mm512_srli_epi32(lanes, static_cast<unsigned>(shift));
}

// The quantization parameters [first, first + 16) of a matrix as floats, those outside `mask`
// zero. A row's scales and biases are read 16 groups at a time and meet its blocks from
// registers.
template <bool Bf16>
ORVALLO_AVX512 inline __m512 loadParams(const void* p, int64_t first, __mmask16 mask) {
  if constexpr (Bf16) {
    const __m256i h = _mm256_maskz_loadu_epi16(mask, static_cast<const uint16_t*>(p) + first);
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(h), 16));
  } else {
    return _mm512_maskz_loadu_ps(mask, static_cast<const float*>(p) + first);
  }
}

// The mask of the first n of 16 lanes (n at most 16).
inline __mmask16 firstLanes(int64_t n) {
  return static_cast<__mmask16>(n >= 16 ? 0xFFFF : (1u << n) - 1);
}

// The parameters of the 16 groups (those in `mask`) from row position p of m: returns the row's
// scales times x's rounding scales xScales, and adds its biases times x's group sums xSums to
// acc (the bias term shares the products' accumulators).
template <bool Bf16>
ORVALLO_AVX512 inline __m512 groupParams(const QuantizedRows& m, int64_t p, __mmask16 mask,
                                         __m512 xScales, __m512 xSums, __m512& acc) {
  acc = _mm512_fmadd_ps(loadParams<Bf16>(m.biases, p, mask), xSums, acc);
  return _mm512_mul_ps(loadParams<Bf16>(m.scales, p, mask), xScales);
}

// The sums of all lanes of a, b, c and d, in that order.
ORVALLO_AVX512 inline __m128 reduce4(__m512 a, __m512 b, __m512 c, __m512 d) {
  // 128-bit lanes 0-1 of ab carry a's halves added, lanes 2-3 b's; likewise cd.
  const __m512 ab =
      _mm512_add_ps(_mm512_shuffle_f32x4(a, b, 0x44), _mm512_shuffle_f32x4(a, b, 0xEE));
  const __m512 cd =
      _mm512_add_ps(_mm512_shuffle_f32x4(c, d, 0x44), _mm512_shuffle_f32x4(c, d, 0xEE));
  // Lane L now holds four partial sums of row L.
  __m512 v = _mm512_add_ps(_mm512_shuffle_f32x4(ab, cd, 0x88), _mm512_shuffle_f32x4(ab, cd, 0xDD));
  v = _mm512_add_ps(v, _mm512_permute_ps(v, 0xB1));
  v = _mm512_add_ps(v, _mm512_permute_ps(v, 0x4E));
  return _mm512_castps512_ps128(
      _mm512_permutexvar_ps(_mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 8, 4, 0), v));
}

// R accumulators summed into y[0..R). A row's sum is added up in the same order whether it is
// reduced with three others or alone, so a row's result does not depend on how rows were split.
template <int R>
ORVALLO_AVX512 inline void storeSums(const __m512* acc, float* y) {
  if constexpr (R == 4) {
    _mm_storeu_ps(y, reduce4(acc[0], acc[1], acc[2], acc[3]));
  } else {
    const __m512 zero = _mm512_setzero_ps();
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i) y[i] = _mm_cvtss_f32(reduce4(acc[i], zero, zero, zero));
  }
}

// How far ahead of the loads the kernels prefetch the streamed weights, in bytes.
constexpr int64_t kAhead = 1024;

// How far ahead a row taken alone (4-bit with one thread, 8-bit always) prefetches its codes.
// Rows lie one after another, so this reaches into the rows after it. The hardware prefetcher
// alone left one core short of the memory's pace; 4 KB streamed fastest of 1, 2, 4 and 8 KB
// (4-bit), and of 2, 4 and 8 KB (8-bit: decoding 2-4% faster on one core, about 9% on two).
constexpr int64_t kRowAhead = 4096;

// The rows a 4-row kernel reads next lie right after the ones it reads now (rows are stored
// one after another), so it prefetches the same offset a few tiles of rows ahead, codes and
// parameters alike (two tiles streamed best from memory on Zen 5, for rows of 512 bytes).
constexpr int64_t kTilesAhead = 2;

// R rows of 4-bit codes, 128 elements (64 bytes) at a time. x's 16-bit values are split into
// a low byte l (unsigned) and a high byte h (signed), x = 256·h + l, so that `vpdpbusd` forms
// the exact integer sums of the 16-bit form from the codes' nibbles as they are: codes · l with
// the codes as the signed operand (they are below 16), codes · h with them as the unsigned one.
// The int32 lanes of a block (lane j sums elements 8j..8j+7) then meet the scales of their
// groups lane by lane. Scales (already times x's rounding scales) and biases are read 16 groups
// at a time; the biases meet x's group sums in the same accumulators, which are reduced once.
// Four rows side by side share the loads of x and run fastest from the caches and with several
// threads; a lone thread takes the rows one at a time (QuantInput::rowByRow): one sequence
// that streamed faster from memory (0.6B 4-bit decoding on one core after a short prompt: about
// 5% more tokens/s; after 512 tokens no difference showed on a busy machine), while with two
// threads the four side by side decoded 7% faster.

// What every tile of rows of one matrix shares, worked out once per product.
struct Shape4 {
  int64_t cols, groups, rowBytes;
  int64_t fullBlocksEnd;  // where the last, partial block of 128 starts
  int64_t chunk;          // elements whose parameters fill one vector: 16 groups
  __m512i groupStep;      // groups per block, in every lane
  __m512i lanesToGroups;
};

ORVALLO_AVX512 inline Shape4 shape4(const QuantizedRows& m) {
  Shape4 s;
  s.cols = m.cols;
  s.groups = m.cols / m.groupSize;
  s.rowBytes = m.cols / 2;
  s.fullBlocksEnd = m.cols / 128 * 128;
  s.chunk = 16 * m.groupSize;
  s.groupStep = _mm512_set1_epi32(128 / m.groupSize);
  s.lanesToGroups = laneGroups(m.groupSize);
  return s;
}

template <int R, bool Bf16>
ORVALLO_AVX512 inline void rows4(const QuantizedRows& m, const Shape4& s, const QuantInput& in,
                                 float* y, int64_t r0) {
  const int64_t cols = s.cols, groups = s.groups, rowBytes = s.rowBytes;
  const int64_t fullBlocksEnd = s.fullBlocksEnd, chunk = s.chunk;
  const __m512i groupStep = s.groupStep;
  const __m512i lanesToGroups = s.lanesToGroups;
  const __m512i low = _mm512_set1_epi8(0x0F);
  const auto* xBytes = reinterpret_cast<const unsigned char*>(in.q4);
  const unsigned char* base = reinterpret_cast<const unsigned char*>(m.codes) + r0 * rowBytes;
  const int64_t ahead = R == 1 ? kRowAhead : kTilesAhead * R * rowBytes;
  constexpr int64_t paramBytes = Bf16 ? 2 : 4;
  const int64_t paramsAhead = kTilesAhead * R * groups * paramBytes;
  __m512 acc[R];
#pragma GCC unroll 4
  for (int i = 0; i < R; ++i) acc[i] = _mm512_setzero_ps();

  // One block of 128 elements starting at `start` against row scales `scales`, lane j's group
  // given by `index`; `codeMask` selects the bytes present.
  auto block = [&](int64_t start, __m512i index, const __m512* scales, __mmask64 codeMask,
                   bool masked) ORVALLO_AVX512 {
    const unsigned char* xb = xBytes + start * 2;
    const __m512i lowEven = _mm512_loadu_si512(xb);
    const __m512i lowOdd = _mm512_loadu_si512(xb + 64);
    const __m512i highEven = _mm512_loadu_si512(xb + 128);
    const __m512i highOdd = _mm512_loadu_si512(xb + 192);
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i) {
      const unsigned char* p = base + i * rowBytes + start / 2;
      _mm_prefetch(reinterpret_cast<const char*>(p + ahead), _MM_HINT_T0);
      const __m512i c = masked ? _mm512_maskz_loadu_epi8(codeMask, p) : _mm512_loadu_si512(p);
      const __m512i even = _mm512_and_si512(c, low);
      const __m512i odd = _mm512_and_si512(_mm512_srli_epi16(c, 4), low);
      // 256 · (codes · h) first, then codes · l added onto it.
      __m512i dot = _mm512_dpbusd_epi32(_mm512_setzero_si512(), even, highEven);
      dot = _mm512_slli_epi32(_mm512_dpbusd_epi32(dot, odd, highOdd), 8);
      dot = _mm512_dpbusd_epi32(dot, lowEven, even);
      dot = _mm512_dpbusd_epi32(dot, lowOdd, odd);
      acc[i] =
          _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot), _mm512_permutexvar_ps(index, scales[i]), acc[i]);
    }
  };

  for (int64_t c0 = 0; c0 < cols; c0 += chunk) {
    const int64_t g0 = c0 / m.groupSize;
    const __mmask16 groupMask = firstLanes(groups - g0);
    const __m512 xScales = _mm512_maskz_loadu_ps(groupMask, in.groupScales + g0);
    const __m512 xSums = _mm512_maskz_loadu_ps(groupMask, in.groupSums + g0);
    __m512 scales[R];
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i) {
      const int64_t p = (r0 + i) * groups + g0;
      _mm_prefetch(static_cast<const char*>(m.scales) + p * paramBytes + paramsAhead, _MM_HINT_T0);
      _mm_prefetch(static_cast<const char*>(m.biases) + p * paramBytes + paramsAhead, _MM_HINT_T0);
      scales[i] = groupParams<Bf16>(m, p, groupMask, xScales, xSums, acc[i]);
    }
    const int64_t last = std::min(c0 + chunk, fullBlocksEnd);
    __m512i index = lanesToGroups;
    int64_t start = c0;
    for (; start < last; start += 128) {
      block(start, index, scales, ~__mmask64{0}, false);
      index = _mm512_add_epi32(index, groupStep);
    }
    // Only a row's last block can be partial (a chunk is a whole number of blocks).
    if (start < std::min(c0 + chunk, cols)) {
      const int64_t bytes = (cols - start) / 2;
      block(start, index, scales, (__mmask64{1} << bytes) - 1, true);
    }
  }
  storeSums<R>(acc, y);
}

// One row of 8-bit codes, 32 elements at a time widened to 16 bits. Rows are taken one at a
// time so that the codes are read in the order they lie in memory, in sequences the hardware
// prefetcher follows on its own (rows8 may run two of them). Four rows side by side with software
// prefetch streamed slower from memory on a quiet Zen 5 at every width (1024 to 6144 columns: 22-27
// against 30-32 GB/s); only with other cores streaming memory at the same time did rows of 2048
// bytes and more stream about as fast four at a time. Each group's integer sums are independent of
// the others', and they meet the group's scale in two alternating accumulators, so the only chains
// run across groups. The scale reaches every lane by a permute of the register holding 16 groups'
// scales: broadcast from a small array on the stack instead, each row's first groups waited
// for the array's store (from the caches the row ran 12-25% slower). The codes are also
// prefetched kRowAhead bytes ahead, one cache line per 64 codes.
template <int GroupSize, bool Bf16>
ORVALLO_AVX512 inline void row8(const QuantizedRows& m, const QuantInput& in, float* y, int64_t r) {
  const int64_t cols = m.cols;
  const int64_t groups = cols / GroupSize;
  const unsigned char* codes = reinterpret_cast<const unsigned char*>(m.codes) + r * cols;
  __m512 acc0 = _mm512_setzero_ps(), acc1 = _mm512_setzero_ps();
  // Group j's integer sums over its codes c and x's 16-bit values v.
  auto groupDot = [&](const unsigned char* c, const int16_t* v) ORVALLO_AVX512 {
    __m512i dot = _mm512_setzero_si512();
#pragma GCC unroll 4
    for (int k = 0; k < GroupSize; k += 32)
      dot = _mm512_dpwssd_epi32(
          dot, _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + k))),
          _mm512_loadu_si512(v + k));
    return _mm512_cvtepi32_ps(dot);
  };
  const __m512i one = _mm512_set1_epi32(1);
  for (int64_t g0 = 0; g0 < groups; g0 += 16) {
    const int64_t n = std::min<int64_t>(16, groups - g0);
    const __mmask16 groupMask = firstLanes(n);
    const __m512 scales = groupParams<Bf16>(
        m, r * groups + g0, groupMask, _mm512_maskz_loadu_ps(groupMask, in.groupScales + g0),
        _mm512_maskz_loadu_ps(groupMask, in.groupSums + g0), acc1);
    const unsigned char* c = codes + g0 * GroupSize;
    const int16_t* v = in.x16 + g0 * GroupSize;
    __m512i index = _mm512_setzero_si512();  // j in every lane
    for (int64_t j = 0; j < n; ++j) {
      // One prefetch per cache line of codes (groups of 32 share one).
      if (GroupSize >= 64 || j % 2 == 0)
#pragma GCC unroll 2
        for (int k = 0; k < GroupSize; k += 64)
          _mm_prefetch(reinterpret_cast<const char*>(c + j * GroupSize + k + kRowAhead),
                       _MM_HINT_T0);
      const __m512 dot = groupDot(c + j * GroupSize, v + j * GroupSize);
      const __m512 scale = _mm512_permutexvar_ps(index, scales);
      if (j % 2 == 0)
        acc0 = _mm512_fmadd_ps(scale, dot, acc0);
      else
        acc1 = _mm512_fmadd_ps(scale, dot, acc1);
      index = _mm512_add_epi32(index, one);
    }
  }
  *y = _mm512_reduce_add_ps(_mm512_add_ps(acc0, acc1));
}

// The rows of at most this many bytes that a lone thread reads as two sequences (rows8).
constexpr int64_t kTwoSequencesRowBytes = 1024;

// A lone thread (QuantInput::rowByRow) takes rows of up to kTwoSequencesRowBytes as two
// sequences read side by side, the first half's rows alternating with the second half's: one
// core streamed them faster from memory as two sequences far apart than as one. Zen 5 under
// load, the products of one token interleaved token by token with the single sequence: 0.6B
// (rows of 1024 codes but o_proj and down_proj) 26.3-26.9 -> 25.1-26.5 ms over the weights'
// file mapping, 27.0-27.6 -> 24.4-24.7 ms from anonymous memory; its output rows alone
// 22.6 -> 26.4-28.6 GB/s. Three or four sequences were slower than two, and longer rows lost:
// 1.7B (rows of 2048 and 6144 codes) as two sequences 6-11% slower than as one. Several threads
// already read one sequence each and keep to it. Every row's sum is its own, so the order
// changes no result.
template <int GroupSize, bool Bf16>
ORVALLO_AVX512 void rows8(const QuantizedRows& m, const QuantInput& in, float* y, int64_t begin,
                          int64_t end) {
  if (!in.rowByRow || m.cols > kTwoSequencesRowBytes) {
    for (int64_t r = begin; r < end; ++r) row8<GroupSize, Bf16>(m, in, y + (r - begin), r);
    return;
  }
  const int64_t count = end - begin;
  const int64_t second = (count + 1) / 2;  // where the second sequence starts
  for (int64_t i = 0; i < second; ++i) {
    row8<GroupSize, Bf16>(m, in, y + i, begin + i);
    if (second + i < count) row8<GroupSize, Bf16>(m, in, y + second + i, begin + second + i);
  }
}

template <int Bits, bool Bf16>
ORVALLO_AVX512 void matvecRowsOf(const QuantizedRows& m, const QuantInput& in, float* y,
                                 int64_t begin, int64_t end) {
  if constexpr (Bits == 4) {
    const Shape4 s = shape4(m);
    int64_t r = begin;
    if (!in.rowByRow)
      for (; r + 4 <= end; r += 4) rows4<4, Bf16>(m, s, in, y + (r - begin), r);
    for (; r < end; ++r) rows4<1, Bf16>(m, s, in, y + (r - begin), r);
  } else if (m.groupSize == 32) {
    rows8<32, Bf16>(m, in, y, begin, end);
  } else if (m.groupSize == 64) {
    rows8<64, Bf16>(m, in, y, begin, end);
  } else {
    rows8<128, Bf16>(m, in, y, begin, end);
  }
}

template <int Bits>
ORVALLO_AVX512 void matvecAffine(const QuantizedRows& m, const QuantInput& in, float* y,
                                 int64_t begin, int64_t end) {
  if (m.bf16Params)
    matvecRowsOf<Bits, true>(m, in, y, begin, end);
  else
    matvecRowsOf<Bits, false>(m, in, y, begin, end);
}

// x rounded to 16 bits per group (detail::roundGroups16), plus the 4-bit layout of this form
// (the bytes of x per block of 128 elements, below).
ORVALLO_AVX512 void prepare(const float* x, int64_t cols, int groupSize, int bits,
                            PreparedInput& out) {
  detail::roundGroups16(x, cols, groupSize, out);
  if (bits != 4) return;
  // Per block of 128: the low bytes of the even elements, of the odd ones, then the high bytes
  // of the even and the odd ones (64 each), zero-padded to whole blocks.
  const int64_t blocks = (cols + 127) / 128;
  out.q4.assign(static_cast<std::size_t>(blocks * 128), 0);
  alignas(64) int16_t evenIdx[32], oddIdx[32];
  for (int i = 0; i < 32; ++i) {
    evenIdx[i] = static_cast<int16_t>(2 * i);
    oddIdx[i] = static_cast<int16_t>(2 * i + 1);
  }
  const __m512i evens = _mm512_load_si512(evenIdx), odds = _mm512_load_si512(oddIdx);
  const __m512i byteMask = _mm512_set1_epi16(0xFF);
  for (int64_t b = 0; b < blocks; ++b) {
    __m512i v[4];
    for (int i = 0; i < 4; ++i) {
      const int64_t first = b * 128 + i * 32;
      const int64_t n = std::clamp<int64_t>(cols - first, 0, 32);
      v[i] =
          _mm512_maskz_loadu_epi16(n == 32 ? 0xFFFFFFFFu : (1u << n) - 1, out.x16.data() + first);
    }
    auto* dst = reinterpret_cast<unsigned char*>(out.q4.data()) + b * 256;
    for (int half = 0; half < 2; ++half) {
      // Elements 64·half .. 64·half + 63: 32 even and 32 odd words.
      const __m512i e = _mm512_permutex2var_epi16(v[2 * half], evens, v[2 * half + 1]);
      const __m512i o = _mm512_permutex2var_epi16(v[2 * half], odds, v[2 * half + 1]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32 * half),
                          _mm512_cvtepi16_epi8(_mm512_and_si512(e, byteMask)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 64 + 32 * half),
                          _mm512_cvtepi16_epi8(_mm512_and_si512(o, byteMask)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 128 + 32 * half),
                          _mm512_cvtepi16_epi8(_mm512_srai_epi16(e, 8)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 192 + 32 * half),
                          _mm512_cvtepi16_epi8(_mm512_srai_epi16(o, 8)));
    }
  }
}

ORVALLO_AVX512 inline __m512 load16(int type, const unsigned char* p) {
  if (type == 0) return _mm512_loadu_ps(p);
  const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  if (type == 1) return _mm512_cvtph_ps(h);
  return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(h), 16));
}

ORVALLO_AVX512 inline __m512 load16Masked(int type, const unsigned char* p, __mmask16 mask) {
  if (type == 0) return _mm512_maskz_loadu_ps(mask, p);
  const __m256i h = _mm256_maskz_loadu_epi16(mask, p);
  if (type == 1) return _mm512_cvtph_ps(h);
  return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(h), 16));
}

// One row at a time: two rows side by side streamed slower from memory on Zen 5.
ORVALLO_AVX512 void matvecDense(int type, const void* w, int64_t cols, const float* x, float* y,
                                int64_t begin, int64_t end) {
  const int64_t elementBytes = type == 0 ? 4 : 2;
  const auto* base = static_cast<const unsigned char*>(w);
  const int64_t full = cols / 16 * 16;
  const auto tailMask = static_cast<__mmask16>((1u << (cols - full)) - 1);
  int64_t r = begin;
  for (; r < end; ++r) {
    const unsigned char* a = base + r * cols * elementBytes;
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps();
    int64_t k = 0;
    for (; k + 32 <= full; k += 32) {
      _mm_prefetch(reinterpret_cast<const char*>(a + k * elementBytes + kAhead), _MM_HINT_T0);
      a0 = _mm512_fmadd_ps(load16(type, a + k * elementBytes), _mm512_loadu_ps(x + k), a0);
      a1 = _mm512_fmadd_ps(load16(type, a + (k + 16) * elementBytes), _mm512_loadu_ps(x + k + 16),
                           a1);
    }
    a0 = _mm512_add_ps(a0, a1);
    for (; k < full; k += 16)
      a0 = _mm512_fmadd_ps(load16(type, a + k * elementBytes), _mm512_loadu_ps(x + k), a0);
    if (tailMask != 0)
      a0 = _mm512_fmadd_ps(load16Masked(type, a + k * elementBytes, tailMask),
                           _mm512_maskz_loadu_ps(tailMask, x + k), a0);
    y[r - begin] = _mm512_reduce_add_ps(a0);
  }
}

// The many-row product: w is packed into panels of 32 columns, k-major, then a microkernel of
// MR rows × 32 columns keeps its sums in 2·MR registers, broadcasting x from memory. Each row's
// k = taps · channels elements are read as `taps` runs of `channels` floats from its own
// addresses rowTaps[r · taps + t] (a convolution's input windows read in place of im2col
// columns; a plain row is one run).
template <int MR>
ORVALLO_AVX512 inline void microkernelTaps(const float* const* rowTaps, int taps, int64_t channels,
                                           const float* panel, float* y, int64_t ldy, __mmask16 m0,
                                           __mmask16 m1) {
  __m512 c0[MR], c1[MR];
#pragma GCC unroll 8
  for (int r = 0; r < MR; ++r) c0[r] = c1[r] = _mm512_setzero_ps();
  for (int t = 0; t < taps; ++t) {
    const float* x[MR];
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r) x[r] = rowTaps[r * taps + t];
    const float* b = panel + t * channels * 32;
    for (int64_t c = 0; c < channels; ++c) {
      const __m512 b0 = _mm512_loadu_ps(b + c * 32);
      const __m512 b1 = _mm512_loadu_ps(b + c * 32 + 16);
#pragma GCC unroll 8
      for (int r = 0; r < MR; ++r) {
        const __m512 a = _mm512_set1_ps(x[r][c]);
        c0[r] = _mm512_fmadd_ps(a, b0, c0[r]);
        c1[r] = _mm512_fmadd_ps(a, b1, c1[r]);
      }
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < MR; ++r) {
    _mm512_mask_storeu_ps(y + r * ldy, m0, c0[r]);
    _mm512_mask_storeu_ps(y + r * ldy + 16, m1, c1[r]);
  }
}

// The microkernel over rows of k floats one after another.
template <int MR>
ORVALLO_AVX512 inline void microkernel(const float* x, int64_t k, const float* panel, float* y,
                                       int64_t ldy, __mmask16 m0, __mmask16 m1) {
  const float* rows[MR];
#pragma GCC unroll 8
  for (int r = 0; r < MR; ++r) rows[r] = x + r * k;
  microkernelTaps<MR>(rows, 1, k, panel, y, ldy, m0, m1);
}

ORVALLO_AVX512 void microkernelRows(const float* x, int64_t rows, int64_t k, const float* panel,
                                    float* y, int64_t ldy, __mmask16 m0, __mmask16 m1) {
  constexpr int kRows = 8;
  int64_t r = 0;
  for (; r + kRows <= rows; r += kRows)
    microkernel<kRows>(x + r * k, k, panel, y + r * ldy, ldy, m0, m1);
  x += r * k;
  y += r * ldy;
  // The last rows, by a microkernel of their count.
  [&]<int... MR>(std::integer_sequence<int, MR...>) ORVALLO_AVX512 {
    ((rows - r == MR ? microkernel<MR>(x, k, panel, y, ldy, m0, m1) : void()), ...);
  }
  (std::integer_sequence<int, 1, 2, 3, 4, 5, 6, 7>{});
}

// y = x · wᵀ over weights packed into panels (by packPanels, or in place by the tiles below).
ORVALLO_AVX512 void matmulPanels(const float* x, int64_t rows, int64_t k, const float* panels,
                                 int64_t n, float* y, int64_t ldy) {
  for (int64_t p = 0; p < (n + 31) / 32; ++p) {
    const auto [m0, m1] = detail::panelMasks(std::min<int64_t>(32, n - p * 32));
    microkernelRows(x, rows, k, panels + p * 32 * k, y + p * 32, ldy, m0, m1);
  }
}

ORVALLO_AVX512 void matmulTile(const float* x, int64_t rows, int64_t k, const float* w, int64_t n,
                               float* y, int64_t ldy, float* packed) {
  detail::packPanels(w, n, k, packed);
  matmulPanels(x, rows, k, packed, n, y, ldy);
}

// Elements [k, k + 16) of row `row` of a stored matrix as floats (k a multiple of 16, so the
// 16 lie in one quantization group).
ORVALLO_AVX512 inline __m512 storedSixteen(const StoredRows& w, int64_t row, int64_t k) {
  if (w.dense != nullptr)
    return load16(w.denseType, static_cast<const unsigned char*>(w.dense) + (row * w.cols + k) * 2);
  const QuantizedRows& q = w.quant;
  const auto* codes = reinterpret_cast<const unsigned char*>(q.codes);
  __m128i bytes;
  if (w.bits == 4) {
    const __m128i packed =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes + (row * w.cols + k) / 2));
    const __m128i low = _mm_set1_epi8(0x0F);
    // Element 2i is the low nibble of byte i, element 2i + 1 its high nibble.
    bytes = _mm_unpacklo_epi8(_mm_and_si128(packed, low),
                              _mm_and_si128(_mm_srli_epi16(packed, 4), low));
  } else {
    bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + row * w.cols + k));
  }
  const int64_t groups = w.cols / q.groupSize;
  const int64_t p = row * groups + k / q.groupSize;
  const __m512 scale = _mm512_set1_ps(detail::param(q.scales, q.bf16Params, p));
  const __m512 bias = _mm512_set1_ps(detail::param(q.biases, q.bf16Params, p));
  return _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes)), scale, bias);
}

// The many-row product over rows of a stored matrix: each block of 16 rows × 16 columns is
// widened in registers, transposed and written into its panel, with no float copy of the rows
// in between.
ORVALLO_AVX512 bool matmulStoredTile(const float* x, int64_t rows, const StoredRows& w,
                                     int64_t first, int64_t n, float* y, int64_t ldy,
                                     float* packed) {
  const int64_t k = w.cols;
  if (k % 16 != 0) return false;
  const int64_t panels = (n + 31) / 32;
  for (int64_t p = 0; p < panels; ++p) {
    float* panel = packed + p * 32 * k;
    for (int64_t half = 0; half < 2; ++half) {
      const int64_t j0 = p * 32 + half * 16;  // the first of these 16 rows, within the tile
      const int64_t count = std::clamp<int64_t>(n - j0, 0, 16);
      for (int64_t kk = 0; kk < k; kk += 16) {
        __m512 r[16];
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j)
          r[j] = j < count ? storedSixteen(w, first + j0 + j, kk) : _mm512_setzero_ps();
        detail::transpose16(r);
#pragma GCC unroll 16
        for (int t = 0; t < 16; ++t) _mm512_storeu_ps(panel + (kk + t) * 32 + half * 16, r[t]);
      }
    }
  }
  matmulPanels(x, rows, k, packed, n, y, ldy);
  return true;
}

ORVALLO_AVX512 void matmulPanelsTaps(const float* const* rowTaps, int64_t rows, int taps,
                                     int64_t channels, const float* panels, int64_t n, float* y,
                                     int64_t ldy) {
  const int64_t k = taps * channels;
  for (int64_t p = 0; p < (n + 31) / 32; ++p) {
    const auto [m0, m1] = detail::panelMasks(std::min<int64_t>(32, n - p * 32));
    const float* panel = panels + p * 32 * k;
    float* yp = y + p * 32;
    int64_t r = 0;
    for (; r + 8 <= rows; r += 8)
      microkernelTaps<8>(rowTaps + r * taps, taps, channels, panel, yp + r * ldy, ldy, m0, m1);
    for (; r < rows; ++r)
      microkernelTaps<1>(rowTaps + r * taps, taps, channels, panel, yp + r * ldy, ldy, m0, m1);
  }
}

bool supported() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vnni") && avx2() != nullptr;
}

}  // namespace

const KernelTable* avx512() {
  static const bool ok = supported();
  static const KernelTable table = [] {
    KernelTable t{"avx512-vnni", &matvecAffine<4>, &matvecAffine<8>, nullptr, &matvecDense,
                  &matmulTile,   &prepare,         nullptr,          nullptr, &matmulStoredTile};
    // Dequantizing for the many-row products, the softmax and widening stay on the AVX2 form.
    if (ok) {
      t.prepareRows = &detail::avx512PrepareRows;
      t.matmulQuantTile = &detail::avx512MatmulQuantTile;
      t.dequantize = avx2()->dequantize;
      t.softmax = avx2()->softmax;
      t.widen = avx2()->widen;
    }
    return t;
  }();
  return ok ? &table : nullptr;
}

bool detail::matmulPanelsAvx512(const float* x, int64_t rows, int64_t k, const float* panels,
                                int64_t n, float* y, int64_t ldy) {
  if (avx512() == nullptr) return false;
  matmulPanels(x, rows, k, panels, n, y, ldy);
  return true;
}

bool detail::matmulPanelsTapsAvx512(const float* const* rowTaps, int64_t rows, int taps,
                                    int64_t channels, const float* panels, int64_t n, float* y,
                                    int64_t ldy) {
  if (avx512() == nullptr) return false;
  matmulPanelsTaps(rowTaps, rows, taps, channels, panels, n, y, ldy);
  return true;
}

}  // namespace orvallo::runtime::kernels

#else

namespace orvallo::runtime::kernels {
const KernelTable* avx512() {
  return nullptr;
}
bool detail::matmulPanelsAvx512(const float*, int64_t, int64_t, const float*, int64_t, float*,
                                int64_t) {
  return false;
}
bool detail::matmulPanelsTapsAvx512(const float* const*, int64_t, int, int64_t, const float*,
                                    int64_t, float*, int64_t) {
  return false;
}
}  // namespace orvallo::runtime::kernels

#endif
