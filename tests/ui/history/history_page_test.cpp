// The history page in the real window on a real store: cards per transcript updated in
// place, the search, the marks and actions of a card, both delete questions in their sync-on
// and sync-off wording, and the files the deletions write.
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <unicode/timezone.h>

#include "history/history_ledger.h"
#include "inference/engine/scripted_models.h"
#include "ui/pages/dictionary/page_empty_state.h"
#include "ui/pages/history/clamped_text.h"
#include "ui/pages/history/history_card.h"
#include "ui/pages/history/history_view.h"
#include "ui/pages/pages.h"
#include "ui/shell/action_style.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/palette.h"
#include "ui/shell/pill.h"
#include "ui/shell/root_view.h"
#include "ui/support/shell_fixture.h"
#include "ui/support/ui_harness.h"

namespace orvallo {
namespace {

using testing::click;
using testing::processEvents;
using testing::screenshot;

// 13 December 2026, 15:04 UTC.
constexpr double kDecember13 = 1797174240.0;

Transcript transcript(std::string text, std::string raw, double unixSeconds) {
  Transcript t = Transcript::create(std::move(raw), std::move(text), WritingMode::clean, 3.0, 0,
                                    Date::fromUnixSeconds(unixSeconds));
  return t;
}

// A capture that never delivers: the recording just runs.
class SilentCapture final : public AudioCapture {
 public:
  void start(Handlers) override {}
  void pump() override {}
  void stop() override {}
};

// A meter timer that never fires.
class StillTimer final : public MeterTimer {
 public:
  void start(std::chrono::milliseconds, std::function<void()>) override {}
  void stop() override {}
};

class HistoryPageTest : public testing::ShellTest {
 protected:
  static void SetUpTestSuite() {
    // Dates are shown in the local time zone: fix it for the expectations below.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  }
  void SetUp() override {
    InterfaceText::instance().setLanguage(InterfaceLanguage::english);
    InterfaceText::instance().forgetMissingKeys();
    installHistoryPage();
  }
  void TearDown() override {
    view.reset();
    store.reset();
  }
  void open(std::unique_ptr<AppStore> made) {
    store = std::move(made);
    view = std::make_unique<RootView>(*store);
    view->resize(1120, 800);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    store->setPage(AppPage::history);
    page = qobject_cast<HistoryView*>(view->pageView());
    ASSERT_NE(page, nullptr);
  }
  void seed(const std::vector<Transcript>& transcripts) {
    std::vector<HistoryRecord> records;
    for (const Transcript& t : transcripts) records.emplace_back(t, Date::now());
    ASSERT_TRUE(store->commitHistoryChange(records));
  }
  void setSync(bool on) {
    AppPreferences preferences = store->preferences();
    preferences.iCloudSyncEnabled = on;
    store->setPreferences(preferences);
  }
  std::vector<std::string> shownTexts() const {
    std::vector<std::string> texts;
    for (HistoryCard* card : page->shownCards()) texts.push_back(card->transcript().text);
    return texts;
  }
  // The live and deleted ids of "history-v2.json".
  HistoryLedger savedLedger() const {
    return HistoryLedger::decode(testing::readFile(data / "history-v2.json"));
  }

  std::unique_ptr<AppStore> store;
  std::unique_ptr<RootView> view;
  HistoryView* page = nullptr;
};

TEST_F(HistoryPageTest, EmptyHistoryShowsTheEmptyStateWordedByTheHistorySetting) {
  open(makeStore());
  EXPECT_FALSE(page->clearAllButton()->isEnabled());
  // Nothing to clear: drawn in the disabled colour rather than the destructive red.
  EXPECT_FALSE(testing::drawsColour(*page->clearAllButton(), systemRed(), 120));
  EXPECT_TRUE(page->emptyState()->isVisible());
  EXPECT_EQ(page->emptyState()->titleLabel()->text(), "A fresh page.");
  EXPECT_EQ(page->emptyState()->messageLabel()->text(), "Your next dictation will appear here.");
  processEvents();
  screenshot(*view, "history_empty");

  AppPreferences preferences = store->preferences();
  preferences.keepHistory = false;
  store->setPreferences(preferences);
  EXPECT_EQ(page->emptyState()->messageLabel()->text(),
            "Turn on Save new dictations on this computer in Settings to keep future "
            "dictations.");
}

// The search row is made of the window's own controls, like the cards under it: a rounded
// white field and a plain action button with red text.
TEST_F(HistoryPageTest, SearchRowUsesTheWindowsOwnControls) {
  open(makeStore());
  seed({transcript("Some words", "some words", kDecember13)});
  processEvents();
  QPushButton* clear = page->clearAllButton();
  ASSERT_TRUE(clear->isEnabled());
  EXPECT_NE(qobject_cast<ActionStyle*>(clear->style()), nullptr);
  EXPECT_TRUE(testing::drawsColour(*clear, Palette::wash(), 4));
  EXPECT_TRUE(testing::drawsColour(*clear, systemRed(), 40));
  auto* search = view->findChild<QLineEdit*>("historySearch");
  ASSERT_NE(search, nullptr);
  const QImage shot = screenshot(*view, "history_search_row");
  // Rounded: its corner shows the page behind the field; inside it is white.
  EXPECT_LT(testing::colourDistance(shot.pixelColor(search->mapTo(view.get(), QPoint(1, 1))),
                                    Palette::canvas()),
            8);
  EXPECT_EQ(shot.pixelColor(search->mapTo(view.get(), QPoint(search->width() / 2, 3))),
            QColor(Qt::white));
  EXPECT_GE(search->height(), 30) << "room around the text";
}

TEST_F(HistoryPageTest, CardsShowTheTranscriptsInTheStoresOrder) {
  open(makeStore());
  Transcript older = transcript("Older text", "older raw", kDecember13 - 86400);
  older.processingSeconds = 2.44;
  older.appliedCorrectionIDs = {Uuid::random()};
  Transcript newer = transcript("Newer text", "newer raw", kDecember13);
  newer.mode = WritingMode::email;
  newer.correctedAt = Date::fromUnixSeconds(kDecember13 + 60);
  std::string longText;
  for (int i = 0; i < 60; ++i) longText += "A long dictated sentence that goes on. ";
  Transcript longest = transcript(longText, longText, kDecember13 - 2 * 86400);
  seed({older, newer, longest});
  processEvents();

  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"Newer text", "Older text", longText}));
  EXPECT_TRUE(page->clearAllButton()->isEnabled());
  EXPECT_FALSE(page->emptyState()->isVisible());

