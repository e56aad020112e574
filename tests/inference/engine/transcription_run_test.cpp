/*
 * Drives InferenceEngine::transcribe end to end against scripted speech backends on two roads:
 * NativeRoad, which recognises capped segments one by one, and WhisperRoad, which decodes a whole
 * recording or its silence ranges and may probe the language first. Each test installs a model
 * under a temporary Models folder and sets what the scripted backend answers. It then runs
 * transcribe through the fixture helper and checks the text and what the script recorded: segment
 * or range lengths, contexts, decoding choices and load stop tokens. The detection report is read
 * afterwards through lastLanguageDetection, so it describes the last completed run.
 */
#include <gtest/gtest.h>

#include "inference/audio/silence_cuts.h"
#include "inference/engine/inference_engine.h"
#include "inference/engine/regional_language_detection.h"
#include "model/orvallo_error.h"
#include "platform/errors.h"
#include "platform/memory.h"
#include "scripted_models.h"

namespace orvallo {
namespace {

using testing::installSpeech;
using testing::installText;
using testing::Scripts;
using testing::TempDir;

// About 20 s of speech with pauses: the silence cutter gives several pieces.
const std::vector<float>& longRecording() {
  // Built once on first use and kept for the whole test binary, so every test and every cutter
  // call sees the same samples and the same segments.
  static const std::vector<float> samples = testing::spokenSamples(
      "The first part of this recording talks about the weather, which has been mild and "
      "pleasant all week. The second part is about the meeting on Thursday, where we will "
      "review the budget and the schedule. The third part asks everyone to send their reports "
      "before lunch on Friday. The fourth part reminds you that the office will be closed on "
      "Monday for cleaning, so please take your laptops home. The fifth part is about "
      "holidays: tell your manager about your plans by the end of the month. Thank you all.");
  return samples;
}

const std::vector<float>& shortRecording() {
  static const std::vector<float> samples = testing::spokenSamples("Hello there.");
  return samples;
}

// Entries alternate: even i gets replacement "Form"+i and odd i gets an empty one, so entry 0 is
// term0 with Form0 and entry 1 is term1 with none. The tests use this to tell which form the
// engine chose.
std::vector<DictionaryEntry> dictionaryOf(int count) {
  std::vector<DictionaryEntry> entries;
  for (int i = 0; i < count; ++i) {
    entries.push_back(DictionaryEntry::create("term" + std::to_string(i),
                                              i % 2 ? "" : "Form" + std::to_string(i)));
  }
  return entries;
}

// Each test gets a fresh temporary folder, fresh scripted backends and an engine built over both.
// The engine is declared after scripts, so the backends exist when it is constructed.
struct TranscriptionFixture : ::testing::Test {
  TempDir dir;
  std::filesystem::path root = dir / "Models";
  Scripts scripts;
  InferenceEngine engine{root, scripts.backends()};

