// Whisper on the runtime: encoder time for one 30-second window and decoder tokens per second,
// on whisper-small and large-v3-turbo shapes with random weights, stored F16 and quantized to
// 8 bits when loaded; peak memory of each configuration (each runs in its own process).
//
//   bench_whisper_engine [small|turbo]       (default: both shapes, F16 and 8-bit)
//   bench_whisper_engine small|turbo f16|q8 [THREADS]   (one configuration, in this process)
//
// The random model folders are written once into $ORVALLO_BENCH_CACHE (default
// ~/.cache/orvallo-bench) and reused.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "inference/runtime/ops.h"
#include "inference/runtime/thread_pool.h"
#include "inference/whisper/whisper_features.h"
#include "inference/whisper/whisper_model.h"
#include "platform/memory.h"
#include "support/safetensors_writer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Dimensions read by writeModel, encoderFlops and decoderBytesPerToken. The encoder's 1500
// positions and the decoder's 448 are fixed in the code, not held here.
struct Shape {
  const char* name;
  int64_t d, encoderLayers, decoderLayers, heads, ffn, mels, vocab;
};
const Shape kSmall{"whisper-small", 768, 12, 12, 12, 3072, 80, 51865};
const Shape kTurbo{"whisper-large-v3-turbo", 1280, 32, 4, 20, 5120, 128, 51866};

using orvallo::bench::seconds;

// Builds the half by bits: the sign moves to bit 15, the exponent is rebiased from 127 to 15, and
// the top 10 of the 23 mantissa bits are kept. A rebiased exponent of 0 or below gives a signed
// zero. Example: 1.0f is 0x3F800000, its exponent 127 becomes 15, the mantissa is 0, giving 15 <<
// 10 = 0x3C00.
uint16_t toHalf(float f) {
  // Values here are small and normal: round the mantissa, rebias the exponent.
  uint32_t x;
  std::memcpy(&x, &f, 4);
  const uint32_t sign = (x >> 16) & 0x8000u;
  const int exponent = static_cast<int>((x >> 23) & 0xFF) - 127 + 15;
  if (exponent <= 0) return static_cast<uint16_t>(sign);
  const uint32_t mantissa = (x >> 13) & 0x3FFu;
  return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) | mantissa);
}