  HistoryCard* card = page->cardFor(newer.id);
  EXPECT_EQ(card->dateLabel()->text(), "December 13, 2026");
  EXPECT_TRUE(card->timeLabel()->text().startsWith("3:04"))
      << card->timeLabel()->text().toStdString();
  EXPECT_EQ(card->modePill()->textLabel()->text(), "Email");
  EXPECT_FALSE(card->rememberedButton()->isVisible());
  EXPECT_TRUE(card->correctionSavedMark()->isVisible());
  // "Correct transcript" is one of the window's own buttons, not a desktop one.
  QPushButton* correct = card->correctButton();
  EXPECT_NE(qobject_cast<ActionStyle*>(correct->style()), nullptr);
  EXPECT_FALSE(ActionStyle::isPrimary(correct));
  // No processing time was recorded: no text.
  EXPECT_FALSE(card->processingLabel()->isVisible());

  card = page->cardFor(older.id);
  EXPECT_EQ(card->processingLabel()->text(), "2.4s processing");
  EXPECT_TRUE(card->processingLabel()->isVisible());
  EXPECT_FALSE(card->correctionSavedMark()->isVisible());
  EXPECT_TRUE(card->rememberedButton()->isVisible());
  click(*card->rememberedButton());
  EXPECT_TRUE(store->showCorrectionCenter());
  store->setShowCorrectionCenter(false);

  // A long text is cut after its fourth line.
  ClampedText* preview = page->cardFor(longest.id)->preview();
  EXPECT_TRUE(preview->isTruncated());
  EXPECT_EQ(preview->shownLines(), 4);
  EXPECT_FALSE(page->cardFor(newer.id)->preview()->isTruncated());
  screenshot(*view, "history_seeded");
  screenshot(*page->cardFor(longest.id), "history_card_long_text");

  InterfaceText::instance().setLanguage(InterfaceLanguage::simplifiedChinese);
  EXPECT_EQ(page->cardFor(newer.id)->dateLabel()->text(), "2026年12月13日");
  EXPECT_EQ(page->cardFor(older.id)->processingLabel()->text(), "处理 2.4 秒");
  processEvents();
  screenshot(*view, "history_seeded_zh_hans");
  InterfaceText::instance().setLanguage(InterfaceLanguage::english);
  for (const std::string& key : InterfaceText::instance().missingKeys()) {
    ADD_FAILURE() << "no interface text for \"" << key << "\"";
  }
}

