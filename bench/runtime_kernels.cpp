// Speed of each one-row kernel path this CPU supports, on one thread, measured in the thread's
// own CPU time (so a busy machine distorts the figures less than wall time would).
//
//   bench_runtime_kernels [--rows N] [--cols N] [--reps N] [--offset BYTES] [--path NAME]
//                         [--group N] [--params bf16|f32] [--gemm-rows M]
//   bench_runtime_kernels --attention QUERIES [--heads H --kv-heads K --head-dim D] [--path FORM]
//
// A matrix small enough to stay in the caches shows the kernels' arithmetic speed; pass a large
// --rows to see them stream from memory. --path measures one path only (its name as printed),
// for profiling. With --gemm-rows, the many-row products of M input rows over the same matrix
// instead, tile by tile as a layer runs them: the float tiles
// widened from the stored rows (on paths without them, widened tiles through OpenBLAS) and,
// where a path has one, the integer product. With --attention, each form of the many-query
// attention over a causal prompt of QUERIES rows (default shape: Qwen3's 16 query heads, 8
// key/value heads of 128), on one thread.
#include <cblas.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "inference/runtime/kernels.h"
#include "inference/runtime/ops.h"
#include "inference/runtime/thread_pool.h"

namespace {

using namespace orvallo::runtime::kernels;

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The many-row products of m input rows over a quantized rows x cols matrix, in tiles of 64
// output rows on one thread; figures in multiply-adds per second.
void benchGemm(const std::vector<const KernelTable*>& tables, const uint32_t* codes,
               const void* params, bool bf16Params, int groupSize, int64_t rows, int64_t cols,
               int64_t m, int reps) {
  constexpr int64_t kTile = 64;
  std::mt19937 rng(2);
  std::normal_distribution<float> d;
  std::vector<float> x(static_cast<std::size_t>(m * cols)), y(static_cast<std::size_t>(m * rows));
  for (auto& v : x) v = d(rng);
  std::vector<int8_t> q(x.size()), rest(x.size());
  std::vector<float> steps(static_cast<std::size_t>(m * cols / kPreparedBlock)),
      sums(static_cast<std::size_t>(m * cols / groupSize)), fineSums(sums.size());
  std::vector<float> scratch(static_cast<std::size_t>(
      std::max(packedFloats(kTile, cols), quantPackedBytes(kTile, cols, groupSize) / 4) + 16));
  float* packed = scratch.data() + (64 - reinterpret_cast<uintptr_t>(scratch.data()) % 64) % 64 / 4;
  const int n = std::max(1, reps / 100);
  std::printf("many-row products: %lld rows x %lld x %lld, %d per figure\n",
              static_cast<long long>(m), static_cast<long long>(rows), static_cast<long long>(cols),
              n);
  for (const KernelTable* t : tables) {
    for (int bits : {4, 8}) {
      StoredRows w;
      w.bits = bits;
      w.cols = cols;
      w.quant.codes = codes;
      w.quant.scales = params;
      w.quant.biases = params;
      w.quant.bf16Params = bf16Params;
      w.quant.cols = cols;
      w.quant.groupSize = groupSize;
      auto report = [&](const char* what, double seconds) {
        std::printf("  %-12s %d-bit g%d %-8s %8.2f ms/product, %6.1f G multiply-adds/s\n", t->name,
                    bits, groupSize, what, 1e3 * seconds / n,
                    static_cast<double>(m * rows * cols) * n / seconds / 1e9);
      };
      if (t->matmulStoredTile != nullptr) {
        const double start = threadSeconds();
        for (int i = 0; i < n; ++i)
          for (int64_t o = 0; o < rows; o += kTile)
            t->matmulStoredTile(x.data(), m, w, o, std::min(kTile, rows - o), y.data() + o, rows,
                                packed);
        report("float", threadSeconds() - start);
      }
      if (t->matmulStoredTile == nullptr && t != &portable()) {
        // As a layer runs them on this path: widened tiles through OpenBLAS.
        std::vector<float> tile(static_cast<std::size_t>(kTile * cols));
        const double start = threadSeconds();
        for (int i = 0; i < n; ++i)
          for (int64_t o = 0; o < rows; o += kTile) {
            const int64_t count = std::min(kTile, rows - o);
            t->dequantize(w.quant, bits, o, count, tile.data());
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m),
                        static_cast<int>(count), static_cast<int>(cols), 1.0f, x.data(),
                        static_cast<int>(cols), tile.data(), static_cast<int>(cols), 0.0f,
                        y.data() + o, static_cast<int>(rows));
          }
        report("sgemm", threadSeconds() - start);
      }
      if (t->matmulQuantTile != nullptr) {
        const double start = threadSeconds();
        for (int i = 0; i < n; ++i) {
          t->prepareRows(x.data(), m, cols, groupSize, q.data(), rest.data(), steps.data(),
                         sums.data(), fineSums.data());
          const PreparedRows in{q.data(),        rest.data(), steps.data(), sums.data(),
                                fineSums.data(), cols,        groupSize};
          for (int64_t o = 0; o < rows; o += kTile)
            t->matmulQuantTile(in, m, w, o, std::min(kTile, rows - o), y.data() + o, rows, packed);
        }
        report("integer", threadSeconds() - start);
      }
    }
  }
}

