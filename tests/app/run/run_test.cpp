// The dictation run through the store: trigger, phases, screens, recognition, wording rules,
// writing assistance and its acceptance rules, the two save points, failure and cancellation.
#include "run_fixture.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "app/recorder/recorder_texts.h"
#include "app/store/run_texts.h"
#include "inference/writing/text_policy.h"

namespace orvallo::testing {
namespace {

namespace texts = run_texts;
using Phase = RecordingPhase;

TEST_F(RunTest, EachKindOfRunPassesThroughItsPhases) {
  struct Case {
    const char* name;
    std::function<void(AppPreferences&)> settings;
    std::vector<Phase> phases;
    std::optional<std::string> status;
    std::string text;
  };
  const std::vector<Phase> recordThen = {Phase::requestingPermission, Phase::recording,
                                         Phase::transcribing};
  auto with = [&](std::vector<Phase> rest) {
    std::vector<Phase> all = recordThen;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  const std::vector<Case> cases = {
      {"qwen, no assistance", [](AppPreferences&) {}, with({Phase::idle}), std::nullopt, "text"},
      {"whisper detecting first", [](AppPreferences& p) { p.speechModel = SpeechModel::balanced; },
       with({Phase::detectingLanguages, Phase::transcribing, Phase::idle}), std::nullopt, "text"},
      {"whisper without detection",
       [](AppPreferences& p) {
         p.speechModel = SpeechModel::balanced;
         p.detectLanguagesFirst = false;
       },
       with({Phase::idle}), std::nullopt, "text"},
      {"writing assistance", [](AppPreferences& p) { p.polishEnabled = true; },
       with({Phase::polishing, Phase::idle}), std::nullopt, "Done."},
      {"text model missing",
       [](AppPreferences& p) {
         p.polishEnabled = true;
         p.textModel = TextModel::balanced;
       },
       with({Phase::idle}), texts::kNoTextModel, "text"},
      {"verbatim",
       [](AppPreferences& p) {
         p.polishEnabled = true;
         p.mode = WritingMode::verbatim;
       },
       with({Phase::idle}), std::nullopt, "text"},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configureWith([&](AppPreferences& p) {
      p.speechModel = SpeechModel::qwenSpeech;
      p.detectLanguagesFirst = true;
      p.polishEnabled = false;
      p.mode = WritingMode::clean;
      p.textModel = TextModel::compact;
      c.settings(p);
    });
    phases.clear();
    record();
    ASSERT_TRUE(settle());
    EXPECT_EQ(phases, c.phases);
    EXPECT_EQ(store->status(), c.status);
    EXPECT_EQ(store->error(), std::nullopt);
    EXPECT_EQ(store->raw(), "text");
    EXPECT_EQ(store->text(), c.text);
    ASSERT_TRUE(store->currentID().has_value());
    const Transcript* t = saved(*store->currentID());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, c.text);
    EXPECT_EQ(t->firstOutput, c.text);
    EXPECT_DOUBLE_EQ(t->duration, 1.0);
    EXPECT_EQ(leftoverRecordings(), 0u) << "the recording is deleted after the run";
  }
}

// Imported clips: the screens on both sides of each boundary; the clip itself stays.
TEST_F(RunTest, ImportedClipScreens) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> write;
    std::optional<std::string> error;  // nullopt: transcribed
    bool errorIsPrefix = false;
  };
  const std::vector<Case> cases = {
      {"4,800 samples", [](auto& f) { writeWav(f, square(4800, 8000)); }, std::nullopt},
      {"4,799 samples", [](auto& f) { writeWav(f, square(4799, 8000)); }, texts::kTooShort},
      {"RMS just above 0.001", [](auto& f) { writeWav(f, square(16000, 33)); }, std::nullopt},
      {"RMS just below 0.001", [](auto& f) { writeWav(f, square(16000, 32)); },
       texts::kNoAudibleSpeech},
      {"digital silence", [](auto& f) { writeWav(f, std::vector<int16_t>(16000, 0)); },
       texts::kNoAudibleSpeech},
      {"121.0 s", [](auto& f) { writeWav(f, square(121 * 16000, 8000)); }, std::nullopt},
      {"121.01 s", [](auto& f) { writeWav(f, square(121 * 16000 + 160, 8000)); },
       texts::kClipTooLong},
      {"ten minutes", [](auto& f) { writeWav(f, square(600 * 16000, 8000)); }, texts::kClipTooLong},
      {"not a number in the samples",
       [](auto& f) {
         std::vector<float> samples(16000, 0.2f);
         samples[5000] = std::numeric_limits<float>::quiet_NaN();
         writeFloatWav(f, samples);
       },
       "Could not read the audio file", true},
      {"absurd sample rate", [](auto& f) { writeWav(f, square(16000, 8000), 100000000); },
       "Could not read the audio file", true},
      {"a text file", [](auto& f) { writeFile(f, "hello"); }, texts::kNotAudioFile},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = temp.path() / "clip.wav";
    c.write(file);
    const int loadsBefore = scripts.native->loads;
    phases.clear();
    store->transcribe(file, false);
    ASSERT_TRUE(settle(60000));
    if (!c.error) {
      EXPECT_EQ(store->error(), std::nullopt);
      EXPECT_FALSE(store->text().empty());
      EXPECT_EQ(phases, (std::vector<Phase>{Phase::transcribing, Phase::idle}));
    } else {
      ASSERT_TRUE(store->error().has_value());
      if (c.errorIsPrefix) {
        EXPECT_EQ(store->error()->rfind(*c.error, 0), 0u) << *store->error();
      } else {
        EXPECT_EQ(store->error(), c.error);
      }
      EXPECT_EQ(scripts.native->loads, loadsBefore) << "no model is loaded for a failed screen";
      EXPECT_TRUE(store->text().empty());
      EXPECT_EQ(store->currentID(), std::nullopt);
    }
    EXPECT_TRUE(std::filesystem::exists(file)) << "an imported clip is never deleted";
  }
}

