// The application object on a real store: main window, tray menu, URL handling and the
// activity loop on an injected timer.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QWindow>

#include "app/instance/single_instance.h"
#include "support/test_paths.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/root_view.h"
#include "ui/support/shell_fixture.h"
#include "ui/support/ui_harness.h"

namespace orvallo {
namespace {

using testing::ManualTimer;

// Fixture whose makeApp gives each app a ManualTimer in place of a real one and a fixed answer to
// whether a system tray exists, so tests drive the activity loop by hand and choose tray or no
// tray.
class OrvalloAppTest : public testing::ShellTest {
 protected:
  // The app owns the ManualTimer once it is moved into the options; the raw pointer kept in timer
  // points at it only while that app lives, and each call overwrites timer.
  std::unique_ptr<OrvalloApp> makeApp(AppStore& store, bool tray = false) {
    OrvalloApp::Options options;
    auto manual = std::make_unique<ManualTimer>();
    timer = manual.get();
    options.timer = std::move(manual);
    // The flag is captured by value, so the app gets the same answer however often it asks.
    options.systemTrayAvailable = [tray] { return tray; };
    return std::make_unique<OrvalloApp>(store, std::move(options));
  }
  QAction* action(OrvalloApp& app, const char* name) {
    return app.trayMenu()->findChild<QAction*>(name);
  }

  // Non-owning and only set by makeApp; it dangles once the app it came from is destroyed.
  ManualTimer* timer = nullptr;
};

TEST_F(OrvalloAppTest, MainWindowTitleSizeAndMinimum) {
  auto store = makeStore();
  auto app = makeApp(*store);
  QWidget* window = app->mainWindow();
  EXPECT_EQ(window->windowTitle(), "Parlanto");
  EXPECT_EQ(window->size(), QSize(1120, 800));
  EXPECT_EQ(window->minimumSize(), QSize(950, 700));
  EXPECT_FALSE(window->isVisible());  // shown by showMainWindow
  // The desktop's dialogs (the shortcut's bind dialog) belong to the window while it shows.
  ASSERT_TRUE(desktopLog.dialogParent);
  // Before the window is shown the desktop side gets no parent for its dialogs; once the window is
  // exposed it gets the window's handle.
  EXPECT_EQ(desktopLog.dialogParent(), nullptr);
  app->showMainWindow();
  // The window handle and the dialog parent are only checked after exposure, so this waits for the
  // window to reach the screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_EQ(desktopLog.dialogParent(), window->windowHandle());
  EXPECT_NE(window->windowHandle(), nullptr);
  testing::screenshot(*window, "main_window");
}

// Labels and enabled flags of the tray menu for every phase.
TEST(TrayMenu, StatePerPhase) {
  using P = RecordingPhase;
  // One row per phase and last-transcript pair. In every row the third field of the expected state
  // equals hasText, matching the copy item that is disabled while there is no transcript.
  struct Case {
    P phase;
    bool hasText;
    TrayMenuState expected;
  };
  // Only recording gives "Stop dictation" and the "mic.fill" symbol. requestingPermission,
  // detectingLanguages, transcribing and polishing all keep the start label but turn its second
  // field false. Idle is the only other phase where it stays true.
  const Case cases[] = {
      {P::idle, false, {"Start dictation", true, false, "waveform"}},
      {P::idle, true, {"Start dictation", true, true, "waveform"}},
      {P::requestingPermission, false, {"Start dictation", false, false, "waveform"}},
      {P::recording, false, {"Stop dictation", true, false, "mic.fill"}},
      {P::recording, true, {"Stop dictation", true, true, "mic.fill"}},
      {P::detectingLanguages, true, {"Start dictation", false, true, "waveform"}},
      {P::transcribing, false, {"Start dictation", false, false, "waveform"}},
      {P::polishing, true, {"Start dictation", false, true, "waveform"}},
  };
  for (const Case& c : cases) {
    // The phase is printed as its number so a failing row names which case it was.
    EXPECT_EQ(trayMenuState(c.phase, c.hasText), c.expected) << static_cast<int>(c.phase);
  }
}

TEST_F(OrvalloAppTest, TrayMenuExistsWithoutATrayAndIsRelabelledWhenItOpens) {
  auto store = makeStore();
  auto app = makeApp(*store, /*tray=*/false);
  // With no tray the icon is null, yet the menu is still built and relabelled.
  EXPECT_EQ(app->trayIcon(), nullptr);
  ASSERT_NE(app->trayMenu(), nullptr);
  const QList<QAction*> items = app->trayMenu()->actions();
  // The expected order is toggle, shortcut, separator, copy, open, separator, quit, which is why
  // the separators are checked at indices 2 and 5.
  ASSERT_EQ(items.size(), 7);
  EXPECT_TRUE(items[2]->isSeparator());
  EXPECT_TRUE(items[5]->isSeparator());
  EXPECT_EQ(items[0]->text(), "Start dictation");
  EXPECT_TRUE(items[0]->isEnabled());
  EXPECT_EQ(items[1]->text(), "Ctrl+Shift+Space");
  EXPECT_FALSE(items[1]->isEnabled());
  EXPECT_EQ(items[3]->text(), "Copy last transcript");
  EXPECT_FALSE(items[3]->isEnabled());  // no transcript yet
  EXPECT_EQ(items[4]->text(), "Open Parlanto");
  EXPECT_TRUE(items[4]->isEnabled());
  EXPECT_EQ(items[6]->text(), "Quit");
  EXPECT_EQ(app->traySymbol(), "waveform");

  // A new interface language reaches the menu when it is next opened.
  AppPreferences preferences = store->preferences();
  preferences.interfaceLanguage = InterfaceLanguage::simplifiedChinese;
  store->setPreferences(preferences);
  // Emitting aboutToShow by hand runs the relabelling without opening the menu. This shows the
  // labels are refreshed when the menu opens, not when the preference changes.
  emit app->trayMenu()->aboutToShow();
  EXPECT_EQ(action(*app, "trayToggleDictation")->text(), "开始听写");
  EXPECT_EQ(action(*app, "trayOpen")->text(), "打开 Parlanto");
  EXPECT_EQ(action(*app, "trayQuit")->text(), "退出");
  app->trayMenu()->popup(QPoint(10, 10));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app->trayMenu()));
  testing::screenshot(*app->trayMenu(), "tray_menu_zh_hans");
  app->trayMenu()->hide();
  // The language is returned to English before the test ends, so no Chinese labels are left for
  // what runs next.
  preferences.interfaceLanguage = InterfaceLanguage::english;
  store->setPreferences(preferences);
}

