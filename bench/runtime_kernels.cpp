// Speed of each one-row kernel path this CPU supports, on one thread, measured in the thread's
// own CPU time (so a busy machine distorts the figures less than wall time would).
//
//   bench_runtime_kernels [--rows N] [--cols N] [--reps N] [--offset BYTES] [--path NAME]
//                         [--group N] [--params bf16|f32]
//
// A matrix small enough to stay in the caches shows the kernels' arithmetic speed; pass a large
// --rows to see them stream from memory. --path measures one path only (its name as printed),
// for profiling.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "inference/runtime/kernels.h"

namespace {

using namespace orvallo::runtime::kernels;

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t rows = 1024, cols = 1024;
  int reps = 2000;
  int64_t offset = 0;  // bytes past a 64-byte boundary where the weights start
  std::string only;
  int groupSize = 64;
  bool bf16Params = true;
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
      PreparedInput in;
      double start = threadSeconds();
      for (int i = 0; i < n; ++i) {
        t->prepare(x.data(), cols, groupSize, bits, in);
        (bits == 4 ? t->matvecQ4 : t->matvecQ8)(q, in.view(), y.data(), 0, rows);
      }
      const double s = threadSeconds() - start;
      const double bytes =
          static_cast<double>(rows * cols) * (bits / 8.0 + (bf16Params ? 4.0 : 8.0) / groupSize);
      std::printf("  %-12s %d-bit g%d: %8.1f us/product, weights at %6.1f GB/s\n", t->name, bits,
                  groupSize, 1e6 * s / n, bytes * n / s / 1e9);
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