// Writes config.json and a model.safetensors of random F16 weights in the Hugging Face layout.
void writeModel(const Shape& s, const fs::path& folder) {
  fs::create_directories(folder);
  nlohmann::json config = {{"d_model", s.d},
                           {"encoder_layers", s.encoderLayers},
                           {"decoder_layers", s.decoderLayers},
                           {"encoder_attention_heads", s.heads},
                           {"decoder_attention_heads", s.heads},
                           {"encoder_ffn_dim", s.ffn},
                           {"decoder_ffn_dim", s.ffn},
                           {"num_mel_bins", s.mels},
                           {"max_source_positions", 1500},
                           {"max_target_positions", 448},
                           {"vocab_size", s.vocab}};
  std::ofstream(folder / "config.json") << config.dump(2);

  // Names and shapes in file order. The header and the data loop below both walk this list, so
  // each tensor's offsets and bytes line up.
  std::vector<std::pair<std::string, std::vector<int64_t>>> tensors;
  auto add = [&](const std::string& name, std::vector<int64_t> shape) {
    tensors.emplace_back(name, std::move(shape));
  };
  auto linear = [&](const std::string& p, int64_t out, int64_t in, bool bias) {
    add(p + ".weight", {out, in});
    if (bias) add(p + ".bias", {out});
  };
  auto norm = [&](const std::string& p) {
    add(p + ".weight", {s.d});
    add(p + ".bias", {s.d});
  };
  auto attention = [&](const std::string& p) {
    linear(p + ".q_proj", s.d, s.d, true);
    linear(p + ".k_proj", s.d, s.d, false);
    linear(p + ".v_proj", s.d, s.d, true);
    linear(p + ".out_proj", s.d, s.d, true);
  };
  add("model.encoder.conv1.weight", {s.d, s.mels, 3});
  add("model.encoder.conv1.bias", {s.d});
  add("model.encoder.conv2.weight", {s.d, s.d, 3});
  add("model.encoder.conv2.bias", {s.d});
  add("model.encoder.embed_positions.weight", {1500, s.d});
  for (int64_t i = 0; i < s.encoderLayers; ++i) {
    const std::string p = "model.encoder.layers." + std::to_string(i);
    attention(p + ".self_attn");
    norm(p + ".self_attn_layer_norm");
    linear(p + ".fc1", s.ffn, s.d, true);
    linear(p + ".fc2", s.d, s.ffn, true);
    norm(p + ".final_layer_norm");
  }
  norm("model.encoder.layer_norm");
  add("model.decoder.embed_tokens.weight", {s.vocab, s.d});
  add("model.decoder.embed_positions.weight", {448, s.d});
  for (int64_t i = 0; i < s.decoderLayers; ++i) {
    const std::string p = "model.decoder.layers." + std::to_string(i);
    attention(p + ".self_attn");
    norm(p + ".self_attn_layer_norm");
    attention(p + ".encoder_attn");
    norm(p + ".encoder_attn_layer_norm");
    linear(p + ".fc1", s.ffn, s.d, true);
    linear(p + ".fc2", s.d, s.ffn, true);
    norm(p + ".final_layer_norm");
  }
  norm("model.decoder.layer_norm");

  // Each tensor takes 2 bytes per element as F16; for example, a small-shape fc1 weight of 3072 x
  // 768 takes 4,718,592 bytes.
  std::vector<orvallo::testing::TensorEntry> entries;
  for (const auto& [name, shape] : tensors) {
    int64_t n = 1;
    for (int64_t x : shape) n *= x;
    entries.push_back({name, "F16", shape, static_cast<uint64_t>(2 * n)});
  }
  std::ofstream out =
      orvallo::testing::beginSafetensors(folder / "model.safetensors.partial", entries);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uniform(-0.05f, 0.05f);
  std::vector<uint16_t> block(1 << 20);
  for (uint16_t& h : block) h = toHalf(uniform(rng));
  for (const auto& [name, shape] : tensors) {
    int64_t n = 1;
    for (int64_t x : shape) n *= x;
    // Layer norm weights are written as ones (0x3C00) rather than random values; their biases stay
    // random.
    const bool isNorm = name.find("layer_norm.weight") != std::string::npos;
    for (int64_t done = 0; done < n;) {
      const int64_t part = std::min<int64_t>(n - done, static_cast<int64_t>(block.size()));
      if (isNorm) {
        const std::vector<uint16_t> ones(static_cast<size_t>(part), toHalf(1.0f));
        out.write(reinterpret_cast<const char*>(ones.data()), part * 2);
      } else {
        // Rotate through the random block so tensors differ without drawing billions of numbers.
        const size_t shift = static_cast<size_t>((done + static_cast<int64_t>(name.size()) * 7919) %
                                                 static_cast<int64_t>(block.size() - part + 1));
        // Taking the shift modulo block.size() - part + 1 keeps shift + part within the block. A
        // full million-element part gets shift 0, and shorter tensors start at an offset set by
        // their progress and name length.
        out.write(reinterpret_cast<const char*>(block.data() + shift), part * 2);
      }
      done += part;
    }
  }
  out.close();
  // Writing under a .partial name and renaming only after close means model.safetensors exists
  // only once complete, which is what runOne checks before reusing the folder.
  fs::rename(folder / "model.safetensors.partial", folder / "model.safetensors");
}

// Read bandwidth of this machine now: every thread sums its part of a 512 MB array.
double measureBandwidth() {
  // 128 << 20 floats of 4 bytes (512 MB), split among the pool's threads in ranges of up to 1 <<
  // 20. Each call reads whole groups of 8 floats in [b, e) and adds its lane totals to its
  // thread's slot in sums.
  std::vector<float> data(size_t{128} << 20, 1.0f);
  auto& pool = orvallo::runtime::ThreadPool::global();
  std::vector<double> sums(static_cast<size_t>(pool.threads()) * 4, 0.0);
  double best = 0.0;
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    pool.forRange(static_cast<int64_t>(data.size()), 1 << 20, [&](int64_t b, int64_t e, int t) {
      float acc[8] = {};
      for (int64_t i = b; i + 8 <= e; i += 8) {
        for (int k = 0; k < 8; ++k) acc[k] += data[static_cast<size_t>(i + k)];
      }
      for (float a : acc) sums[static_cast<size_t>(t)] += a;
    });
    // Best of three rounds in GB/s: 536,870,912 bytes over the round's wall time.
    best = std::max(best, static_cast<double>(data.size()) * 4 / seconds(start) / 1e9);
  }
  return best;
}

