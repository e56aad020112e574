// One dictation without a window, as `orvallo transcribe CLIP --mode Clean` runs it: a
// 10-second clip decoded with FFmpeg, recognised with the Everyday package's speech model and
// tidied by its text model, on real-size models of random weights. Prints the time of each
// stage and the peak memory.
//
//   bench_dictation_end_to_end
//
// The random models are the ones bench_qwen3_decode and bench_whisper_engine write into
// $ORVALLO_BENCH_CACHE (default ~/.cache/orvallo-bench); missing ones are made by running
// those programs first. With random weights the text model never ends its answer early, so
// writing assistance generates its whole token allowance: an upper bound.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "inference/audio/audio_file.h"
#include "inference/engine/inference_engine.h"
#include "inference/whisper/whisper_tokenizer.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using namespace orvallo;
using Clock = std::chrono::steady_clock;

fs::path sourceDir() {
  return fs::path(__FILE__).parent_path().parent_path();
}

// The cached random model, made by its own benchmark when it is missing.
fs::path randomModel(const std::string& folder, const fs::path& self, const std::string& maker) {
  const fs::path path = bench::cacheRoot() / folder;
  if (!fs::exists(path / "model.safetensors")) {
    const std::string command = (self.parent_path() / maker).string() + " > /dev/null";
    std::printf("making %s with %s\n", folder.c_str(), maker.c_str());
    if (std::system(command.c_str()) != 0 || !fs::exists(path / "model.safetensors")) {
      std::fprintf(stderr, "could not make %s\n", path.c_str());
      std::exit(1);
    }
  }
  return path;
}

// Links the files of `from` (the JSON and text files only, with `onlyText`) into `folder`.
void linkFiles(const fs::path& from, const fs::path& folder, bool onlyText) {
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(from)) {
    const auto name = entry.path().filename();
    if (onlyText && name.extension() != ".json" && name.extension() != ".txt") continue;
    if (!fs::exists(folder / name)) fs::create_symlink(entry.path(), folder / name);
  }
}

// GPT-2's byte-to-character table of byte-level tokenizers.
std::string byteCharacter(int byte) {
  auto printable = [](int b) {
    return (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
  };
  if (printable(byte)) return text::fromScalars(std::u32string(1, char32_t(byte)));
  int shifted = 0;
  for (int b = 0; b < byte; ++b) shifted += printable(b) ? 0 : 1;
  return text::fromScalars(std::u32string(1, char32_t(256 + shifted)));
}

// A tokenizer with Whisper Small's 51,865 ids: the 256 bytes, filler words up to the special
// tokens, then the special, language (99, no Cantonese) and timestamp tokens in the model's
// order. The random model needs ids, not a real vocabulary.
void writeWhisperSmallTokenizer(const fs::path& folder) {
  Json vocab = Json::object();
  for (int b = 0; b < 256; ++b) vocab[byteCharacter(b)] = b;
  for (int id = 256; id < 50257; ++id) {
    std::string word = byteCharacter(' ');
    for (int n = id; n > 0; n /= 26) word += char('a' + n % 26);
    vocab[word] = id;
  }
  std::vector<std::string> specials = {"<|endoftext|>", "<|startoftranscript|>"};
  for (const std::string& code : whisper::whisperLanguageCodes()) {
    if (code != "yue") specials.push_back("<|" + code + "|>");
  }
  for (const char* s : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
                        "<|nocaptions|>", "<|notimestamps|>"}) {
    specials.push_back(s);
  }
  for (int t = 0; t <= 1500; ++t) {
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "<|%.2f|>", t * 0.02);
    specials.push_back(stamp);
  }
  Json added = Json::array();
  int id = 50257;
  for (const auto& s : specials) {
    vocab[s] = id;
    added.push_back({{"id", id++},
                     {"content", s},
                     {"single_word", false},
                     {"lstrip", false},
                     {"rstrip", false},
                     {"normalized", false},
                     {"special", true}});
  }
  const Json byteLevel = {{"type", "ByteLevel"},
                          {"add_prefix_space", false},
                          {"trim_offsets", true},
                          {"use_regex", true}};
  const Json tokenizer = {
      {"added_tokens", added},
      {"normalizer", nullptr},
      {"pre_tokenizer", byteLevel},
      {"decoder", byteLevel},
      {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", Json::array()}}}};
  files::writeFileAtomically(folder / "tokenizer.json", json::dump(tokenizer));
}

std::vector<float> tenSecondClip(const fs::path& scratch) {
  const fs::path wav = scratch / "clip.wav";
  const std::string command =
      "espeak-ng -v en-us -s 150 -w " + wav.string() +
      " 'please send the agenda before lunch and remind everyone that the meeting on "
      "thursday starts at ten because we have to review the budget and the schedule for the "
      "next quarter thank you'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "espeak-ng failed\n");
    std::exit(1);
  }
  auto samples = audio::decodeAudioFile(wav);
  samples.resize(10 * audio::kSampleRate, 0.0f);
  return samples;
}

}  // namespace

