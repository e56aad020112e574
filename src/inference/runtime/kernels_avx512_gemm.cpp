// The many-row product over MLX affine-quantized rows in integer arithmetic (AVX-512 VNNI).
//
// x is prepared once per call (prepareRows): each row on its own, in blocks of 32 elements,
// rounded to signed 8-bit integers with the block's scale max |x| / 127, plus a second signed
// 8-bit digit for what that rounding left, in units of 1/256 of the step. Rows of 4-bit codes read
// the first digit only: one `vpdpbusd` per 64 multiply-adds, an error far below the codes' own (a
// 4-bit code's step is 17 times an 8-bit one's). Rows of 8-bit codes read both: with the first
// digit alone the prompt's rounding would move the results as far as the codes' own rounding does.
// The stored 4-bit or 8-bit codes of a tile are unpacked into panels of 32 output columns as bytes
// in fours (int32 [k / 4][32]), and a microkernel of MR rows x 32 columns forms per row, column and
// block the int32 sum of the codes times the digits, then
//   acc += float(sum) · (scale[col][g] · xStep[row][block]) + bias[col][g] · xSum[row][g]
// (the bias term once per group g), with xSum the float sum of the rounded x over the group: the
// product is that of the affine form w = scale · code + bias with the rounded x. (Against the sum
// of x itself the biases would leave the rounding's error on scale · code, which reaches twice
// |w|, instead of on w: several times the divergence at the network's end.) No sum can overflow:
// codes <= 255, |digit| <= 128, 32 elements per block, the first digit's sum times 256 below 2^29.
#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "inference/runtime/kernels.h"

#if defined(__x86_64__)
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include "inference/runtime/kernels_avx512_transpose.h"

#define ORVALLO_AVX512_GEMM \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vnni,fma")))

namespace orvallo::runtime::kernels {

namespace {

// Output columns per panel and rows per microkernel: 2·MR int32 sums and 2·MR float sums, the
// two weight vectors and a broadcast x value fill the 32 registers.
constexpr int kPanel = 32;
constexpr int kRows = 7;
constexpr int kBlock = kPreparedBlock;
// How far ahead in each row packPanel asks for the codes.
constexpr int64_t kPrefetchBytes = 256;

// acc += the byte products of a (unsigned) and b (signed) in fours. Written out because GCC
// copies every accumulator of the intrinsics' form twice per step in the microkernel's loops.
ORVALLO_AVX512_GEMM inline void dpbusd(__m512i& acc, __m512i a, __m512i b) {
  asm("vpdpbusd %[b], %[a], %[acc]" : [acc] "+v"(acc) : [a] "v"(a), [b] "v"(b));
}

// `fours` (16 or 8) fours of one row's codes from element e0 on, as int32 lanes holding
// elements 4f .. 4f + 3 in bytes 0 .. 3; lanes past `fours` are zero.
template <int Bits>
ORVALLO_AVX512_GEMM inline __m512i codeFours(const unsigned char* row, int64_t e0, int fours) {
  if constexpr (Bits == 4) {
    // Byte p holds element 2p in its low nibble and 2p + 1 in its high one.
    const auto mask = fours == 16 ? ~__mmask32{0} : static_cast<__mmask32>(0xFFFF);
    const __m512i v = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(mask, row + e0 / 2));
    return _mm512_or_si512(_mm512_and_si512(v, _mm512_set1_epi16(0x0F)),
                           _mm512_and_si512(_mm512_slli_epi16(v, 4), _mm512_set1_epi16(0x0F00)));
  } else {
    const auto mask = static_cast<__mmask16>(fours == 16 ? 0xFFFF : 0xFF);
    return _mm512_maskz_loadu_epi32(mask, row + e0);
  }
}

// 16 columns' parameters of 16 groups starting at g0 (fewer where the row has fewer), as floats
// in int32 lanes: lane g - g0 of the row's vector.
ORVALLO_AVX512_GEMM inline __m512i paramRow(const void* p, bool bf16, int64_t at, int64_t n) {
  const auto mask = static_cast<__mmask16>(n >= 16 ? 0xFFFF : (1u << n) - 1);
  if (bf16)
    return _mm512_slli_epi32(_mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(
                                 mask, static_cast<const unsigned char*>(p) + 2 * at)),
                             16);
  return _mm512_maskz_loadu_epi32(mask, static_cast<const unsigned char*>(p) + 4 * at);
}

