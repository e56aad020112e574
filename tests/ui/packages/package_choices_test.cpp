// The package cards and the status card on a real store: labels, styles and enabling by
// machine memory and installed state, the spoken-language rows, and a steered download with
// its details, stall line, retry, verification and pause.
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "packages_fixture.h"
#include "ui/pages/packages/byte_count.h"
#include "ui/pages/packages/package_choices.h"
#include "ui/pages/packages/package_removal.h"
#include "ui/pages/packages/packages_page.h"
#include "ui/pages/pages.h"
#include "ui/shell/card.h"
#include "ui/shell/pill.h"
#include "ui/shell/root_view.h"
#include "ui/support/ui_harness.h"

namespace orvallo::testing {
namespace {

// The expected look of one package button: its text, whether ActionStyle counts it as primary, and
// whether it can be pressed. expectButton compares all three.
struct ButtonState {
  const char* label;
  bool primary;
  bool enabled;
};

// One row of the table in ButtonsFollowMemoryAndInstalledState. It gives the machine memory, the
// packages installed before the store opens and the package in use (empty for none). It also gives
// the expected state of each card's button, which card shows the recommended pill, and which cards
// show the unsupported note.
struct MemoryCase {
  const char* name;
  uint64_t memory;
  std::vector<OfflinePackage> installed;
  std::optional<OfflinePackage> inUse;
  ButtonState light;
  ButtonState precision;
  bool precisionRecommended;
  bool lightUnsupported;
  bool precisionUnsupported;
};

// Builds the package views on their own over the PackagesTest store and finds their parts by
// object name. card and button pick the light name only for OfflinePackage::light; any other
// package gets the precision name.
class PackageChoicesTest : public PackagesTest {
 protected:
  // Puts the content in a shown top-level widget so that visibility checks mean something, since
  // isVisible is false while the window is not shown. The stretch keeps the content at its natural
  // height at the top of the 1000-pixel holder. addWidget reparents the content to the holder, so
  // resetting the returned pointer destroys both.
  std::unique_ptr<QWidget> frame(QWidget* content, int width = 760) {
    auto holder = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(holder.get());
    layout->addWidget(content);
    layout->addStretch(1);
    holder->resize(width, 1000);
    holder->show();
    // Lets layout and showing settle before the caller reads geometry or visibility.
    processEvents();
    return holder;
  }
  static QWidget* card(QWidget& root, OfflinePackage package) {
    return child(root,
                 package == OfflinePackage::light ? "packageCard-light" : "packageCard-precision");
  }
  static QPushButton* button(QWidget& root, OfflinePackage package) {
    return child<QPushButton>(
        root, package == OfflinePackage::light ? "package-light" : "package-precision");
  }
  // A failed ASSERT_NE here returns from this helper only, and the caller goes on. Each message
  // carries the case name and the button's object name so a failing table row can be told apart.
  static void expectButton(QPushButton* b, const ButtonState& want, const char* caseName) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text(), want.label) << caseName << " " << b->objectName().toStdString();
    EXPECT_EQ(ActionStyle::isPrimary(b), want.primary)
        << caseName << " " << b->objectName().toStdString();
    EXPECT_EQ(b->isEnabled(), want.enabled) << caseName << " " << b->objectName().toStdString();
  }
};

