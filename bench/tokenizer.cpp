// Load time of the model-hub tokenizer (it loads on every dictation) and encoding speed,
// on the Qwen3 tokenizer files of tests/data (run from the source folder) or DIR.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "inference/qwen_asr/qwen3_tokenizer.h"
#include "inference/tokenizer/hub_tokenizer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvallo::tokenizer::HubTokenizer;

template <class F>
double medianMs(int runs, F f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("tests/data/qwen3-tokenizer");
  const double jsonMs =
      medianMs(9, [&] { HubTokenizer::loadTokenizerJson(dir / "tokenizer.json"); });
  const double twoFileMs = medianMs(9, [&] { HubTokenizer::loadVocabAndMerges(dir); });
  std::printf("load tokenizer.json (%.1f MB): %.1f ms median of 9\n",
              static_cast<double>(fs::file_size(dir / "tokenizer.json")) / 1e6, jsonMs);
  std::printf("load vocab.json + merges.txt: %.1f ms median of 9\n", twoFileMs);
  const double qwenMs = medianMs(5, [&] {
    orvallo::Qwen3Tokenizer t;
    t.load(dir / "vocab.json");
  });
  std::printf(
      "Qwen3Tokenizer load (vocab.json, tokenizer_config.json, merges.txt): %.1f ms median of 5\n",
      qwenMs);

  const auto tokenizer = HubTokenizer::loadTokenizerJson(dir / "tokenizer.json");
  std::string text;
  const char* sentences[] = {
      "Can you send the agenda before lunch? thank you. ",
      "我想 check 下個 schedule 聽日再 confirm 得唔得。",
      "The year 2024 had 366 days, and naïve cafés served résumés. ",
      "Привет, как дела? 日本語のテキストです。 ",
  };
  for (int i = 0; i < 2500; ++i) text += sentences[i % 4];
  size_t count = 0;
  // The first pass fills the piece cache; dictation texts repeat words the same way.
  const double coldMs = medianMs(1,
                                 [&] {
                                   HubTokenizer fresh =
                                       HubTokenizer::loadTokenizerJson(dir / "tokenizer.json");
                                   count = fresh.encode(text).size();
                                 }) -
                        jsonMs;
  const double warmMs = medianMs(5, [&] { count = tokenizer.encode(text).size(); });
  std::printf(
      "encode %zu bytes -> %zu tokens: first pass %.1f ms, cached %.1f ms (%.0f tokens/s)\n",
      text.size(), count, coldMs, warmMs, static_cast<double>(count) / warmMs * 1000.0);
  const auto ids = tokenizer.encode(text);
  const double decodeMs = medianMs(5, [&] { (void)tokenizer.decode(ids); });
  std::printf("decode %zu tokens: %.2f ms\n", ids.size(), decodeMs);
  return 0;
}
