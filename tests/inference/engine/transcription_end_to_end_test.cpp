// The transcription run on the real backends: tiny generated models in the layout the
// downloader leaves, recognising speech made with espeak-ng.
#include <gtest/gtest.h>

#include "corrections/correction_notebook.h"
#include "history/history_ledger.h"
#include "inference/engine/dictation_texts.h"
#include "inference/engine/inference_engine.h"
#include "inference/qwen_asr/qwen3_asr_tokens.h"
#include "inference/runtime/thread_pool.h"
#include "inference/tokenizer/hub_tokenizer.h"
#include "packages/installed_models.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "scripted_models.h"
#include "support/tiny_whisper.h"

namespace orvallo {
namespace {

using testing::TempDir;

// A models root holding a tiny random Whisper model as `balanced`.
struct TinyWhisperRoot {
  // Declared before root, which is built from it, because members are initialised in declaration
  // order.
  TempDir dir;
  std::filesystem::path root = dir / "Models";

  TinyWhisperRoot() { testing::installTinyWhisper(root); }
};

// A models root holding a tiny Qwen3-ASR model whose decoder is scripted to answer
// "language <name><asr_text><answer>" for any audio, with the Qwen3 tokenizer files and the
// speech model's own added tokens.
struct TinyAsrRoot {
  TempDir dir;
  std::filesystem::path root = dir / "Models";

