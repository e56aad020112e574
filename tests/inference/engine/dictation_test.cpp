// The dictation road on scripted models: wording rules, dictionary, writing-assistance gate,
// remembered-wording and edit guards, punctuation check, and what the caller sees on the way.
#include "inference/engine/dictation.h"

#include <gtest/gtest.h>

#include "model/orvallo_error.h"
#include "platform/errors.h"
#include "scripted_models.h"

namespace orvallo {
namespace {

using testing::installSpeech;
using testing::installText;
using testing::TempDir;

constexpr const char* kTextModelMissing =
    "Transcribed locally. Download an offline package to enable writing assistance.";
constexpr const char* kUnavailable =
    "Writing assistance was unavailable. Your original text is preserved.";
constexpr const char* kRememberedLost =
    "The edit changed a remembered name. Your corrected transcript is preserved.";
constexpr const char* kNoPunctuation =
    "No punctuation changes were made. Your original wording is preserved.";

struct DictationFixture : ::testing::Test {
  TempDir dir;
  std::filesystem::path root = dir / "Models";
  testing::Scripts scripts;
  InferenceEngine engine{root, scripts.backends()};
  const Uuid source = Uuid::random();
  const RememberedCorrection rule = RememberedCorrection::create(source, "Orvalo", "Orvallo", "");

  DictationFixture() { installSpeech(root, SpeechModel::balanced); }

  DictationRequest request(const std::string& recognised, WritingMode mode, bool polish) {
    scripts.whisper->texts = {{recognised}};
    DictationRequest r;
    r.transcription.samples = std::vector<float>(16000, 0.1f);
    r.transcription.profile = SpeechProfile({SpeechLanguage::english});
    r.transcription.region = "custom";
    r.transcription.dictionary = {DictionaryEntry::create("agenda", "Agenda")};
    r.mode = mode;
    r.polishEnabled = polish;
    r.rules = {rule};
    return r;
  }
};

TEST_F(DictationFixture, RulesDictionaryGateAndGuards) {
  struct Case {
    const char* name;
    WritingMode mode;
    bool polish;
    bool textInstalled;
    std::vector<std::string> edit;  // the text model's output; empty: it fails
    std::string text;
    std::optional<std::string> status;
  } cases[] = {
      {"clean: rules, then the dictionary",
       WritingMode::clean,
       false,
       false,
       {},
       "send the Agenda to Orvallo",
       std::nullopt},
      {"punctuate: rules, no dictionary",
       WritingMode::punctuate,
       false,
       false,
       {},
       "send the agenda to Orvallo",
       std::nullopt},
      {"verbatim: neither, and no assistance",
       WritingMode::verbatim,
       true,
       true,
       {"x"},
       "send the agenda to orvalo",
       std::nullopt},
      {"no text model installed",
       WritingMode::clean,
       true,
       false,
       {},
       "send the Agenda to Orvallo",
       kTextModelMissing},
      {"edit accepted",
       WritingMode::clean,
       true,
       true,
       {"Send the Agenda to Orvallo."},
       "Send the Agenda to Orvallo.",
       std::nullopt},
      {"edit loses a remembered wording",
       WritingMode::clean,
       true,
       true,
       {"Send the Agenda to Orvalo."},
       "send the Agenda to Orvallo",
       kRememberedLost},
      {"punctuate edit without punctuation is kept",
       WritingMode::punctuate,
       true,
       true,
       {"send the agenda to Orvallo"},
       "send the agenda to Orvallo",
       kNoPunctuation},
      {"assistance fails",
       WritingMode::clean,
       true,
       true,
       {},
       "send the Agenda to Orvallo",
       kUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root / "models/Qwen");
    std::filesystem::remove_all(root / "models/mlx-community");
    std::filesystem::remove(engine.textReadyMarkerPath(TextModel::compact));
    if (c.textInstalled) installText(root, TextModel::compact);
    scripts.text->chunks = c.edit;
    scripts.text->beforeChunk = {};
    if (c.edit.empty()) scripts.text->beforeChunk = [](size_t) { throw std::runtime_error("x"); };
    if (c.edit.empty()) scripts.text->chunks = {"unused"};

    int drafts = 0;
    int polishing = 0;
    DictationRequest r = request("send the agenda to orvalo", c.mode, c.polish);
    r.onDraft = [&](const DictationDraft& draft) {
      ++drafts;
      EXPECT_EQ(draft.raw, "send the agenda to orvalo");
      const bool ruled = c.mode != WritingMode::verbatim;
      EXPECT_EQ(draft.appliedRules.size(), ruled ? 1u : 0u);
    };
    r.onPolishing = [&] { ++polishing; };
    const DictationResult result = dictate(engine, r);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(drafts, 1);
    EXPECT_EQ(polishing, c.polish && c.textInstalled && c.mode != WritingMode::verbatim ? 1 : 0);
    engine.unloadAll().get();
  }
}

// A failing writing assistant never fails the dictation. Whatever failed, the status is the
// general note, and the failure's own text is handed to the caller (for standard error)
// instead of being lost.
TEST_F(DictationFixture, AFailingWritingAssistantGivesTheGeneralNoteAndKeepsItsReason) {
  const char* kOwnReason = "The text model ran out of memory. Your transcript is preserved.";
  struct Case {
    const char* name;
    size_t preparedTokens;
    std::function<void(size_t)> beforeChunk;
    std::string assistanceFailure;
  } cases[] = {
      {"the engine refuses the input",
       1'000'000,
       {},
       "This transcript is too long for local cleanup. The original is preserved."},
      {"the model fails with a message for the user", 10,
       [&](size_t) { throw OrvalloError(kOwnReason); }, kOwnReason},
      {"the model fails with an internal error", 10,
       [](size_t) { throw std::runtime_error("tensor lm_head is shorter than its shape"); },
       "tensor lm_head is shorter than its shape"},
  };
  installText(root, TextModel::compact);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scripts.text->preparedTokens = c.preparedTokens;
    scripts.text->beforeChunk = c.beforeChunk;
    scripts.text->chunks = {"Send the Agenda to Orvallo."};
    const DictationResult result =
        dictate(engine, request("send the agenda to orvalo", WritingMode::clean, true));
    EXPECT_EQ(result.text, "send the Agenda to Orvallo");
    EXPECT_EQ(result.assistance, DictationResult::Assistance::failed);
    EXPECT_EQ(result.status, kUnavailable);
    EXPECT_EQ(result.assistanceFailure, c.assistanceFailure);
    engine.unloadAll().get();
  }
}

TEST_F(DictationFixture, WritingAssistanceSeesTheAppliedRulesFirst) {
  const auto entries =
      writingAssistanceDictionary({RememberedCorrection::create(source, "a b", " Orvallo \n", "")},
                                  {DictionaryEntry::create("agenda", "Agenda")});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].term, "Orvallo");
  EXPECT_EQ(entries[0].replacement, "");
  EXPECT_EQ(entries[1].term, "agenda");
}