TEST_F(RunTest, RecognitionFailuresAreShownAndTheRecordingIsDeleted) {
  open();
  scripts.native->texts = {""};
  record();
  ASSERT_TRUE(settle());
  EXPECT_EQ(store->error(), texts::kNothingRecognised);
  EXPECT_TRUE(store->history().empty());
  EXPECT_EQ(leftoverRecordings(), 0u);

  scripts.native->beforeSegment = [](size_t) {
    throw OrvalloError("The speech model could not run.");
  };
  record();
  ASSERT_TRUE(settle());
  EXPECT_EQ(store->error(), "The speech model could not run.");
  EXPECT_EQ(store->phase(), Phase::idle);
  EXPECT_EQ(leftoverRecordings(), 0u);
}

// Wording rules, the dictionary per mode, and every acceptance rule of writing assistance.
TEST_F(RunTest, WritingAssistanceAcceptance) {
  open();
  // A remembered wording taken from a transcript in the history.
  const Transcript source = Transcript::create("a", "a", WritingMode::clean, 1, 1, clock.now());
  ASSERT_TRUE(store->commitHistoryChange({HistoryRecord(source, clock.now())}));
  const std::string guardEdit = "";
  const auto guardMessage = text_policy::editProblem("text", guardEdit, WritingMode::clean,
                                                     SpeechProfile({SpeechLanguage::english}));
  ASSERT_TRUE(guardMessage.has_value()) << "pick an edit that the guard refuses";

  struct Case {
    const char* name;
    WritingMode mode;
    bool rule;
    std::vector<std::string> chunks;
    bool polishThrows;
    std::optional<std::string> status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"accepted", WritingMode::clean, false, {"Done."}, false, std::nullopt, "Done."},
      {"punctuate without punctuation",
       WritingMode::punctuate,
       false,
       {"text"},
       false,
       texts::kNoPunctuationChanges,
       "text"},
      {"assistance fails",
       WritingMode::clean,
       false,
       {"x"},
       true,
       texts::kAssistanceUnavailable,
       "text"},
      {"guard objects", WritingMode::clean, false, {guardEdit}, false, guardMessage, "text"},
      {"remembered wording lost",
       WritingMode::clean,
       true,
       {"Done."},
       false,
       texts::kRememberedNameChanged,
       "Texta"},
      {"remembered wording kept",
       WritingMode::clean,
       true,
       {"Texta."},
       false,
       std::nullopt,
       "Texta."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->corrections().update([&](CorrectionNotebook& notebook) {
      notebook.rules.clear();
      if (c.rule)
        notebook.rules.push_back(RememberedCorrection::create(source.id, "text", "Texta", ""));
    });
    configureWith([&](AppPreferences& p) {
      p.mode = c.mode;
      p.polishEnabled = true;
    });
    scripts.text->chunks = c.chunks;
    scripts.text->beforeChunk = [throws = c.polishThrows](size_t) {
      if (throws) throw std::runtime_error("generation failed");
    };
    record();
    ASSERT_TRUE(settle());
    EXPECT_EQ(store->status(), c.status);
    EXPECT_EQ(store->error(), std::nullopt);
    EXPECT_EQ(store->text(), c.text);
    const Transcript* t = saved(*store->currentID());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, c.text);
    EXPECT_EQ(t->appliedCorrectionIDs.size(), c.rule ? 1u : 0u);
  }
}

