/*
 * Drives InferenceEngine::polish, the writing-assistance path, against a scripted text backend and
 * checks both what reaches the backend and what comes back. The fixture reports 16 GiB of memory
 * and installs the compact text model before each test, and it resets the override afterwards.
 * Tests inspect the chats and generation parameters the script recorded, the folders it loaded and
 * its scratch limits and clears. They also check how streamed chunks are stripped of thinking
 * sections, merged in punctuate mode, cut off by cancellation, or refused by the length and memory
 * limits.
 */
#include <gtest/gtest.h>

#include "inference/engine/inference_engine.h"
#include "inference/writing/text_policy.h"
#include "model/orvallo_error.h"
#include "platform/errors.h"
#include "platform/memory.h"
#include "scripted_models.h"

namespace orvallo {
namespace {

using Role = ChatMessage::Role;
using testing::installSpeech;
using testing::installText;
using testing::messageOf;
using testing::Scripts;
using testing::TempDir;

// The memory override is set before any test body runs and is cleared in the destructor even when
// a test fails.
struct PolishFixture : ::testing::Test {
  TempDir dir;
  std::filesystem::path root = dir / "Models";
  Scripts scripts;
  InferenceEngine engine{root, scripts.backends()};

  PolishFixture() {
    memory::setPhysicalMemoryOverride(16ull << 30);
    installText(root, TextModel::compact);
  }
  ~PolishFixture() override { memory::setPhysicalMemoryOverride(std::nullopt); }