  // Builds a decoder script of token ids: the ids of "language <name>", the asrText id, the
  // answer's ids, then imEnd, joined by spaces (ids 5, 9, 2 give "5 9 2"). The Python fixture
  // writes a model answering that chain into the tokenizer repository folder.
  TinyAsrRoot(const std::string& language, const std::string& answer) {
    const std::string folder =
        "models/" + std::string(tokenizerRepository(SpeechModel::qwenSpeech));
    const auto path = root / folder;
    const auto tokenizer = tokenizer::HubTokenizer::load(testing::dataPath("qwen3-tokenizer"));
    std::vector<int32_t> chain = tokenizer.encode("language " + language);
    chain.push_back(qwen3_asr_tokens::asrText);
    for (int32_t id : tokenizer.encode(answer)) chain.push_back(id);
    chain.push_back(qwen3_asr_tokens::imEnd);
    std::string script;
    for (int32_t id : chain) script += (script.empty() ? "" : " ") + std::to_string(id);
    const auto made = testing::runCommand(
        {testing::python3(), (testing::sourceDir() / "tests/fixtures/qwen3_asr_model.py").string(),
         path.string(), "--script", script});
    // A failed fixture stops the test here with the script's error output.
    if (made.exitCode != 0) throw std::runtime_error(made.err);

    for (const char* name : {"vocab.json", "merges.txt"}) {
      std::filesystem::copy_file(testing::dataPath("qwen3-tokenizer") / name, path / name);
    }
    Json config =
        json::parse(testing::readFile(testing::dataPath("qwen3-tokenizer/tokenizer_config.json")));
    // Registers the speech model's own tokens in added_tokens_decoder so the tokenizer knows these
    // ids.
    for (const auto& [id, content] : {std::pair{qwen3_asr_tokens::audioStart, "<|audio_start|>"},
                                      std::pair{qwen3_asr_tokens::audioEnd, "<|audio_end|>"},
                                      std::pair{qwen3_asr_tokens::audioPad, "<|audio_pad|>"},
                                      std::pair{qwen3_asr_tokens::asrText, "<asr_text>"}}) {
      config["added_tokens_decoder"][std::to_string(id)] = {{"content", content}};
    }
    testing::writeFile(path / "tokenizer_config.json", json::dump(config));
    // The same root-level marker layout installSpeech writes: a JSON string naming the model's
    // folder.
    testing::writeFile(root / "qwenSpeech.json", json::dump(Json(folder)));
  }
};

// The samples are made once and reused for both roots. The inner block destroys the first engine
// and root before the second root is built.
TEST(TranscriptionEndToEnd, NativeRoadOnATinyScriptedModel) {
  const auto samples = testing::spokenSamples("Please send the agenda before lunch. Thank you.");
  {
    TinyAsrRoot tiny("Chinese", "简体中文");
    InferenceEngine engine(tiny.root, ModelBackends::standard());
    ASSERT_TRUE(engine.isSpeechInstalled(SpeechModel::qwenSpeech));
    const auto heard = [&](std::vector<SpeechLanguage> languages) {
      TranscriptionRequest request;
      request.samples = samples;
      request.model = SpeechModel::qwenSpeech;
      request.profile = SpeechProfile(languages);
      request.region = "custom";
      return engine.transcribe(request).get();
    };
    // The scripted simplified-character answer comes back in traditional characters when the
    // profile holds Cantonese, and unchanged for Mandarin.
    EXPECT_EQ(heard({SpeechLanguage::cantonese}).text, "簡體中文");
    const TranscriptionResult result = heard({SpeechLanguage::mandarin});
    EXPECT_EQ(result.text, "简体中文");
    EXPECT_EQ(result.detectedLanguages, std::vector<std::string>{"zh"});
    // The result carries the same detection report that the engine keeps as its last one.
    EXPECT_EQ(result.detection, engine.lastLanguageDetection().get());
    const auto& report = result.detection;
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->detectedCodes, std::vector<std::string>{"zh"});
    // One probe and no fallback on this road.
    EXPECT_EQ(report->probeCount, 1);
    EXPECT_FALSE(report->usedFallback);
    EXPECT_TRUE(engine.loadedModels().get().nativeSpeech);
  }
  // A model scripted to answer this English text makes the engine report that no speech was
  // recognized.
  TinyAsrRoot failing("English", "[CoreML] no output");
  InferenceEngine engine(failing.root, ModelBackends::standard());
  EXPECT_EQ(testing::messageOf([&] {
              TranscriptionRequest request;
              request.samples = samples;
              request.model = SpeechModel::qwenSpeech;
              request.language = SpeechLanguage::english;
              engine.transcribe(request).get();
            }),
            "No speech was recognized. Try again or select your language.");
}

// The tiny model has random weights, so the text itself is not checked, only that it is valid
// UTF-8 with no surrounding whitespace.
TEST(TranscriptionEndToEnd, WhisperRoadWithDetectionOnATinyModel) {
  TinyWhisperRoot tiny;
  InferenceEngine engine(tiny.root, ModelBackends::standard());
  ASSERT_TRUE(engine.isSpeechInstalled(SpeechModel::balanced));
  const auto samples = testing::spokenSamples("Please send the agenda before lunch. Thank you.");
  int detected = 0;
  std::vector<std::string> codesWhenDetected;
  TranscriptionRequest request;
  request.samples = samples;
  request.dictionary = {DictionaryEntry::create("Orvallo", "")};
  request.profile = SpeechProfile({SpeechLanguage::english, SpeechLanguage::cantonese});
  request.region = "custom";
  request.detectLanguagesFirst = true;
  request.onLanguagesDetected = [&](const std::vector<std::string>& codes) {
    ++detected;
    codesWhenDetected = codes;
  };
  const TranscriptionResult result = engine.transcribe(request).get();
  const std::string& text = result.text;
  EXPECT_EQ(detected, 1);
  EXPECT_TRUE(text::isValidUtf8(text));
  EXPECT_EQ(text, text::trimmed(text));

  const auto& report = result.detection;
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report, engine.lastLanguageDetection().get());
  EXPECT_EQ(result.detectedLanguages, report->detectedCodes);
  EXPECT_EQ(codesWhenDetected, report->detectedCodes);
  EXPECT_GE(report->probeCount, 1);
  double sum = 0;
  for (const auto& [code, probability] : report->probabilities) {
    // Every probability belongs to one of these four codes, and together they sum to one.
    EXPECT_TRUE(code == "en" || code == "zh" || code == "de" || code == "yue") << code;
    sum += probability;
  }
  EXPECT_NEAR(sum, 1.0, 1e-6);
  EXPECT_FALSE(report->cantoneseUsesChineseToken);  // the tiny tokenizer has "<|yue|>"
  // The regional candidates follow the profile's two languages, English and Cantonese, in that
  // order.
  EXPECT_EQ(report->regionalCandidates, (std::vector<std::string>{"en", "yue"}));

