// The recogniser end to end on scripted models: weights that make the decoder answer with a
// fixed chain of tokens, fed with speech made by espeak-ng.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "inference/qwen_asr/qwen3_asr_model.h"
#include "inference/qwen_asr/qwen3_asr_tokens.h"
#include "support/test_paths.h"

namespace orvallo {
namespace {

namespace fs = std::filesystem;
using orvallo::testing::TempDir;
namespace tokens = qwen3_asr_tokens;

// Runs the command through testing::runCommand and turns a nonzero exit into a runtime_error that
// carries argv[0] and the command's stderr, so a missing espeak-ng, sox or fixture script stops
// the suite setup instead of leaving empty files for later steps.
void run(const std::vector<std::string>& argv) {
  const auto r = testing::runCommand(argv);
  if (r.exitCode != 0) throw std::runtime_error(argv[0] + " failed: " + r.err);
}

// The Qwen3 vocabulary with the speech model's own added tokens.
void writeTokenizerFiles(const fs::path& folder) {
  // The folder is created first because copy_file does not create parent directories.
  fs::create_directories(folder);
  for (const char* name : {"vocab.json", "merges.txt"})
    fs::copy_file(testing::dataPath("qwen3-tokenizer") / name, folder / name,
                  fs::copy_options::overwrite_existing);
  // The base config is parsed and extended rather than copied, so that the four ids in extra get
  // added_tokens_decoder entries; the ids are string keys because JSON object keys are strings,
  // and an existing entry for the same id is replaced.
  auto config = nlohmann::json::parse(
      testing::readFile(testing::dataPath("qwen3-tokenizer/tokenizer_config.json")));
  const std::pair<const char*, const char*> extra[] = {{"151669", "<|audio_start|>"},
                                                       {"151670", "<|audio_end|>"},
                                                       {"151676", "<|audio_pad|>"},
                                                       {"151704", "<asr_text>"}};
  for (const auto& [id, content] : extra)
    config["added_tokens_decoder"][id] = {{"content", content}};
  testing::writeFile(folder / "tokenizer_config.json", config.dump());
}

// Copies whatever element type the tokenizer's encode returns into int32_t, the type of the tokens
// constants and of the chains the model returns.
std::vector<int32_t> encode(const Qwen3Tokenizer& t, const std::string& text) {
  const auto ids = t.encode(text);
  return {ids.begin(), ids.end()};
}

// Space-separated decimal ids with no trailing space, e.g. {12, 7, 300} gives "12 7 300" and an
// empty vector gives "". The same format is passed to the fixture's --script and expected on the
// driver's stdout.
std::string joined(const std::vector<int32_t>& ids) {
  std::string s;
  for (std::size_t i = 0; i < ids.size(); ++i) s += (i > 0 ? " " : "") + std::to_string(ids[i]);
  return s;
}

// All state is built once per suite in static pointers and shared by every test, so tests read it
// but must not change it.
class ScriptedRecogniser : public ::testing::Test {
 protected:
  // The order matters: the tokenizer must be written and loaded before any chain is built, because
  // the chains are its encodings, and each scripted model is generated from a chain.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    writeTokenizerFiles(dir_->path() / "tokenizer");
    tokenizer_ = new Qwen3Tokenizer();
    ::testing::internal::CaptureStderr();
    tokenizer_->load(dir_->path() / "tokenizer" / "vocab.json");
    ::testing::internal::GetCapturedStderr();

    // The answer chain is the ids of "language English", then tokens::asrText, then the ids of "
    // Hello world.", then tokens::imEnd; the scripted decoder emits exactly this sequence.
    const auto language = encode(*tokenizer_, "language English");
    answer_ = new std::vector<int32_t>(language);
    answer_->push_back(tokens::asrText);
    for (int32_t id : encode(*tokenizer_, " Hello world.")) answer_->push_back(id);
    answer_->push_back(tokens::imEnd);
    makeModel("answer", *answer_);

    // The end of text in the middle of the answer.
    auto cut = language;
    // The cut chain places tokens::endOfText after " Hello", so generation must stop there and "
    // world." must never be produced.
    cut.push_back(tokens::asrText);
    for (int32_t id : encode(*tokenizer_, " Hello")) cut.push_back(id);
    cut.push_back(tokens::endOfText);
    for (int32_t id : encode(*tokenizer_, " world.")) cut.push_back(id);
    cut.push_back(tokens::imEnd);
    makeModel("cut", cut);