TEST_F(HistoryPageTest, CardsAreKeptPerIdAndUpdatedInPlace) {
  open(makeStore());
  Transcript first = transcript("First words", "first words", kDecember13 - 60);
  Transcript second = transcript("Second words", "second words", kDecember13);
  seed({first, second});
  HistoryCard* firstCard = page->cardFor(first.id);
  HistoryCard* secondCard = page->cardFor(second.id);
  ASSERT_NE(firstCard, nullptr);

  // A new revision of the same transcript reaches the same card.
  first.text = "First words, corrected";
  first.correctedAt = Date::fromUnixSeconds(kDecember13 + 5);
  seed({first});
  EXPECT_EQ(page->cardFor(first.id), firstCard);
  EXPECT_EQ(firstCard->preview()->text(), "First words, corrected");
  EXPECT_TRUE(firstCard->correctionSavedMark()->isVisibleTo(firstCard));

  // A new transcript gets a card of its own in the store's place; the others stay.
  Transcript third = transcript("Third words", "third words", kDecember13 + 60);
  seed({third});
  EXPECT_EQ(shownTexts(),
            (std::vector<std::string>{"Third words", "Second words", "First words, corrected"}));
  EXPECT_EQ(page->cardFor(second.id), secondCard);
  EXPECT_EQ(page->cardFor(first.id), firstCard);

  // A deleted transcript's card goes; a search hides cards without dropping them.
  store->deleteTranscript(second.id);
  EXPECT_EQ(page->cardFor(second.id), nullptr);
  page->searchField()->setText("third");
  EXPECT_EQ(shownTexts(), std::vector<std::string>{"Third words"});
  page->searchField()->clear();
  EXPECT_EQ(page->cardFor(first.id), firstCard);
}

// A long history is laid out over several passes of the event loop, in the store's order,
// with nothing left out.
TEST_F(HistoryPageTest, ALongHistoryIsListedWhole) {
  store = makeStore();
  const int count = 2 * HistoryView::kCardsPerPass + 7;
  std::vector<Transcript> many;
  for (int i = 0; i < count; ++i) {
    many.push_back(transcript("Dictation " + std::to_string(i), "", kDecember13 + i));
  }
  seed(many);
  store.reset();
  open(makeStore());  // read back from the file, as at a start
  EXPECT_EQ(static_cast<int>(page->shownCards().size()), HistoryView::kCardsPerPass);
  ASSERT_TRUE(waitFor([&] { return page->isComplete(); }));
  std::vector<std::string> expected;
  for (int i = count - 1; i >= 0; --i) expected.push_back("Dictation " + std::to_string(i));
  EXPECT_EQ(shownTexts(), expected);
  processEvents();
  for (HistoryCard* card : page->shownCards()) ASSERT_TRUE(card->isVisible());

  // A search makes cards only for what it finds.
  page->searchField()->setText("Dictation 1");
  std::vector<std::string> found;
  for (const std::string& text : expected) {
    if (text.starts_with("Dictation 1")) found.push_back(text);
  }
  EXPECT_EQ(shownTexts(), found);
}

TEST_F(HistoryPageTest, SearchLooksInTheTextThenTheRawText) {
  open(makeStore());
  seed({transcript("Meeting with Anna", "meeting with ana", kDecember13),
        transcript("Lunch at the café", "lunch at the cafe", kDecember13 - 60),
        transcript("Draft", "draft", kDecember13 - 120)});
  struct Case {
    QString search;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"", {"Meeting with Anna", "Lunch at the café", "Draft"}},
      {"ANNA", {"Meeting with Anna"}},
      // Only in the recogniser's words: the text says "with Anna".
      {"with ana", {"Meeting with Anna"}},
      {"café", {"Lunch at the café"}},
      {"CAFÉ", {"Lunch at the café"}},
      {"cafe", {"Lunch at the café"}},     // found in the raw text
      {"e\u0301", {"Lunch at the café"}},  // a decomposed accent matches a composed one
      {" ", {"Meeting with Anna", "Lunch at the café"}},  // used as typed, not trimmed
      {"nothing like this", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search.toStdString());
    page->searchField()->setText(c.search);
    EXPECT_EQ(shownTexts(), c.shown);
    EXPECT_EQ(page->emptyState()->isVisibleTo(page), c.shown.empty());
    // "Clear all" concerns the whole history.
    EXPECT_TRUE(page->clearAllButton()->isEnabled());
  }
}