// GFLOPS of the runtime's GEMM on an encoder-sized product, now.
double measureGemm(const Shape& s) {
  // An encoder feed-forward product of 1500 rows, ffn outputs and d inputs. One warm-up call runs
  // first, then three are timed at 2 m n k flops each, 7.08 GFLOP apiece for the small shape.
  const int64_t m = 1500, n = s.ffn, k = s.d;
  std::vector<float> a(static_cast<size_t>(m * k), 0.01f), b(static_cast<size_t>(n * k), 0.02f),
      c(static_cast<size_t>(m * n));
  orvallo::runtime::matmul(a.data(), b.data(), c.data(), m, n, k, true);
  const auto start = Clock::now();
  for (int i = 0; i < 3; ++i) orvallo::runtime::matmul(a.data(), b.data(), c.data(), m, n, k, true);
  return 3 * 2.0 * static_cast<double>(m * n * k) / seconds(start) / 1e9;
}

double encoderFlops(const Shape& s) {
  const double rows = 1500, d = static_cast<double>(s.d);
  // Counts 2 flops per multiply-add. The stem counts the first convolution (mels inputs, kernel 3)
  // at 2 x 1500 positions and the second (d inputs, kernel 3) at 1500. A layer has four d x d
  // projections, two ffn matrices and the two 1500 x 1500 attention products. For the small shape
  // that is 6.4 GFLOP of stem plus 12 layers of 28.1, about 344 GFLOP.
  const double stem = 2 * (2 * rows * s.mels * 3 * d) + 2 * rows * d * 3 * d;
  const double layer = 2 * rows * (4 * d * d + 2 * d * s.ffn) + 2 * 2 * rows * rows * d;
  return stem + s.encoderLayers * layer;
}

// Bytes one decoded token reads: the decoder's matrices (self q/k/v/out, cross q/out, fc1,
// fc2), the output layer, and the cross-attention keys and values kept as 16-bit rows.
double decoderBytesPerToken(const Shape& s, bool quantize) {
  // An 8-bit weight costs one byte plus 8 bytes per group of 64, so 1.125 bytes; F16 costs 2.
  const double perWeight = quantize ? 1.0 + 8.0 / 64 : 2.0;
  const double d = static_cast<double>(s.d);
  // For the small shape in F16: 138.9 M weights give 277.8 MB, plus 57.0 MB of cross-attention
  // keys and values over 12 layers x 2 x 1500 frames, about 335 MB per token. The 8-bit figure is
  // about 213 MB.
  const double matrices = s.decoderLayers * (6 * d * d + 2 * d * s.ffn) + s.vocab * d;
  // 16-bit codes, one float scale per frame and head.
  return matrices * perWeight + s.decoderLayers * 2 * 1500 * (d * 2 + s.heads * 4.0);
}