  // Builds one request with region "custom" and returns only its text; get() waits for the result,
  // so backend errors and Cancelled surface here as exceptions. The detection callback is wrapped
  // to drop its argument and is left unset when none is given.
  std::string transcribe(SpeechModel model, const std::vector<float>& samples,
                         std::vector<SpeechLanguage> languages,
                         std::vector<DictionaryEntry> dictionary = {}, bool detect = false,
                         std::function<void()> onDetected = {}, std::stop_token stop = {}) {
    TranscriptionRequest request;
    request.samples = samples;
    request.model = model;
    request.dictionary = std::move(dictionary);
    request.profile = SpeechProfile(languages);
    request.region = "custom";
    request.detectLanguagesFirst = detect;
    if (onDetected) request.onLanguagesDetected = [=](const auto&) { onDetected(); };
    return engine.transcribe(request, stop).get().text;
  }
  // Marks the test failed, without stopping it, when no report was kept, then returns a default
  // report so the field checks still run.
  LanguageDetectionReport report() {
    auto r = engine.lastLanguageDetection().get();
    EXPECT_TRUE(r.has_value());
    return r.value_or(LanguageDetectionReport{});
  }
};

using NativeRoad = TranscriptionFixture;

// Segments come from cappedRanges at 16000 samples per second, and the script answers its three
// texts in order and "text" after them. With 5 segments, for example, the expected string is
// "first piece third text text".
TEST_F(NativeRoad, RecognisesEachSegmentAndJoinsTheTexts) {
  installSpeech(root, SpeechModel::qwenSpeech);
  const auto segments = silence_cuts::cappedRanges(longRecording(), 16000);
  ASSERT_GE(segments.size(), 3u);
  scripts.native->texts = {" first piece ", "  \n", "third"};
  scripts.native->languageNames = {std::string("English"), std::string("Klingon")};
  // On this road the callback fires once even though detectLanguagesFirst is false.
  int detectedCalls = 0;
  const auto text = transcribe(SpeechModel::qwenSpeech, longRecording(),
                               {SpeechLanguage::english, SpeechLanguage::malay}, dictionaryOf(50),
                               false, [&] { ++detectedCalls; });
  // The blank segment leaves no double blank; later segments answer "text".
  std::string expected = "first piece third";
  for (size_t i = 3; i < segments.size(); ++i) expected += " text";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(detectedCalls, 1);
  // Every recognised length must equal its cutter range, so the engine neither merges nor trims
  // segments.
  ASSERT_EQ(scripts.native->segmentLengths.size(), segments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(scripts.native->segmentLengths[i], size_t(segments[i].count()));
  }
  // The context holds the first 40 preferred forms: replacement, else the term.
  const std::string context = scripts.native->contexts.at(0);
  // Entry 0 gives Form0, entry 1 has no replacement so term1 appears, and entry 2 gives Form2. The
  // cap of 40 keeps index 39 (odd, hence term39) and drops index 40.
  EXPECT_EQ(context.substr(0, 20), "Form0, term1, Form2,");
  EXPECT_NE(context.find("term39"), std::string::npos);
  EXPECT_EQ(context.find("Form40"), std::string::npos);

  const auto r = report();
  // One probe is counted per segment and no probability map is kept on this road.
  EXPECT_EQ(r.probeCount, int64_t(segments.size()));
  EXPECT_TRUE(r.probabilities.empty());
  EXPECT_EQ(r.detectedCodes, std::vector<std::string>{"en"});  // "Klingon" is no model language
  EXPECT_FALSE(r.usedFallback);
  EXPECT_FALSE(r.cantoneseUsesChineseToken);
  // Candidates start with the profile's own languages in order, English then Malay.
  EXPECT_EQ(r.regionalCandidates.at(0), "en");
  EXPECT_EQ(r.regionalCandidates.at(1), "ms");
}

// The same simplified text is turned into traditional characters only for a Cantonese profile; a
// Mandarin profile keeps it as recognised.
TEST_F(NativeRoad, CantoneseProfilesGetTraditionalCharacters) {
  installSpeech(root, SpeechModel::qwenSpeech);
  scripts.native->texts = {"我们说话简单"};
  EXPECT_EQ(transcribe(SpeechModel::qwenSpeech, shortRecording(), {SpeechLanguage::cantonese}),
            "我們說話簡單");
  scripts.native->texts = {"我们说话简单"};
  EXPECT_EQ(transcribe(SpeechModel::qwenSpeech, shortRecording(), {SpeechLanguage::mandarin}),
            "我们说话简单");
  // No language the model named: the detection fell back.
  EXPECT_TRUE(report().detectedCodes.empty());
  EXPECT_TRUE(report().usedFallback);
  // No dictionary was given, so the context is empty.
  EXPECT_EQ(scripts.native->contexts.at(0), "");
}

// The second segment is flagged as no speech, so the whole run fails with the user-facing message
// even though the first gave text, and no third segment is tried.
TEST_F(NativeRoad, NoSpeechInAnySegmentFailsTheWholeRecording) {
  installSpeech(root, SpeechModel::qwenSpeech);
  scripts.native->texts = {"good text", "[CoreML error: empty]"};
  scripts.native->noSpeech = {false, true};
  try {
    transcribe(SpeechModel::qwenSpeech, longRecording(), {SpeechLanguage::english});
    FAIL() << "no error";
  } catch (const OrvalloError& e) {
    EXPECT_EQ(e.message(), "No speech was recognized. Try again or select your language.");
  }
  EXPECT_EQ(scripts.native->segmentLengths.size(), 2u);
}

// Stop is requested just before segment 1 runs. That segment still completes, the next check
// throws Cancelled, and the aborted run leaves no detection report.
TEST_F(NativeRoad, CancellingDuringTheSecondSegmentStopsBeforeTheThird) {
  installSpeech(root, SpeechModel::qwenSpeech);
  std::stop_source cancel;
  scripts.native->beforeSegment = [&](size_t index) {
    if (index == 1) cancel.request_stop();
  };
  EXPECT_THROW(transcribe(SpeechModel::qwenSpeech, longRecording(), {SpeechLanguage::english}, {},
                          false, {}, cancel.get_token()),
               Cancelled);
  EXPECT_EQ(scripts.native->segmentLengths.size(), 2u);
  EXPECT_FALSE(engine.lastLanguageDetection().get().has_value());
}

// Building the recogniser takes a while (weights, tokenizer): a cancelled dictation stops it
// between its parts.
TEST_F(NativeRoad, TheRecognisersLoadSeesTheDictationsStop) {
  // Stop is requested only after transcribe returns. The token the script kept from load time then
  // shows it, so the loader's token is tied to the dictation's stop source.
  installSpeech(root, SpeechModel::qwenSpeech);
  std::stop_source stop;
  transcribe(SpeechModel::qwenSpeech, shortRecording(), {SpeechLanguage::english}, {}, false, {},
             stop.get_token());
  ASSERT_EQ(scripts.native->loadStops.size(), 1u);
  EXPECT_FALSE(scripts.native->loadStops[0].stop_requested());
  stop.request_stop();
  EXPECT_TRUE(scripts.native->loadStops[0].stop_requested());
}

TEST_F(NativeRoad, TranscribingDropsTheTextModelAndNeedsAnInstalledModel) {
  // With nothing installed yet, the request fails with OrvalloError before any model is loaded.
  EXPECT_THROW(transcribe(SpeechModel::qwenSpeech, shortRecording(), {}), OrvalloError);
  installSpeech(root, SpeechModel::qwenSpeech);
  installText(root, TextModel::compact);
  // 16 GiB of reported memory lets the compact text model load; the override is reset at the end
  // so later tests see the real value.
  memory::setPhysicalMemoryOverride(16ull << 30);
  engine.polish("hello", WritingMode::clean, {}, TextModel::compact, SpeechProfile()).get();
  EXPECT_EQ(engine.loadedModels().get().text, TextModel::compact);
  transcribe(SpeechModel::qwenSpeech, shortRecording(), {SpeechLanguage::english});
  const auto loaded = engine.loadedModels().get();
  EXPECT_EQ(loaded.text, std::nullopt);
  EXPECT_EQ(loaded.speech, SpeechModel::qwenSpeech);
  // Dropping the text model clears its scratch cache once.
  EXPECT_EQ(scripts.text->scratchClears, 1);
  memory::setPhysicalMemoryOverride(std::nullopt);
}

using WhisperRoad = TranscriptionFixture;

// One language and no detection: a single range spanning every sample, decoded as "en", with the
// range's two pieces trimmed and joined by one space.
TEST_F(WhisperRoad, OneLanguageWithoutDetectionDecodesTheWholeRecordingInThatLanguage) {
  installSpeech(root, SpeechModel::balanced);
  scripts.whisper->texts = {{" Hello", "there. "}};
  EXPECT_EQ(transcribe(SpeechModel::balanced, longRecording(), {SpeechLanguage::english},
                       dictionaryOf(3)),
            "Hello there.");
  ASSERT_EQ(scripts.whisper->choices.size(), 1u);
  EXPECT_EQ(scripts.whisper->rangeLengths.at(0), longRecording().size());
  const auto& choice = scripts.whisper->choices[0];
  EXPECT_EQ(choice.language, "en");
  // " Form0, term1, Form2." then " " + the English sample sentence, one token per byte.
  const std::string prompt = " Form0, term1, Form2. Hello, how are you? I'm ready.";
  EXPECT_EQ(choice.promptTokens, std::vector<int32_t>(prompt.begin(), prompt.end()));
  // Without detection no report is stored.
  EXPECT_FALSE(engine.lastLanguageDetection().get().has_value());
}

// Two languages without detection give one range per silence range and no forced decoding
// language, and the detection callback never fires.
TEST_F(WhisperRoad, SeveralLanguagesWithoutDetectionAreCutAtSilences) {
  installSpeech(root, SpeechModel::quality);
  int detectedCalls = 0;
  transcribe(SpeechModel::quality, longRecording(),
             {SpeechLanguage::english, SpeechLanguage::malay}, dictionaryOf(60), false,
             [&] { ++detectedCalls; });
  const auto ranges = silence_cuts::silenceRanges(longRecording(), 16000);
  ASSERT_GT(ranges.size(), 1u);
  ASSERT_EQ(scripts.whisper->rangeLengths.size(), ranges.size());
  EXPECT_EQ(detectedCalls, 0);
  for (const auto& choice : scripts.whisper->choices) {
    EXPECT_EQ(choice.language, std::nullopt);
    // At most 80 dictionary tokens, then the language prompt.
    const std::string languagePrompt =
        " Hello, how are you? I'm ready. Baik, saya semak dahulu. Terima kasih.";
    // A 60-entry dictionary is longer than 80 bytes, so its part is cut to exactly 80 tokens
    // before the language prompt is appended.
    ASSERT_EQ(choice.promptTokens.size(), 80 + languagePrompt.size());
    EXPECT_EQ(std::string(choice.promptTokens.begin() + 80, choice.promptTokens.end()),
              languagePrompt);
  }
}

// Three windows are probed, the first of 96000 samples, six seconds at 16000. The empty third
// answer is not counted, so probeCount is 2 and each score is averaged over two: en (0.7+0.3)/2 =
// 0.5, zh (0.3+0.2)/2 = 0.25, ja 0.5/2 = 0.25.
TEST_F(WhisperRoad, DetectionProbesWindowsAndReportsWhatItHeard) {
  installSpeech(root, SpeechModel::balanced);
  scripts.whisper->probes = {std::map<std::string, double>{{"en", 0.7}, {"zh", 0.3}},
                             std::map<std::string, double>{{"ja", 0.5}, {"en", 0.3}, {"zh", 0.2}},
                             std::map<std::string, double>{}};
  std::vector<std::string> order;
  scripts.whisper->beforeRange = [&](size_t) { order.push_back("range"); };
  transcribe(SpeechModel::balanced, longRecording(),
             {SpeechLanguage::english, SpeechLanguage::cantonese}, {}, true,
             [&] { order.push_back("detected"); });
  ASSERT_EQ(scripts.whisper->probeLengths.size(), 3u);
  EXPECT_EQ(scripts.whisper->probeLengths[0], 96000u);
  // The languages-detected callback runs before the first range is decoded.
  EXPECT_EQ(order.at(0), "detected");
  const auto r = report();
  EXPECT_EQ(r.probeCount, 2);
  EXPECT_DOUBLE_EQ(r.probabilities.at("en"), 0.5);
  EXPECT_DOUBLE_EQ(r.probabilities.at("zh"), 0.25);
  EXPECT_DOUBLE_EQ(r.probabilities.at("ja"), 0.25);
  EXPECT_EQ(r.detectedCodes, (std::vector<std::string>{"en", "ja"}));
  EXPECT_TRUE(r.usedFallback);  // the third window answered nothing
  EXPECT_FALSE(r.cantoneseUsesChineseToken);
  // Two languages: no decoding language unless the Cantonese rule says "yue"; the ranges
  // still follow the user's two languages.
  for (const auto& choice : scripts.whisper->choices) EXPECT_EQ(choice.language, std::nullopt);
  EXPECT_EQ(scripts.whisper->rangeLengths.size(),
            silence_cuts::silenceRanges(longRecording(), 16000).size());
}

// After detection the prompt speaks of the languages heard, not of every saved language.
TEST_F(WhisperRoad, ThePromptComesFromTheDetectedProfile) {
  installSpeech(root, SpeechModel::balanced);
  const SpeechProfile saved({SpeechLanguage::english});
  const regional_language_detection::ProbeResult heard{{"ms", 0.95}, {"en", 0.05}};
  scripts.whisper->probes = {heard, heard, heard};
  transcribe(SpeechModel::balanced, longRecording(), saved.languages(), {}, true);
  // The expected profile is rebuilt with the same decide call, fed one copy of the heard result
  // for each window that was actually probed.
  const auto probes = scripts.whisper->probeLengths.size();
  const SpeechProfile decided = regional_language_detection::decide(
      saved, regional_language_detection::candidateLanguages(saved.languages(), "custom"),
      std::vector<regional_language_detection::ProbeResult>(probes, heard), true);
  // Guards the test itself: if the saved and decided profiles gave the same prompt, the loop below
  // would prove nothing.
  ASSERT_NE(decided.whisperPrompt(), saved.whisperPrompt());
  ASSERT_FALSE(scripts.whisper->choices.empty());
  for (const auto& choice : scripts.whisper->choices) {
    // The script encodes one token per byte.
    const std::string prompt(choice.promptTokens.begin(), choice.promptTokens.end());
    EXPECT_EQ(prompt, " " + decided.whisperPrompt());
  }
}

// Without the model's Cantonese token, a Cantonese profile decodes as "zh". With the token,
// detection that hears mostly zh still decodes as "yue". Choices accumulate across both runs,
// hence index 1.
TEST_F(WhisperRoad, CantoneseFallsBackToChineseWithoutItsToken) {
  installSpeech(root, SpeechModel::compactMultilingual);
  scripts.whisper->hasCantoneseToken = false;
  transcribe(SpeechModel::compactMultilingual, shortRecording(), {SpeechLanguage::cantonese});
  EXPECT_EQ(scripts.whisper->choices.at(0).language, "zh");

  scripts.whisper->hasCantoneseToken = true;
  scripts.whisper->probes = {std::map<std::string, double>{{"zh", 0.9}, {"en", 0.1}}};
  transcribe(SpeechModel::compactMultilingual, shortRecording(), {SpeechLanguage::cantonese}, {},
             true);
  EXPECT_EQ(scripts.whisper->choices.at(1).language, "yue");
  EXPECT_FALSE(report().cantoneseUsesChineseToken);
}

TEST_F(WhisperRoad, AFailedProbeEndsProbingAndARecordingWithoutWindowsFallsBack) {
  installSpeech(root, SpeechModel::balanced);
  // The second probe fails with nullopt: probing stops after two calls with one usable result, and
  // the run falls back.
  scripts.whisper->probes = {std::map<std::string, double>{{"en", 0.9}}, std::nullopt};
  transcribe(SpeechModel::balanced, longRecording(), {SpeechLanguage::english}, {}, true);
  EXPECT_EQ(scripts.whisper->probeLengths.size(), 2u);
  EXPECT_EQ(report().probeCount, 1);
  EXPECT_TRUE(report().usedFallback);

  // 8000 samples is shorter than the 96000-sample window seen above, so nothing is probed and the
  // report is empty with the fallback set.
  const std::vector<float> tooShort(8000, 0.1f);
  transcribe(SpeechModel::balanced, tooShort, {SpeechLanguage::english}, {}, true);
  const auto r = report();
  EXPECT_EQ(r.probeCount, 0);
  EXPECT_TRUE(r.probabilities.empty());
  EXPECT_TRUE(r.detectedCodes.empty());
  EXPECT_TRUE(r.usedFallback);
}

TEST_F(WhisperRoad, WithoutATokenizerThereIsNoPrompt) {
  installSpeech(root, SpeechModel::balanced);
  // Without a tokenizer the dictionary is not turned into tokens, so the prompt stays empty.
  scripts.whisper->hasTokenizer = false;
  transcribe(SpeechModel::balanced, shortRecording(), {SpeechLanguage::english}, dictionaryOf(2));
  EXPECT_TRUE(scripts.whisper->choices.at(0).promptTokens.empty());
}

// Stop is requested as range 0 begins; that range finishes, no later range starts, and the call
// throws Cancelled instead of returning partial text.
TEST_F(WhisperRoad, CancellingBetweenRangesReturnsNoText) {
  installSpeech(root, SpeechModel::balanced);
  std::stop_source cancel;
  scripts.whisper->beforeRange = [&](size_t index) {
    if (index == 0) cancel.request_stop();
  };
  EXPECT_THROW(transcribe(SpeechModel::balanced, longRecording(),
                          {SpeechLanguage::english, SpeechLanguage::malay}, {}, false, {},
                          cancel.get_token()),
               Cancelled);
  EXPECT_EQ(scripts.whisper->rangeLengths.size(), 1u);
}

}  // namespace
}  // namespace orvallo