// A search that finds nothing says so: the fresh-page wording would tell the user the history
// is gone. It stays for a history that is empty, searched or not.
TEST_F(HistoryPageTest, ASearchThatFindsNothingSaysSoWhileTheHistoryHasTranscripts) {
  open(makeStore());
  const auto title = [this] { return page->emptyState()->titleLabel()->text(); };
  const auto message = [this] { return page->emptyState()->messageLabel()->text(); };
  const auto keepHistory = [this](bool on) {
    AppPreferences preferences = store->preferences();
    preferences.keepHistory = on;
    store->setPreferences(preferences);
  };
  const QString noMatch =
      "No transcript matches your search. Try other words, or clear the search to see your "
      "whole history.";

  page->searchField()->setText("Anna");
  EXPECT_TRUE(page->emptyState()->isVisibleTo(page));
  EXPECT_EQ(title(), "A fresh page.");
  EXPECT_EQ(message(), "Your next dictation will appear here.");

  seed({transcript("Meeting with Anna", "meeting with ana", kDecember13)});
  EXPECT_FALSE(page->emptyState()->isVisibleTo(page));
  page->searchField()->setText("nothing like this");
  EXPECT_TRUE(page->emptyState()->isVisibleTo(page));
  EXPECT_EQ(title(), "No matches.");
  EXPECT_EQ(message(), noMatch);
  // The history setting words only the empty history.
  keepHistory(false);
  EXPECT_EQ(message(), noMatch);
  processEvents();
  screenshot(*view, "history_search_no_match");
  InterfaceText::instance().setLanguage(InterfaceLanguage::simplifiedChinese);
  EXPECT_EQ(title(), "没有匹配的结果。");
  processEvents();
  screenshot(*view, "history_search_no_match_zh_hans");
  InterfaceText::instance().setLanguage(InterfaceLanguage::english);

  page->searchField()->clear();
  EXPECT_FALSE(page->emptyState()->isVisibleTo(page));
  // Cleared under the same search: the page is a fresh one again.
  page->searchField()->setText("nothing like this");
  store->clearHistory();
  EXPECT_TRUE(page->emptyState()->isVisibleTo(page));
  EXPECT_EQ(title(), "A fresh page.");
  EXPECT_EQ(message(),
            "Turn on Save new dictations on this computer in Settings to keep future "
            "dictations.");
  EXPECT_TRUE(InterfaceText::instance().missingKeys().empty());
}

TEST_F(HistoryPageTest, DeletingOneTranscriptAsksFirstInTheSyncWording) {
  open(makeStore());
  Transcript keep = transcript("Keep me", "keep me", kDecember13 - 60);
  Transcript drop = transcript("Drop me", "drop me", kDecember13);
  seed({keep, drop});

  struct Case {
    bool sync;
    const char* message;
  };
  const Case cases[] = {
      {false,
       "The original and edited text will be deleted. This deletion will sync if you turn on "
       "folder sync later."},
      {true, "This also deletes the transcript from your other synced devices."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sync);
    setSync(c.sync);
    click(*page->cardFor(drop.id)->deleteButton());
    QMessageBox* alert = page->deleteAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), "Delete this transcript?");
    EXPECT_EQ(alert->informativeText(), c.message);
    ASSERT_TRUE(page->pendingDelete().has_value());
    EXPECT_EQ(page->pendingDelete()->id, drop.id);
    screenshot(*alert, c.sync ? "history_delete_alert_sync_on" : "history_delete_alert_sync_off");
    // Cancel changes nothing.
    click(*alert->findChild<QPushButton*>("cancelDeleteTranscript"));
    EXPECT_FALSE(page->pendingDelete().has_value());
    EXPECT_EQ(store->history().size(), 2u);
  }

  // The wording follows the setting while the alert is open.
  click(*page->cardFor(drop.id)->deleteButton());
  QMessageBox* alert = page->deleteAlert();
  setSync(false);
  EXPECT_EQ(alert->informativeText(), cases[0].message);

  click(*alert->findChild<QPushButton*>("confirmDeleteTranscript"));
  EXPECT_FALSE(page->pendingDelete().has_value());
  ASSERT_EQ(store->history().size(), 1u);
  EXPECT_EQ(store->history()[0].id, keep.id);
  const HistoryLedger saved = savedLedger();
  EXPECT_TRUE(saved.deletedIds().contains(drop.id));
  ASSERT_EQ(saved.live().size(), 1u);
  EXPECT_EQ(saved.live()[0].id, keep.id);
}

