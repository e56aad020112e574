// Real-time factor of the Qwen3-ASR recogniser on a model of the real 0.6B shape with random
// weights (text half 4-bit, audio tower BF16), for 5, 10 and 28 seconds of audio: encoder time
// per second of audio, prefill time, decoding rate and peak memory.
//
//   bench_qwen3_asr [--threads N] [--runs N] [--encoder-only SECONDS]
//
// --encoder-only times only the features and the encoder on one clip length (best of --runs),
// for measuring the audio tower on its own.
//
// The random model is written once into $ORVALLO_BENCH_CACHE (default ~/.cache/orvallo-bench)
// and reused; speed does not depend on the weights' values. The answer length is set to four
// tokens per second of audio (fast speech), since random weights never end their turn.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "inference/qwen_asr/qwen3_asr_model.h"
#include "inference/runtime/thread_pool.h"
#include "platform/memory.h"
#include "support/safetensors_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using orvallo::bench::cacheRoot;
using orvallo::bench::seconds;
using orvallo::testing::TensorEntry;

// The 0.6B shapes: text 1024 wide, 28 layers, 16/8 heads of 128, MLP 3072; audio tower 896
// wide, 18 layers, 14 heads, FFN 3584, 480 convolution channels.
void writeModel(const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<TensorEntry> entries;
  auto bf16 = [&](const std::string& name, std::vector<int64_t> shape) {
    uint64_t n = 1;
    for (int64_t d : shape) n *= static_cast<uint64_t>(d);
    entries.push_back({name, "BF16", std::move(shape), n * 2});
  };
  auto linear = [&](const std::string& p, int64_t out, int64_t in, bool bias = true) {
    bf16(p + ".weight", {out, in});
    if (bias) bf16(p + ".bias", {out});
  };
  auto q4 = [&](const std::string& p, int64_t out, int64_t in) {
    entries.push_back({p + ".weight", "U32", {out, in / 8}, uint64_t(out * in / 2)});
    entries.push_back({p + ".scales", "BF16", {out, in / 64}, uint64_t(out * in / 64 * 2)});
    entries.push_back({p + ".biases", "BF16", {out, in / 64}, uint64_t(out * in / 64 * 2)});
  };
  const std::string a = "audio_tower.";
  bf16(a + "conv2d1.weight", {480, 3, 3, 1});
  bf16(a + "conv2d1.bias", {480});
  for (const char* c : {"conv2d2", "conv2d3"}) {
    bf16(a + c + ".weight", {480, 3, 3, 480});
    bf16(a + c + ".bias", {480});
  }
  linear(a + "conv_out", 896, 480 * 16, false);
  for (int l = 0; l < 18; ++l) {
    const std::string p = a + "layers." + std::to_string(l) + ".";
    for (const char* n : {"q_proj", "k_proj", "v_proj", "out_proj"})
      linear(p + "self_attn." + n, 896, 896);
    linear(p + "fc1", 3584, 896);
    linear(p + "fc2", 896, 3584);
    for (const char* n : {"self_attn_layer_norm", "final_layer_norm"}) {
      bf16(p + n + ".weight", {896});
      bf16(p + n + ".bias", {896});
    }
  }
  bf16(a + "ln_post.weight", {896});
  bf16(a + "ln_post.bias", {896});
  linear(a + "proj1", 896, 896);
  linear(a + "proj2", 1024, 896);
  q4("model.embed_tokens", 151936, 1024);
  for (int l = 0; l < 28; ++l) {
    const std::string p = "model.layers." + std::to_string(l) + ".";
    for (const char* n : {"input_layernorm.weight", "post_attention_layernorm.weight"})
      bf16(p + n, {1024});
    for (const char* n : {"self_attn.q_norm.weight", "self_attn.k_norm.weight"}) bf16(p + n, {128});
    q4(p + "self_attn.q_proj", 2048, 1024);
    q4(p + "self_attn.k_proj", 1024, 1024);
    q4(p + "self_attn.v_proj", 1024, 1024);
    q4(p + "self_attn.o_proj", 1024, 2048);
    q4(p + "mlp.gate_proj", 3072, 1024);
    q4(p + "mlp.up_proj", 3072, 1024);
    q4(p + "mlp.down_proj", 1024, 3072);
  }
  bf16("model.norm.weight", {1024});

  const fs::path part = folder / "model.safetensors.part";
  std::ofstream out = orvallo::testing::beginSafetensors(part, entries);
  std::mt19937 rng(7);
  std::normal_distribution<float> normal(0.0f, 0.02f);
  std::vector<uint16_t> halves;
  for (const auto& e : entries) {
    halves.resize(e.bytes / 2);
    const bool norm = e.name.find("norm") != std::string::npos && e.name.ends_with(".weight");
    for (auto& h : halves) {
      if (e.dtype == "U32") {
        h = static_cast<uint16_t>(rng());
      } else if (norm) {
        h = 0x3F80;  // 1.0
      } else if (e.name.ends_with(".scales")) {
        h = 0x3C80;
      } else if (e.name.ends_with(".biases")) {
        h = 0xBCF0;
      } else {
        float v = normal(rng);
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        h = static_cast<uint16_t>(bits >> 16);
      }
    }
    out.write(reinterpret_cast<const char*>(halves.data()), static_cast<std::streamsize>(e.bytes));
  }
  out.close();
  fs::rename(part, folder / "model.safetensors");
  std::ofstream(folder / "config.json") << R"({"model_type": "qwen3_asr", "audio_token_id": 151676,
 "audio_config": {"num_mel_bins": 128, "d_model": 896, "encoder_layers": 18,
  "encoder_attention_heads": 14, "encoder_ffn_dim": 3584, "downsample_hidden_size": 480,
  "output_dim": 1024, "n_window": 50, "n_window_infer": 800, "max_source_positions": 1500},
 "text_config": {"hidden_size": 1024, "num_hidden_layers": 28, "num_attention_heads": 16,
  "num_key_value_heads": 8, "head_dim": 128, "intermediate_size": 3072, "vocab_size": 151936,
  "rms_norm_eps": 1e-06, "rope_theta": 1000000, "max_position_embeddings": 65536,
  "tie_word_embeddings": true},
 "quantization": {"group_size": 64, "bits": 4}})";
  // The tokenizer only decodes here; one entry is enough.
  std::ofstream(folder / "vocab.json") << R"({"!": 0})";
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 0, runs = 2, encoderOnly = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--threads") threads = std::max(1, std::atoi(argv[i + 1]));
    if (key == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (key == "--encoder-only") encoderOnly = std::max(1, std::atoi(argv[i + 1]));
  }
  if (threads > 0) orvallo::runtime::ThreadPool::global().setThreads(threads);
  std::string cpu = "unknown CPU", load;
  {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);)
      if (line.rfind("model name", 0) == 0) {
        cpu = line.substr(line.find(':') + 2);
        break;
      }
    std::getline(std::ifstream("/proc/loadavg"), load);
  }
  std::printf("machine: %s, %d threads used; load average %s\n", cpu.c_str(),
              orvallo::runtime::ThreadPool::global().threads(),
              load.substr(0, load.find(' ')).c_str());

  const fs::path folder = cacheRoot() / "qwen3-asr-0.6b-random";
  if (!fs::exists(folder / "model.safetensors")) {
    std::printf("writing random Qwen3-ASR 0.6B model to %s\n", folder.c_str());
    writeModel(folder);
  }
  const auto t0 = Clock::now();
  orvallo::Qwen3AsrModel model(folder, folder);
  std::printf("model load: %.0f ms\n", seconds(t0, Clock::now()) * 1000);

  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  if (encoderOnly > 0) {
    std::vector<float> samples(static_cast<std::size_t>(encoderOnly) * 16000);
    for (float& s : samples) s = noise(rng);
    double best = 1e30, bestFeatures = 1e30;
    for (int run = 0; run <= runs; ++run) {  // the first run is a warm-up
      const auto a = Clock::now();
      orvallo::inference::QwenSpeechFeatureExtractor features;
      const auto mel = features.extract(samples);
      const auto f = Clock::now();
      (void)model.encoder().encode(mel.data, mel.melBins, mel.timeFrames);
      if (run > 0) best = std::min(best, seconds(a, Clock::now()));
      if (run > 0) bestFeatures = std::min(bestFeatures, seconds(a, f));
    }
    std::printf(
        "%2d s of audio: features + encoder %.1f ms, of which features %.1f ms (best of %d)\n",
        encoderOnly, best * 1000, bestFeatures * 1000, runs);
    std::printf("peak resident memory: %.0f MB\n",
                static_cast<double>(orvallo::memory::peakResidentBytes()) / 1e6);
    return 0;
  }
  for (int secondsOfAudio : {5, 10, 28}) {
    std::vector<float> samples(static_cast<std::size_t>(secondsOfAudio) * 16000);
    for (float& s : samples) s = noise(rng);
    const int answer = 4 * secondsOfAudio;
    double encoder = 1e30, prefill = 1e30, total = 1e30;
    // One untimed pass first: the first run of a clip length grows every buffer and the cache,
    // which once made the prefill figure larger than the whole and the decode rate negative.
    (void)model.generate(samples, 16000, std::nullopt, answer, "");
    for (int run = 0; run < runs; ++run) {
      const auto a = Clock::now();
      orvallo::inference::QwenSpeechFeatureExtractor features;
      const auto mel = features.extract(samples);
      (void)model.encoder().encode(mel.data, mel.melBins, mel.timeFrames);
      const auto b = Clock::now();
      (void)model.generate(samples, 16000, std::nullopt, 1, "");
      const auto c = Clock::now();
      (void)model.generate(samples, 16000, std::nullopt, answer, "");
      const auto d = Clock::now();
      encoder = std::min(encoder, seconds(a, b));
      prefill = std::min(prefill, seconds(b, c) - seconds(a, b));
      total = std::min(total, seconds(c, d));
    }
    const double decode = (answer - 1) / (total - encoder - prefill);
    std::printf(
        "%2d s of audio: features + encoder %.0f ms (%.1f ms per second of audio); prompt "
        "prefill %.0f ms; decode %.1f tokens/s; transcribe with %d tokens %.0f ms, "
        "real-time factor %.3f\n",
        secondsOfAudio, encoder * 1000, encoder * 1000 / secondsOfAudio, prefill * 1000, decode,
        answer, total * 1000, total / secondsOfAudio);
  }
  std::printf("peak resident memory: %.0f MB\n",
              static_cast<double>(orvallo::memory::peakResidentBytes()) / 1e6);
  return 0;
}
