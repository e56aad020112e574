// The recorder card through a whole run: phase texts, pill, meter, main button and Cancel in
// each phase; readiness (setup, models, downloads); the mode chips; the elapsed-time line.
#include <QApplication>
#include <QDialog>
#include <QScrollArea>

#include "dictation_fixture.h"
#include "platform/memory.h"
#include "ui/pages/dictation/chips.h"
#include "ui/pages/dictation/fitting_row.h"
#include "ui/pages/dictation/level_meter.h"
#include "ui/pages/dictation/recorder_card.h"
#include "ui/pages/packages/package_switcher.h"
#include "ui/shell/pill.h"

namespace orvallo::testing {
namespace {

using Phase = RecordingPhase;

struct ButtonLook {
  const char* text;
  const char* symbol;
  bool enabled;
};

class RecorderCardTest : public DictationTest {
 protected:
  // Checks the main button against a wanted look: its text, its "symbol" property and its enabled
  // state. The button must be primary-styled in every phase. A failed ASSERT_NE returns only from
  // this helper, so the calling test goes on.
  void expectMainButton(const ButtonLook& want) {
    QPushButton* main = button("mainButton");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->text(), want.text);
    EXPECT_EQ(main->property("symbol").toString(), want.symbol);
    EXPECT_EQ(main->isEnabled(), want.enabled);
    EXPECT_TRUE(ActionStyle::isPrimary(main));
  }
  bool modeChipsEnabled() { return find("modeChips")->isEnabled(); }
};

// One run from idle to result, with the card checked and pictured at each phase.
TEST_F(RecorderCardTest, FollowsTheRunThroughEveryPhase) {
  // Polishing is switched on with the clean mode so that the run passes through a polishing phase
  // as well as transcribing.
  show([](AppPreferences& p) {
    p.polishEnabled = true;
    p.mode = WritingMode::clean;
  });
  // The scripted recogniser answers "hello there". Calling pass() in each hook holds the model's
  // thread at its gate until the test opens it, so the transcribing and polishing phases can be
  // inspected while they last.
  scripts.native->texts = {"hello there"};
  scripts.native->beforeSegment = [&](size_t) { transcribeGate.pass(); };
  scripts.text->beforeChunk = [&](size_t) { polishGate.pass(); };

  // Idle state: the welcome texts, the dictation pill, no Cancel, an enabled Start button and the
  // empty state in place of a result.
  EXPECT_EQ(textOf("phaseTitle"), "Ready when you are");
  EXPECT_EQ(textOf("phaseSubtitle"), "A message, an idea, a whole train of thought.");
  EXPECT_TRUE(find("dictationPill")->isVisible());
  EXPECT_FALSE(find("listeningPill")->isVisible());
  EXPECT_FALSE(button("cancelDictation")->isVisible());
  expectMainButton({"Start dictation", "mic.fill", true});
  EXPECT_TRUE(find("emptyState")->isVisible());
  EXPECT_FALSE(find("resultCard")->isVisible());
  auto* meter = find<LevelMeter>("levelMeter");
  EXPECT_FALSE(meter->recording());
  // The idle meter is expected to draw bar 4 in the accent colour and bar 5 at about 70% opacity.
  EXPECT_EQ(meter->barColour(4), Palette::accent());
  EXPECT_NEAR(meter->barColour(5).alphaF(), 0.7, 0.01);
  EXPECT_EQ(meter->accessibleName(), "Audio input level");
  screenshot(*root, "dictation_idle");

  // Recording: the meter follows the levels, the elapsed line counts. The previous result
  // stays on the page with its buttons disabled until the recording is handed over.
  store->editText("an earlier result");
  // A previous text is set first so the test can check that the result card stays visible during
  // recording, with its buttons disabled.
  click(*button("mainButton"));
  // Starting is asynchronous, so the test polls the store's phase (up to ten seconds by default)
  // before checking the recording look.
  ASSERT_TRUE(waitFor([&] { return store->phase() == Phase::recording; }));
  processEvents();
  EXPECT_TRUE(find("resultCard")->isVisible());
  for (const char* name : {"copyText", "insertText", "correctCurrentTranscript", "refineText"}) {
    EXPECT_FALSE(button(name)->isEnabled()) << name;
  }
  // No package can be switched while a dictation runs.
  EXPECT_FALSE(find("switch-package-light")->isEnabled());
  EXPECT_EQ(textOf("phaseTitle"), "Listening to you");
  EXPECT_TRUE(find("listeningPill")->isVisible());
  EXPECT_FALSE(find("dictationPill")->isVisible());
  expectMainButton({"Finish recording", "stop.fill", true});
  EXPECT_TRUE(button("cancelDictation")->isVisible());
  EXPECT_FALSE(modeChipsEnabled());
  EXPECT_FALSE(button("importAudio")->isEnabled());
  EXPECT_FALSE(find("spokenLanguagesChip")->isEnabled());
  // The prepared loud samples are appended to the capture's queue, and the next timer ticks replay
  // them into the store's levels.
  const auto loud = square(16000, 12000);
  capture->queued.insert(capture->queued.end(), loud.begin(), loud.end());
  // The meter timer is fired by hand 14 times. That is enough for the levels to fill and for the
  // elapsed line to reach 0:01.
  for (int i = 0; i < 14; ++i) tick();
  processEvents();
  EXPECT_TRUE(meter->recording());
  const std::vector<float>& levels = store->levels();
  // Each target height follows 5 + 60 × level. For example, level 0 gives the 5-pixel floor and
  // level 0.5 gives 35.
  for (int i = 0; i < LevelMeter::kBars; ++i) {
    EXPECT_FLOAT_EQ(meter->targetHeights()[i], 5.0f + 60.0f * levels[i]) << i;
  }
  // Index 47 is checked as the newest bar, which received the loud samples.
  EXPECT_GT(meter->targetHeights()[47], 5.0f) << "the latest level is loud";
  EXPECT_EQ(meter->barColour(3), Palette::ink());
  // The subtitle must match RecorderCard::elapsedLine for the store's current seconds, so the
  // formatting is tested once in ElapsedLine.
  EXPECT_EQ(textOf("phaseSubtitle"), RecorderCard::elapsedLine(store->seconds(), *store));
  EXPECT_TRUE(textOf("phaseSubtitle").startsWith("0:01  ·  Keep going. We’re listening."));
  // The wait lets the bars ease toward their targets so the screenshot shows them risen.
  QTest::qWait(150);  // let the bars ease in
  screenshot(*root, "dictation_recording");

  // Transcribing: held at the scripted model.
  click(*button("mainButton"));
  // Finishing hands the audio to transcription. The test waits until the recogniser thread is
  // actually held at the gate, so the phase cannot move on while it is checked.
  ASSERT_TRUE(waitFor([&] { return transcribeGate.entered(); }));
  processEvents();
  EXPECT_EQ(store->phase(), Phase::transcribing);
  EXPECT_EQ(textOf("phaseTitle"), "Finding your words");
  EXPECT_EQ(textOf("phaseSubtitle"), "Processing your audio on this device.");
  // During transcription the main button keeps the Start label and symbol but is disabled.
  expectMainButton({"Start dictation", "mic.fill", false});
  EXPECT_TRUE(find("dictationPill")->isVisible());
  EXPECT_TRUE(button("cancelDictation")->isVisible());
  EXPECT_FALSE(modeChipsEnabled());
  EXPECT_FALSE(meter->recording());
  EXPECT_FALSE(find("resultCard")->isVisible()) << "the text is emptied when handed over";
  EXPECT_TRUE(find("emptyState")->isVisible());
  screenshot(*root, "dictation_transcribing");

  // Polishing.
  transcribeGate.open();
  // Opening transcribeGate lets the recogniser return. The run then reaches the text model, which
  // stops at polishGate.
  ASSERT_TRUE(waitFor([&] { return polishGate.entered(); }));
  processEvents();
  EXPECT_EQ(textOf("phaseTitle"), "A little finishing touch");
  EXPECT_EQ(textOf("phaseSubtitle"), "Tidying your transcript. The original is always kept.");
  expectMainButton({"Start dictation", "mic.fill", false});
  screenshot(*root, "dictation_polishing");

  // Result.
  polishGate.open();
  // Once polishing is released, the run must settle before the result card and the re-enabled
  // controls are checked.
  ASSERT_TRUE(settle());
  processEvents();
  EXPECT_FALSE(store->text().empty());
  EXPECT_TRUE(find("resultCard")->isVisible());
  EXPECT_FALSE(find("emptyState")->isVisible());
  EXPECT_FALSE(button("cancelDictation")->isVisible());
  expectMainButton({"Start dictation", "mic.fill", true});
  EXPECT_TRUE(modeChipsEnabled());
  screenshot(*root, "dictation_result");

  // A failure shows in the root view's banner above the page.
  store->setError("Please choose a clip up to 2 minutes long.");
  processEvents();
  EXPECT_TRUE(find("messageBanner")->isVisible());
  screenshot(*root, "dictation_error_banner");
}

// Cancel is clicked while the recogniser is held. The gate opens only afterwards, so the
// cancellation is already requested when the model returns, and the run ends with the "Cancelled."
// status.
TEST_F(RecorderCardTest, CancelEndsTheRun) {
  show();
  scripts.native->beforeSegment = [&](size_t) { transcribeGate.pass(); };
  record();
  ASSERT_TRUE(waitFor([&] { return transcribeGate.entered(); }));
  processEvents();
  click(*button("cancelDictation"));
  transcribeGate.open();
  ASSERT_TRUE(settle());
  processEvents();
  EXPECT_EQ(store->status(), "Cancelled.");
  EXPECT_FALSE(button("cancelDictation")->isVisible());
}

TEST_F(RecorderCardTest, ElapsedLine) {
  open();
  // Seconds are truncated, not rounded, so 59.99 shows 0:59. Minutes do not roll into hours, so
  // 3600 shows 60:00. For 754.2, the 754 whole seconds give 12 minutes and 34 seconds.
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"}, {59.99, "0:59"}, {60, "1:00"}, {754.2, "12:34"}, {3600, "60:00"}};
  for (const auto& [seconds, shown] : cases) {
    EXPECT_EQ(RecorderCard::elapsedLine(seconds, *store),
              QString(shown) + "  ·  Keep going. We’re listening.")
        << seconds;
  }
}

// What shows and what the main button does for each combination of installed models,
// microphone and package operation.
TEST_F(RecorderCardTest, ReadinessDecidesBannersSwitcherAndMainButton) {
  // One readiness case: the models chosen, whether a microphone exists, and what the banner,
  // switcher, main button, subtitle and import should show.
  struct Case {
    const char* name;
    SpeechModel speech;
    TextModel text;
    bool microphone;
    bool setupBanner;
    bool switcher;
    ButtonLook main;
    const char* subtitle;
    bool importEnabled;
  };
  // In these cases the quality speech and text models behave as not installed and the other models
  // as installed. A missing speech model alone turns the main button into setup and disables
  // import.
  const Case cases[] = {
      {"ready",
       SpeechModel::qwenSpeech,
       TextModel::compact,
       true,
       false,
       true,
       {"Start dictation", "mic.fill", true},
       "A message, an idea, a whole train of thought.",
       true},
      {"no_microphone",
       SpeechModel::qwenSpeech,
       TextModel::compact,
       false,
       true,
       true,
       {"Start dictation", "mic.fill", true},
       "A message, an idea, a whole train of thought.",
       true},
      {"text_model_missing",
       SpeechModel::qwenSpeech,
       TextModel::quality,
       true,
       true,
       false,
       {"Start dictation", "mic.fill", true},
       "A message, an idea, a whole train of thought.",
       true},
      {"speech_model_missing",
       SpeechModel::quality,
       TextModel::compact,
       true,
       true,
       false,
       {"Set up offline dictation", "arrow.down.circle", true},
       "Download an offline package to get started.",
       false},
  };
  // Each case opens its own store and window. Both are dropped at the end of the loop body, so the
  // next case starts from nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The microphone listing is set before show() so the store sees it when it opens.
    microphoneListed = c.microphone;
    show([&](AppPreferences& p) {
      p.speechModel = c.speech;
      p.textModel = c.text;
    });
    store->setMicrophoneAuthorized(c.microphone);
    processEvents();
    EXPECT_EQ(find("finishSetup")->isVisible(), c.setupBanner);
    EXPECT_EQ(find<QPushButton>("finishSetup")->text(),
              "Finish setup · microphone & offline packages");
    EXPECT_EQ(find("packageSwitcher")->isVisible(), c.switcher);
    expectMainButton(c.main);
    EXPECT_EQ(textOf("phaseSubtitle"), c.subtitle);
    EXPECT_EQ(button("importAudio")->isEnabled(), c.importEnabled);
    screenshot(*root, std::string("dictation_readiness_") + c.name);

    // The main button opens quick setup only when the speech model is missing.
    click(*button("mainButton"));
    processEvents();
    EXPECT_EQ(store->showSetup(), c.speech == SpeechModel::quality);
    if (store->phase() != Phase::idle) {
      store->cancelDictation();
      ASSERT_TRUE(waitFor([&] { return store->phase() == Phase::idle; }));
    }
    // The root view is released before the store because it was built on *store.
    root.reset();
    store.reset();
  }
}

