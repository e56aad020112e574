// Decoding and prefill speed of the Qwen3 decoder and the Qwen3.5 hybrid decoder on the real
// model shapes with random 4-bit or 8-bit weights, beside the machine's measured memory bandwidth.
//
//   bench_qwen3_decode [--models 0.6b,1.7b,3.5-0.8b] [--prefill N] [--decode N] [--runs N]
//                      [--threads N] [--bits 4|8] [--empty-jobs N]
//
// --empty-jobs N only times N pool jobs back to back whose one task per thread does nothing but
// wait for the other threads' tasks to start (the cost of handing out a job that every thread
// takes part in and waiting for it, paid some 140 times per decoded token).
//
// The random models are written once into $ORVALLO_BENCH_CACHE (default
// ~/.cache/orvallo-bench) and reused; speed does not depend on the weights' values.
#include <immintrin.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bench_support.h"
#include "inference/qwen3/qwen35_decoder.h"
#include "inference/qwen3/qwen3_decoder.h"
#include "inference/runtime/ops.h"
#include "inference/runtime/thread_pool.h"
#include "platform/memory.h"
#include "support/safetensors_writer.h"

namespace {

namespace fs = std::filesystem;
using orvallo::qwen3::Qwen35Decoder;
using orvallo::qwen3::Qwen3Decoder;
using orvallo::runtime::ThreadPool;
using Clock = std::chrono::steady_clock;

struct Shape {
  const char* name;
  int64_t hidden, layers, heads, kvHeads, headDim, inter, vocab;
};
const Shape kShapes[] = {{"0.6b", 1024, 28, 16, 8, 128, 3072, 151936},
                         {"1.7b", 2048, 28, 16, 8, 128, 6144, 151936}};
// Qwen3.5: Gated DeltaNet layers with one gated full-attention layer in every `interval`.
struct HybridShape {
  const char* name;
  int64_t hidden, layers, heads, kvHeads, headDim, inter, vocab;
  int64_t linearKeyHeads, linearValueHeads, linearKeyDim, linearValueDim, kernel, interval;
};
const HybridShape kHybridShapes[] = {
    {"3.5-0.8b", 1024, 24, 8, 2, 256, 3584, 248320, 16, 16, 128, 128, 4, 4}};
constexpr int kGroup = 64;

using orvallo::bench::cacheRoot;
using orvallo::bench::seconds;
using orvallo::testing::TensorEntry;

void writeEntries(const fs::path& folder, const std::vector<TensorEntry>& entries);

// Writes config.json and one model.safetensors of MLX `bits`-bit layers with random codes.
void writeModel(const Shape& s, int bits, const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<TensorEntry> entries;
  auto quantized = [&](const std::string& prefix, int64_t out, int64_t in) {
    entries.push_back(
        {prefix + ".weight", "U32", {out, in * bits / 32}, uint64_t(out * in * bits / 8)});
    entries.push_back(
        {prefix + ".scales", "BF16", {out, in / kGroup}, uint64_t(out * in / kGroup * 2)});
    entries.push_back(
        {prefix + ".biases", "BF16", {out, in / kGroup}, uint64_t(out * in / kGroup * 2)});
  };
  auto norm = [&](const std::string& name, int64_t n) {
    entries.push_back({name, "BF16", {n}, uint64_t(n * 2)});
  };
  quantized("model.embed_tokens", s.vocab, s.hidden);
  for (int64_t l = 0; l < s.layers; ++l) {
    const std::string p = "model.layers." + std::to_string(l) + ".";
    norm(p + "input_layernorm.weight", s.hidden);
    norm(p + "post_attention_layernorm.weight", s.hidden);
    norm(p + "self_attn.q_norm.weight", s.headDim);
    norm(p + "self_attn.k_norm.weight", s.headDim);
    quantized(p + "self_attn.q_proj", s.heads * s.headDim, s.hidden);
    quantized(p + "self_attn.k_proj", s.kvHeads * s.headDim, s.hidden);
    quantized(p + "self_attn.v_proj", s.kvHeads * s.headDim, s.hidden);
    quantized(p + "self_attn.o_proj", s.hidden, s.heads * s.headDim);
    quantized(p + "mlp.gate_proj", s.inter, s.hidden);
    quantized(p + "mlp.up_proj", s.inter, s.hidden);
    quantized(p + "mlp.down_proj", s.hidden, s.inter);
  }
  norm("model.norm.weight", s.hidden);
  writeEntries(folder, entries);
  std::ofstream config(folder / "config.json");
  config << "{\"hidden_size\": " << s.hidden << ", \"num_hidden_layers\": " << s.layers
         << ", \"num_attention_heads\": " << s.heads << ", \"num_key_value_heads\": " << s.kvHeads
         << ", \"head_dim\": " << s.headDim << ", \"intermediate_size\": " << s.inter
         << ", \"vocab_size\": " << s.vocab
         << ", \"rms_norm_eps\": 1e-06, \"rope_theta\": 1000000, \"tie_word_embeddings\": true,"
         << " \"max_position_embeddings\": 40960, \"quantization\": {\"group_size\": " << kGroup
         << ", \"bits\": " << bits << "}}\n";
}

// The MLX export's layout: text tensors under "language_model.model.", settings under
// "text_config"; the same random codes.
void writeModel(const HybridShape& s, int bits, const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<TensorEntry> entries;
  auto quantized = [&](const std::string& prefix, int64_t out, int64_t in) {
    entries.push_back(
        {prefix + ".weight", "U32", {out, in * bits / 32}, uint64_t(out * in * bits / 8)});
    entries.push_back(
        {prefix + ".scales", "BF16", {out, in / kGroup}, uint64_t(out * in / kGroup * 2)});
    entries.push_back(
        {prefix + ".biases", "BF16", {out, in / kGroup}, uint64_t(out * in / kGroup * 2)});
  };
  auto floats = [&](const std::string& name, std::vector<int64_t> shape,
                    const char* dtype = "BF16") {
    int64_t n = 1;
    for (int64_t d : shape) n *= d;
    entries.push_back({name, dtype, shape, uint64_t(n * (dtype == std::string("F32") ? 4 : 2))});
  };
  const std::string m = "language_model.model.";
  const int64_t channels =
      2 * s.linearKeyHeads * s.linearKeyDim + s.linearValueHeads * s.linearValueDim;
  const int64_t valueWidth = s.linearValueHeads * s.linearValueDim;
  quantized(m + "embed_tokens", s.vocab, s.hidden);
  for (int64_t l = 0; l < s.layers; ++l) {
    const std::string p = m + "layers." + std::to_string(l) + ".";
    floats(p + "input_layernorm.weight", {s.hidden});
    floats(p + "post_attention_layernorm.weight", {s.hidden});
    if ((l + 1) % s.interval == 0) {
      quantized(p + "self_attn.q_proj", 2 * s.heads * s.headDim, s.hidden);
      quantized(p + "self_attn.k_proj", s.kvHeads * s.headDim, s.hidden);
      quantized(p + "self_attn.v_proj", s.kvHeads * s.headDim, s.hidden);
      quantized(p + "self_attn.o_proj", s.hidden, s.heads * s.headDim);
      floats(p + "self_attn.q_norm.weight", {s.headDim});
      floats(p + "self_attn.k_norm.weight", {s.headDim});
    } else {
      quantized(p + "linear_attn.in_proj_qkv", channels, s.hidden);
      quantized(p + "linear_attn.in_proj_z", valueWidth, s.hidden);
      quantized(p + "linear_attn.in_proj_b", s.linearValueHeads, s.hidden);
      quantized(p + "linear_attn.in_proj_a", s.linearValueHeads, s.hidden);
      quantized(p + "linear_attn.out_proj", s.hidden, valueWidth);
      floats(p + "linear_attn.conv1d.weight", {channels, s.kernel, 1});
      floats(p + "linear_attn.dt_bias", {s.linearValueHeads});
      floats(p + "linear_attn.A_log", {s.linearValueHeads}, "F32");
      floats(p + "linear_attn.norm.weight", {s.linearValueDim});
    }
    quantized(p + "mlp.gate_proj", s.inter, s.hidden);
    quantized(p + "mlp.up_proj", s.inter, s.hidden);
    quantized(p + "mlp.down_proj", s.hidden, s.inter);
  }
  floats(m + "norm.weight", {s.hidden});
  writeEntries(folder, entries);
  std::ofstream config(folder / "config.json");
  config << "{\"model_type\": \"qwen3_5\", \"quantization\": {\"group_size\": " << kGroup
         << ", \"bits\": " << bits << "}, \"text_config\": {\"model_type\": \"qwen3_5_text\", "
         << "\"hidden_size\": " << s.hidden << ", \"num_hidden_layers\": " << s.layers
         << ", \"num_attention_heads\": " << s.heads << ", \"num_key_value_heads\": " << s.kvHeads
         << ", \"head_dim\": " << s.headDim << ", \"intermediate_size\": " << s.inter
         << ", \"vocab_size\": " << s.vocab << ", \"rms_norm_eps\": 1e-06"
         << ", \"tie_word_embeddings\": true, \"max_position_embeddings\": 262144"
         << ", \"rope_parameters\": {\"rope_theta\": 10000000, \"partial_rotary_factor\": 0.25}"
         << ", \"linear_num_key_heads\": " << s.linearKeyHeads
         << ", \"linear_num_value_heads\": " << s.linearValueHeads
         << ", \"linear_key_head_dim\": " << s.linearKeyDim
         << ", \"linear_value_head_dim\": " << s.linearValueDim
         << ", \"linear_conv_kernel_dim\": " << s.kernel
         << ", \"full_attention_interval\": " << s.interval << "}}\n";
}

// Writes one model.safetensors of the entries: random codes, constant BF16 parameters, zero
// F32 values.
void writeEntries(const fs::path& folder, const std::vector<TensorEntry>& entries) {
  const fs::path part = folder / "model.safetensors.part";
  std::ofstream out = orvallo::testing::beginSafetensors(part, entries);
  std::mt19937_64 rng(42);
  std::vector<uint64_t> buffer;
  for (const auto& e : entries) {
    buffer.resize((e.bytes + 7) / 8);
    if (e.dtype == "F32") {
      std::fill(buffer.begin(), buffer.end(), 0);
    } else if (e.dtype == "U32") {
      for (auto& w : buffer) w = rng();
    } else {
      // BF16: weights w = scale · q + bias spread over about ±0.03; norm weights 1.
      const bool scales = e.name.ends_with(".scales");
      const bool biases = e.name.ends_with(".biases");
      const uint16_t value = scales   ? 0x3C80 /* 0.0156 / 4 */
                             : biases ? 0xBCF0 /* -0.029 */
                                      : 0x3F80;
      auto* h = reinterpret_cast<uint16_t*>(buffer.data());
      for (uint64_t i = 0; i < e.bytes / 2; ++i) h[i] = value;
    }
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(e.bytes));
  }
  out.close();
  fs::rename(part, folder / "model.safetensors");
}