TEST_F(OrvalloAppTest, OpenParlantoShowsTheHiddenWindow) {
  auto store = makeStore();
  auto app = makeApp(*store, /*tray=*/true);
  ASSERT_NE(app->trayIcon(), nullptr);
  // Having a tray turns off quit-on-last-window-closed; the no-tray test below shows it left on.
  EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
  app->showMainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app->mainWindow()));
  // With a tray, closing only hides the window.
  EXPECT_FALSE(app->mainWindow()->close());
  EXPECT_FALSE(app->mainWindow()->isVisible());
  action(*app, "trayOpen")->trigger();
  EXPECT_TRUE(app->mainWindow()->isVisible());
}

TEST_F(OrvalloAppTest, WithoutATrayClosingTheWindowQuits) {
  auto store = makeStore();
  auto app = makeApp(*store, /*tray=*/false);
  EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
  app->showMainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app->mainWindow()));
  EXPECT_TRUE(app->mainWindow()->close());
  EXPECT_FALSE(app->mainWindow()->isVisible());
}

TEST_F(OrvalloAppTest, UrlsShowTheDictationPageAndOpenQuickSetup) {
  auto store = makeStore();
  auto app = makeApp(*store);
  app->showMainWindow();
  store->setPage(AppPage::history);
  // None of these three change anything: a host other than dictate, the scheme in capitals, and an
  // https URL. The page stays at history as set above.
  app->handleUrl("orvallo://history");
  app->handleUrl("ORVALLO://dictate/setup");
  app->handleUrl("https://dictate/setup");
  EXPECT_EQ(store->page(), AppPage::history);
  EXPECT_FALSE(store->showSetup());

  // The parlanto scheme with the dictate host switches the page but does not ask for setup.
  app->handleUrl("parlanto://dictate");
  EXPECT_EQ(store->page(), AppPage::dictate);
  EXPECT_FALSE(store->showSetup());

  store->setPage(AppPage::settings);
  // Messages from a later start go through handleMessage and accept the same URLs; the /setup path
  // also sets showSetup.
  app->handleMessage("orvallo://dictate/setup");
  EXPECT_EQ(store->page(), AppPage::dictate);
  EXPECT_TRUE(store->showSetup());
  // The sheet opens on a later turn of the event loop, not inside handleMessage, so this polls.
  ASSERT_TRUE(waitFor([&] { return app->rootView()->openSheet() == SheetKind::quickSetup; }));
  testing::screenshot(*app->mainWindow(), "url_setup_main_window");

  // "show" only brings the window forward.
  app->mainWindow()->hide();
  // A bare "show" only shows the window; the page is left as it was.
  app->handleMessage("show");
  EXPECT_TRUE(app->mainWindow()->isVisible());
  EXPECT_EQ(store->page(), AppPage::dictate);
}