// Cantonese on a large machine with a Whisper model in use offers the speech update, which
// shows the offline packages page.
TEST_F(RecorderCardTest, MixedLanguageBannerOpensThePackagesPage) {
  // The override makes the machine report 16 GiB of physical memory (16 << 30 bytes). TearDown
  // clears it.
  memory::setPhysicalMemoryOverride(16ull << 30);
  show([](AppPreferences& p) {
    p.speechModel = SpeechModel::balanced;
    p.frequentLanguages = {SpeechLanguage::cantonese, SpeechLanguage::english};
  });
  auto* banner = button("updateSpeechForMixedLanguages");
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->text(), "Update speech for mixed languages");
  EXPECT_FALSE(ActionStyle::isPrimary(banner));
  click(*banner);
  // The banner switches the store to the models page. Returning to the dictate page and choosing
  // the Qwen speech model must then hide the banner.
  EXPECT_EQ(store->page(), AppPage::models);
  store->setPage(AppPage::dictate);
  processEvents();
  configureWith([](AppPreferences& p) { p.speechModel = SpeechModel::qwenSpeech; });
  EXPECT_FALSE(button("updateSpeechForMixedLanguages")->isVisible());
}

// A package download while idle disables the main button and import but keeps the label.
TEST_F(RecorderCardTest, PackageDownloadDisablesStartAndImport) {
  memory::setPhysicalMemoryOverride(16ull << 30);
  Gate downloadGate;
  // The scripted download stops at downloadGate and then returns no path. This keeps the download
  // in progress for as long as the test needs.
  scripts.download->run = [&](const std::filesystem::path&, std::optional<SpeechModel>,
                              std::optional<TextModel>) -> std::optional<std::filesystem::path> {
    downloadGate.pass();
    return std::nullopt;
  };
  show();
  store->choosePackage(OfflinePackage::precision);
  ASSERT_TRUE(waitFor([&] { return downloadGate.entered(); }));
  processEvents();
  // The download label is what the card reads as "a package operation is running". The main button
  // keeps its Start text but is disabled while the label is present.
  ASSERT_TRUE(store->downloadLabel().has_value());
  expectMainButton({"Start dictation", "mic.fill", false});
  EXPECT_FALSE(button("importAudio")->isEnabled());
  EXPECT_FALSE(find("switch-package-light")->isEnabled());
  downloadGate.open();
  // After the gate opens the label disappears and the main button is enabled again.
  ASSERT_TRUE(waitFor([&] { return !store->downloadLabel(); }));
  processEvents();
  expectMainButton({"Start dictation", "mic.fill", true});
}

