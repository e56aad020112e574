// The many-row product over MLX affine-quantized rows in integer arithmetic (AVX-512 VNNI).
//
// x is prepared once per call (prepareRows): rounded to 16-bit integers per group as the
// one-row kernels' `prepare` rounds it, plus a signed 8-bit digit for what that rounding left,
// in units of 1/254 of the 16-bit step (so that a remainder of one half is still a digit). 16 bits
// alone move the results of a whole prompt further from the exact product than float sums do; with
// the digit the error is of the float products' size. The stored 4-bit or 8-bit codes of a tile are
// unpacked into panels of 32 output columns, once as 16-bit pairs of consecutive elements for
// `vpdpwssd` (two products per 32-bit lane) and once as bytes in fours for `vpdpbusd` (four), and a
// microkernel of MR rows x 32 columns forms per row, column and group the int32 sums of the codes
// times the 16-bit values and times the digits, then
//   acc += (float(sum16) + float(sum8) / 254) · (scale[col][g] · xScale[row][g])
//          + bias[col][g] · xSum[row][g].
// No sum can overflow: |x16| <= 32767, |x8| <= 127, codes <= 255, at most 128 elements.
#include <algorithm>
#include <cstring>
#include <tuple>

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
// Digits per 16-bit step of x.
constexpr float kDigits = 254.0f;
// How far ahead in each row packPanel asks for the codes.
constexpr int64_t kPrefetchBytes = 256;

// acc += the 16-bit pair products of a and b (dpwssd), the byte products of a (unsigned) and b
// (signed) in fours (dpbusd). Written out because GCC copies every accumulator of the
// intrinsics' form twice per step in the microkernel's loops.
ORVALLO_AVX512_GEMM inline void dpwssd(__m512i& acc, __m512i a, __m512i b) {
  asm("vpdpwssd %[b], %[a], %[acc]" : [acc] "+v"(acc) : [a] "v"(a), [b] "v"(b));
}
ORVALLO_AVX512_GEMM inline void dpbusd(__m512i& acc, __m512i a, __m512i b) {
  asm("vpdpbusd %[b], %[a], %[acc]" : [acc] "+v"(acc) : [a] "v"(a), [b] "v"(b));
}

// 16 pairs (elements 2p, 2p + 1 for p in [pair, pair + 16)) of one row's codes, as int32 lanes
// holding the first element in the low and the second in the high 16 bits.
template <int Bits>
ORVALLO_AVX512_GEMM inline __m512i codePairs(const unsigned char* row, int64_t pair) {
  if constexpr (Bits == 4) {
    // Byte p holds element 2p in its low nibble and 2p + 1 in its high one.
    const __m512i v =
        _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + pair)));
    return _mm512_or_si512(_mm512_and_si512(v, _mm512_set1_epi32(0x0F)),
                           _mm512_slli_epi32(_mm512_and_si512(v, _mm512_set1_epi32(0xF0)), 12));
  } else {
    const __m512i v =
        _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * pair)));
    return _mm512_or_si512(_mm512_and_si512(v, _mm512_set1_epi32(0xFF)),
                           _mm512_slli_epi32(_mm512_and_si512(v, _mm512_set1_epi32(0xFF00)), 8));
  }
}