// One panel: for each four f, the 32 columns' codes in fours (int32 [k / 4][32]); then for each
// group the 32 columns' scales and their 32 biases as floats. Columns past `count` are zero.
template <int Bits>
ORVALLO_AVX512_GEMM void packPanel(const QuantizedRows& q, int64_t first, int64_t count,
                                   int32_t* fours, float* params) {
  const int64_t k = q.cols;
  const int64_t rowBytes = k * Bits / 8;
  const int64_t groups = k / q.groupSize;
  const auto* base = reinterpret_cast<const unsigned char*>(q.codes);
  // The panel's scales and biases, read after its codes: asked for now, they arrive meanwhile.
  const int64_t paramBytes = groups * (q.bf16Params ? 2 : 4);
  for (const void* src : {q.scales, q.biases}) {
    const auto begin = reinterpret_cast<uintptr_t>(src) + first * paramBytes;
    const uintptr_t end = begin + count * paramBytes;
    for (uintptr_t line = begin / 64 * 64; line < end; line += 64)
      _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
  }
  for (int half = 0; half < 2; ++half) {
    const int64_t j0 = half * 16;
    const int64_t rowsHere = std::clamp<int64_t>(count - j0, 0, 16);
    __m512i r[16];
    for (int64_t e0 = 0; e0 < k; e0 += 64) {
      // Each step reads 16 rows side by side, Bits · 8 bytes of each: too many streams for the
      // hardware's prefetcher, so each row's line kPrefetchBytes ahead is asked for once; near
      // a row's end, the same place in the rows of the next half instead.
      if ((e0 * Bits / 8) % 64 == 0) {
        int64_t ahead = e0 * Bits / 8 + kPrefetchBytes;
        int64_t next = j0;
        if (ahead >= rowBytes) ahead -= rowBytes, next += 16;
        const int64_t rowsThere = ahead < rowBytes ? std::clamp<int64_t>(count - next, 0, 16) : 0;
        for (int j = 0; j < rowsThere; ++j)
          _mm_prefetch(reinterpret_cast<const char*>(base + (first + next + j) * rowBytes + ahead),
                       _MM_HINT_T0);
      }
      // k is a whole number of 32-element blocks: the last step may hold 8 fours.
      const int n = k - e0 >= 64 ? 16 : 8;
#pragma GCC unroll 16
      for (int j = 0; j < 16; ++j)
        r[j] = j < rowsHere ? codeFours<Bits>(base + (first + j0 + j) * rowBytes, e0, n)
                            : _mm512_setzero_si512();
      detail::transpose16(r);
#pragma GCC unroll 16
      for (int t = 0; t < 16; ++t)
        if (t < n) _mm512_store_si512(fours + (e0 / 4 + t) * kPanel + j0, r[t]);
    }
    // Scales and biases: each column's groups in a row of lanes, turned into each group's
    // columns.
    for (int part = 0; part < 2; ++part) {
      const void* src = part == 0 ? q.scales : q.biases;
      for (int64_t g0 = 0; g0 < groups; g0 += 16) {
        const int64_t n = std::min<int64_t>(16, groups - g0);
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j)
          r[j] = j < rowsHere ? paramRow(src, q.bf16Params, (first + j0 + j) * groups + g0, n)
                              : _mm512_setzero_si512();
        detail::transpose16(r);
        for (int64_t t = 0; t < n; ++t)
          _mm512_store_si512(params + (g0 + t) * 2 * kPanel + part * kPanel + j0, r[t]);
      }
    }
  }
}

// Where the parts of panel p start in `packed`.
struct PanelLayout {
  int64_t foursBytes, bytes;
  explicit PanelLayout(int64_t k, int groupSize)
      : foursBytes(k * kPanel), bytes(foursBytes + k / groupSize * 256) {}
};

// acc[r] (two vectors of 16 columns each) += the codes of one block in fours times row r's
// digits of that block (`digits` points at row 0's first one).
template <int MR>
ORVALLO_AVX512_GEMM inline void blockSums(const int32_t* w, const int8_t* digits, int64_t k,
                                          __m512i* a0, __m512i* a1) {
#pragma GCC unroll 8
  for (int f = 0; f < kBlock / 4; ++f) {
    const __m512i b0 = _mm512_load_si512(w + f * kPanel);
    const __m512i b1 = _mm512_load_si512(w + f * kPanel + 16);
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r) {
      int32_t bits;
      std::memcpy(&bits, digits + r * k + 4 * f, 4);
      const __m512i a = _mm512_set1_epi32(bits);
      dpbusd(a0[r], b0, a);
      dpbusd(a1[r], b1, a);
    }
  }
}