  // Waits for the result with get(); the profile is built from the given languages, English by
  // default.
  std::string polish(const std::string& text, WritingMode mode,
                     std::vector<SpeechLanguage> languages = {SpeechLanguage::english},
                     TextModel model = TextModel::compact, std::stop_token stop = {}) {
    return engine.polish(text, mode, {}, model, SpeechProfile(languages), stop).get();
  }
};

using Polish = PolishFixture;

// Which example pairs each chat holds, by their first user line.
TEST_F(Polish, ChatsOfEveryMode) {
  const std::string cantonese = "我想 check 下個 schedule 聽日再 confirm 得唔得";
  const std::string cantonese2 = "你得唔得閒今晚傾吓 記得帶份文件";
  const std::string malay = "boleh send report sebelum meeting terima kasih";
  const std::string english = "can you send the agenda before lunch thank you";
  struct Case {
    WritingMode mode;
    std::vector<SpeechLanguage> languages;
    std::string text;
    std::vector<std::string> userLines;  // every user message but the last
  };
  // Only punctuate mode carries examples, chosen by the profile and by the text. An English
  // profile also gets the Cantonese pairs when its text holds Han characters, and Cantonese pairs
  // come before those of the other language.
  const Case cases[] = {
      {WritingMode::clean, {SpeechLanguage::cantonese, SpeechLanguage::malay}, "我想", {}},
      {WritingMode::verbatim, {SpeechLanguage::english}, "hello", {}},
      {WritingMode::email, {SpeechLanguage::english}, "hello", {}},
      {WritingMode::formal, {SpeechLanguage::english}, "hello", {}},
      {WritingMode::punctuate, {SpeechLanguage::english}, "hello there", {english}},
      {WritingMode::punctuate,
       {SpeechLanguage::english},
       "hello 你好",
       {cantonese, cantonese2, english}},
      {WritingMode::punctuate, {SpeechLanguage::malay}, "terima kasih", {malay}},
      {WritingMode::punctuate,
       {SpeechLanguage::cantonese, SpeechLanguage::malay},
       "ok",
       {cantonese, cantonese2, malay}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(storedText(c.mode)) + " / " + c.text);
    scripts.text->inputs.clear();
    polish(c.text, c.mode, c.languages);
    // The inputs are cleared at the top of each case, so a single chat means each polish made
    // exactly one request.
    ASSERT_EQ(scripts.text->inputs.size(), 1u);
    const ChatInput& input = scripts.text->inputs[0];
    // Every chat asks the template to turn thinking off.
    EXPECT_EQ(input.additionalContext, Json({{"enable_thinking", false}}));
    const auto& chat = input.messages;
    // Layout: the system prompt, then a user and assistant pair per example, then the text itself.
    // The Cantonese and Malay punctuate case has 3 examples, so it has 2 + 6 = 8 messages.
    ASSERT_EQ(chat.size(), 2 + 2 * c.userLines.size());
    EXPECT_EQ(chat.front(),
              (ChatMessage{Role::system, text_policy::editorPrompt(c.mode, {}, c.text,
                                                                   SpeechProfile(c.languages))}));
    EXPECT_EQ(chat.back(), (ChatMessage{Role::user, c.text}));
    for (size_t i = 0; i < c.userLines.size(); ++i) {
      EXPECT_EQ(chat[1 + 2 * i], (ChatMessage{Role::user, c.userLines[i]}));
      EXPECT_EQ(chat[2 + 2 * i].role, Role::assistant);
    }
  }
  EXPECT_EQ(scripts.text->inputs.size(), 1u);
  EXPECT_EQ(scripts.text->loadedFolders.size(), 1u);  // one load serves every polish
}

// Lengths count user-perceived characters, not bytes. Each "字" takes three UTF-8 bytes, yet 300 of
// them give 600 tokens, as the 300 ASCII letters below do.
TEST_F(Polish, GenerationSettingsFollowTheTextLength) {
  const std::pair<int, int> cases[] = {{50, 256}, {300, 600}, {1500, 2048}};
  for (const auto& [characters, tokens] : cases) {
    // Han characters: several bytes each, one user-perceived character each.
    std::string text;
    for (int i = 0; i < characters; ++i) text += "字";
    EXPECT_EQ(InferenceEngine::maxNewTokens(text), tokens) << characters;
  }
  polish(std::string(300, 'a'), WritingMode::clean);
  const auto& p = scripts.text->parameters.at(0);
  EXPECT_EQ(p.maxTokens, 600);
  // Greedy decoding: zero temperature, topP 1, topK 0 and no repetition penalty.
  EXPECT_EQ(p.temperature, 0.0f);
  EXPECT_EQ(p.topP, 1.0f);
  EXPECT_EQ(p.topK, 0);
  EXPECT_EQ(p.prefillStepSize, 512);
  EXPECT_FALSE(p.repetitionPenalty.has_value());
  EXPECT_EQ(p.repetitionContextSize, 20);
  EXPECT_EQ(p.kvGroupSize, 64);
}

// 4096 prepared tokens is still answered, while 4097 is refused before generation, since only the
// first run left parameters.
TEST_F(Polish, RefusesChatsLongerThan4096Tokens) {
  scripts.text->preparedTokens = 4096;
  EXPECT_EQ(polish("hello", WritingMode::clean), "Done.");
  scripts.text->preparedTokens = 4097;
  EXPECT_EQ(messageOf([&] { polish("hello", WritingMode::clean); }),
            "This transcript is too long for local cleanup. The original is preserved.");
  EXPECT_EQ(scripts.text->parameters.size(), 1u);
}

// Text after the first closing tag is kept, so "a</think>b</think>c" gives "b</think>c". A section
// that opens and never closes, at the start or reopened after a close, leaves nothing, and
// untagged text is only trimmed.
TEST_F(Polish, CleansThinkingSections) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"<think>\nplan", "</think>\n\n", " Sent the file. \n"}, "Sent the file."},
      {{"<think>still thinking"}, ""},
      {{"a</think>b</think>", "c"}, "b</think>c"},
      {{"a</think>b<think>c"}, ""},
      {{"  plain answer\n"}, "plain answer"},
  };
  for (const auto& [chunks, expected] : cases) {
    scripts.text->chunks = chunks;
    EXPECT_EQ(polish("x", WritingMode::email), expected);
  }
}

// In the punctuate mode the edit's punctuation is laid over the unedited letters.
TEST_F(Polish, PunctuateModeMergesThePunctuationIntoTheUneditedText) {
  // Letters and their case come from the unedited text and punctuation from the edit, so "agenda"
  // gains "?" and "you" gains "."; clean mode returns the edit as it is.
  scripts.text->chunks = {"<think></think>Can you send the agenda? Thank you."};
  const std::string unedited = "can you send the agenda thank you";
  EXPECT_EQ(polish(unedited, WritingMode::punctuate), "can you send the agenda? thank you.");
  EXPECT_EQ(polish(unedited, WritingMode::clean), "Can you send the agenda? Thank you.");
}

