// One dictation without a window, as `orvallo transcribe CLIP --mode Clean` runs it: a
// 10-second clip decoded with FFmpeg, recognised with the Everyday package's speech model and
// tidied by its text model, on real-size models of random weights. Prints the time of each
// stage, their total and the peak memory.
//
//   bench_dictation_end_to_end
//
// The random models are the ones bench_qwen3_decode and bench_whisper_engine write into
// $ORVALLO_BENCH_CACHE (default ~/.cache/orvallo-bench); missing ones are made by running
// those programs first.
//
// Random weights do not say what was spoken, so the stages are counted at realistic lengths:
// recognition decodes as many tokens as the spoken sentence has (in the text model's tokenizer,
// plus the end token), measured on the speech model itself (log-mel, encoder, prompt, decode);
// the writing assistant's answer is capped at 1.2 times the tokens of the text it edits by a
// text model wrapped here, which the engine loads through its backends (the prompt timed alone
// with a cap of 0, the answer as the rest; random weights never end an answer). The engine's
// own recognition of the clip is printed too, but not counted: the random speech model hears
// no realistic text in it, so its decoding length says nothing.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "bench_support.h"
#include "inference/audio/audio_file.h"
#include "inference/engine/inference_engine.h"
#include "inference/runtime/ops.h"
#include "inference/runtime/thread_pool.h"
#include "inference/whisper/text_decoder.h"
#include "inference/whisper/whisper_features.h"
#include "inference/whisper/whisper_model.h"
#include "inference/whisper/whisper_tokenizer.h"
#include "inference/writing/local_tokenizer_loader.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using namespace orvallo;
using Clock = std::chrono::steady_clock;

fs::path sourceDir() {
  return ORVALLO_SOURCE_DIR;
}

// The standard text model with its answer held to `cap` tokens (0: the prompt only), for the
// random weights, whose answers never end; the engine drives it as it drives the real one.
class CappedTextModel final : public TextModelContainer {
 public:
  CappedTextModel(std::unique_ptr<TextModelContainer> model, const int& cap)
      : model_(std::move(model)), cap_(cap) {}
  std::vector<int32_t> prepare(const ChatInput& input) override { return model_->prepare(input); }
  void generate(std::span<const int32_t> input, const GenerateParameters& parameters,
                const std::function<void(const GenerationEvent&)>& onEvent,
                std::stop_token stop) override {
    GenerateParameters capped = parameters;
    capped.maxTokens = std::min(parameters.maxTokens, cap_);
    model_->generate(input, capped, onEvent, stop);
  }

 private:
  std::unique_ptr<TextModelContainer> model_;
  const int& cap_;
};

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

// What the clip says.
constexpr const char* kSpoken =
    "please send the agenda before lunch and remind everyone that the meeting on thursday "
    "starts at ten because we have to review the budget and the schedule for the next quarter "
    "thank you";

// The spoken sentence as a WAV file (not timed: the dictation starts from a recording).
fs::path spokenClip(const fs::path& scratch) {
  const fs::path wav = scratch / "clip.wav";
  const std::string command =
      "espeak-ng -v en-us -s 150 -w " + wav.string() + " '" + std::string(kSpoken) + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "espeak-ng failed\n");
    std::exit(1);
  }
  return wav;
}

// One line of the stage table; the stages that count are added to `total`.
void stage(const char* name, double seconds, const std::string& note, double* total) {
  std::printf("  %-16s %8.1f ms  %s\n", name, seconds * 1e3, note.c_str());
  if (total != nullptr) *total += seconds;
}

// Log-mel, encoder, prompt and `tokens` greedy decoding steps of the Whisper model in `folder`,
// as the engine runs one window of English transcription without timestamps. The first pass
// after loading pays for the weights' first touch and the scratch buffers; the app keeps its
// models loaded between dictations, so the pass counted is the second, and the first is shown
// as its sum only.
void speechStages(const fs::path& folder, const std::vector<float>& samples, int tokens,
                  double& total) {
  auto start = Clock::now();
  const auto model = whisper::loadWhisperModel(folder, false);
  stage("(speech load)", bench::seconds(start), "Whisper Small, random F16; not counted", nullptr);
  const whisper::WhisperFeatureExtractor extractor(static_cast<int>(model.config.numMelBins));
  for (int pass = 0; pass < 2; ++pass) {
    double sum = 0;
    auto timed = [&](const char* name, const auto& work, const std::string& note) {
      const auto from = Clock::now();
      work();
      const double seconds = bench::seconds(from);
      sum += seconds;
      if (pass == 1) stage(name, seconds, note, &total);
    };
    decltype(extractor.logMelSpectrogram(samples)) mel;
    timed(
        "log-mel", [&] { mel = extractor.logMelSpectrogram(samples); }, "one 30-second window");
    decltype(model.encoder->encodeFeatures(mel)) encoded;
    timed(
        "encoder", [&] { encoded = model.encoder->encodeFeatures(mel); }, "");
    // <|startoftranscript|> <|en|> <|transcribe|> <|notimestamps|> of Whisper Small.
    const std::vector<int> prompt = {50258, 50259, 50359, 50363};
    auto session = model.decoder->startSession(encoded);
    std::vector<float> logits(static_cast<size_t>(model.decoder->vocabSize()));
    timed(
        "prompt",
        [&] {
          session->append(prompt, 0);
          session->logits(static_cast<int>(prompt.size()) - 1, logits);
        },
        std::to_string(prompt.size()) + " tokens, and the layers' cross-attention keys and values");
    timed(
        "decode",
        [&] {
          for (int i = 0; i < tokens; ++i) {
            const int next = runtime::argmax(logits);
            session->append(std::span<const int>(&next, 1), static_cast<int>(prompt.size()) + i);
            session->logits(0, logits);
          }
        },
        std::to_string(tokens) + " tokens: the spoken sentence's, and its end");
    if (pass == 0)
      stage("(first pass)", sum,
            "the same four stages right after loading; not counted, the next pass is", nullptr);
  }
}

}  // namespace