// A run in the window shows the general note for every failure of writing assistance, and
// the unedited text; the failing text model's own words go to standard error.
TEST_F(RunTest, AFailingWritingAssistantShowsTheGeneralNote) {
  open([](AppPreferences& p) { p.polishEnabled = true; });
  scripts.text->beforeChunk = [](size_t) {
    throw OrvalloError("The text model ran out of memory. Your transcript is preserved.");
  };
  ::testing::internal::CaptureStderr();
  record();
  const bool settled = settle();
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(settled);
  EXPECT_NE(stderrText.find("orvallo: writing assistance failed: The text model ran out of "
                            "memory. Your transcript is preserved.\n"),
            std::string::npos)
      << stderrText;
  EXPECT_EQ(store->status(), texts::kAssistanceUnavailable);
  EXPECT_EQ(store->error(), std::nullopt);
  EXPECT_EQ(store->text(), "text");
}

TEST_F(RunTest, DictionaryAppliesOnlyInTheEditingModes) {
  open();
  DictionaryEntry entry;
  entry.id = Uuid::random();
  entry.term = "text";
  entry.replacement = "Textile";
  store->setDictionary({entry});
  for (auto [mode, expected] : {std::pair{WritingMode::clean, "Textile"},
                                {WritingMode::email, "Textile"},
                                {WritingMode::punctuate, "text"},
                                {WritingMode::verbatim, "text"}}) {
    SCOPED_TRACE(std::string(expected));
    // clang 14 cannot capture a structured binding: copy the mode first.
    const WritingMode chosen = mode;
    configureWith([&](AppPreferences& p) { p.mode = chosen; });
    record();
    ASSERT_TRUE(settle());
    EXPECT_EQ(store->text(), expected);
    EXPECT_EQ(store->raw(), "text");
  }
}

// A polish that ends after the user changed the text leaves the user's text alone.
TEST_F(RunTest, AnEditMadeDuringWritingAssistanceIsKept) {
  open([](AppPreferences& p) { p.polishEnabled = true; });
  Gate gate;
  scripts.text->beforeChunk = [&](size_t) { gate.pass(); };
  record();
  ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered(); }, 10000));
  EXPECT_EQ(store->phase(), Phase::polishing);
  store->editText("my own words");
  gate.open();
  ASSERT_TRUE(settle());
  EXPECT_EQ(store->text(), "my own words");
  const Transcript* t = saved(*store->currentID());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text, "my own words");
  EXPECT_EQ(t->firstOutput, "my own words");
}

TEST_F(RunTest, TheTwoSavePointsFollowTheHistorySetting) {
  open([](AppPreferences& p) {
    p.polishEnabled = true;
    p.keepHistory = false;
  });
  // Off throughout: nothing saved, the id is still shown.
  record();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(store->currentID().has_value());
  EXPECT_TRUE(store->history().empty());
  EXPECT_FALSE(std::filesystem::exists(data / "history-v2.json"));

  // Switched on while writing assistance runs: saved at the finish.
  {
    Gate gate;
    scripts.text->beforeChunk = [&](size_t) { gate.pass(); };
    record();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered(); }, 10000));
    EXPECT_TRUE(store->history().empty());
    configureWith([](AppPreferences& p) { p.keepHistory = true; });
    gate.open();
    ASSERT_TRUE(settle());
    const Transcript* t = saved(*store->currentID());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, "Done.");
  }
  // Saved at the first point, switched off meanwhile: the saved one is still updated.
  {
    Gate gate;
    scripts.text->beforeChunk = [&](size_t) { gate.pass(); };
    record();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered(); }, 10000));
    const Transcript* first = saved(*store->currentID());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text, "text");
    EXPECT_EQ(first->firstOutput, std::nullopt);
    configureWith([](AppPreferences& p) { p.keepHistory = false; });
    gate.open();
    ASSERT_TRUE(settle());
    const Transcript* t = saved(*store->currentID());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, "Done.");
    EXPECT_EQ(t->firstOutput, "Done.");
  }
}

