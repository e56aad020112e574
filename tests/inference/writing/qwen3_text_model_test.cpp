// The text model on the runtime and its local tokenizer: the chat format's ids against the
// model's own template, and streamed greedy generation on a tiny generated model.
#include "inference/writing/qwen3_text_model.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "chat_reference.h"
#include "inference/engine/inference_engine.h"
#include "inference/tokenizer/tokenizer_error.h"
#include "inference/writing/local_tokenizer_loader.h"
#include "platform/errors.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "support/test_paths.h"

namespace orvallo {
namespace {

using testing::TempDir;
using testing::writeFile;

TEST(LocalTokenizerLoader, RendersTheReferenceChatsToTheirIds) {
  const auto tokenizer = LocalTokenizerLoader{}.load(testing::dataPath("qwen3-tokenizer"));
  for (const auto& reference : testing::chatReferences()) {
    SCOPED_TRACE(reference["name"].get<std::string>());
    EXPECT_EQ(tokenizer->applyChatTemplate(testing::referenceMessages(reference), std::nullopt,
                                           Json{{"enable_thinking", false}}),
              reference["ids"].get<std::vector<int32_t>>());
  }
}

TEST(LocalTokenizerLoader, AnswersWhatTheFolderSays) {
  const auto tokenizer = LocalTokenizerLoader{}.load(testing::dataPath("qwen3-tokenizer"));
  EXPECT_EQ(tokenizer->eosToken(), "<|im_end|>");
  EXPECT_EQ(tokenizer->bosToken(), std::nullopt);
  EXPECT_EQ(tokenizer->unknownToken(), std::nullopt);
  EXPECT_EQ(tokenizer->tokenToId("<|im_end|>"), 151645);
  EXPECT_EQ(tokenizer->tokenToId("no such token"), std::nullopt);
  EXPECT_EQ(tokenizer->idToToken(151667), "<think>");
  EXPECT_EQ(tokenizer->idToToken(-1), std::nullopt);
  const auto ids = tokenizer->encode("hello world", true);  // no beginning token for Qwen3
  EXPECT_EQ(ids, (std::vector<int32_t>{14990, 1879}));
  EXPECT_EQ(tokenizer->decode(ids, false), "hello world");
  EXPECT_THROW(tokenizer->applyChatTemplate({}, Json::array({{{"name", "tool"}}}), std::nullopt),
               TokenizerError);
}

TEST(LocalTokenizerLoader, FailsOnAFolderWithoutTokenizerFiles) {
  TempDir dir;
  EXPECT_THROW(LocalTokenizerLoader{}.load(dir.path()), FileError);
  writeFile(dir / "vocab.json", "{\"a\": 0}");
  writeFile(dir / "merges.txt", "#version: 0.2\n");
  writeFile(dir / "tokenizer_config.json", "{\"eos_token\": 5}");
  EXPECT_THROW(LocalTokenizerLoader{}.load(dir.path()), TokenizerError);
}

// GPT-2's byte-to-character table of byte-level tokenizers.
std::string byteCharacter(int byte) {
  const bool printable = (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) ||
                         (byte >= 0xAE && byte <= 0xFF);
  if (printable) return text::fromScalars(std::u32string(1, char32_t(byte)));
  int shifted = 0;
  for (int b = 0; b < byte; ++b) {
    const bool p = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
    if (!p) ++shifted;
  }
  return text::fromScalars(std::u32string(1, char32_t(256 + shifted)));
}

// A tiny model folder in the real layout: random weights over a 300-token vocabulary, and
// tokenizer files whose ids fit it (the 256 bytes, the chat tokens, a few two-letter words).
struct TinyModel {
  TempDir dir;
  std::filesystem::path folder = dir / "model";
  Json reference;