    const fs::path wav = dir_->path() / "speech.wav";
    // espeak-ng writes its own sample format; sox then makes a 16 kHz mono 16-bit WAV for the
    // driver test and a headerless 32-bit float file for the in-process samples.
    run({"/usr/bin/espeak-ng", "-w", wav.string(), "Hello world."});
    run({"/usr/bin/sox", wav.string(), "-r", "16000", "-c", "1", "-b", "16",
         (dir_->path() / "speech16k.wav").string()});
    run({"/usr/bin/sox", wav.string(), "-r", "16000", "-c", "1", "-e", "float", "-b", "32", "-t",
         "raw", (dir_->path() / "speech.f32").string()});
    const std::string raw = testing::readFile(dir_->path() / "speech.f32");
    // The sample count is bytes / 4, and memcpy copies exactly that many floats, so any trailing
    // partial float is dropped.
    samples_ = new std::vector<float>(raw.size() / 4);
    std::memcpy(samples_->data(), raw.data(), samples_->size() * 4);
  }
  // Objects are deleted before dir_, so the temporary folder is removed last.
  static void TearDownTestSuite() {
    delete samples_;
    delete answer_;
    delete tokenizer_;
    delete dir_;
  }
  // Generates a model folder under dir_ whose decoder answers with chain, passed to the fixture
  // script as joined ids.
  static void makeModel(const std::string& name, const std::vector<int32_t>& chain) {
    run({testing::python3(), (testing::sourceDir() / "tests/fixtures/qwen3_asr_model.py").string(),
         (dir_->path() / name).string(), "--script", joined(chain)});
  }
  // Loading messages on stderr are swallowed, and the model is returned by value.
  static Qwen3AsrModel load(const std::string& name) {
    ::testing::internal::CaptureStderr();
    Qwen3AsrModel model(dir_->path() / name, dir_->path() / "tokenizer");
    ::testing::internal::GetCapturedStderr();
    return model;
  }