  const auto loaded = engine.loadedModels().get();
  EXPECT_TRUE(loaded.whisper);
  // unloadAll is awaited before the check, so the whisper model must no longer be listed as
  // loaded.
  engine.unloadAll().get();
  EXPECT_FALSE(engine.loadedModels().get().whisper);
}

// Every step of the Whisper road (the language probes, the prompt, the cuts at silences and
// the windows' fallback draws) gives the same result on any number of threads.
TEST(TranscriptionEndToEnd, WhisperRoadDoesNotDependOnTheThreadCount) {
  TinyWhisperRoot tiny;
  InferenceEngine engine(tiny.root, ModelBackends::standard());
  TranscriptionRequest request;
  request.samples = testing::spokenSamples("Please send the agenda before lunch. Thank you.");
  request.dictionary = {DictionaryEntry::create("Orvallo", "")};
  request.profile = SpeechProfile({SpeechLanguage::english, SpeechLanguage::cantonese});
  request.region = "custom";
  request.detectLanguagesFirst = true;
  auto& pool = runtime::ThreadPool::global();
  const int threads = pool.threads();
  std::vector<TranscriptionResult> results;
  for (int count : {1, 2, 3, 8}) {
    pool.setThreads(count);
    results.push_back(engine.transcribe(request).get());
  }
  // The thread count is restored before any assertion, so a failing check cannot leave later tests
  // on another count.
  pool.setThreads(threads);
  ASSERT_TRUE(results[0].detection.has_value());
  // Each result is compared with the single-thread one, for both text and detection report.
  for (size_t i = 1; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].text, results[0].text);
    EXPECT_EQ(results[i].detection, results[0].detection);
  }
}

TEST(TranscriptionEndToEnd, CancellingBeforeRecognitionReturnsNoText) {
  TinyWhisperRoot tiny;
  InferenceEngine engine(tiny.root, ModelBackends::standard());
  std::stop_source cancel;
  // The stop is requested before transcribe is called, so the future must throw Cancelled.
  cancel.request_stop();
  TranscriptionRequest request;
  request.samples = testing::spokenSamples("Hello.");
  request.language = SpeechLanguage::english;
  EXPECT_THROW(engine.transcribe(request, cancel.get_token()).get(), Cancelled);
}

// The driver reads the models root and the settings of the data folder as the application does.
TEST(TranscriptionEndToEnd, DriverTranscribesAClipWithTheInstalledModel) {
  TempDir data;
  TinyWhisperRoot tiny;
  std::filesystem::create_directories(data / "Orvallo");
  // The tool reads the models root and preferences from Orvallo under XDG_DATA_HOME, which each
  // run below sets.
  std::filesystem::copy(tiny.root, data / "Orvallo/Models",
                        std::filesystem::copy_options::recursive);
  testing::writeFile(data / "Orvallo/preferences.json",
                     "{\"speechModel\": \"balanced\", \"textModel\": \"compact\"}");
  const auto env = "XDG_DATA_HOME=" + data.path().string();
  auto result = testing::runCommand(
      {testing::toolPath().string(), "transcribe", testing::sampleClip().string()}, {env});
  testing::expectSampleText(result);
  result = testing::runCommand(
      {testing::toolPath().string(), "transcribe", (data / "missing.wav").string()}, {env});
  // A clip path that does not exist ends with exit code 1.
  EXPECT_EQ(result.exitCode, 1);

  // Without an installed speech model the clip is not even read: a missing model is told
  // before a long clip is decoded.
  TempDir empty;
  result = testing::runCommand(
      {testing::toolPath().string(), "transcribe", (data / "missing.wav").string()},
      {"XDG_DATA_HOME=" + empty.path().string()});
  EXPECT_EQ(result.exitCode, 1);
  // rfind at position 0 is a prefix test: the error output must begin with the not-installed
  // message and a line break.
  EXPECT_EQ(result.err.rfind(std::string(InferenceEngine::kNotInstalledMessage) + "\n", 0), 0u)
      << result.err;
  EXPECT_NE(result.err.find(" is not installed. Run \"orvallo download "), std::string::npos)
      << result.err;
}

