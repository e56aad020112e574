// Stored texts and labels of the small enumerations, byte for byte, and their exact parsing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/interface_language.h"
#include "model/orvallo_error.h"
#include "model/speech_model.h"
#include "model/text_model.h"
#include "model/writing_mode.h"

namespace orvallo {
namespace {

TEST(WritingMode, TableIsExactInDeclarationOrder) {
  struct Row {
    WritingMode mode;
    const char* stored;
    const char* symbol;
    const char* instruction;
  };
  const std::vector<Row> rows = {
      {WritingMode::punctuate, "Punctuation", "textformat.abc",
       "Add punctuation and sentence breaks only. Keep every word, its spelling, language and "
       "order exactly unchanged. Do not remove filler words or repetition. Do not translate, "
       "transliterate, or convert between Simplified and Traditional Chinese."},
      {WritingMode::clean, "Clean", "sparkles",
       "Remove obvious filler words and accidental repetition. Fix punctuation with minimal "
       "changes. Preserve colloquial Cantonese and code switching."},
      {WritingMode::verbatim, "Verbatim", "text.quote", "Return the transcript unchanged."},
      {WritingMode::email, "Email", "envelope",
       "Format as a readable email with paragraphs. Do not invent greetings, names, sign-offs, "
       "or new information."},
      {WritingMode::formal, "Formal", "briefcase",
       "Use professional written language. Convert colloquial Chinese to natural written "
       "Traditional Chinese without adding information."},
  };
  ASSERT_EQ(allWritingModes().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(allWritingModes()[i], r.mode);
    EXPECT_EQ(storedText(r.mode), r.stored);
    EXPECT_EQ(title(r.mode), r.stored);
    EXPECT_EQ(symbol(r.mode), r.symbol);
    EXPECT_EQ(instruction(r.mode), r.instruction);
    EXPECT_EQ(parseWritingMode(r.stored), r.mode);
    EXPECT_EQ(writingModeFromJson(toJson(r.mode)), r.mode);
  }
}

TEST(SpeechModel, TableIsExactInDeclarationOrder) {
  struct Row {
    SpeechModel model;
    const char *stored, *title, *subtitle, *folder, *tokenizer;
  };
  const char* lower = "Lower memory · multilingual · faster setup";
  const std::vector<Row> rows = {
      {SpeechModel::balanced, "balanced", "Whisper Small", lower, "openai_whisper-small",
       "openai/whisper-small"},
      {SpeechModel::quality, "quality", "Whisper Large v3 Turbo",
       "Quality first · multilingual · larger download", "openai_whisper-large-v3_turbo",
       "openai/whisper-large-v3"},
      {SpeechModel::compactMultilingual, "compactMultilingual", "Whisper Large v3 Turbo", lower,
       "openai_whisper-large-v3-v20240930_626MB", "openai/whisper-large-v3"},
      {SpeechModel::qwenSpeech, "qwenSpeech", "Qwen3 ASR · 0.6B", lower, "qwen3-asr-coreml",
       "mlx-community/Qwen3-ASR-0.6B-4bit"},
  };
  ASSERT_EQ(allSpeechModels().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(allSpeechModels()[i], r.model);
    EXPECT_EQ(storedText(r.model), r.stored);
    EXPECT_EQ(title(r.model), r.title);
    EXPECT_EQ(subtitle(r.model), r.subtitle);
    EXPECT_EQ(folderName(r.model), r.folder);
    EXPECT_EQ(tokenizerRepository(r.model), r.tokenizer);
    EXPECT_EQ(parseSpeechModel(r.stored), r.model);
    EXPECT_EQ(speechModelFromJson(toJson(r.model)), r.model);
  }
}

TEST(TextModel, TableIsExactInDeclarationOrder) {
  struct Row {
    TextModel model;
    const char *stored, *title, *subtitle, *repository;
    int gb;
  };
  const std::vector<Row> rows = {
      {TextModel::qwen35, "qwen35", "Qwen 3.5 · 0.8B",
       "Phone & Mac · about 600 MB · offline text cleanup", "mlx-community/Qwen3.5-0.8B-MLX-4bit",
       6},
      {TextModel::compact, "compact", "Qwen 3 · 0.6B",
       "Phone-friendly · about 400 MB · lighter text cleanup", "mlx-community/Qwen3-0.6B-4bit", 4},
      {TextModel::balanced, "balanced", "Qwen 3 · 1.7B",
       "Recommended for punctuation · about 1 GB · local text cleanup",
       "mlx-community/Qwen3-1.7B-4bit", 6},
      {TextModel::quality, "quality", "Qwen 3 · 4B",
       "Larger model · about 2.5 GB · best suited to a Mac", "Qwen/Qwen3-4B-MLX-4bit", 12},
  };
  ASSERT_EQ(allTextModels().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(allTextModels()[i], r.model);
    EXPECT_EQ(storedText(r.model), r.stored);
    EXPECT_EQ(title(r.model), r.title);
    EXPECT_EQ(subtitle(r.model), r.subtitle);
    EXPECT_EQ(repository(r.model), r.repository);
    EXPECT_EQ(minimumMemoryGB(r.model), r.gb);
    EXPECT_EQ(parseTextModel(r.stored), r.model);
    EXPECT_EQ(textModelFromJson(toJson(r.model)), r.model);
  }
}

TEST(InterfaceLanguage, TableIsExactInDeclarationOrder) {
  struct Row {
    InterfaceLanguage language;
    const char *stored, *name;
  };
  const std::vector<Row> rows = {
      {InterfaceLanguage::system, "system", "Follow system"},
      {InterfaceLanguage::english, "en", "English"},
      {InterfaceLanguage::traditionalChinese, "zh-Hant", "繁體中文"},
      {InterfaceLanguage::simplifiedChinese, "zh-Hans", "简体中文"},
  };
  ASSERT_EQ(allInterfaceLanguages().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(allInterfaceLanguages()[i], rows[i].language);
    EXPECT_EQ(storedText(rows[i].language), rows[i].stored);
    EXPECT_EQ(displayName(rows[i].language), rows[i].name);
    EXPECT_EQ(parseInterfaceLanguage(rows[i].stored), rows[i].language);
    EXPECT_EQ(interfaceLanguageFromJson(toJson(rows[i].language)), rows[i].language);
  }
}

TEST(StoredText, OnlyTheExactWholeTextParses) {
  for (const char* near : {"punctuation", " Clean", "Clean ", "CLEAN", "", "Punctuation\n"}) {
    EXPECT_FALSE(parseWritingMode(near)) << near;
  }
  for (const char* near : {"Balanced", "qwen", "compact", "compactmultilingual"}) {
    EXPECT_FALSE(parseSpeechModel(near)) << near;
  }
  EXPECT_EQ(parseSpeechModel("compactMultilingual"), SpeechModel::compactMultilingual);
  for (const char* near : {"Qwen35", "qwen3.5", "compact ", "Quality"}) {
    EXPECT_FALSE(parseTextModel(near)) << near;
  }
  for (const char* near : {"System", "EN", "zh-hant", "zh_Hans", "fr"}) {
    EXPECT_FALSE(parseInterfaceLanguage(near)) << near;
  }
}

TEST(StoredText, JsonReadersRejectUnknownTextsAndOtherTypes) {
  EXPECT_THROW(speechModelFromJson(Json("whisper")), JsonDecodeError);
  EXPECT_THROW(speechModelFromJson(Json(1)), JsonDecodeError);
  EXPECT_THROW(writingModeFromJson(Json("clean")), JsonDecodeError);
  EXPECT_THROW(writingModeFromJson(Json(nullptr)), JsonDecodeError);
  EXPECT_THROW(textModelFromJson(Json::array()), JsonDecodeError);
  EXPECT_THROW(interfaceLanguageFromJson(Json("fr")), JsonDecodeError);
  EXPECT_EQ(json::dump(toJson(SpeechModel::compactMultilingual)), "\"compactMultilingual\"");
}

TEST(SpeechModel, QualityAndCompactMultilingualDifferOnlyInFolderAndSubtitle) {
  EXPECT_EQ(title(SpeechModel::quality), title(SpeechModel::compactMultilingual));
  EXPECT_EQ(tokenizerRepository(SpeechModel::quality),
            tokenizerRepository(SpeechModel::compactMultilingual));
  EXPECT_NE(folderName(SpeechModel::quality), folderName(SpeechModel::compactMultilingual));
  EXPECT_TRUE(isQwenSpeech(SpeechModel::qwenSpeech));
  EXPECT_FALSE(isQwenSpeech(SpeechModel::balanced));
}

TEST(OrvalloError, DescribesItselfWithExactlyItsText) {
  const std::string text =
      "Choose the Everyday package for this device. Your speech transcript is preserved.";
  try {
    throw OrvalloError(text);
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
  EXPECT_EQ(OrvalloError(text).message(), text);
}

}  // namespace
}  // namespace orvallo