// The fours of 16 columns from two consecutive pairs of theirs (int32 lanes as codePairs
// makes them, every half below 256): the bytes of pairs 2f and 2f + 1, first element lowest.
ORVALLO_AVX512_GEMM inline __m512i foursOfPairs(__m512i even, __m512i odd) {
  // Per 32-bit lane, bytes 0 and 2 of `even` into bytes 0 and 1, those of `odd` into 2 and 3
  // (the byte shuffle indexes within each 128-bit lane).
  const __m512i lowHalf = _mm512_broadcast_i32x4(
      _mm_set_epi32(static_cast<int>(0x80800E0Cu), static_cast<int>(0x80800A08u),
                    static_cast<int>(0x80800604u), static_cast<int>(0x80800200u)));
  const __m512i highHalf = _mm512_broadcast_i32x4(
      _mm_set_epi32(static_cast<int>(0x0E0C8080u), static_cast<int>(0x0A088080u),
                    static_cast<int>(0x06048080u), static_cast<int>(0x02008080u)));
  return _mm512_or_si512(_mm512_shuffle_epi8(even, lowHalf), _mm512_shuffle_epi8(odd, highHalf));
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

// One panel: for each pair p, the 32 columns' code pairs (int32 [k / 2][32]); for each four f,
// their codes in fours (int32 [k / 4][32], room for k / 4 rounded up to 16); then for each group
// the 32 columns' scales and their 32 biases as floats. Columns past `count` are zero.
template <int Bits>
ORVALLO_AVX512_GEMM void packPanel(const QuantizedRows& q, int64_t first, int64_t count,
                                   int32_t* pairs, int32_t* fours, float* params) {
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
    for (int64_t pair = 0; pair < k / 2; pair += 16) {
      // Each step reads 16 rows side by side, Bits · 4 bytes of each: too many streams for the
      // hardware's prefetcher, so each row's line kPrefetchBytes ahead is asked for once; near
      // a row's end, the same place in the rows of the next half instead.
      if ((pair * Bits / 4) % 64 == 0) {
        int64_t ahead = pair * Bits / 4 + kPrefetchBytes;
        int64_t next = j0;
        if (ahead >= rowBytes) ahead -= rowBytes, next += 16;
        const int64_t rowsThere = ahead < rowBytes ? std::clamp<int64_t>(count - next, 0, 16) : 0;
        for (int j = 0; j < rowsThere; ++j)
          _mm_prefetch(reinterpret_cast<const char*>(base + (first + next + j) * rowBytes + ahead),
                       _MM_HINT_T0);
      }
#pragma GCC unroll 16
      for (int j = 0; j < 16; ++j)
        r[j] = j < rowsHere ? codePairs<Bits>(base + (first + j0 + j) * rowBytes, pair)
                            : _mm512_setzero_si512();
      detail::transpose16(r);
#pragma GCC unroll 16
      for (int t = 0; t < 16; ++t) _mm512_store_si512(pairs + (pair + t) * kPanel + j0, r[t]);
        // The same 32 elements in fours, while their pairs are at hand.
#pragma GCC unroll 8
      for (int t = 0; t < 8; ++t)
        _mm512_store_si512(fours + (pair / 2 + t) * kPanel + j0,
                           foursOfPairs(r[2 * t], r[2 * t + 1]));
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
  int64_t pairsBytes, foursBytes, bytes;
  explicit PanelLayout(int64_t k, int groupSize)
      : pairsBytes(k * 64),
        foursBytes((k + 63) / 64 * 2048),
        bytes(pairsBytes + foursBytes + k / groupSize * 256) {}
};

// MR rows x 32 columns over the whole depth; writes the sums to y through the column masks.
// Kept out of line: inlined into its callers, GCC spills its accumulators.
template <int MR>
ORVALLO_AVX512_GEMM __attribute__((noinline)) void microkernel(
    const PreparedRows& x, int64_t row0, const int32_t* pairs, const int32_t* fours,
    const float* params, float* y, int64_t ldy, __mmask16 m0, __mmask16 m1) {
  const int64_t k = x.cols;
  const int gs = x.groupSize;
  const int64_t groups = k / gs;
  const int16_t* x16 = x.x16 + row0 * k;
  const int8_t* x8 = x.x8 + row0 * k;
  const float* xScales = x.scales + row0 * groups;
  const float* xSums = x.sums + row0 * groups;
  __m512 f0[MR], f1[MR];
#pragma GCC unroll 8
  for (int r = 0; r < MR; ++r) f0[r] = f1[r] = _mm512_setzero_ps();
  __m512i a0[MR], a1[MR];
  for (int64_t g = 0; g < groups; ++g) {
    const float* pg = params + g * 2 * kPanel;
    // The 16-bit values against the code pairs.
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r) a0[r] = a1[r] = _mm512_setzero_si512();
    const int32_t* w = pairs + g * gs / 2 * kPanel;
    const int16_t* xg = x16 + g * gs;
    for (int p = 0; p < gs / 2; ++p) {
      const __m512i b0 = _mm512_load_si512(w + p * kPanel);
      const __m512i b1 = _mm512_load_si512(w + p * kPanel + 16);
#pragma GCC unroll 8
      for (int r = 0; r < MR; ++r) {
        int32_t bits;
        std::memcpy(&bits, xg + r * k + 2 * p, 4);
        const __m512i a = _mm512_set1_epi32(bits);
        dpwssd(a0[r], b0, a);
        dpwssd(a1[r], b1, a);
      }
    }
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r) {
      const __m512 xs = _mm512_set1_ps(xScales[r * groups + g]);
      f0[r] =
          _mm512_fmadd_ps(_mm512_cvtepi32_ps(a0[r]), _mm512_mul_ps(_mm512_load_ps(pg), xs), f0[r]);
      f1[r] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(a1[r]), _mm512_mul_ps(_mm512_load_ps(pg + 16), xs),
                              f1[r]);
    }
    // The digits against the codes in fours.
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r) a0[r] = a1[r] = _mm512_setzero_si512();
    w = fours + g * gs / 4 * kPanel;
    const int8_t* dg = x8 + g * gs;
    for (int f = 0; f < gs / 4; ++f) {
      const __m512i b0 = _mm512_load_si512(w + f * kPanel);
      const __m512i b1 = _mm512_load_si512(w + f * kPanel + 16);
#pragma GCC unroll 8
      for (int r = 0; r < MR; ++r) {
        int32_t bits;
        std::memcpy(&bits, dg + r * k + 4 * f, 4);
        const __m512i a = _mm512_set1_epi32(bits);
        dpbusd(a0[r], b0, a);
        dpbusd(a1[r], b1, a);
      }
    }
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r) {
      const __m512 xs = _mm512_set1_ps(xScales[r * groups + g] * (1.0f / kDigits));
      const __m512 xm = _mm512_set1_ps(xSums[r * groups + g]);
      f0[r] =
          _mm512_fmadd_ps(_mm512_cvtepi32_ps(a0[r]), _mm512_mul_ps(_mm512_load_ps(pg), xs), f0[r]);
      f1[r] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(a1[r]), _mm512_mul_ps(_mm512_load_ps(pg + 16), xs),
                              f1[r]);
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