// MR rows x 32 columns over the whole depth; writes the sums to y through the column masks.
// Kept out of line: inlined into its callers, GCC spills its accumulators.
template <int MR, int Bits>
ORVALLO_AVX512_GEMM __attribute__((noinline)) void microkernel(const PreparedRows& x, int64_t row0,
                                                               const int32_t* fours,
                                                               const float* params, float* y,
                                                               int64_t ldy, __mmask16 m0,
                                                               __mmask16 m1) {
  const int64_t k = x.cols;
  const int gs = x.groupSize;
  const int64_t groups = k / gs;
  const int64_t blocks = k / kBlock;
  const int8_t* q = x.q + row0 * k;
  const int8_t* rest = x.rest + row0 * k;
  const float* steps = x.steps + row0 * blocks;
  const float* xSums = (Bits == 8 ? x.fineSums : x.sums) + row0 * groups;
  // With the second digit the sums count in units of 1/256 of the step.
  const float unit = Bits == 8 ? 1.0f / 256.0f : 1.0f;
  __m512 f0[MR], f1[MR];
#pragma GCC unroll 8
  for (int r = 0; r < MR; ++r) f0[r] = f1[r] = _mm512_setzero_ps();
  __m512i a0[MR], a1[MR];
  for (int64_t g = 0; g < groups; ++g) {
    const float* pg = params + g * 2 * kPanel;
    for (int64_t b = g * gs / kBlock; b < (g + 1) * gs / kBlock; ++b) {
      const int32_t* w = fours + b * kBlock / 4 * kPanel;
#pragma GCC unroll 8
      for (int r = 0; r < MR; ++r) a0[r] = a1[r] = _mm512_setzero_si512();
      blockSums<MR>(w, q + b * kBlock, k, a0, a1);
      if constexpr (Bits == 8) {
#pragma GCC unroll 8
        for (int r = 0; r < MR; ++r) {
          a0[r] = _mm512_slli_epi32(a0[r], 8);
          a1[r] = _mm512_slli_epi32(a1[r], 8);
        }
        blockSums<MR>(w, rest + b * kBlock, k, a0, a1);
      }
#pragma GCC unroll 8
      for (int r = 0; r < MR; ++r) {
        const __m512 xs = _mm512_set1_ps(steps[r * blocks + b] * unit);
        f0[r] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(a0[r]), _mm512_mul_ps(_mm512_load_ps(pg), xs),
                                f0[r]);
        f1[r] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(a1[r]),
                                _mm512_mul_ps(_mm512_load_ps(pg + 16), xs), f1[r]);
      }
    }
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r) {
      const __m512 xm = _mm512_set1_ps(xSums[r * groups + g]);
      f0[r] = _mm512_fmadd_ps(_mm512_load_ps(pg + 32), xm, f0[r]);
      f1[r] = _mm512_fmadd_ps(_mm512_load_ps(pg + 48), xm, f1[r]);
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < MR; ++r) {
    _mm512_mask_storeu_ps(y + r * ldy, m0, f0[r]);
    _mm512_mask_storeu_ps(y + r * ldy + 16, m1, f1[r]);
  }
}

template <int Bits>
ORVALLO_AVX512_GEMM void panelRows(const PreparedRows& x, int64_t rows, const int32_t* fours,
                                   const float* params, float* y, int64_t ldy, __mmask16 m0,
                                   __mmask16 m1) {
  int64_t r = 0;
  for (; r + kRows <= rows; r += kRows)
    microkernel<kRows, Bits>(x, r, fours, params, y + r * ldy, ldy, m0, m1);
  float* yr = y + r * ldy;
  // The last rows, by a microkernel of their count.
  [&]<int... MR>(std::integer_sequence<int, MR...>) {
    ((rows - r == MR ? microkernel<MR, Bits>(x, r, fours, params, yr, ldy, m0, m1) : void()), ...);
  }
  (std::integer_sequence<int, 1, 2, 3, 4, 5, 6>{});
}

}  // namespace

