// Stored texts and labels of the small enumerations, byte for byte, and their exact parsing.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "model/interface_language.h"
#include "model/orvallo_error.h"
#include "model/speech_model.h"
#include "model/text_model.h"
#include "model/writing_mode.h"

namespace orvallo {
namespace {

// A case's facts as texts, its stored text first.
using Facts = std::vector<std::string>;

// These overloads let facts mix texts and numbers, so a minimum memory of 6 compares as the text
// 6.
std::string asText(std::string_view text) {
  return std::string(text);
}
std::string asText(int number) {
  return std::to_string(number);
}
// Each argument becomes text, so one row of facts compares as a single vector of strings.
template <class... Values>
Facts facts(const Values&... values) {
  return {asText(values)...};
}

template <class Case>
struct Row {
  Case value;
  Facts facts;
};

// An enumeration's table: its cases in declaration order, each with its facts (`factsOf`);
// the stored text parses back to the case exactly and survives the JSON form.
template <class Case, class Parse, class FromJson, class FactsOf>
void expectTableInOrder(std::span<const Case> all, Parse parse, FromJson fromJson, FactsOf factsOf,
                        const std::vector<Row<Case>>& rows) {
  // ASSERT ends the test on a count mismatch, since all[i] below would otherwise read past all
  // when it is the shorter list.
  ASSERT_EQ(all.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row<Case>& r = rows[i];
    // at(0) throws on a row with no facts instead of reading past its end.
    const std::string& stored = r.facts.at(0);
    // Each failure is labelled with the stored text of its row.
    SCOPED_TRACE(stored);
    // Comparing by position is what holds the cases to declaration order.
    EXPECT_EQ(all[i], r.value);
    EXPECT_EQ(factsOf(r.value), r.facts);
    EXPECT_EQ(parse(stored), r.value);
    // The case is written to JSON and read back through the enumeration's own reader.
    EXPECT_EQ(fromJson(toJson(r.value), "value"), r.value);
  }
}

// Stored text, title, symbol, instruction.
TEST(WritingMode, TableIsExactInDeclarationOrder) {
  // For every writing mode the title is the same text as the stored one, and the instruction is
  // compared in full.
  expectTableInOrder<WritingMode>(
      allWritingModes(), parseWritingMode, writingModeFromJson,
      [](WritingMode m) { return facts(storedText(m), title(m), symbol(m), instruction(m)); },
      {
          {WritingMode::punctuate,
           {"Punctuation", "Punctuation", "textformat.abc",
            "Add punctuation and sentence breaks only. Keep every word, its spelling, language "
            "and order exactly unchanged. Do not remove filler words or repetition. Do not "
            "translate, transliterate, or convert between Simplified and Traditional Chinese."}},
          {WritingMode::clean,
           {"Clean", "Clean", "sparkles",
            "Remove obvious filler words and accidental repetition. Fix punctuation with minimal "
            "changes. Preserve colloquial Cantonese and code switching."}},
          {WritingMode::verbatim,
           {"Verbatim", "Verbatim", "text.quote", "Return the transcript unchanged."}},
          {WritingMode::email,
           {"Email", "Email", "envelope",
            "Format as a readable email with paragraphs. Do not invent greetings, names, "
            "sign-offs, or new information."}},
          {WritingMode::formal,
           {"Formal", "Formal", "briefcase",
            "Use professional written language. Convert colloquial Chinese to natural written "
            "Traditional Chinese without adding information."}},
      });
}

// Stored text, title, subtitle, folder, tokenizer repository.
TEST(SpeechModel, TableIsExactInDeclarationOrder) {
  // Three of the four speech models share this subtitle.
  const char* lower = "Lower memory · multilingual · faster setup";
  expectTableInOrder<SpeechModel>(
      allSpeechModels(), parseSpeechModel, speechModelFromJson,
      [](SpeechModel m) {
        return facts(storedText(m), title(m), subtitle(m), folderName(m), tokenizerRepository(m));
      },
      {
          {SpeechModel::balanced,
           {"balanced", "Whisper Small", lower, "openai_whisper-small", "openai/whisper-small"}},
          {SpeechModel::quality,
           {"quality", "Whisper Large v3 Turbo", "Quality first · multilingual · larger download",
            "openai_whisper-large-v3_turbo", "openai/whisper-large-v3"}},
          {SpeechModel::compactMultilingual,
           {"compactMultilingual", "Whisper Large v3 Turbo", lower,
            "openai_whisper-large-v3-v20240930_626MB", "openai/whisper-large-v3"}},
          {SpeechModel::qwenSpeech,
           {"qwenSpeech", "Qwen3 ASR · 0.6B", lower, "qwen3-asr-coreml",
            "mlx-community/Qwen3-ASR-0.6B-4bit"}},
      });
}

// Stored text, title, subtitle, repository, minimum memory in GB.
TEST(TextModel, TableIsExactInDeclarationOrder) {
  // minimumMemoryGB is a number, turned to text by facts; compact asks least at 4 and quality most
  // at 12.
  expectTableInOrder<TextModel>(
      allTextModels(), parseTextModel, textModelFromJson,
      [](TextModel m) {
        return facts(storedText(m), title(m), subtitle(m), repository(m), minimumMemoryGB(m));
      },
      {
          {TextModel::qwen35,
           {"qwen35", "Qwen 3.5 · 0.8B", "Phone & Mac · about 600 MB · offline text cleanup",
            "mlx-community/Qwen3.5-0.8B-MLX-4bit", "6"}},
          {TextModel::compact,
           {"compact", "Qwen 3 · 0.6B", "Phone-friendly · about 400 MB · lighter text cleanup",
            "mlx-community/Qwen3-0.6B-4bit", "4"}},
          {TextModel::balanced,
           {"balanced", "Qwen 3 · 1.7B",
            "Recommended for punctuation · about 1 GB · local text cleanup",
            "mlx-community/Qwen3-1.7B-4bit", "6"}},
          {TextModel::quality,
           {"quality", "Qwen 3 · 4B", "Larger model · about 2.5 GB · best suited to a Mac",
            "Qwen/Qwen3-4B-MLX-4bit", "12"}},
      });
}

// Stored text, name.
TEST(InterfaceLanguage, TableIsExactInDeclarationOrder) {
  // Every stored text except system is a language tag, and each name is written in its own
  // language.
  expectTableInOrder<InterfaceLanguage>(
      allInterfaceLanguages(), parseInterfaceLanguage, interfaceLanguageFromJson,
      [](InterfaceLanguage l) { return facts(storedText(l), displayName(l)); },
      {
          {InterfaceLanguage::system, {"system", "Follow system"}},
          {InterfaceLanguage::english, {"en", "English"}},
          {InterfaceLanguage::traditionalChinese, {"zh-Hant", "繁體中文"}},
          {InterfaceLanguage::simplifiedChinese, {"zh-Hans", "简体中文"}},
      });
}

TEST(StoredText, OnlyTheExactWholeTextParses) {
  // Parsing takes only the whole text in its exact case: a changed case, a space on either side, a
  // trailing newline or the empty text all fail.
  for (const char* near : {"punctuation", " Clean", "Clean ", "CLEAN", "", "Punctuation\n"}) {
    EXPECT_FALSE(parseWritingMode(near)) << near;
  }
  // compact is a text model's stored text and fails here, as the speech model's text is
  // compactMultilingual, read only in that exact case.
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
  // The JSON readers throw JsonDecodeError both for an unknown text and for a value that is not a
  // string, null included.
  EXPECT_THROW(speechModelFromJson(Json("whisper")), JsonDecodeError);
  EXPECT_THROW(speechModelFromJson(Json(1)), JsonDecodeError);
  EXPECT_THROW(writingModeFromJson(Json("clean")), JsonDecodeError);
  EXPECT_THROW(writingModeFromJson(Json(nullptr)), JsonDecodeError);
  EXPECT_THROW(textModelFromJson(Json::array()), JsonDecodeError);
  EXPECT_THROW(interfaceLanguageFromJson(Json("fr")), JsonDecodeError);
  // A case is written as its stored text in a JSON string.
  EXPECT_EQ(json::dump(toJson(SpeechModel::compactMultilingual)), "\"compactMultilingual\"");
}

TEST(SpeechModel, QualityAndCompactMultilingualDifferOnlyInFolderAndSubtitle) {
  // The two share their title and tokenizer repository but load from different folders.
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
  // Catching as std::exception shows the error derives from it, and what() gives the text
  // unchanged; message() returns the same text.
  try {
    throw OrvalloError(text);
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
  EXPECT_EQ(OrvalloError(text).message(), text);
}

}  // namespace
}  // namespace orvallo