  // Raw pointers, because they are created in SetUpTestSuite and deleted in TearDownTestSuite
  // rather than per test.
  static TempDir* dir_;
  static Qwen3Tokenizer* tokenizer_;
  static std::vector<int32_t>* answer_;
  static std::vector<float>* samples_;
};
TempDir* ScriptedRecogniser::dir_ = nullptr;
Qwen3Tokenizer* ScriptedRecogniser::tokenizer_ = nullptr;
std::vector<int32_t>* ScriptedRecogniser::answer_ = nullptr;
std::vector<float>* ScriptedRecogniser::samples_ = nullptr;

TEST_F(ScriptedRecogniser, TranscribesAndNamesTheLanguage) {
  // 8000 samples is half a second at 16 kHz; this guards against the speech tools producing almost
  // no audio.
  ASSERT_GT(samples_->size(), 8000u);
  auto model = load("answer");
  // Arguments: samples, rate 16000, no forced language, at most 448 new tokens, empty context. The
  // answer is split at the marker into text and language.
  EXPECT_EQ(model.transcribe(*samples_, 16000, std::nullopt, 448, ""),
            (Qwen3AsrAnswer{"Hello world.", "English"}));
  // generate returns the raw chain, including the final tokens::imEnd. The context changes nothing
  // here because the scripted decoder ignores it.
  EXPECT_EQ(model.generate(*samples_, 16000, std::nullopt, 448, "some context"), *answer_);
  // One new token only: no further decoder call.
  EXPECT_EQ(model.generate(*samples_, 16000, std::nullopt, 1, ""),
            std::vector<int32_t>{answer_->front()});

  // A forced language ends the prompt with the marker; the answer then has none, comes back
  // as decoded, and names no language.
  EXPECT_EQ(model.transcribe(*samples_, 16000, "English", 448, ""),
            (Qwen3AsrAnswer{"Hello world.", std::nullopt}));
}

// The answer never starts by closing the turn: a model whose best first token ends the turn
// answers with its next best one.
TEST_F(ScriptedRecogniser, TheFirstTokenNeverEndsTheTurn) {
  // Both scripted tokens close the turn, so the first choice has to fall back to the next best
  // token.
  makeModel("closing", {tokens::imEnd, tokens::imEnd});
  auto model = load("closing");
  // A limit of one new token makes this check cover only the first choice.
  const auto ids = model.generate(*samples_, 16000, std::nullopt, 1, "");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(ids[0], tokens::imEnd);
  EXPECT_EQ(ids[0], 0);  // every other token scores the same; the first of them wins
}

TEST_F(ScriptedRecogniser, PromptIds) {
  const auto model = load("answer");
  // An empty context and no language give the plain prompt, split around where the audio rows go:
  // beforeAudio ends with 151669 and afterAudio starts with 151670, the audio start and end ids
  // added above.
  const auto plain = model.prompt("", std::nullopt);
  EXPECT_EQ(plain.beforeAudio,
            (std::vector<int32_t>{151644, 8948, 198, 151645, 198, 151644, 872, 198, 151669}));
  EXPECT_EQ(plain.afterAudio, (std::vector<int32_t>{151670, 151645, 198, 151644, 77091, 198}));

  // One hundred repetitions encode to more than 128 ids, and the expected prompt keeps only the
  // first 128 of them, placed after the first three ids.
  std::string context;
  for (int i = 0; i < 100; ++i) context += "Orvallo, Parlanto, ";
  const auto ids = encode(*tokenizer_, context);
  ASSERT_GT(ids.size(), 128u);
  const auto longContext = model.prompt(context, std::nullopt);
  std::vector<int32_t> expected{151644, 8948, 198};
  expected.insert(expected.end(), ids.begin(), ids.begin() + 128);
  expected.insert(expected.end(), {151645, 198, 151644, 872, 198, 151669});
  EXPECT_EQ(longContext.beforeAudio, expected);

  // Forcing a language appends the ids of "language English" and 151704, the <asr_text> id, to
  // afterAudio.
  const auto forced = model.prompt("", "English");
  expected = {151670, 151645, 198, 151644, 77091, 198};
  for (int32_t id : encode(*tokenizer_, "language English")) expected.push_back(id);
  expected.push_back(151704);
  EXPECT_EQ(forced.afterAudio, expected);
}

// Traced rules: surrounding whitespace is trimmed from the language and from the front of the
// text, but a trailing newline stays ("\t第一行\n" gives "第一行\n"). Only a prefix that starts with
// "language " names a language. The text is split at the first marker only. The third member is
// true when the trimmed text begins with "[CoreML" and false when that appears later.
TEST_F(ScriptedRecogniser, SplitsTheAnswerAtTheMarker) {
  struct Case {
    std::string decoded;
    Qwen3AsrAnswer answer;
  } cases[] = {
      {"language English<asr_text> Hello there.", {"Hello there.", "English"}},
      {"no marker here", {"no marker here", std::nullopt}},
      {"lang English<asr_text>x", {"x", std::nullopt}},
      {" \nlanguage  Chinese \n<asr_text>\t第一行\n", {"第一行\n", "Chinese"}},
      {"<asr_text>a<asr_text>b", {"a<asr_text>b", std::nullopt}},
      {"language English<asr_text>[CoreML] no output", {"[CoreML] no output", "English", true}},
      {"[CoreML error: empty]", {"[CoreML error: empty]", std::nullopt, true}},
      {"language English<asr_text> [CoreML", {"[CoreML", "English", true}},
      {"language English<asr_text>Hello [CoreML", {"Hello [CoreML", "English", false}},
  };
  for (const auto& c : cases) {
    // Streaming the input names the failing case.
    EXPECT_EQ(Qwen3AsrModel::splitAnswer(c.decoded), c.answer) << c.decoded;
  }
}

TEST_F(ScriptedRecogniser, GenerationStopsAtTheEndOfText) {
  auto model = load("cut");
  // The stop token is kept as the last generated id, and transcribe then drops it from the text.
  const auto ids = model.generate(*samples_, 16000, std::nullopt, 448, "");
  EXPECT_EQ(ids.back(), tokens::endOfText);
  EXPECT_EQ(model.transcribe(*samples_, 16000, std::nullopt, 448, ""),
            (Qwen3AsrAnswer{"Hello", "English"}));
}

TEST_F(ScriptedRecogniser, DriverPrintsTheGeneratedIds) {
  // The driver loads the tokenizer from the model folder, so the tokenizer files are copied in;
  // overwrite_existing lets the copy succeed when the files are already there.
  const fs::path folder = dir_->path() / "answer";
  for (const char* name : {"vocab.json", "merges.txt", "tokenizer_config.json"})
    fs::copy_file(dir_->path() / "tokenizer" / name, folder / name,
                  fs::copy_options::overwrite_existing);
  const auto r = testing::runCommand({testing::devToolPath().string(), "asr-ids", "--model",
                                      folder.string(), (dir_->path() / "speech16k.wav").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Stdout must be exactly the answer chain in joined format followed by one newline.
  EXPECT_EQ(r.out, joined(*answer_) + "\n");

  // A float WAV holding a sample that is no number is refused, not recognised as silence.
  const auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  // 1600 samples is 0.1 s at 16 kHz, with one NaN in the middle.
  std::vector<float> samples(1600, 0.1f);
  samples[800] = std::nanf("");
  const auto bytes = static_cast<uint32_t>(samples.size() * 4);
  // A 44-byte header: RIFF size 36 + 6400 = 6436, a 16-byte fmt chunk with format 3 (IEEE float),
  // 1 channel, 16000 Hz, byte rate 16000 × 4 = 64000, block align 4 and 32 bits, then the
  // 6400-byte data chunk.
  const std::string wav = "RIFF" + u32(36 + bytes) + "WAVE" + "fmt " + u32(16) + u16(3) + u16(1) +
                          u32(16000) + u32(64000) + u16(4) + u16(32) + "data" + u32(bytes) +
                          std::string(reinterpret_cast<const char*>(samples.data()), bytes);
  testing::writeFile(dir_->path() / "nan.wav", wav);
  const auto nan = testing::runCommand({testing::devToolPath().string(), "asr-ids", "--model",
                                        folder.string(), (dir_->path() / "nan.wav").string()});
  // A NaN sample must make the driver fail, with stderr that mentions "not numbers".
  EXPECT_NE(nan.exitCode, 0) << nan.out;
  EXPECT_NE(nan.err.find("not numbers"), std::string::npos) << nan.err;
}

}  // namespace
}  // namespace orvallo