namespace detail {

// Row by row and block by block, with the same float steps as the plain form (kernels.h): the
// block's largest magnitude m, the factor 127 / m, each element times it rounded to the nearest
// integer (ties to even), the remainder times 256 likewise (saturated to 127 at a remainder of
// one half); the group sums of the rounded x from each block's digit sums.
ORVALLO_AVX512_GEMM void avx512PrepareRows(const float* x, int64_t rows, int64_t cols,
                                           int groupSize, int8_t* q, int8_t* rest, float* steps,
                                           float* sums, float* fineSums) {
  const int64_t groups = cols / groupSize;
  const int64_t blocks = cols / kBlock;
  const __m512 signBit = _mm512_set1_ps(-0.0f);
  const __m512 digitScale = _mm512_set1_ps(256.0f);
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t g = 0; g < groups; ++g) {
      float sum = 0, fineSum = 0;
      for (int64_t b = g * groupSize / kBlock; b < (g + 1) * groupSize / kBlock; ++b) {
        const int64_t at = r * cols + b * kBlock;
        const __m512 v0 = _mm512_loadu_ps(x + at), v1 = _mm512_loadu_ps(x + at + 16);
        const float m = _mm512_reduce_max_ps(
            _mm512_max_ps(_mm512_andnot_ps(signBit, v0), _mm512_andnot_ps(signBit, v1)));
        const __m512 inverse = _mm512_set1_ps(m > 0 ? 127.0f / m : 0.0f);
        const float step = m / 127.0f;
        steps[r * blocks + b] = step;
        __m512i firstSum = _mm512_setzero_si512(), restSum = _mm512_setzero_si512();
        for (int h = 0; h < 2; ++h) {
          const __m512 scaled = _mm512_mul_ps(h == 0 ? v0 : v1, inverse);
          const __m512i digit = _mm512_cvtps_epi32(scaled);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(q + at + 16 * h),
                           _mm512_cvtsepi32_epi8(digit));
          const __m512 left = _mm512_sub_ps(scaled, _mm512_cvtepi32_ps(digit));
          // Saturated to [-128, 127] as stored.
          const __m512i second =
              _mm512_max_epi32(_mm512_min_epi32(_mm512_cvtps_epi32(_mm512_mul_ps(left, digitScale)),
                                                _mm512_set1_epi32(127)),
                               _mm512_set1_epi32(-128));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(rest + at + 16 * h),
                           _mm512_cvtepi32_epi8(second));
          firstSum = _mm512_add_epi32(firstSum, digit);
          restSum = _mm512_add_epi32(restSum, second);
        }
        const auto first = static_cast<float>(_mm512_reduce_add_epi32(firstSum));
        const auto fine = static_cast<float>(_mm512_reduce_add_epi32(restSum));
        sum += step * first;
        fineSum += step * (first + fine * (1.0f / 256.0f));
      }
      sums[r * groups + g] = sum;
      fineSums[r * groups + g] = fineSum;
    }
  }
}

ORVALLO_AVX512_GEMM void avx512MatmulQuantTile(const PreparedRows& x, int64_t rows,
                                               const StoredRows& w, int64_t first, int64_t n,
                                               float* y, int64_t ldy, void* packed) {
  const int64_t k = x.cols;
  const PanelLayout layout(k, x.groupSize);
  const int64_t panels = (n + kPanel - 1) / kPanel;
  auto* bytes = static_cast<unsigned char*>(packed);
  auto parts = [&](int64_t p) {
    unsigned char* at = bytes + p * layout.bytes;
    return std::tuple{reinterpret_cast<int32_t*>(at),
                      reinterpret_cast<float*>(at + layout.foursBytes)};
  };
  for (int64_t p = 0; p < panels; ++p) {
    const auto [fours, params] = parts(p);
    const int64_t count = std::min<int64_t>(kPanel, n - p * kPanel);
    if (w.bits == 4)
      packPanel<4>(w.quant, first + p * kPanel, count, fours, params);
    else
      packPanel<8>(w.quant, first + p * kPanel, count, fours, params);
  }
  for (int64_t p = 0; p < panels; ++p) {
    const auto masks = detail::panelMasks(std::min<int64_t>(kPanel, n - p * kPanel));
    const auto [fours, params] = parts(p);
    if (w.bits == 4)
      panelRows<4>(x, rows, fours, params, y + p * kPanel, ldy, masks.low, masks.high);
    else
      panelRows<8>(x, rows, fours, params, y + p * kPanel, ldy, masks.low, masks.high);
  }
}

}  // namespace detail

}  // namespace orvallo::runtime::kernels

#else

namespace orvallo::runtime::kernels::detail {
void avx512PrepareRows(const float*, int64_t, int64_t, int, int8_t*, int8_t*, float*, float*,
                       float*) {}
void avx512MatmulQuantTile(const PreparedRows&, int64_t, const StoredRows&, int64_t, int64_t,
                           float*, int64_t, void*) {}
}  // namespace orvallo::runtime::kernels::detail

#endif