// The rows cover 8, 4 and 3 GiB with nothing installed, then installed packages with one in use.
// At 4 GiB Everyday stays enabled and Precision is disabled; at 3 GiB both are disabled. The
// unsupported notes match the disabled cards.
TEST_F(PackageChoicesTest, ButtonsFollowMemoryAndInstalledState) {
  // Named expected states shared across rows. "In use" is neither primary nor pressable.
  const ButtonState get{"Download package", true, true};
  const ButtonState downloadDisabled{"Download package", true, false};
  const ButtonState inUse{"In use", false, false};
  const ButtonState use{"Use this package", false, true};
  const MemoryCase cases[] = {
      {"8gib_nothing_installed", 8 * kGiB, {}, {}, get, get, true, false, false},
      {"4gib_nothing_installed", 4 * kGiB, {}, {}, get, downloadDisabled, false, false, true},
      {"3gib_nothing_installed",
       3 * kGiB,
       {},
       {},
       downloadDisabled,
       downloadDisabled,
       false,
       true,
       true},
      {"8gib_precision_in_use",
       8 * kGiB,
       {OfflinePackage::precision},
       OfflinePackage::precision,
       get,
       inUse,
       true,
       false,
       false},
      {"8gib_both_everyday_in_use",
       8 * kGiB,
       {OfflinePackage::light, OfflinePackage::precision},
       OfflinePackage::light,
       inUse,
       use,
       true,
       false,
       false},
      // Installed but too large for this machine: the label stays, the button is disabled.
      {"4gib_both_everyday_in_use",
       4 * kGiB,
       {OfflinePackage::light, OfflinePackage::precision},
       OfflinePackage::light,
       inUse,
       {"Use this package", false, false},
       false,
       false,
       true},
  };
  // Each row starts from an empty data folder, a fresh store and a fresh view, so packages
  // installed by one row never carry into the next.
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data);
    for (OfflinePackage p : c.installed) install(p);
    open(c.memory, c.inUse);
    // Waits until the store has seen the packages this row installed before the view is built, so
    // the button labels reflect them. For the rows with nothing installed both counts are zero.
    ASSERT_TRUE(installedSeen(c.installed.size(), c.installed.size()));
    auto view = frame(makePackageChoices(*store));
    expectButton(button(*view, OfflinePackage::light), c.light, c.name);
    expectButton(button(*view, OfflinePackage::precision), c.precision, c.name);
    auto* lightPill = child<Pill>(*card(*view, OfflinePackage::light), "recommended");
    auto* precisionPill = child<Pill>(*card(*view, OfflinePackage::precision), "recommended");
    // Exactly one card shows the recommended pill: Precision when precisionRecommended is true,
    // otherwise Everyday.
    EXPECT_EQ(lightPill->isVisible(), !c.precisionRecommended);
    EXPECT_EQ(precisionPill->isVisible(), c.precisionRecommended);
    EXPECT_EQ(child<QLabel>(*card(*view, OfflinePackage::light), "unsupportedNote")->isVisible(),
              c.lightUnsupported);
    EXPECT_EQ(
        child<QLabel>(*card(*view, OfflinePackage::precision), "unsupportedNote")->isVisible(),
        c.precisionUnsupported);
    // No operation runs: no status card.
    EXPECT_FALSE(child(*view, "packageStatusCard")->isVisible());
    // The row name goes into the file name, e.g. package_cards_4gib_nothing_installed.
    screenshot(*view, std::string("package_cards_") + c.name);
    // The view goes before the store it reads from, so no widget outlives the store.
    view.reset();
    store.reset();
  }
}

// The cards are built once. Changing the preferences updates the estimates and the language rows
// on the same card widgets, with no rebuild of the view.
TEST_F(PackageChoicesTest, CardsTellSizeAndLanguages) {
  open(8 * kGiB);
  auto view = frame(makePackageChoices(*store));
  QWidget& light = *card(*view, OfflinePackage::light);
  QWidget& precision = *card(*view, OfflinePackage::precision);
  EXPECT_EQ(textOf(light, "packageTitle"), "Everyday");
  EXPECT_EQ(textOf(light, "memoryNote"), "4–8 GB RAM · also works on larger devices");
  EXPECT_EQ(textOf(precision, "memoryNote"), "8 GB RAM or more");
  EXPECT_EQ(textOf(light, "packageCapability"), "Speech recognition + writing assistance");
  // Automatic detection: no language rows.
  EXPECT_EQ(textOf(light, "estimatedDownload"), "Estimated download: 1 GB");
  EXPECT_EQ(textOf(precision, "estimatedDownload"), "Estimated download: 4.2 GB");
  for (QWidget* c : {&light, &precision}) {
    EXPECT_FALSE(child<QLabel>(*c, "spokenLanguages")->isVisible());
    EXPECT_FALSE(child<QLabel>(*c, "matchedNote")->isVisible());
    EXPECT_FALSE(child<QLabel>(*c, "coverageNote")->isVisible());
  }

  // Cantonese moves speech to the Qwen3-ASR model on a large machine, and the estimate with it.
  AppPreferences p = store->preferences();
  // With Cantonese and English, Everyday's estimate rises from 1 GB to 1.4 GB and Precision's
  // falls from 4.2 GB to 2.1 GB. Both cards then show the summary row and the matched note, and no
  // coverage note.
  p.frequentLanguages = {SpeechLanguage::cantonese, SpeechLanguage::english};
  store->setPreferences(p);
  EXPECT_EQ(textOf(light, "estimatedDownload"), "Estimated download: 1.4 GB");
  EXPECT_EQ(textOf(precision, "estimatedDownload"), "Estimated download: 2.1 GB");
  for (QWidget* c : {&light, &precision}) {
    EXPECT_TRUE(child<QLabel>(*c, "spokenLanguages")->isVisible());
    EXPECT_EQ(textOf(*c, "spokenLanguages"),
              QString::fromStdString(store->spokenLanguagesSummary()));
    EXPECT_TRUE(child<QLabel>(*c, "matchedNote")->isVisible());
    EXPECT_FALSE(child<QLabel>(*c, "coverageNote")->isVisible());
  }

  // A language writing assistance does not cover brings the coverage note.
  p.frequentLanguages = {SpeechLanguage::english, SpeechLanguage::maori};
  // English with Māori keeps the language rows and brings the coverage note onto the Everyday
  // card.
  store->setPreferences(p);
  EXPECT_TRUE(child<QLabel>(light, "coverageNote")->isVisible());
  EXPECT_EQ(textOf(light, "coverageNote"),
            "Writing assistance is not verified for all selected languages. Check the original "
            "transcript.");
  screenshot(*view, "package_cards_languages");
}