ORVALLO_AVX512_GEMM void panelRows(const PreparedRows& x, int64_t rows, const int32_t* pairs,
                                   const int32_t* fours, const float* params, float* y, int64_t ldy,
                                   __mmask16 m0, __mmask16 m1) {
  int64_t r = 0;
  for (; r + kRows <= rows; r += kRows)
    microkernel<kRows>(x, r, pairs, fours, params, y + r * ldy, ldy, m0, m1);
  float* yr = y + r * ldy;
  switch (rows - r) {
    case 1:
      microkernel<1>(x, r, pairs, fours, params, yr, ldy, m0, m1);
      break;
    case 2:
      microkernel<2>(x, r, pairs, fours, params, yr, ldy, m0, m1);
      break;
    case 3:
      microkernel<3>(x, r, pairs, fours, params, yr, ldy, m0, m1);
      break;
    case 4:
      microkernel<4>(x, r, pairs, fours, params, yr, ldy, m0, m1);
      break;
    case 5:
      microkernel<5>(x, r, pairs, fours, params, yr, ldy, m0, m1);
      break;
    case 6:
      microkernel<6>(x, r, pairs, fours, params, yr, ldy, m0, m1);
      break;
    default:
      break;
  }
}

}  // namespace

namespace detail {

// The same steps as the AVX-512 `prepare` for each row, so the 16-bit values and scales are
// identical to those the one-row kernels use (and the sums are added in the same order). The
// digit is the rounding's remainder (exact in floats, at most one half) times 254, rounded.
ORVALLO_AVX512_GEMM void avx512PrepareRows(const float* x, int64_t rows, int64_t cols,
                                           int groupSize, int16_t* x16, int8_t* x8, float* scales,
                                           float* sums) {
  const int64_t groups = cols / groupSize;
  const __m512 signBit = _mm512_set1_ps(-0.0f);
  const __m512 digitScale = _mm512_set1_ps(kDigits);
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t g = 0; g < groups; ++g) {
      const float* v = x + r * cols + g * groupSize;
      __m512 max = _mm512_setzero_ps(), sum = _mm512_setzero_ps();
      for (int k = 0; k < groupSize; k += 16) {
        const __m512 a = _mm512_loadu_ps(v + k);
        max = _mm512_max_ps(max, _mm512_andnot_ps(signBit, a));
        sum = _mm512_add_ps(sum, a);
      }
      const float m = _mm512_reduce_max_ps(max);
      const float inverse = m > 0 ? 32767.0f / m : 0.0f;
      scales[r * groups + g] = m / 32767.0f;
      sums[r * groups + g] = _mm512_reduce_add_ps(sum);
      const __m512 inv = _mm512_set1_ps(inverse);
      const int64_t at = r * cols + g * groupSize;
      for (int k = 0; k < groupSize; k += 16) {
        const __m512 scaled = _mm512_mul_ps(_mm512_loadu_ps(v + k), inv);
        const __m512i q = _mm512_cvtps_epi32(scaled);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x16 + at + k), _mm512_cvtepi32_epi16(q));
        const __m512 rest = _mm512_sub_ps(scaled, _mm512_cvtepi32_ps(q));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(x8 + at + k),
            _mm512_cvtsepi32_epi8(_mm512_cvtps_epi32(_mm512_mul_ps(rest, digitScale))));
      }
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
                      reinterpret_cast<int32_t*>(at + layout.pairsBytes),
                      reinterpret_cast<float*>(at + layout.pairsBytes + layout.foursBytes)};
  };
  for (int64_t p = 0; p < panels; ++p) {
    const auto [pairs, fours, params] = parts(p);
    const int64_t count = std::min<int64_t>(kPanel, n - p * kPanel);
    if (w.bits == 4)
      packPanel<4>(w.quant, first + p * kPanel, count, pairs, fours, params);
    else
      packPanel<8>(w.quant, first + p * kPanel, count, pairs, fours, params);
  }
  for (int64_t p = 0; p < panels; ++p) {
    const int64_t cols = std::min<int64_t>(kPanel, n - p * kPanel);
    const auto m0 = static_cast<__mmask16>(cols >= 16 ? 0xFFFF : (1u << cols) - 1);
    const auto m1 = static_cast<__mmask16>(cols >= 32   ? 0xFFFF
                                           : cols <= 16 ? 0
                                                        : (1u << (cols - 16)) - 1);
    const auto [pairs, fours, params] = parts(p);
    panelRows(x, rows, pairs, fours, params, y + p * kPanel, ldy, m0, m1);
  }
}

}  // namespace detail

}  // namespace orvallo::runtime::kernels

#else

namespace orvallo::runtime::kernels::detail {
void avx512PrepareRows(const float*, int64_t, int64_t, int, int16_t*, int8_t*, float*, float*) {}
void avx512MatmulQuantTile(const PreparedRows&, int64_t, const StoredRows&, int64_t, int64_t,
                           float*, int64_t, void*) {}
}  // namespace orvallo::runtime::kernels::detail

#endif