// --- trigger, meter, recorder endings ---------------------------------------------------

TEST_F(RunTest, TriggerWhenNotReadyOrBusy) {
  open([](AppPreferences& p) { p.speechModel = SpeechModel::quality; });
  store->setPage(AppPage::history);
  store->toggleDictation();
  EXPECT_EQ(store->page(), AppPage::models);
  EXPECT_EQ(store->phase(), Phase::idle);
  EXPECT_EQ(capture->starts, 0);

  configureWith([](AppPreferences& p) { p.speechModel = SpeechModel::qwenSpeech; });
  Gate gate;
  scripts.native->beforeSegment = [&](size_t) { gate.pass(); };
  record();
  ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered(); }, 10000));
  store->setPage(AppPage::history);
  store->toggleDictation();  // ignored while transcribing
  EXPECT_EQ(store->phase(), Phase::transcribing);
  EXPECT_EQ(store->page(), AppPage::history);
  EXPECT_EQ(capture->starts, 1);
  gate.open();
  ASSERT_TRUE(settle());
  EXPECT_EQ(store->text(), "text");
}

TEST_F(RunTest, MeterScrollsTheLevelsAndTheCapStopsTheRecording) {
  open();
  ASSERT_TRUE(startRecording());
  // Silence shows the lowest bar; a loud tone a high one.
  auto silence = std::vector<int16_t>(1280, 0);
  capture->queued.insert(capture->queued.end(), silence.begin(), silence.end());
  tick();
  ASSERT_EQ(store->levels().size(), 48u);
  EXPECT_FLOAT_EQ(store->levels().back(), 0.04f);
  EXPECT_NEAR(store->seconds(), 0.08, 1e-9);
  auto loud = square(1280, 16000);
  capture->queued.insert(capture->queued.end(), loud.begin(), loud.end());
  tick();
  EXPECT_EQ(store->levels().size(), 48u);
  EXPECT_GT(store->levels().back(), 0.8f);
  EXPECT_FLOAT_EQ(store->levels()[46], 0.04f);

  // Speech for the whole two minutes: the recorder's cap stops it through the trigger.
  while (store->phase() == Phase::recording && store->seconds() < 125) {
    auto chunk = square(1280, 8000);
    capture->queued.insert(capture->queued.end(), chunk.begin(), chunk.end());
    tick();
  }
  EXPECT_NE(store->phase(), Phase::recording);
  EXPECT_LE(store->seconds(), 120.1);
  ASSERT_TRUE(settle());
  EXPECT_EQ(store->error(), std::nullopt);
  EXPECT_FALSE(store->text().empty());
  EXPECT_EQ(leftoverRecordings(), 0u);
}

TEST_F(RunTest, RecorderFailuresEndTheRecordingWithTheirMessage) {
  open();
  // The device fails while recording.
  ASSERT_TRUE(startRecording());
  auto samples = square(4000, 8000);
  capture->queued.insert(capture->queued.end(), samples.begin(), samples.end());
  tick();
  capture->handlers.failed();
  ASSERT_TRUE(QTest::qWaitFor([&] { return store->phase() == Phase::idle; }, 5000));
  EXPECT_EQ(store->error(), recorder_texts::kMicrophoneWentAway);
  EXPECT_EQ(leftoverRecordings(), 0u);

  // No input device at start.
  microphoneListed = false;
  store->toggleDictation();
  ASSERT_TRUE(QTest::qWaitFor([&] { return store->phase() == Phase::idle; }, 5000));
  EXPECT_EQ(store->error(), recorder_texts::kMicrophoneAccessOff);
  EXPECT_EQ(leftoverRecordings(), 0u);
}