// Sums n floats with wide loads (the cheapest full read of memory).
__attribute__((target("avx2"))) double sumFloats(const float* p, int64_t n) {
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  for (int64_t i = 0; i + 32 <= n; i += 32) {
    a0 = _mm256_add_ps(a0, _mm256_loadu_ps(p + i));
    a1 = _mm256_add_ps(a1, _mm256_loadu_ps(p + i + 8));
    a2 = _mm256_add_ps(a2, _mm256_loadu_ps(p + i + 16));
    a3 = _mm256_add_ps(a3, _mm256_loadu_ps(p + i + 24));
  }
  float lanes[8];
  _mm256_storeu_ps(lanes, _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
  double total = 0;
  for (float l : lanes) total += l;
  return total;
}

// Read bandwidth in bytes/s: the best of several passes summing a buffer far larger than the
// caches, split over the pool's threads.
double measureBandwidth() {
  const std::size_t bytes = std::size_t{512} << 20;
  const std::size_t n = bytes / sizeof(float);
  std::vector<float> data(n, 1.0f);
  auto& pool = ThreadPool::global();
  double best = 0;
  for (int pass = 0; pass < 5; ++pass) {
    std::vector<double> sums(static_cast<std::size_t>(pool.threads()) * 8, 0.0);
    const auto t0 = Clock::now();
    const int64_t blocks = pool.threads() * 16;
    const int64_t per = static_cast<int64_t>(n) / blocks;
    pool.run(blocks, [&](int64_t b, int thread) {
      sums[static_cast<std::size_t>(thread) * 8] += sumFloats(data.data() + b * per, per);
    });
    const double t = seconds(t0, Clock::now());
    double total = 0;
    for (double s : sums) total += s;
    if (total != static_cast<double>(per * blocks))
      std::fprintf(stderr, "bandwidth sum mismatch\n");
    best = std::max(best, static_cast<double>(per * blocks * 4) / t);
  }
  return best;
}

struct Options {
  std::vector<std::string> models{"0.6b", "1.7b", "3.5-0.8b"};
  int prefill = 512;
  int decode = 64;
  int runs = 2;
  int threads = 0;  // 0: one thread, then all
  int bits = 4;
  int emptyJobs = 0;
};

// The round trip of a pool job whose tasks only meet, at each thread count.
void timeEmptyJobs(int jobs, const std::vector<int>& threadCounts) {
  auto& pool = ThreadPool::global();
  for (int threads : threadCounts) {
    pool.setThreads(threads);
    double best = 1e30;
    std::atomic<int64_t> arrived{0};
    for (int pass = 0; pass < 5; ++pass) {
      const auto t0 = Clock::now();
      for (int j = 0; j < jobs; ++j) {
        // Every task waits until all have started, so each thread takes exactly one.
        const int64_t all = arrived.load() + threads;
        pool.run(threads, [&](int64_t, int) {
          arrived.fetch_add(1);
          while (arrived.load() < all) _mm_pause();
        });
      }
      best = std::min(best, seconds(t0, Clock::now()));
    }
    std::printf("  %d thread%s: empty job %.0f ns\n", threads, threads > 1 ? "s" : " ",
                best / jobs * 1e9);
  }
}

struct Speed {
  double prefill = 1e30, decode = 1e30;        // best wall seconds
  double prefillCpu = 1e30, decodeCpu = 1e30;  // best CPU seconds of the whole process
};

// Prefill and decoding speed at each thread count; the best of `runs` runs counts, since
// other programs on the machine only ever slow a run down.
template <class Decoder>
std::vector<Speed> runModel(Decoder& decoder, int64_t vocab, const Options& o,
                            const std::vector<int>& threadCounts) {
  auto& pool = ThreadPool::global();
  std::mt19937 rng(1);
  std::vector<int32_t> prompt(static_cast<std::size_t>(o.prefill));
  for (auto& id : prompt) id = static_cast<int32_t>(rng() % static_cast<uint32_t>(vocab));
  std::vector<Speed> speeds;
  for (int threads : threadCounts) {
    pool.setThreads(threads);
    // Warm-up: pages of the mapping in, scratch and cache allocated.
    decoder.reset();
    decoder.appendTokens(std::span(prompt).first(8));
    Speed speed;
    for (int run = 0; run < o.runs; ++run) {
      decoder.reset();
      auto t0 = Clock::now();
      double c0 = orvallo::bench::processCpuSeconds();
      decoder.appendTokens(prompt);
      speed.prefill = std::min(speed.prefill, seconds(t0, Clock::now()));
      speed.prefillCpu = std::min(speed.prefillCpu, orvallo::bench::processCpuSeconds() - c0);
      t0 = Clock::now();
      c0 = orvallo::bench::processCpuSeconds();
      for (int i = 0; i < o.decode; ++i) {
        int32_t next = orvallo::runtime::argmax(decoder.logits());
        decoder.appendTokens(std::span<const int32_t>(&next, 1));
      }
      speed.decode = std::min(speed.decode, seconds(t0, Clock::now()));
      speed.decodeCpu = std::min(speed.decodeCpu, orvallo::bench::processCpuSeconds() - c0);
    }
    speeds.push_back(speed);
  }
  return speeds;
}

template <class Decoder>
void benchmarkModel(const std::string& title, int64_t vocab, const fs::path& folder,
                    const Options& o, const std::vector<int>& threadCounts) {
  auto decoder = Decoder::load(folder);
  const double bytesPerToken = static_cast<double>(decoder.weightBytesPerToken());
  const auto speeds = runModel(decoder, vocab, o, threadCounts);
  // Read before the bandwidth buffer exists: this is the model's own peak.
  const double peak = static_cast<double>(orvallo::memory::peakResidentBytes());
  std::printf("\nQwen%s shape, %d-bit group %d: %.3f GB of weights read per token\n", title.c_str(),
              o.bits, kGroup, bytesPerToken / 1e9);
  if constexpr (std::is_same_v<Decoder, Qwen35Decoder>)
    // Read and written again by every token, beside the weights (not in the ratio below).
    std::printf("  recurrent state: %.1f MB of floats\n",
                static_cast<double>(decoder.recurrentStateFloats()) * 4 / 1e6);
  for (std::size_t ti = 0; ti < threadCounts.size(); ++ti) {
    const int threads = threadCounts[ti];
    ThreadPool::global().setThreads(threads);
    const double bandwidth = measureBandwidth();
    const double rate = o.decode / speeds[ti].decode;
    std::printf(
        "  %d thread%s: prefill %d tokens %.1f tokens/s; decode %.1f tokens/s (%.2f ms/token);"
        " weights read at %.1f GB/s of %.1f GB/s measured = %.0f%% of the ceiling\n",
        threads, threads > 1 ? "s" : " ", o.prefill, o.prefill / speeds[ti].prefill, rate,
        1000.0 / rate, bytesPerToken * rate / 1e9, bandwidth / 1e9,
        bytesPerToken * rate / bandwidth * 100);
    if (threads == 1)
      // On a busy machine one thread gets only part of a core: per CPU-second is what a free
      // core would do.
      std::printf("    per CPU-second of the one thread: prefill %.1f tokens, decode %.1f tokens\n",
                  o.prefill / speeds[ti].prefillCpu, o.decode / speeds[ti].decodeCpu);
  }
  std::printf("  peak resident memory: %.0f MB\n", peak / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--prefill")
      o.prefill = std::stoi(value);
    else if (key == "--decode")
      o.decode = std::stoi(value);
    else if (key == "--runs")
      o.runs = std::max(1, std::stoi(value));
    else if (key == "--threads")
      o.threads = std::max(1, std::stoi(value));
    else if (key == "--empty-jobs")
      o.emptyJobs = std::max(1, std::stoi(value));
    else if (key == "--bits") {
      o.bits = std::stoi(value);
      if (o.bits != 4 && o.bits != 8) {
        std::fprintf(stderr, "--bits must be 4 or 8\n");
        return 2;
      }
    } else if (key == "--models") {
      o.models.clear();
      for (std::size_t a = 0; a <= value.size();) {
        const std::size_t b = std::min(value.find(',', a), value.size());
        o.models.push_back(value.substr(a, b - a));
        a = b + 1;
      }
    }
  }
  // The parent never starts the pool: every model runs in a child process of its own.
  const int allThreads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  std::string cpu = "unknown CPU";
  {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);)
      if (line.rfind("model name", 0) == 0) {
        cpu = line.substr(line.find(':') + 2);
        break;
      }
  }
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  // Other programs running at the same time slow every figure; the load says how busy it was.
  std::printf("machine: %s, %d threads; load average %s\n", cpu.c_str(), allThreads,
              load.substr(0, load.find(' ')).c_str());
  std::vector<int> threadCounts{1};
  if (allThreads > 1) threadCounts.push_back(allThreads);
  if (o.threads > 0) threadCounts = {o.threads};
  if (o.emptyJobs > 0) {
    timeEmptyJobs(o.emptyJobs, threadCounts);
    return 0;
  }

  // Each model in its own process, so that its peak memory is its own.
  auto inChild = [](auto&& run) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
      run();
      std::fflush(stdout);
      std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
  };
  auto wanted = [&](const char* name) {
    return std::find(o.models.begin(), o.models.end(), name) != o.models.end();
  };
  auto prepared = [&](const auto& s, const std::string& folderName) {
    const fs::path folder = cacheRoot() / folderName;
    if (!fs::exists(folder / "model.safetensors")) {
      std::printf("writing random %d-bit %s model to %s\n", o.bits, s.name, folder.c_str());
      writeModel(s, o.bits, folder);
    }
    return folder;
  };
  for (const Shape& s : kShapes) {
    if (!wanted(s.name)) continue;
    const fs::path folder =
        prepared(s, std::string("qwen3-") + s.name + "-" + std::to_string(o.bits) + "bit-random");
    inChild([&] {
      benchmarkModel<Qwen3Decoder>(std::string("3-") + s.name, s.vocab, folder, o, threadCounts);
    });
  }
  for (const HybridShape& s : kHybridShapes) {
    if (!wanted(s.name)) continue;
    const fs::path folder =
        prepared(s, std::string("qwen") + s.name + "-" + std::to_string(o.bits) + "bit-random");
    inChild([&] { benchmarkModel<Qwen35Decoder>(s.name, s.vocab, folder, o, threadCounts); });
  }
  return 0;
}