TEST_F(RecorderCardTest, ModeChipsSetTheModeAndTheRulesNote) {
  show([](AppPreferences& p) { p.mode = WritingMode::punctuate; });
  EXPECT_TRUE(find("wordingRulesNote")->isVisible());
  EXPECT_TRUE(find<ModeChip>("mode-punctuate")->isSelected());
  const std::pair<const char*, WritingMode> chips[] = {{"mode-clean", WritingMode::clean},
                                                       {"mode-verbatim", WritingMode::verbatim},
                                                       {"mode-email", WritingMode::email},
                                                       {"mode-formal", WritingMode::formal},
                                                       {"mode-punctuate", WritingMode::punctuate}};
  // Each click must set the store's mode and save it to preferences.json, which is read back from
  // disk. Exactly the clicked chip must be selected, and the rules note must show only for
  // punctuate.
  for (const auto& [name, mode] : chips) {
    click(*find<ModeChip>(name));
    EXPECT_EQ(store->preferences().mode, mode) << name;
    EXPECT_EQ(AppPreferences::fromJsonText(readFile(data / "preferences.json")).mode, mode);
    for (const auto& [other, otherMode] : chips) {
      EXPECT_EQ(find<ModeChip>(other)->isSelected(), otherMode == mode) << other;
    }
    EXPECT_EQ(find("wordingRulesNote")->isVisible(), mode == WritingMode::punctuate) << name;
  }
  EXPECT_EQ(find<ModeChip>("mode-email")->text(), "Email");
}