void runOne(const Shape& shape, bool quantize) {
  // The 8-bit and F16 runs both load this same F16 folder, with quantizing done by
  // loadWhisperModel. The folder is written only when its model.safetensors is missing.
  const fs::path folder = orvallo::bench::cacheRoot() / (std::string(shape.name) + "-random-f16");
  if (!fs::exists(folder / "model.safetensors")) writeModel(shape, folder);

  auto start = Clock::now();
  const auto model = orvallo::whisper::loadWhisperModel(folder, quantize);
  const double load = seconds(start);

  std::vector<float> audio(orvallo::whisper::kWindowSamples);
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  for (float& x : audio) x = noise(rng);
  const orvallo::whisper::WhisperFeatureExtractor extractor(static_cast<int>(shape.mels));
  start = Clock::now();
  const auto mel = extractor.logMelSpectrogram(audio);
  const double melTime = seconds(start);

  orvallo::whisper::EncoderOutputPtr encoded;
  double encoder = 1e9;
  // The encoder figure is the fastest of three runs; encoded keeps the last output for decoding.
  for (int i = 0; i < 3; ++i) {
    start = Clock::now();
    encoded = model.encoder->encodeFeatures(mel);
    encoder = std::min(encoder, seconds(start));
  }

  // Decoding: the four-token transcription prompt, then one token per step.
  auto session = model.decoder->startSession(encoded);
  std::vector<float> logits(static_cast<size_t>(model.decoder->vocabSize()));
  const std::vector<int> prompt = {50258, 50259, 50360, 50364};
  start = Clock::now();
  // The prompt goes in at position 0, and logits are read for its fourth row, index 3, to choose
  // the first token.
  session->append(prompt, 0);
  session->logits(3, logits);
  const double prefill = seconds(start);
  const int steps = 100;
  start = Clock::now();
  // Greedy steps: each appends the argmax token at position 4 + i (up to 103) and reads logits for
  // the single appended row, index 0. The time per token includes the argmax.
  for (int i = 0; i < steps; ++i) {
    const int next = orvallo::runtime::argmax(logits);
    session->append(std::span<const int>(&next, 1), 4 + i);
    session->logits(0, logits);
  }
  const double perToken = seconds(start) / steps;

  // Peak memory is read before measureGemm and measureBandwidth run, so their buffers, including
  // the 512 MB array, are left out of it.
  const double peak = static_cast<double>(orvallo::memory::peakResidentBytes()) / 1e6;
  // What the machine gives right now, to read the figures against.
  const double gemm = measureGemm(shape);
  const double bandwidth = measureBandwidth();
  // Both percentages compare against what was measured just now: encoder GFLOPS over GEMM GFLOPS,
  // and bytes per token over seconds per token against GB/s.
  const double encoderRate = encoderFlops(shape) / encoder / 1e9;
  const double bytes = decoderBytesPerToken(shape, quantize);
  std::printf(
      "%-24s %-4s load %5.2f s | log-mel %5.1f ms | encoder (30 s window) %7.1f ms = "
      "%5.1f GFLOPS, %3.0f%% of GEMM now (%5.1f GFLOPS) | prompt %5.1f ms | decode "
      "%6.2f ms/token = %6.1f tokens/s, %4.0f MB/token, %3.0f%% of bandwidth now "
      "(%5.1f GB/s) | peak %5.0f MB\n",
      shape.name, quantize ? "q8" : "f16", load, melTime * 1e3, encoder * 1e3, encoderRate,
      100 * encoderRate / gemm, gemm, prefill * 1e3, perToken * 1e3, 1.0 / perToken, bytes / 1e6,
      100 * bytes / perToken / 1e9 / bandwidth, bandwidth, peak);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // With a shape and a type, one configuration runs in this process. Any shape but "turbo" means
  // small, and any type but "q8" means F16. A fourth argument sets the threads, at least 1.
  if (argc == 3 || argc == 4) {
    if (argc == 4)
      orvallo::runtime::ThreadPool::global().setThreads(std::max(1, std::atoi(argv[3])));
    const Shape& shape = std::string(argv[1]) == "turbo" ? kTurbo : kSmall;
    runOne(shape, std::string(argv[2]) == "q8");
    return 0;
  }
  std::printf("Whisper engine, random weights, %u hardware threads (all used)\n",
              std::thread::hardware_concurrency());
  // Flushing before the forks keeps the header ahead of every child's line.
  std::fflush(stdout);
  for (const char* shape : {"small", "turbo"}) {
    for (const char* type : {"f16", "q8"}) {
      // A single argument keeps only the matching shape; a name matching neither runs nothing.
      if (argc > 1 && std::string(argv[1]) != shape) continue;
      // A process per configuration, so that each peak-memory figure is its own.
      const pid_t child = fork();
      if (child == 0) {
        // The child reruns this program with just shape and type, so it uses the default thread
        // count. If execl returns, _Exit(127) ends the child without exit handlers, and the parent
        // reports a failure.
        execl(argv[0], argv[0], shape, type, static_cast<char*>(nullptr));
        std::_Exit(127);
      }
      int status = 0;
      waitpid(child, &status, 0);
      // The first configuration that exits abnormally or with a nonzero status stops all the
      // remaining ones.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %s failed\n", shape, type);
        return 1;
      }
    }
  }
  return 0;
}