int main() {
  const fs::path self = fs::canonical("/proc/self/exe");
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

  // The text the writing assistant edits (what a real model would have heard) and the lengths
  // counted in the text model's tokenizer.
  const std::string heardText =
      "please send the agenda before lunch and remind everyone that the meeting on thursday "
      "starts at ten";
  const auto tokenizer = LocalTokenizerLoader{}.load(textFolder);
  const auto spokenTokens = static_cast<int>(tokenizer->encode(kSpoken, false).size()) + 1;
  const auto inputTokens = static_cast<int>(tokenizer->encode(heardText, false).size());
  const int answerCap = (inputTokens * 12 + 9) / 10;

  const fs::path wav = spokenClip(scratch);
  std::string loadAverage = files::readFile("/proc/loadavg").data;
  loadAverage = loadAverage.substr(0, loadAverage.find('\n'));
  std::printf("machine: %ld processors online, runtime threads %d, load average %s\n",
              sysconf(_SC_NPROCESSORS_ONLN), runtime::ThreadPool::global().threads(),
              loadAverage.c_str());
  std::printf("stages (Everyday package: Whisper Small, Qwen3-0.6B 4-bit; random weights):\n");
  double total = 0;
  auto start = Clock::now();
  const std::vector<float> samples = [&] {
    auto decoded = audio::decodeAudioFile(wav);
    decoded.resize(10 * audio::kSampleRate, 0.0f);
    return decoded;
  }();
  stage("recording load", bench::seconds(start), "10-second WAV decoded with FFmpeg", &total);
  speechStages(root / speechFolder, samples, spokenTokens, total);

  int answerTokens = 0;
  ModelBackends backends = ModelBackends::standard();
  backends.loadText = [load = backends.loadText, &answerTokens](const fs::path& folder) {
    return std::make_unique<CappedTextModel>(load(folder), answerTokens);
  };
  InferenceEngine engine(root, std::move(backends));
  const SpeechProfile profile({SpeechLanguage::english});
  memory::setPhysicalMemoryOverride(std::nullopt);
  auto polish = [&](int cap) {
    answerTokens = cap;
    const auto from = Clock::now();
    engine.polish(heardText, WritingMode::clean, {}, TextModel::compact, profile).get();
    return bench::seconds(from);
  };
  const double loadAndPrompt = polish(0);
  const double prompt = polish(0);
  const double promptAndAnswer = polish(answerCap);
  stage("(text load)", loadAndPrompt - prompt, "Qwen3-0.6B, random 4-bit; not counted", nullptr);
  stage("polish prompt", prompt, "the Clean mode's chat", &total);
  char note[160];
  std::snprintf(note, sizeof note,
                "%d tokens: capped at 1.2 x the %d tokens of the edited text (random weights "
                "never end an answer)",
                answerCap, inputTokens);
  stage("polish answer", promptAndAnswer - prompt, note, &total);
  stage("total", total, "the counted stages", nullptr);

  try {
    start = Clock::now();
    engine.loadSpeech(SpeechModel::balanced, false).get();
    const double load = bench::seconds(start);
    TranscriptionRequest request;
    request.samples = samples;
    request.profile = profile;
    request.region = "custom";
    start = Clock::now();
    const std::string heard = engine.transcribe(request).get().text;
    std::printf(
        "engine recognition of the clip, not counted: load %.3f s, recognition %.3f s (%zu "
        "bytes of text from the random model)\n",
        load, bench::seconds(start), heard.size());
  } catch (const std::exception& e) {
    std::printf("engine recognition: not measured (%s)\n", e.what());
  }
  engine.unloadAll().get();
  std::printf("peak memory: %.0f MiB\n", double(memory::peakResidentBytes()) / (1 << 20));
  fs::remove_all(scratch);
  return 0;
}
