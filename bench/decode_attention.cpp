// Speed of each form of the decoding attention this CPU supports, on one thread, in the
// thread's own CPU time: one query row over the cached keys and values of every layer in turn
// (together far larger than the processor's caches, as when a model decodes), float rows
// against the decoders' 16-bit rows.
//
//   bench_decode_attention [--keys N] [--layers N] [--heads N] [--kv-heads N] [--head-dim N]
//                          [--reps N] [--form TEXT]
//
// --form times only the forms whose name (as printed) contains TEXT; "16-bit decoding" is the
// decoders' own path (blocks of keys as the pool's tasks, merged).
//
// Defaults: Qwen3-0.6B's attention (16 query heads over 8 key/value heads of 128) after a
// 512-token prompt and half the answer.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "inference/runtime/kv_cache.h"
#include "inference/runtime/ops.h"
#include "inference/runtime/thread_pool.h"

namespace {

using namespace orvallo::runtime;

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t keys = 544, layers = 28, heads = 16, kvHeads = 8, headDim = 128;
  int reps = 20;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--form") {
      only = argv[i + 1];
      continue;
    }
    const long long value = std::stoll(argv[i + 1]);
    if (key == "--keys")
      keys = value;
    else if (key == "--layers")
      layers = value;
    else if (key == "--heads")
      heads = value;
    else if (key == "--kv-heads")
      kvHeads = value;
    else if (key == "--head-dim")
      headDim = value;
    else if (key == "--reps")
      reps = static_cast<int>(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  const int64_t width = kvHeads * headDim, group = heads / kvHeads;
  std::mt19937 rng(1);
  std::normal_distribution<float> d;
  std::vector<float> row(static_cast<std::size_t>(width));
  std::vector<std::vector<float>> floatKeys(static_cast<std::size_t>(layers)),
      floatValues(static_cast<std::size_t>(layers));
  KvCache cache(layers, kvHeads, headDim, keys);
  cache.reserve(keys);
  for (int64_t l = 0; l < layers; ++l) {
    for (auto* rows : {&floatKeys[l], &floatValues[l]}) {
      rows->resize(static_cast<std::size_t>(keys * width));
      for (auto& x : *rows) x = d(rng);
    }
    cache.keys(l).storeRows(0, keys, floatKeys[l].data(), width);
    cache.values(l).storeRows(0, keys, floatValues[l].data(), width);
  }
  cache.advance(keys);
  std::vector<float> q(static_cast<std::size_t>(heads * headDim)), out(q.size());
  for (auto& x : q) x = d(rng);
  std::vector<float> scores(static_cast<std::size_t>(group * keys));
  const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));

  std::printf(
      "decoding attention, 1 thread: %lld keys, %lld layers, %lld heads over %lld of %lld\n",
      static_cast<long long>(keys), static_cast<long long>(layers), static_cast<long long>(heads),
      static_cast<long long>(kvHeads), static_cast<long long>(headDim));
  auto report = [&](const std::string& name, double seconds, double bytesPerLayer) {
    const double perLayer = seconds / (reps * static_cast<double>(layers));
    std::printf("  %-14s %8.1f us per layer, %6.1f GB/s of cached rows\n", name.c_str(),
                perLayer * 1e6, bytesPerLayer / perLayer * 1e-9);
  };
  auto chosen = [&](const std::string& name) { return name.find(only) != std::string::npos; };
  for (const auto& form : oneQueryKernels()) {
    if (!chosen(std::string("float ") + form.name)) continue;
    const double start = threadSeconds();
    for (int r = 0; r < reps; ++r)
      for (int64_t l = 0; l < layers; ++l)
        for (int64_t h = 0; h < kvHeads; ++h) {
          OneQueryAttention a;
          a.q = q.data() + h * group * headDim;
          a.k = floatKeys[l].data() + h * headDim;
          a.v = floatValues[l].data() + h * headDim;
          a.out = out.data() + h * group * headDim;
          a.scores = scores.data();
          a.kStride = a.vStride = width;
          a.keys = keys;
          a.heads = group;
          a.headDim = headDim;
          a.scale = scale;
          form.run(a);
        }
    report(std::string("float ") + form.name, threadSeconds() - start,
           2.0 * static_cast<double>(keys * width) * sizeof(float));
  }
  for (const auto& form : cachedOneQueryKernels()) {
    if (!chosen(std::string("16-bit ") + form.name)) continue;
    const double start = threadSeconds();
    for (int r = 0; r < reps; ++r)
      for (int64_t l = 0; l < layers; ++l) {
        const CachedRows k = cache.keys(l), v = cache.values(l);
        for (int64_t h = 0; h < kvHeads; ++h) {
          CachedOneQuery a;
          a.q = q.data() + h * group * headDim;
          a.k = k.head(0, h);
          a.v = v.head(0, h);
          a.kScales = k.scales + h;
          a.vScales = v.scales + h;
          a.out = out.data() + h * group * headDim;
          a.scores = scores.data();
          a.kStride = a.vStride = headDim;
          a.blockRows = k.blockRows;
          a.blockStride = k.blockRows * width;
          a.scaleStride = kvHeads;
          a.keys = keys;
          a.heads = group;
          a.headDim = headDim;
          a.scale = scale;
          form.run(a);
        }
      }
    report(std::string("16-bit ") + form.name, threadSeconds() - start,
           2.0 * static_cast<double>(keys * (width * sizeof(int16_t) + kvHeads * sizeof(float))));
  }
  // The path a decoder takes: the key/value heads and blocks of keys as the pool's tasks (the
  // pool held to one thread), their partial results merged.
  if (chosen("16-bit decoding")) {
    auto& pool = ThreadPool::global();
    const int threads = pool.threads();
    pool.setThreads(1);
    const double start = threadSeconds();
    for (int r = 0; r < reps; ++r)
      for (int64_t l = 0; l < layers; ++l)
        cachedDecodingAttention(q.data(), cache.keys(l), cache.values(l), out.data(), keys, heads,
                                scale, nullptr);
    report("16-bit decoding", threadSeconds() - start,
           2.0 * static_cast<double>(keys * (width * sizeof(int16_t) + kvHeads * sizeof(float))));
    pool.setThreads(threads);
  }
  return 0;
}