TEST_F(OrvalloAppTest, ARefusedSocketFolderIsToldInTheWindowOnce) {
  // No runtime folder: the socket goes in a folder of ours in the temporary folder, where
  // another user's making (here a link) is in its place.
  testing::TempDir temporary;
  // With TMPDIR pointed at an empty folder and XDG_RUNTIME_DIR unset, the socket folder becomes
  // TMPDIR/orvallo-<uid>. For example, uid 1000 gives "orvallo-1000".
  testing::ScopedVariable tmpdir("TMPDIR", temporary.path().c_str());
  testing::ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);
  const std::filesystem::path place = temporary / ("orvallo-" + std::to_string(::getuid()));
  testing::TempDir elsewhere;
  // A link to another folder sits where the socket folder would be made.
  std::filesystem::create_directory_symlink(elsewhere.path(), place);
  SingleInstance instance(data / "instance");
  // Claiming still succeeds; the refusal only comes to light once the app listens to the instance.
  ASSERT_TRUE(instance.claim());

  auto store = makeStore();
  auto app = makeApp(*store);
  app->listenTo(instance);
  app->showMainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app->mainWindow()));
  // Events are processed first so the refusal reported by listenTo has reached the banner.
  testing::processEvents();
  auto* message = testing::child<QLabel>(*app->mainWindow(), "bannerMessage");
  ASSERT_NE(message, nullptr);
  ASSERT_TRUE(message->isVisible()) << "nothing in the window says why";
  EXPECT_TRUE(
      message->text().startsWith("Links, later starts and the --toggle command cannot "
                                 "reach this window: "))
      << message->text().toStdString();
  EXPECT_TRUE(message->text().contains(QString::fromStdString(place.string())));
  testing::screenshot(*app->mainWindow(), "socket_folder_refused");

  // Said once: dismissed, it stays away.
  testing::click(*testing::child<QAbstractButton>(*app->mainWindow(), "dismissMessage"));
  EXPECT_FALSE(message->isVisible());
  // Dismissing the banner also leaves the store with no error, so nothing brings the message back.
  EXPECT_EQ(store->error(), std::nullopt);
}