// --- cancellation -----------------------------------------------------------------------

TEST_F(RunTest, CancellingAtEachCheckPoint) {
  open([](AppPreferences& p) { p.polishEnabled = true; });
  auto expectCancelled = [&] {
    ASSERT_TRUE(settle());
    EXPECT_EQ(store->status(), texts::kCancelled);
    EXPECT_EQ(store->error(), std::nullopt);
    EXPECT_EQ(leftoverRecordings(), 0u);
  };

  {
    SCOPED_TRACE("before the microphone started");
    store->toggleDictation();
    store->cancelDictation();
    expectCancelled();
    EXPECT_FALSE(store->recorder().isRecording());
  }
  {
    SCOPED_TRACE("while recording");
    ASSERT_TRUE(startRecording());
    store->cancelDictation();
    expectCancelled();
    EXPECT_TRUE(store->history().empty());
  }
  {
    SCOPED_TRACE("while decoding");
    const auto clip = temp.path() / "clip.wav";
    writeWav(clip, square(16000, 8000));
    const int loads = scripts.native->loads;
    store->transcribe(clip, false);
    store->cancelDictation();
    expectCancelled();
    EXPECT_EQ(scripts.native->loads, loads) << "no model loaded after a cancel";
    EXPECT_TRUE(store->raw().empty());
    EXPECT_TRUE(std::filesystem::exists(clip));
  }
  {
    SCOPED_TRACE("during recognition");
    Gate gate;
    scripts.native->beforeSegment = [&](size_t) { gate.pass(); };
    record();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered(); }, 10000));
    store->cancelDictation();
    gate.open();
    expectCancelled();
    EXPECT_TRUE(store->raw().empty());
    EXPECT_TRUE(store->history().empty());
    scripts.native->beforeSegment = nullptr;
  }
  {
    SCOPED_TRACE("during writing assistance");
    Gate gate;
    scripts.text->beforeChunk = [&](size_t) { gate.pass(); };
    record();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered(); }, 10000));
    store->cancelDictation();
    gate.open();
    expectCancelled();
    // The version saved before writing assistance stays, with the text reached.
    EXPECT_EQ(store->text(), "text");
    const Transcript* t = saved(*store->currentID());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, "text");
    EXPECT_EQ(t->firstOutput, std::nullopt);
    scripts.text->beforeChunk = nullptr;
  }
  {
    SCOPED_TRACE("after the run finished: nothing was cancelled");
    record();
    ASSERT_TRUE(settle());
    EXPECT_EQ(store->text(), "Done.");
    store->cancelDictation();
    ASSERT_TRUE(settle());
    EXPECT_EQ(store->status(), std::nullopt);
    EXPECT_EQ(store->text(), "Done.");
  }
}