// `transcribe --mode` runs the library's dictation road: the saved wording rules apply to a
// transcript the history still shows, then the dictionary.
TEST(TranscriptionEndToEnd, DriverAppliesTheSavedWordingRules) {
  TempDir data;
  TinyAsrRoot tiny("English", "Send the agenda to Orvalo.");
  const auto folder = data / "Orvallo";
  std::filesystem::create_directories(folder);
  std::filesystem::copy(tiny.root, folder / "Models", std::filesystem::copy_options::recursive);
  testing::writeFile(folder / "preferences.json",
                     "{\"speechModel\": \"qwenSpeech\", \"frequentLanguages\": [\"English\"], "
                     "\"polishEnabled\": true}");
  // Storing this transcript in the history is what lets the rule tied to its id apply.
  const Transcript source = Transcript::create("r", "t", WritingMode::clean, 1, 1);
  HistoryLedger history;
  history.upsert(source, Date{1});
  testing::writeFile(folder / "history-v2.json", history.encode());
  CorrectionNotebook notebook;
  // This rule's transcript id is random and absent from the history, so "agenda" is never replaced
  // in any case below.
  notebook.rules = {RememberedCorrection::create(source.id, "Orvalo", "Orvallo", ""),
                    RememberedCorrection::create(Uuid::random(), "agenda", "plan", "")};
  testing::writeFile(folder / "correction-notebook-v1.json", notebook.encode());
  testing::writeFile(
      folder / "dictionary.json",
      json::dump(DictionaryEntry::listToJson({DictionaryEntry::create("send", "Mail")})));
  const auto env = "XDG_DATA_HOME=" + data.path().string();
  const auto sample = testing::dataPath("speech/sample-dictation.wav").string();
  const auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> command{testing::toolPath().string(), "transcribe", sample};
    command.insert(command.end(), extra.begin(), extra.end());
    return testing::runCommand(command, {env});
  };
  // Writing assistance is on, but no text model is installed.
  const std::string noTextModel =
      "Transcribed locally. Download an offline package to enable writing assistance.\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, "Send the agenda to Orvalo.\n", ""},
      {{"--mode", "Verbatim"}, "Send the agenda to Orvalo.\n", ""},
      {{"--mode", "Punctuation"}, "Send the agenda to Orvallo.\n", noTextModel},
      {{"--mode", "Clean"}, "Mail the agenda to Orvallo.\n", noTextModel},
  };
  // No mode and Verbatim leave the text as heard; Punctuation applies the Orvalo rule; Clean also
  // applies the dictionary's "send" entry. Both of those last two warn that no text model is
  // installed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "no mode" : c.arguments[1]);
    const auto result = run(c.arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }

  // A text model that cannot be loaded: the dictation keeps its text, and the terminal shows
  // why writing assistance failed, not only that it did.
  const auto models = folder / "Models";
  // Only a config and a ready marker are written, without weights, so the compact model is listed
  // as installed but fails to load.
  testing::writeFile(
      models / "models" / std::string(repository(TextModel::compact)) / "config.json", "{}");
  testing::writeFile(installed_models::textReadyMarkerPath(models, TextModel::compact), "");
  testing::writeFile(folder / "preferences.json",
                     "{\"speechModel\": \"qwenSpeech\", \"frequentLanguages\": [\"English\"], "
                     "\"polishEnabled\": true, \"textModel\": \"compact\"}");
  const auto failed = run({"--mode", "Clean"});
  EXPECT_EQ(failed.exitCode, 0) << failed.err;
  EXPECT_EQ(failed.out, "Mail the agenda to Orvallo.\n");
  const std::string note = "Writing assistance was unavailable. Your original text is preserved.\n";
  ASSERT_GT(failed.err.size(), note.size());
  EXPECT_EQ(failed.err.substr(failed.err.size() - note.size()), note);
  // Everything before the closing note is the load failure's reason, which must name config.json.
  const std::string reason = failed.err.substr(0, failed.err.size() - note.size());
  EXPECT_NE(reason.find("config.json"), std::string::npos) << reason;
}

}  // namespace
}  // namespace orvallo