// byteCountText counts in powers of 1000. The cases round to three significant digits and drop
// trailing zeros: 345,499 bytes reads 345 KB and 2,123,456,789 reads 2.12 GB. 999,999 bytes rounds
// up into the next unit as 1 MB, and a negative count reads 0 bytes. English is set first so that
// the expected words hold whatever language an earlier test left.
TEST(ByteCount, DecimalUnits) {
  InterfaceText::instance().setLanguage(InterfaceLanguage::english);
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {345'499, "345 KB"},
      {999'999, "1 MB"},
      {12'340'000, "12.3 MB"},
      {250'000'000, "250 MB"},
      {1'000'000'000, "1 GB"},
      {1'500'000'000, "1.5 GB"},
      {2'123'456'789, "2.12 GB"},
      {4'200'000'000'000, "4.2 TB"},
      {-5, "0 bytes"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(byteCountText(bytes), text) << bytes;
}

// A download from the Everyday card: the status card, its details on the manual clock,
// and the other controls disabled while it runs.
TEST_F(PackageChoicesTest, DownloadStatusFollowsReportsAndTheClock) {
  open(8 * kGiB);
  auto view = frame(makePackageChoices(*store));
  click(*button(*view, OfflinePackage::light));
  // Pressing the card starts one call into the download stub shared with PackagesTest. That run
  // stays open until release is set near the end, which keeps the status card up for the checks
  // below.
  ASSERT_TRUE(waitFor([&] { return download.calls.load() == 1; }));
  auto* status = child(*view, "packageStatusCard");
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(textOf(*status, "statusPackage"), "Everyday");
  EXPECT_EQ(textOf(*status, "statusLabel"), "Preparing download…");
  EXPECT_EQ(textOf(*status, "statusPercent"), "0%");
  EXPECT_EQ(textOf(*status, "downloadSizeLine"), "Checking total download size…");
  EXPECT_TRUE(child<QLabel>(*status, "downloadRateLine")->isHidden());
  EXPECT_EQ(textOf(*status, "downloadHintLine"),
            "Keep Parlanto open. Interrupted downloads retry automatically; Pause keeps your "
            "progress.");
  EXPECT_TRUE(child(*status, "pauseDownload")->isVisible());
  // While a run is going, neither package button can be pressed.
  for (OfflinePackage p : allOfflinePackages()) EXPECT_FALSE(button(*view, p)->isEnabled());
  // The status card stands above the cards.
  EXPECT_LT(status->y(), card(*view, OfflinePackage::light)->y());
  EXPECT_LT(card(*view, OfflinePackage::light)->y(), card(*view, OfflinePackage::precision)->y());

  // Feeds a progress report as the running download would, passing the store's current download
  // generation with each one, then lets the view repaint its lines.
  auto report = [&](DownloadProgress progress) {
    store->applyDownloadProgress(progress, store->downloadGeneration());
    processEvents();
  };
  // 250,000,000 of 1,000,000,000 bytes reads 25%, with a progress bar value of 250. A rate of
  // 2,500,000 bytes a second reads 2.5 MB/s. No retry delay and no verifying flag are set, so the
  // label says the package is downloading.
  report(DownloadProgress(250'000'000, 1'000'000'000, 2'500'000, std::nullopt, false, false));
  EXPECT_EQ(textOf(*status, "statusLabel"), "Downloading offline package…");
  EXPECT_EQ(textOf(*status, "statusPercent"), "25%");
  EXPECT_EQ(child<QProgressBar>(*status, "statusProgress")->value(), 250);
  EXPECT_EQ(textOf(*status, "downloadSizeLine"), "250 MB of 1 GB");
  EXPECT_EQ(textOf(*status, "downloadRateLine"), "2.5 MB/s");
  EXPECT_TRUE(child<QLabel>(*status, "downloadSizeLine")->font().fixedPitch());
  screenshot(*view, "download_running");

  // No report for a while: the rate holds for just under 5 s, then the stall line shows,
  // with no store change in between.
  QSignalSpy metrics(store.get(), &AppStore::downloadMetricsChanged);
  // Together with the spy above, this shows the stall line comes from the view's timer reading the
  // manual clock, not from any store signal: both counts stay at zero.
  QSignalSpy updated(store.get(), &AppStore::downloadUpdatedAtChanged);
  // At 4.9 s after the last report, a timer fire still shows the rate. At 5.0 s the clock alone
  // changes nothing until the next fire, which then shows "Waiting for data…".
  clock.advance(std::chrono::milliseconds(4900));
  timers.fire();
  EXPECT_EQ(textOf(*status, "downloadRateLine"), "2.5 MB/s");
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(textOf(*status, "downloadRateLine"), "2.5 MB/s") << "only the timer re-evaluates";
  timers.fire();
  EXPECT_EQ(textOf(*status, "downloadRateLine"), "Waiting for data…");
  EXPECT_EQ(metrics.count(), 0);
  EXPECT_EQ(updated.count(), 0);
  screenshot(*view, "download_stalled");

  // A fresh report brings the rate back; a retry and the verification take its place.
  report(DownloadProgress(999, 1000, 1400, std::nullopt, false, false));
  // 999 of 1000 bytes reads 99%, so the percent is not rounded to nearest. 1400 bytes a second
  // reads 1 KB/s.
  EXPECT_EQ(textOf(*status, "statusPercent"), "99%");
  EXPECT_EQ(textOf(*status, "downloadRateLine"), "1 KB/s");
  // A retry delay of 7 seconds replaces the rate with the countdown and the label with the
  // reconnect wait.
  report(DownloadProgress(400'000'000, 1'000'000'000, 3'000'000, 7, false, false));
  EXPECT_EQ(textOf(*status, "statusLabel"), "Waiting to reconnect…");
  EXPECT_EQ(textOf(*status, "downloadRateLine"), "Retrying in 7 seconds…");
  screenshot(*view, "download_retrying");
  // The verifying flag turns both the label and the rate line into the checking text, at 100%.
  report(DownloadProgress(1'000'000'000, 1'000'000'000, 3'000'000, std::nullopt, true, false));
  EXPECT_EQ(textOf(*status, "statusLabel"), "Checking downloaded files…");
  EXPECT_EQ(textOf(*status, "downloadRateLine"), "Checking downloaded files…");
  EXPECT_EQ(textOf(*status, "statusPercent"), "100%");
  screenshot(*view, "download_verifying");

  // The download ends: the card and its one-second schedule go away, the package is in use.
  download.release = true;
  // An empty downloadLabel marks the end of an operation. Every test here waits on it for
  // downloads, switches and removals alike.
  ASSERT_TRUE(waitFor([&] { return !store->downloadLabel(); }));
  processEvents();
  EXPECT_FALSE(status->isVisible());
  // With the card hidden, the view leaves no timer scheduled on the manual timers.
  EXPECT_TRUE(timers.running.empty());
  EXPECT_EQ(button(*view, OfflinePackage::light)->text(), "In use");
  EXPECT_EQ(store->status(), "Offline package ready.");
}

// The page's notes speak of this desktop: dictation starts from the shortcut, there is no
// companion keyboard.
TEST_F(PackageChoicesTest, NotesNameTheShortcutRatherThanAKeyboard) {
  // The page is built once and the language is switched under it, so the checks also show that the
  // notes are retranslated in place.
  open(8 * kGiB);
  std::unique_ptr<QWidget> page(makePackagesPage(*store));
  struct Case {
    InterfaceLanguage language;
    const char* note;
    const char* keyboard;
  };
  const Case cases[] = {
      {InterfaceLanguage::english,
       "Writing assistance runs while Parlanto is open. Dictation from the shortcut uses the same "
       "offline speech recognition.",
       "eyboard"},
      {InterfaceLanguage::traditionalChinese,
       "寫作輔助在 Parlanto 開啟時運作。用快速鍵開始的聽寫同樣使用離線語音辨識。", "鍵盤"},
      {InterfaceLanguage::simplifiedChinese,
       "写作辅助在 Parlanto 打开时运行。用快捷键开始的听写同样使用离线语音识别。", "键盘"},
  };
  for (const Case& c : cases) {
    InterfaceText::instance().setLanguage(c.language);
    const QList<QLabel*> notes = page->findChildren<QLabel*>("note");
    // The page has three labels named note, and the third carries the shortcut sentence. The
    // English check looks for "eyboard" so that "Keyboard" and "keyboard" both count.
    ASSERT_EQ(notes.size(), 3);
    EXPECT_EQ(notes[2]->text(), QString::fromUtf8(c.note));
    for (QLabel* note : notes) {
      EXPECT_FALSE(note->text().contains(QString::fromUtf8(c.keyboard))) << c.keyboard;
    }
  }
  // Restores English so later tests in the same process see English texts.
  InterfaceText::instance().setLanguage(InterfaceLanguage::english);
}

// "Pause download" on the offline packages page: the run stops, its files stay, the banner
// says so, and choosing the package again starts a new run.
TEST_F(PackageChoicesTest, PauseStopsTheRunAndShowsTheBanner) {
  // This test runs the whole RootView on the models page rather than the bare cards, so the pause
  // button, the status card and the banner are checked together in the window.
  installPackagesPage();
  open(8 * kGiB);
  store->setPage(AppPage::models);
  RootView root(*store);
  root.resize(1120, 1000);
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  click(*find<QPushButton>(root, "package-precision"));
  ASSERT_TRUE(waitFor([&] { return download.calls.load() == 1; }));
  processEvents();
  auto* pause = find<QPushButton>(root, "pauseDownload");
  ASSERT_TRUE(pause->isVisible());
  EXPECT_EQ(pause->text(), "Pause download");
  EXPECT_EQ(textOf(root, "statusPackage"), "Precision");
  screenshot(root, "packages_page_downloading");

  click(*pause);
  ASSERT_TRUE(waitFor([&] { return !store->downloadLabel(); }));
  processEvents();
  // The stub counts the runs it was told to stop: exactly one after a single pause.
  EXPECT_EQ(download.stopped.load(), 1);
  EXPECT_FALSE(find(root, "packageStatusCard")->isVisible());
  EXPECT_TRUE(find(root, "messageBanner")->isVisible());
  EXPECT_EQ(textOf(root, "bannerMessage"),
            "Download paused. Downloaded files and partial progress are kept; choose the package "
            "again to continue.");
  EXPECT_TRUE(find<QPushButton>(root, "package-precision")->isEnabled());
  screenshot(root, "packages_page_paused");

  // Pausing with nothing running does nothing.
  auto* choices = root.findChild<PackageChoicesView*>();
  ASSERT_NE(choices, nullptr);
  // Called directly with no run going, pause leaves no operation label behind.
  choices->pause();
  EXPECT_FALSE(store->downloadLabel());

  // Choosing the package again makes a second download call. Setting release lets that run finish,
  // so the test does not end with a run held open.
  click(*find<QPushButton>(root, "package-precision"));
  ASSERT_TRUE(waitFor([&] { return download.calls.load() == 2; }));
  download.release = true;
  ASSERT_TRUE(waitFor([&] { return !store->downloadLabel(); }));
}

// A switch shows the status card without the package title or "Pause download".
TEST_F(PackageChoicesTest, SwitchShowsTheStatusCardWithoutPause) {
  // A switch between two installed packages shows the "Switching package…" label and never calls
  // the download stub.
  install(OfflinePackage::light);
  install(OfflinePackage::precision);
  open(8 * kGiB, OfflinePackage::light);
  ASSERT_TRUE(installedSeen(2, 2));
  auto view = frame(makePackageChoices(*store));
  QSignalSpy labels(store.get(), &AppStore::downloadLabelChanged);
  bool sawCard = false;
  // The label can appear and clear before waitFor returns, so the card's state is captured inside
  // the slot at the moment the switching label is set. view.get() as the context ends the
  // connection when the view is destroyed.
  QObject::connect(store.get(), &AppStore::downloadLabelChanged, view.get(), [&] {
    if (store->downloadLabel() != "Switching package…") return;
    auto* status = child(*view, "packageStatusCard");
    sawCard = status->isVisible() && textOf(*status, "statusLabel") == "Switching package…" &&
              child(*status, "statusPackage")->isHidden() &&
              child(*status, "pauseDownload")->isHidden() &&
              textOf(*status, "statusPercent") == "0%" &&
              !button(*view, OfflinePackage::light)->isEnabled() &&
              !button(*view, OfflinePackage::precision)->isEnabled();
  });
  click(*button(*view, OfflinePackage::precision));
  // The text model becomes balanced once the switch to Precision has applied.
  ASSERT_TRUE(waitFor([&] { return store->preferences().textModel == TextModel::balanced; }));
  ASSERT_TRUE(waitFor([&] { return !store->downloadLabel(); }));
  EXPECT_TRUE(sawCard);
  EXPECT_EQ(button(*view, OfflinePackage::precision)->text(), "In use");
  EXPECT_EQ(button(*view, OfflinePackage::light)->text(), "Use this package");
  // Zero calls: a switch between installed packages downloads nothing.
  EXPECT_EQ(download.calls.load(), 0);
}

// Removing the downloads asks first: Cancel removes nothing; "Remove downloads" removes every
// model while the status card shows the operation without a package or "Pause download".
TEST_F(PackageChoicesTest, RemovalAsksFirst) {
  install(OfflinePackage::light);
  open(8 * kGiB, OfflinePackage::light);
  ASSERT_TRUE(installedSeen(1, 1));
  auto view = frame(makePackageChoices(*store));

  // The box comes back already shown and does not block, so the test can press its buttons.
  QMessageBox* box = askToRemoveDownloads(*store, view.get());
  processEvents();
  ASSERT_TRUE(box->isVisible());
  EXPECT_EQ(box->text(), "Remove all offline downloads?");
  // Cancel leaves no operation running, the package installed and its speech folder on disk.
  click(*find<QPushButton>(*box, "cancelRemoveDownloads"));
  processEvents();
  EXPECT_FALSE(store->downloadLabel());
  EXPECT_TRUE(store->isPackageInstalled(OfflinePackage::light));
  EXPECT_TRUE(std::filesystem::exists(data / "Models" / speechFolder(SpeechModel::balanced)));

  box = askToRemoveDownloads(*store, view.get());
  processEvents();
  bool sawCard = false;
  // The same capture as in the switch test, keyed on the removal label: the card shows, with no
  // package title and no pause.
  QObject::connect(store.get(), &AppStore::downloadLabelChanged, view.get(), [&] {
    if (store->downloadLabel() != "Removing offline downloads") return;
    auto* status = child(*view, "packageStatusCard");
    sawCard = status->isVisible() && child(*status, "statusPackage")->isHidden() &&
              child(*status, "pauseDownload")->isHidden();
  });
  click(*find<QPushButton>(*box, "removeDownloads"));
  // The removal is done once no speech model is listed and the label clears. The balanced speech
  // folder is then gone from disk, and the Everyday button offers a download again.
  ASSERT_TRUE(waitFor([&] { return store->installedSpeech().empty(); }));
  ASSERT_TRUE(waitFor([&] { return !store->downloadLabel(); }));
  processEvents();
  EXPECT_TRUE(sawCard);
  EXPECT_FALSE(std::filesystem::exists(data / "Models" / speechFolder(SpeechModel::balanced)));
  EXPECT_EQ(button(*view, OfflinePackage::light)->text(), "Download package");
}

}  // namespace
}  // namespace orvallo::testing