// The screens run before any model is loaded, then an empty text fails; recognition alone
// (the driver without a mode) and the whole road say the same.
TEST_F(DictationFixture, ScreensAndAnEmptyTextFailBeforeTheRoadGoesOn) {
  const struct {
    const char* name;
    std::vector<float> samples;
    std::string recognised;
    std::optional<std::string> fails;
    bool loads;
  } cases[] = {
      {"4,799 samples", std::vector<float>(4799, 0.1f), "words",
       "That recording was too short. Speak for at least a moment.", false},
      {"4,800 samples", std::vector<float>(4800, 0.1f), "words", std::nullopt, true},
      {"silence", std::vector<float>(16000, 0.0f), "words",
       "No audible speech was detected. Try moving closer to the microphone.", false},
      {"root mean square 0.0009", std::vector<float>(16000, 0.0009f), "words",
       "No audible speech was detected. Try moving closer to the microphone.", false},
      {"root mean square 0.0011", std::vector<float>(16000, 0.0011f), "words", std::nullopt, true},
      {"nothing recognised", std::vector<float>(16000, 0.1f), "",
       "No speech was recognized. Try again or select your language.", true},
  };
  for (const auto& c : cases) {
    for (const bool wholeRoad : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (wholeRoad ? ", dictate" : ", recognise"));
      DictationRequest r = request(c.recognised, WritingMode::clean, false);
      r.transcription.samples = c.samples;
      const int loadsBefore = scripts.whisper->loads;
      const std::string message = testing::messageOf([&] {
        if (wholeRoad) {
          EXPECT_EQ(dictate(engine, r).draft.raw, c.recognised);
        } else {
          EXPECT_EQ(recognise(engine, r.transcription).text, c.recognised);
        }
      });
      EXPECT_EQ(message, c.fails.value_or("(no OrvalloError)"));
      EXPECT_EQ(scripts.whisper->loads > loadsBefore, c.loads);
      engine.unloadAll().get();
    }
  }
}

TEST_F(DictationFixture, ACancelledDictationEndsWithCancelled) {
  std::stop_source cancel;
  cancel.request_stop();
  EXPECT_THROW(dictate(engine, request("words", WritingMode::clean, false), cancel.get_token()),
               Cancelled);
}

}  // namespace
}  // namespace orvallo