TEST_F(HistoryPageTest, ClearingAllAsksFirstInTheSyncWording) {
  open(makeStore());
  const Transcript a = transcript("One", "one", kDecember13 - 60);
  const Transcript b = transcript("Two", "two", kDecember13);
  seed({a, b});

  const std::pair<bool, const char*> cases[] = {
      {false, "Delete all history on this device?"},
      {true, "Delete all history on this device and synced devices?"},
  };
  for (const auto& [sync, title] : cases) {
    SCOPED_TRACE(sync);
    setSync(sync);
    click(*page->clearAllButton());
    QMessageBox* confirmation = page->clearConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), title);
    screenshot(*confirmation, sync ? "history_clear_sync_on" : "history_clear_sync_off");
    click(*confirmation->findChild<QPushButton*>("cancelClearHistory"));
    processEvents();
    EXPECT_EQ(page->clearConfirmation(), nullptr);
    EXPECT_EQ(store->history().size(), 2u);
  }

  // While open, it follows the setting; the search plays no part in what is cleared.
  page->searchField()->setText("One");
  click(*page->clearAllButton());
  QMessageBox* confirmation = page->clearConfirmation();
  setSync(false);
  EXPECT_EQ(confirmation->text(), "Delete all history on this device?");
  click(*confirmation->findChild<QPushButton*>("confirmClearHistory"));
  EXPECT_TRUE(store->history().empty());
  const HistoryLedger saved = savedLedger();
  EXPECT_TRUE(saved.live().empty());
  EXPECT_EQ(saved.deletedIds(), (std::unordered_set<Uuid>{a.id, b.id}));
  EXPECT_TRUE(page->emptyState()->isVisible());
  EXPECT_FALSE(page->clearAllButton()->isEnabled());
}

TEST_F(HistoryPageTest, OpenAndCorrectGoThroughTheStore) {
  open(makeStore());
  const Transcript t = transcript("Shown text", "shown raw", kDecember13);
  seed({t});
  click(*page->cardFor(t.id)->correctButton());
  ASSERT_TRUE(store->correctionDraft().has_value());
  EXPECT_EQ(store->correctionDraft()->source, t);
  EXPECT_TRUE(store->correctionDraft()->wasSaved);
  store->setCorrectionDraft(std::nullopt);

  click(*page->cardFor(t.id)->openButton());
  EXPECT_EQ(store->page(), AppPage::dictate);
  EXPECT_EQ(store->text(), "Shown text");
  EXPECT_EQ(store->raw(), "shown raw");
  EXPECT_EQ(store->currentID(), t.id);
}

// While a dictation runs, neither "Correct transcript" nor "Open transcript" can be used: the
// run writes its result into the transcript shown.
TEST_F(HistoryPageTest, CorrectAndOpenWaitWhileADictationRuns) {
  AppStoreEnvironment environment;
  environment.dataFolder = data;
  environment.cloud = cloud;
  environment.saveInterfaceLanguage = [](InterfaceLanguage) {};
  environment.microphoneAuthorized = [] { return true; };
  environment.desktopBackend = [this] {
    return std::make_unique<desktop::TestBackend>(&desktopState, &desktopLog);
  };
  environment.recorder.makeCapture = [] { return std::make_unique<SilentCapture>(); };
  environment.recorder.makeTimer = [] { return std::make_unique<StillTimer>(); };
  environment.recorder.temporaryFolder = temp.path() / "recordings";
  std::filesystem::create_directories(temp.path() / "recordings");
  testing::writeFile(data / "setup-version.json", "1");
  testing::installSpeech(data / "Models", AppPreferences().speechModel);
  open(std::make_unique<AppStore>(std::move(environment)));
  ASSERT_TRUE(waitFor([&] { return store->isReadyToDictate(); }));
  const Transcript t = transcript("Shown text", "shown raw", kDecember13);
  seed({t});
  store->setPage(AppPage::history);
  page = qobject_cast<HistoryView*>(view->pageView());
  HistoryCard* card = page->cardFor(t.id);
  EXPECT_TRUE(card->correctButton()->isEnabled());
  EXPECT_TRUE(card->openButton()->isEnabled());

  store->toggleDictation();
  ASSERT_TRUE(waitFor([&] { return store->phase() == RecordingPhase::recording; }));
  store->setPage(AppPage::history);
  page = qobject_cast<HistoryView*>(view->pageView());
  card = page->cardFor(t.id);
  EXPECT_FALSE(card->correctButton()->isEnabled());
  EXPECT_FALSE(card->openButton()->isEnabled());
  EXPECT_TRUE(card->deleteButton()->isEnabled());
  processEvents();
  screenshot(*view, "history_while_recording");

  store->cancelDictation();
  ASSERT_TRUE(waitFor([&] { return store->phase() == RecordingPhase::idle; }));
  EXPECT_TRUE(card->correctButton()->isEnabled());
  EXPECT_TRUE(card->openButton()->isEnabled());
}

}  // namespace
}  // namespace orvallo
