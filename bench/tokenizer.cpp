// Load time of the model-hub tokenizer (it loads on every dictation) and encoding speed,
// on the Qwen3 tokenizer files of tests/data (run from the source folder) or DIR.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "inference/qwen_asr/qwen3_tokenizer.h"
#include "inference/tokenizer/hub_tokenizer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvallo::tokenizer::HubTokenizer;

// Median wall time and mean CPU time (all threads) of `runs` runs, in ms. Other programs on
// the machine stretch the wall time; the CPU time says how much work a run is.
struct Timing {
  double wall = 0, cpu = 0;
};

template <class F>
Timing measure(int runs, F f) {
  std::vector<double> ms;
  const double cpu0 = orvallo::bench::processCpuSeconds() * 1e3;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  const double cpu = (orvallo::bench::processCpuSeconds() * 1e3 - cpu0) / runs;
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], cpu};
}

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("tests/data/qwen3-tokenizer");
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("load average %s\n", load.substr(0, load.find(' ')).c_str());
  const auto json = measure(9, [&] { HubTokenizer::loadTokenizerJson(dir / "tokenizer.json"); });
  std::printf("load tokenizer.json (%.1f MB): %.1f ms wall (median of 9), %.1f ms CPU\n",
              static_cast<double>(fs::file_size(dir / "tokenizer.json")) / 1e6, json.wall,
              json.cpu);
  const auto twoFile = measure(9, [&] { HubTokenizer::loadVocabAndMerges(dir); });
  std::printf("load vocab.json + merges.txt: %.1f ms wall, %.1f ms CPU\n", twoFile.wall,
              twoFile.cpu);
  const auto qwen = measure(5, [&] {
    orvallo::Qwen3Tokenizer t;
    t.load(dir / "vocab.json");
  });
  std::printf(
      "Qwen3Tokenizer load (vocab.json, tokenizer_config.json, merges.txt): %.1f ms wall, "
      "%.1f ms CPU\n",
      qwen.wall, qwen.cpu);

  std::string text;
  const char* sentences[] = {
      "Can you send the agenda before lunch? thank you. ",
      "我想 check 下個 schedule 聽日再 confirm 得唔得。",
      "The year 2024 had 366 days, and naïve cafés served résumés. ",
      "Привет, как дела? 日本語のテキストです。 ",
  };
  for (int i = 0; i < 2500; ++i) text += sentences[i % 4];
  const auto tokenizer = HubTokenizer::loadTokenizerJson(dir / "tokenizer.json");
  size_t count = 0;
  // The first pass fills the piece cache; later passes find the words there.
  const auto cold = measure(1, [&] { count = tokenizer.encode(text).size(); });
  const auto warm = measure(5, [&] { count = tokenizer.encode(text).size(); });
  std::printf(
      "encode %zu bytes -> %zu tokens: first pass %.1f ms, cached %.1f ms (%.0f tokens/s)\n",
      text.size(), count, cold.wall, warm.wall, static_cast<double>(count) / warm.wall * 1000.0);
  const auto ids = tokenizer.encode(text);
  const auto decode = measure(5, [&] { (void)tokenizer.decode(ids); });
  std::printf("decode %zu tokens: %.2f ms\n", ids.size(), decode.wall);
  return 0;
}