// In a narrow card the import button moves under the chips, and the chips scroll.
TEST_F(RecorderCardTest, ModeRowStacksWhenNarrow) {
  show();
  auto* row = find<FittingRow>("modeRow");
  EXPECT_TRUE(row->isWide());
  // At 950 pixels the root view still fits the row, so stacking is checked on a standalone card
  // instead.
  root->resize(950, 1400);
  processEvents();
  // The root view's minimum width still fits the row; a narrower card stacks it.
  RecorderCard narrow(*store);
  narrow.resize(330, 700);
  narrow.show();
  processEvents();
  auto* narrowRow = child<FittingRow>(narrow, "modeRow");
  ASSERT_NE(narrowRow, nullptr);
  EXPECT_FALSE(narrowRow->isWide());
  auto* strip = child<QScrollArea>(narrow, "modeChipStrip");
  ASSERT_NE(strip, nullptr);
  // The strip is narrower than the chip widget it holds, which is what lets the chips scroll
  // sideways.
  EXPECT_LT(strip->width(), strip->widget()->width()) << "the chips scroll sideways";
  // When stacked, the import button sits below the chip strip.
  EXPECT_GT(child(narrow, "importAudio")->y(), strip->y());
  screenshot(narrow, "recorder_card_narrow");
}

TEST_F(RecorderCardTest, LanguageChipShowsTheSummaryAndShrinksBeforeCutting) {
  show([](AppPreferences& p) {
    p.frequentLanguages = {SpeechLanguage::english, SpeechLanguage::cantonese,
                           SpeechLanguage::portuguese};
  });
  auto* chip = find<LanguageChip>("spokenLanguagesChip");
  EXPECT_EQ(chip->text(), QString::fromStdString(store->spokenLanguagesSummary()));
  EXPECT_EQ(chip->accessibleName(), "Spoken languages · " + chip->text());
  EXPECT_FALSE(chip->isTruncated());
  EXPECT_DOUBLE_EQ(chip->shownTextSize(), 12);
  const int natural = chip->sizeHint().width();
  // At 85% of the natural width the text shrinks below 12 points without being cut. The floor is
  // 12 × 0.7 − 1 = 7.4 points.
  chip->resize(natural * 85 / 100, chip->height());
  EXPECT_FALSE(chip->isTruncated());
  EXPECT_LT(chip->shownTextSize(), 12);
  EXPECT_GE(chip->shownTextSize(), 12 * 0.7 - 1);
  // At a third of the natural width even the smallest size does not fit, so the text is truncated,
  // still no smaller than 7.4 points.
  chip->resize(natural / 3, chip->height());
  EXPECT_TRUE(chip->isTruncated());
  EXPECT_GE(chip->shownTextSize(), 12 * 0.7 - 1);

  // Pressing the chip presents the spoken-language sheet over the window.
  auto openDialogs = [] {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(w) != nullptr && w->isVisible()) ++count;
    }
    return count;
  };
  const int before = openDialogs();
  click(*chip);
  processEvents();
  EXPECT_EQ(openDialogs(), before + 1);
  // Every visible dialog is closed so the sheet does not stay open past this check.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QDialog*>(w) != nullptr && w->isVisible()) w->close();
  }

  // The lambda is called immediately, building new preferences from the current ones. With no
  // frequent languages and auto-detect, the chip falls back to the localized "Auto-detect".
  store->setPreferences([&] {
    AppPreferences p = store->preferences();
    p.frequentLanguages = {};
    p.language = SpeechLanguage::autoDetect;
    return p;
  }());
  EXPECT_EQ(chip->text(), QString::fromStdString(store->localized("Auto-detect")));
}

}  // namespace
}  // namespace orvallo::testing