// Each many-query attention form over a causal prompt of `queries` rows, on one thread; figures
// in multiply-adds (scores and weighted values, only the keys each query sees) per second.
void benchAttention(int64_t queries, int64_t heads, int64_t kvHeads, int64_t headDim, int reps,
                    const std::string& only) {
  orvallo::runtime::ThreadPool::global().setThreads(1);
  std::mt19937 rng(3);
  std::normal_distribution<float> d;
  const int64_t qWidth = heads * headDim, kvWidth = kvHeads * headDim;
  std::vector<float> q(static_cast<std::size_t>(queries * qWidth)),
      k(static_cast<std::size_t>(queries * kvWidth)), v(k.size()), out(q.size());
  for (auto* data : {&q, &k, &v})
    for (auto& x : *data) x = d(rng);
  orvallo::runtime::AttentionArgs a;
  a.q = q.data();
  a.k = k.data();
  a.v = v.data();
  a.out = out.data();
  a.qStride = a.outStride = qWidth;
  a.kStride = a.vStride = kvWidth;
  a.queries = a.keys = queries;
  a.heads = heads;
  a.kvHeads = kvHeads;
  a.headDim = headDim;
  a.scale = 1.0f / std::sqrt(static_cast<float>(headDim));
  a.causal = true;
  const int n = std::max(1, reps / 200);
  const double macs = 2.0 * static_cast<double>(heads * headDim) * queries * (queries + 1) / 2;
  std::printf(
      "causal attention: %lld queries, %lld heads, %lld key/value heads of %lld, %d per "
      "figure\n",
      static_cast<long long>(queries), static_cast<long long>(heads),
      static_cast<long long>(kvHeads), static_cast<long long>(headDim), n);
  for (const auto& form : orvallo::runtime::manyQueryKernels()) {
    if (!only.empty() && only != form.name) continue;
    const double start = threadSeconds();
    bool taken = true;
    for (int i = 0; i < n; ++i) taken = form.run(a);
    const double seconds = threadSeconds() - start;
    if (!taken)
      std::printf("  %-8s does not take this shape\n", form.name);
    else
      std::printf("  %-8s %8.2f ms, %6.1f G multiply-adds/s\n", form.name, 1e3 * seconds / n,
                  macs * n / seconds / 1e9);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int64_t rows = 1024, cols = 1024;
  int reps = 2000;
  int64_t offset = 0;  // bytes past a 64-byte boundary where the weights start
  std::string only;
  int groupSize = 64;
  bool bf16Params = true;
  int64_t gemmRows = 0;
  int64_t attentionQueries = 0, heads = 16, kvHeads = 8, headDim = 128;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--rows")
      rows = std::stoll(argv[i + 1]);
    else if (key == "--cols")
      cols = std::stoll(argv[i + 1]);
    else if (key == "--reps")
      reps = std::stoi(argv[i + 1]);
    else if (key == "--offset")
      offset = std::stoll(argv[i + 1]);
    else if (key == "--path")
      only = argv[i + 1];
    else if (key == "--group")
      groupSize = std::stoi(argv[i + 1]);
    else if (key == "--params")
      bf16Params = std::string(argv[i + 1]) != "f32";
    else if (key == "--gemm-rows")
      gemmRows = std::stoll(argv[i + 1]);
    else if (key == "--attention")
      attentionQueries = std::stoll(argv[i + 1]);
    else if (key == "--heads")
      heads = std::stoll(argv[i + 1]);
    else if (key == "--kv-heads")
      kvHeads = std::stoll(argv[i + 1]);
    else if (key == "--head-dim")
      headDim = std::stoll(argv[i + 1]);
  }
  if (attentionQueries > 0) {
    benchAttention(attentionQueries, heads, kvHeads, headDim, reps, only);
    return 0;
  }
  std::mt19937 rng(1);
  // Both kinds of weights start `offset` bytes past a 64-byte boundary, as they may in a file.
  auto place = [&](std::vector<unsigned char>& storage, std::size_t bytes) {
    storage.assign(bytes + 128, 0);
    auto at = reinterpret_cast<uintptr_t>(storage.data());
    return storage.data() + ((64 - at % 64) % 64) + offset;
  };
  std::vector<unsigned char> codeStorage, denseStorage;
  auto* codes =
      reinterpret_cast<uint32_t*>(place(codeStorage, static_cast<std::size_t>(rows * cols)));
  for (int64_t i = 0; i < rows * cols / 4; ++i) codes[i] = static_cast<uint32_t>(rng());
  // Scales and biases of 1 (the values do not change the speed), as BF16 or F32.
  std::vector<uint16_t> bf16Ones(static_cast<std::size_t>(rows * cols / groupSize), 0x3F80);
  std::vector<float> f32Ones(bf16Ones.size(), 1.0f);
  const void* params = bf16Params ? static_cast<const void*>(bf16Ones.data()) : f32Ones.data();
  auto* dense =
      reinterpret_cast<uint16_t*>(place(denseStorage, static_cast<std::size_t>(rows * cols * 2)));
  for (int64_t i = 0; i < rows * cols; ++i) dense[i] = 0x3C00;
  std::vector<float> x(static_cast<std::size_t>(cols)), y(static_cast<std::size_t>(rows));
  std::normal_distribution<float> d;
  for (auto& v : x) v = d(rng);

  std::vector<const KernelTable*> tables{&portable()};
  if (avx2() != nullptr) tables.push_back(avx2());
  if (avxVnni() != nullptr) tables.push_back(avxVnni());
  if (avx512() != nullptr) tables.push_back(avx512());
  if (!only.empty())
    tables.erase(std::remove_if(tables.begin(), tables.end(),
                                [&](const KernelTable* t) { return only != t->name; }),
                 tables.end());
  std::printf(
      "matrix %lldx%lld at %lld bytes past a cache line, %d products per figure; "
      "active path: %s\n",
      static_cast<long long>(rows), static_cast<long long>(cols), static_cast<long long>(offset),
      reps, active().name);
  if (gemmRows > 0) {
    benchGemm(tables, codes, params, bf16Params, groupSize, rows, cols, gemmRows, reps);
    return 0;
  }
  for (const KernelTable* t : tables) {
    const int n = t == &portable() ? std::max(1, reps / 20) : reps;
    for (int bits : {4, 8}) {
      QuantizedRows q;
      q.codes = codes;
      q.scales = params;
      q.biases = params;
      q.bf16Params = bf16Params;
      q.cols = cols;
      q.groupSize = groupSize;
      // Both ways of taking the rows: as with several threads, and one by one in memory
      // order as a lone thread does (the same on paths without that choice).
      for (bool rowByRow : {false, true}) {
        PreparedInput in;
        double start = threadSeconds();
        for (int i = 0; i < n; ++i) {
          t->prepare(x.data(), cols, groupSize, bits, in);
          QuantInput view = in.view();
          view.rowByRow = rowByRow;
          (bits == 4 ? t->matvecQ4 : t->matvecQ8)(q, view, y.data(), 0, rows);
        }
        const double s = threadSeconds() - start;
        const double bytes =
            static_cast<double>(rows * cols) * (bits / 8.0 + (bf16Params ? 4.0 : 8.0) / groupSize);
        std::printf("  %-12s %d-bit g%d%s: %8.1f us/product, weights at %6.1f GB/s\n", t->name,
                    bits, groupSize, rowByRow ? " row by row" : "", 1e6 * s / n,
                    bytes * n / s / 1e9);
      }
    }
    for (int type : {1, 2}) {
      double start = threadSeconds();
      for (int i = 0; i < n; ++i) t->matvecDense(type, dense, cols, x.data(), y.data(), 0, rows);
      const double s = threadSeconds() - start;
      std::printf("  %-12s %s:       %8.1f us/product, weights at %6.1f GB/s\n", t->name,
                  type == 1 ? "F16 " : "BF16", 1e6 * s / n,
                  static_cast<double>(rows * cols) * 2 * n / s / 1e9);
    }
  }
  return 0;
}