  TinyModel() {
    const auto made = testing::runCommand(
        {testing::python3(), (testing::sourceDir() / "tests/fixtures/qwen3_model.py").string(),
         folder.string(), "--format", "q4", "--prompt-length", "9", "--max-new", "24"});
    if (made.exitCode != 0) throw std::runtime_error(made.err);
    reference = json::parse(testing::readFile(folder / "reference.json"));
    Json vocab = Json::object();
    for (int b = 0; b < 256; ++b) vocab[byteCharacter(b)] = b;
    for (int id = 261; id < 300; ++id) {
      vocab[byteCharacter(' ') + byteCharacter('a' + (id % 26)) +
            byteCharacter('a' + id / 26 % 26)] = id;
    }
    writeFile(folder / "vocab.json", json::dump(vocab));
    writeFile(folder / "merges.txt", "#version: 0.2\n");
    Json added = Json::object();
    const char* specials[] = {"<|endoftext|>", "<|im_start|>", "<|im_end|>", "<think>", "</think>"};
    for (int i = 0; i < 5; ++i) {
      added[std::to_string(256 + i)] = {{"content", specials[i]}, {"special", i < 3},
                                        {"lstrip", false},        {"rstrip", false},
                                        {"normalized", false},    {"single_word", false}};
    }
    writeFile(folder / "tokenizer_config.json",
              json::dump(Json{{"tokenizer_class", "Qwen2Tokenizer"},
                              {"eos_token", "<|im_end|>"},
                              {"added_tokens_decoder", added}}));
  }
  std::vector<int32_t> prompt() const { return reference["prompt"].get<std::vector<int32_t>>(); }
  // The reference's greedy tokens up to the first end token.
  std::vector<int32_t> greedy(size_t limit) const {
    std::vector<int32_t> ids;
    for (int32_t id : reference["greedy"].get<std::vector<int32_t>>()) {
      if (id == 258 || ids.size() == limit) break;
      ids.push_back(id);
    }
    return ids;
  }
};

struct Streamed {
  std::vector<std::string> chunks;
  int64_t generated = -1;
  std::string text() const {
    std::string all;
    for (const auto& c : chunks) all += c;
    return all;
  }
};

Streamed run(Qwen3TextModel& model, const std::vector<int32_t>& prompt, int maxTokens,
             std::stop_token stop = {}) {
  Streamed out;
  GenerateParameters parameters;
  parameters.maxTokens = maxTokens;
  parameters.prefillStepSize = 4;  // several prefill steps over the 9-token prompt
  model.generate(
      prompt, parameters,
      [&](const GenerationEvent& e) {
        if (e.kind == GenerationEvent::Kind::chunk) out.chunks.push_back(e.text);
        if (e.kind == GenerationEvent::Kind::info) out.generated = e.generatedTokens;
      },
      stop);
  return out;
}

TEST(Qwen3TextModel, StreamsTheGreedyTokensWithoutSplittingCharacters) {
  TinyModel tiny;
  auto model = Qwen3TextModel::load(tiny.folder);
  for (int limit : {24, 5}) {
    SCOPED_TRACE(limit);
    const auto expected = tiny.greedy(size_t(limit));
    const Streamed streamed = run(*model, tiny.prompt(), limit);
    EXPECT_EQ(streamed.generated, int64_t(expected.size()));
    // Random byte tokens make broken characters; chunking must not break them further.
    EXPECT_EQ(streamed.text(), model->tokenizer().decode(expected, false));
    for (const auto& chunk : streamed.chunks) EXPECT_FALSE(chunk.empty());
  }
}

TEST(Qwen3TextModel, StopsWhenCancelled) {
  TinyModel tiny;
  auto model = Qwen3TextModel::load(tiny.folder);
  std::stop_source cancel;
  cancel.request_stop();
  EXPECT_THROW(run(*model, tiny.prompt(), 24, cancel.get_token()), Cancelled);
}

// The engine with the real text backend: the chat goes through the model's chat format and
// the tiny model answers something, the same each time.
TEST(Qwen3TextModel, PolishRunsEndToEndOnTheRealBackend) {
  TinyModel tiny;
  TempDir models;
  const auto folder = models / "models/mlx-community/Qwen3-0.6B-4bit";
  std::filesystem::create_directories(folder.parent_path());
  std::filesystem::copy(tiny.folder, folder, std::filesystem::copy_options::recursive);
  writeFile(models / "qwen-compact-ready", "");
  memory::setPhysicalMemoryOverride(16ull << 30);
  InferenceEngine engine(models.path(), ModelBackends::standard());
  const auto first =
      engine.polish("hello there", WritingMode::clean, {}, TextModel::compact, SpeechProfile())
          .get();
  const auto second =
      engine.polish("hello there", WritingMode::clean, {}, TextModel::compact, SpeechProfile())
          .get();
  EXPECT_EQ(first, second);
  EXPECT_EQ(engine.loadedModels().get().text, TextModel::compact);
  engine.unloadAll().get();
  memory::setPhysicalMemoryOverride(std::nullopt);
}

// The driver's commands read the models and settings of the data folder as the application does.
TEST(Qwen3TextModel, DriverCommandsUseTheDataFolder) {
  TinyModel tiny;
  TempDir data;
  const auto env = "XDG_DATA_HOME=" + data.path().string();
  const auto tool = testing::toolPath().string();
  const auto sample = testing::dataPath("speech/sample-dictation.wav").string();

  auto transcribed = testing::runCommand({tool, "transcribe", sample}, {env});
  EXPECT_EQ(transcribed.exitCode, 1);
  // Each message is followed by a line naming the chosen package and its download command.
  EXPECT_EQ(transcribed.err.rfind("Choose and download an offline package first.\nThe chosen ", 0),
            0u)
      << transcribed.err;
  auto polished = testing::runCommand({tool, "polish", "--mode", "Clean", "hello"}, {env});
  EXPECT_EQ(polished.exitCode, 1);
  EXPECT_EQ(polished.err.rfind("Download an offline package to use writing assistance. Your "
                               "transcript is preserved.\nThe chosen ",
                               0),
            0u)
      << polished.err;
  EXPECT_EQ(testing::runCommand({tool, "polish", "--mode", "clean", "hello"}, {env}).exitCode, 2);

  const auto models = data / "Orvallo/Models";
  std::filesystem::create_directories(models / "models/mlx-community");
  std::filesystem::copy(tiny.folder, models / "models/mlx-community/Qwen3-0.6B-4bit",
                        std::filesystem::copy_options::recursive);
  writeFile(models / "qwen-compact-ready", "");
  writeFile(data / "Orvallo/preferences.json", "{\"textModel\": \"compact\"}");
  polished = testing::runCommand({tool, "polish", "--mode", "Clean", "hello"}, {env});
  EXPECT_EQ(polished.exitCode, 0) << polished.err;
  EXPECT_EQ(polished.out.back(), '\n');
}

}  // namespace
}  // namespace orvallo