int main(int, char** argv) {
  const fs::path self = fs::canonical("/proc/self/exe");
  (void)argv;
  const fs::path textModel =
      randomModel("qwen3-0.6b-4bit-random", self, "bench_qwen3_decode --models 0.6b");
  const fs::path speechModel =
      randomModel("whisper-small-random-f16", self, "bench_whisper_engine small");

  char pattern[] = "/tmp/orvallo-bench-XXXXXX";
  const fs::path scratch = mkdtemp(pattern);
  const fs::path root = scratch / "Models";
  const fs::path textFolder = root / "models" / std::string(repository(TextModel::compact));
  linkFiles(textModel, textFolder, false);
  linkFiles(sourceDir() / "tests/data/qwen3-tokenizer", textFolder, true);
  files::writeFileAtomically(root / "qwen-compact-ready", "");
  const std::string speechFolder =
      "models/" + std::string(tokenizerRepository(SpeechModel::balanced));
  linkFiles(speechModel, root / speechFolder, false);
  writeWhisperSmallTokenizer(root / speechFolder);
  files::writeFileAtomically(root / "balanced.json", json::dump(Json(speechFolder)));

  auto start = Clock::now();
  const std::vector<float> samples = tenSecondClip(scratch);
  std::printf("machine: %ld threads\n", sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("clip: %.1f s, made and decoded in %.3f s\n",
              double(samples.size()) / audio::kSampleRate, bench::seconds(start));

  InferenceEngine engine(root, ModelBackends::standard());
  const SpeechProfile profile({SpeechLanguage::english});
  std::string text =
      "please send the agenda before lunch and remind everyone that the meeting "
      "on thursday starts at ten";
  try {
    start = Clock::now();
    engine.loadSpeech(SpeechModel::balanced, false).get();
    std::printf("speech load (Whisper Small, random F16): %.3f s\n", bench::seconds(start));
    start = Clock::now();
    TranscriptionRequest request;
    request.samples = samples;
    request.profile = profile;
    request.region = "custom";
    const std::string heard = engine.transcribe(request).get().text;
    std::printf("recognition: %.3f s (%zu bytes of text)\n", bench::seconds(start), heard.size());
  } catch (const std::exception& e) {
    std::printf("speech: not measured (%s)\n", e.what());
  }

  memory::setPhysicalMemoryOverride(std::nullopt);
  start = Clock::now();
  engine.polish(text, WritingMode::clean, {}, TextModel::compact, profile).get();
  const double first = bench::seconds(start);
  start = Clock::now();
  engine.polish(text, WritingMode::clean, {}, TextModel::compact, profile).get();
  const double second = bench::seconds(start);
  std::printf(
      "writing assistance (Qwen3-0.6B, random 4-bit, %d new tokens at most): "
      "first edit with the load %.3f s, second edit %.3f s\n",
      InferenceEngine::maxNewTokens(text), first, second);
  engine.unloadAll().get();
  std::printf("peak memory: %.0f MiB\n", double(memory::peakResidentBytes()) / (1 << 20));
  fs::remove_all(scratch);
  return 0;
}