TEST_F(Polish, MessagesWhenTheModelDoesNotFitOrIsNotInstalled) {
  // The speech model is loaded first so the test can show which failures leave it in place.
  installSpeech(root, SpeechModel::balanced);
  engine.loadSpeech(SpeechModel::balanced, false).get();
  // The memory test comes first, even for a model that is not installed either.
  memory::setPhysicalMemoryOverride(8ull << 30);
  EXPECT_EQ(messageOf([&] { polish("x", WritingMode::clean, {}, TextModel::quality); }),
            "Choose the Everyday package for this device. Your speech transcript is preserved.");
  EXPECT_EQ(messageOf([&] { polish("x", WritingMode::clean, {}, TextModel::balanced); }),
            "Download an offline package to use writing assistance. Your transcript is "
            "preserved.");
  // Neither failure unloads the speech model.
  EXPECT_EQ(scripts.whisper->unloads, 0);
  EXPECT_EQ(engine.loadedModels().get().speech, SpeechModel::balanced);
  // A polish that runs drops it first.
  polish("x", WritingMode::clean);
  EXPECT_EQ(scripts.whisper->unloads, 1);
  const auto loaded = engine.loadedModels().get();
  EXPECT_FALSE(loaded.speech.has_value());
  EXPECT_EQ(loaded.text, TextModel::compact);
}

// Repeated polishes with one model reuse a single load and set the scratch limit once. Switching
// models loads the new folder and clears the scratch, and unloadAll clears it again and leaves no
// text model.
TEST_F(Polish, ReusesTheLoadedModelAndClearsTheCacheWhenSwitching) {
  installText(root, TextModel::balanced);
  polish("x", WritingMode::clean);
  polish("y", WritingMode::clean);
  EXPECT_EQ(scripts.text->loadedFolders.size(), 1u);
  EXPECT_EQ(scripts.text->scratchLimits, 1);
  EXPECT_EQ(scripts.text->scratchClears, 0);
  polish("z", WritingMode::clean, {}, TextModel::balanced);
  ASSERT_EQ(scripts.text->loadedFolders.size(), 2u);
  EXPECT_EQ(scripts.text->loadedFolders[1],
            engine.textModelDirectory(TextModel::balanced).string());
  EXPECT_EQ(scripts.text->scratchClears, 1);
  engine.unloadAll().get();
  EXPECT_EQ(scripts.text->scratchClears, 2);
  EXPECT_FALSE(engine.loadedModels().get().text.has_value());
}

// The model loads from the folder textModelDirectory gives for it and is reported as the loaded
// text model.
TEST_F(Polish, Qwen35LoadsItsOwnFolder) {
  installText(root, TextModel::qwen35);
  polish("x", WritingMode::clean, {}, TextModel::qwen35);
  ASSERT_EQ(scripts.text->loadedFolders.size(), 1u);
  EXPECT_EQ(scripts.text->loadedFolders[0], engine.textModelDirectory(TextModel::qwen35).string());
  EXPECT_EQ(engine.loadedModels().get().text, TextModel::qwen35);
}

// Stop is requested while chunk 1 is handled. Chunk 2 never reaches the callback, so seen ends at
// 2, and the partial answer is dropped with Cancelled.
TEST_F(Polish, CancellingWhileTheAnswerStreamsReturnsNoText) {
  std::stop_source cancel;
  scripts.text->chunks = {"one ", "two ", "three"};
  int seen = 0;
  scripts.text->beforeChunk = [&](size_t index) {
    seen = int(index) + 1;
    if (index == 1) cancel.request_stop();
  };
  EXPECT_THROW(polish("x", WritingMode::clean, {SpeechLanguage::english}, TextModel::compact,
                      cancel.get_token()),
               Cancelled);
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace orvallo