TEST_F(OrvalloAppTest, ActivityLoopSyncsOnActivationAndEvery60Seconds) {
  // A notebook that cannot be read: the load fails at start and is retried on activation.
  testing::writeFile(data / "correction-notebook-v1.json", "{ not json");
  bool microphone = false;
  // The lambda holds a reference to the local flag; it is only valid while this test runs.
  microphoneAuthorized = [&] { return microphone; };
  auto store = makeStore();
  ASSERT_FALSE(store->corrections().loaded());
  auto app = makeApp(*store);
  // The flag turns true only after the app is made. A true value in the store can then only come
  // from a check repeated on activation.
  microphone = true;  // plugged in meanwhile
  QSignalSpy attempts(app.get(), &OrvalloApp::syncAttempted);
  EXPECT_FALSE(app->isActive());
  EXPECT_FALSE(store->microphoneAuthorized());

  app->showMainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(app->mainWindow()));
  ASSERT_TRUE(waitFor([&] { return app->isActive(); }));
  // Activation makes one attempt straight away, before the timer has fired.
  EXPECT_EQ(attempts.count(), 1);  // at once
  EXPECT_TRUE(waitFor([&] { return store->microphoneAuthorized(); })) << "checked again";
  EXPECT_TRUE(timer->running());
  EXPECT_EQ(timer->interval(), std::chrono::milliseconds(60'000));
  // The retry on activation still fails, because the file is still malformed.
  EXPECT_FALSE(store->corrections().loaded());

  timer->fire();  // 60 s
  timer->fire();  // 120 s
  // One attempt on activation plus two timer fires makes three.
  EXPECT_EQ(attempts.count(), 3);

  // A hidden window is inactive: no further attempts.
  app->mainWindow()->hide();
  ASSERT_TRUE(waitFor([&] { return !app->isActive(); }));
  EXPECT_FALSE(timer->running());
  // Once the window is hidden, a fire of the manual timer adds no attempt; the count stays at 3.
  timer->fire();
  EXPECT_EQ(attempts.count(), 3);

  // The notebook file is mended meanwhile: the next activation loads it.
  std::filesystem::remove(data / "correction-notebook-v1.json");
  app->showMainWindow();
  ASSERT_TRUE(waitFor([&] { return app->isActive(); }));
  EXPECT_EQ(attempts.count(), 4);
  EXPECT_TRUE(store->corrections().loaded());
  // The timer is started again on each activation, so two activations give two starts.
  EXPECT_EQ(timer->starts(), 2);
}

TEST_F(OrvalloAppTest, ActivityLoopStartsARealSyncRun) {
  auto store = makeStore();
  AppPreferences preferences = store->preferences();
  // Sync is turned on so the attempt made on activation runs a full sync. The wait below needs at
  // least two isSyncingChanged signals, for going on and then off.
  preferences.iCloudSyncEnabled = true;
  store->setPreferences(preferences);
  auto app = makeApp(*store);
  QSignalSpy syncing(store.get(), &AppStore::isSyncingChanged);
  app->showMainWindow();
  ASSERT_TRUE(waitFor([&] { return app->isActive(); }));
  ASSERT_TRUE(waitFor([&] { return syncing.count() >= 2 && !store->isSyncing(); }));
  EXPECT_TRUE(store->lastSync().has_value()) << store->syncStatus();
}

// Qt's own texts follow the interface language: a standard button and a text field's menu,
// made before and after each change.
TEST_F(OrvalloAppTest, QtTextsFollowTheInterfaceLanguage) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // Qt's own translation files are needed for the expected Chinese texts, so the test is skipped
  // without them.
  if (!QFile::exists(folder + "/qtbase_zh_TW.qm") || !QFile::exists(folder + "/qtbase_zh_CN.qm")) {
    GTEST_SKIP() << "Qt's translations are not installed (qt6-translations-l10n)";
  }
  auto store = makeStore();
  auto app = makeApp(*store);
  auto setLanguage = [&](InterfaceLanguage language) {
    AppPreferences p = store->preferences();
    p.interfaceLanguage = language;
    store->setPreferences(p);
  };
  // Each lambda builds a fresh widget, so its text comes from the translations in place at the
  // moment it is made.
  auto cancelText = [] {
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text();
  };
  auto copyText = [] {
    QLineEdit field;
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    // The item that copies: its shortcut follows its text after a tab.
    for (QAction* item : menu->actions()) {
      const QStringList parts = item->text().split('\t');
      if (parts.size() == 2 && QKeySequence(parts[1]) == QKeySequence(QKeySequence::Copy)) {
        return parts[0];
      }
    }
    QStringList texts;
    for (QAction* item : menu->actions()) texts << item->text();
    return texts.join(" | ");
  };
  struct Case {
    InterfaceLanguage language;
    const char* cancel;
    const char* copy;
  };
  const Case cases[] = {
      {InterfaceLanguage::traditionalChinese, "取消", "複製(&C)"},
      {InterfaceLanguage::simplifiedChinese, "取消", "复制(&C)"},
      {InterfaceLanguage::english, "Cancel", "&Copy"},
  };
  for (const Case& c : cases) {
    setLanguage(c.language);
    EXPECT_EQ(cancelText(), QString::fromUtf8(c.cancel)) << static_cast<int>(c.language);
    EXPECT_EQ(copyText(), QString::fromUtf8(c.copy)) << static_cast<int>(c.language);
  }
  // A widget that exists while the language changes is relabelled by Qt itself.
  setLanguage(InterfaceLanguage::traditionalChinese);
  QDialogButtonBox shown(QDialogButtonBox::Cancel);
  setLanguage(InterfaceLanguage::simplifiedChinese);
  // Events are processed so the language change reaches the box that already exists, and Qt
  // relabels its Cancel button.
  testing::processEvents();
  EXPECT_EQ(shown.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8("取消"));
  setLanguage(InterfaceLanguage::english);
  testing::processEvents();
  EXPECT_EQ(shown.button(QDialogButtonBox::Cancel)->text(), "Cancel");
}

}  // namespace
}  // namespace orvallo