// The store destroyed (the application quitting) while its road waits for the engine: the
// destructor cancels the run first, the engine's work ends at its next look at the token, and
// the destructor returns. Nothing of the run reaches the store afterwards (under the
// sanitizers a use of the freed store fails the test); a restart finds what was saved before.
TEST_F(RunTest, DestroyingTheStoreMidRoadStopsTheRoadAndReturns) {
  struct Case {
    const char* name;
    bool polish;
    std::optional<std::string> saved;  // the text of the transcript a restart finds
  };
  const Case cases[] = {{"during recognition", false, std::nullopt},
                        {"during writing assistance", true, "text"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> entered{false};
    std::atomic<bool> stopped{false};
    // Holds the engine's thread until the run is cancelled; a store that never cancels fails
    // the check below after a while instead of hanging.
    const auto holdUntilCancelled = [&](const std::stop_token& stop) {
      entered = true;
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!stop.stop_requested() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      stopped = stop.stop_requested();
    };
    scripts.native->beforeSegment = nullptr;
    scripts.text->beforeChunk = nullptr;
    if (c.polish) {
      scripts.text->beforeChunk = [&](size_t) {
        holdUntilCancelled(scripts.text->generateStops.back());
      };
    } else {
      scripts.native->beforeSegment = [&](size_t) {
        holdUntilCancelled(scripts.native->segmentStops.back());
      };
    }
    open([&](AppPreferences& p) { p.polishEnabled = c.polish; });
    record();
    ASSERT_TRUE(QTest::qWaitFor([&] { return entered.load(); }, 10000));
    store.reset();
    EXPECT_TRUE(stopped);
    QTest::qWait(50);  // calls the road and the engine posted, dropped

    scripts.native->beforeSegment = nullptr;
    scripts.text->beforeChunk = nullptr;
    open();
    ASSERT_EQ(store->history().size(), c.saved ? 1u : 0u);
    if (c.saved) {
      EXPECT_EQ(store->history()[0].text, *c.saved);
      EXPECT_EQ(store->history()[0].firstOutput, std::nullopt);
    }
    store.reset();
    std::filesystem::remove_all(data / "history-v2.json");
  }
}

// --- microphone and writing assistance again --------------------------------------------

TEST_F(RunTest, MicrophoneChecks) {
  open();
  // The check is answered later, on the GUI thread.
  auto request = [&] {
    store->requestMicrophone();
    EXPECT_TRUE(store->isCheckingMicrophone());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->isCheckingMicrophone(); }, 5000));
  };
  store->setError("earlier");
  request();
  EXPECT_TRUE(store->microphoneAuthorized());
  EXPECT_EQ(store->error(), "earlier") << "granting does not clear an earlier message";
  microphoneListed = false;
  request();
  EXPECT_FALSE(store->microphoneAuthorized());
  EXPECT_EQ(store->error(), recorder_texts::kMicrophoneRefused);

  store->setStatus(std::nullopt);
  store->openMicrophoneSettings();
  EXPECT_EQ(store->status(), std::nullopt);
  soundSettingsStart = false;
  store->openMicrophoneSettings();
  EXPECT_EQ(store->status(), recorder_texts::kChooseInputDevice);
}

TEST_F(RunTest, PolishAgain) {
  open();
  // Nothing without text.
  store->polishAgain();
  EXPECT_EQ(store->phase(), Phase::idle);
  EXPECT_TRUE(scripts.text->inputs.empty());

  record();
  ASSERT_TRUE(settle());
  ASSERT_EQ(store->text(), "text");
  const Uuid id = *store->currentID();

  struct Case {
    const char* name;
    WritingMode mode;
    std::vector<std::string> chunks;
    bool throws;
    std::optional<std::string> status;
    std::optional<std::string> error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"accepted in clean mode",
       WritingMode::clean,
       {"Text"},
       false,
       std::nullopt,
       std::nullopt,
       "Text"},
      {"verbatim edits like punctuate",
       WritingMode::verbatim,
       {"Text"},
       false,
       texts::kNoPunctuationChanges,
       std::nullopt,
       "text"},
      {"failure shows the error",
       WritingMode::clean,
       {"x"},
       true,
       std::nullopt,
       "generation failed",
       "text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->editText("text");
    store->setStatus(std::nullopt);
    store->setError(std::nullopt);
    configureWith([&](AppPreferences& p) { p.mode = c.mode; });
    scripts.text->chunks = c.chunks;
    scripts.text->beforeChunk = [throws = c.throws](size_t) {
      if (throws) throw std::runtime_error("generation failed");
    };
    store->polishAgain();
    EXPECT_EQ(store->phase(), Phase::polishing);
    ASSERT_TRUE(settle());
    EXPECT_EQ(store->status(), c.status);
    EXPECT_EQ(store->error(), c.error);
    EXPECT_EQ(store->text(), c.text);
  }
  // An accepted edit is a new revision without correctedAt.
  store->editText("text");
  configureWith([](AppPreferences& p) { p.mode = WritingMode::clean; });
  scripts.text->chunks = {"Text, again."};
  scripts.text->beforeChunk = nullptr;
  store->polishAgain();
  ASSERT_TRUE(settle());
  const Transcript* t = saved(id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text, "Text, again.");
  EXPECT_EQ(t->correctedAt, std::nullopt);

  // The user's edit made meanwhile wins.
  Gate gate;
  scripts.text->beforeChunk = [&](size_t) { gate.pass(); };
  scripts.text->chunks = {"Polished."};
  store->polishAgain();
  ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered(); }, 10000));
  store->editText("typed meanwhile");
  gate.open();
  ASSERT_TRUE(settle());
  EXPECT_EQ(store->text(), "typed meanwhile");
}

}  // namespace
}  // namespace orvallo::testing
