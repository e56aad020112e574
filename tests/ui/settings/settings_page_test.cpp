// The settings page in the root view on a real store whose history syncs through a folder:
// every control is checked in the files it writes and in what the page shows next.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDBusConnection>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "app/desktop/wayland/wayland_backend.h"
#include "app/recorder/audio_capture.h"
#include "app/recorder/audio_recorder.h"
#include "app/store/store_texts.h"
#include "app/store/sync_folder_texts.h"
#include "inference/engine/scripted_models.h"
#include "platform/json.h"
#include "ui/pages/languages/language_settings_view.h"
#include "ui/pages/pages.h"
#include "ui/pages/settings/settings_view.h"
#include "ui/pages/settings/toggle_switch.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/palette.h"
#include "ui/shell/root_view.h"
#include "ui/shell/text_styles.h"
#include "ui/support/shell_fixture.h"
#include "ui/support/ui_harness.h"

namespace orvallo {
namespace {

using cloud::SyncFolderCloud;
using cloud::SyncFolderSettings;
using testing::click;
using testing::processEvents;
using testing::screenshot;

// A microphone that delivers nothing: a recording simply stays open.
class SilentCapture final : public AudioCapture {
 public:
  // The handlers are dropped and pump and stop do nothing, so no audio or level ever reaches the
  // recorder. A recording started on this capture stays in the recording phase until the test
  // cancels it.
  void start(Handlers) override {}
  void pump() override {}
  void stop() override {}
};

// A meter timer whose start never keeps its tick, so the recorder's level updates never run in
// these tests.
class IdleMeter final : public MeterTimer {
 public:
  void start(std::chrono::milliseconds, std::function<void()>) override {}
  void stop() override {}
};

// Each test builds its store through start, after setting any switch it needs, such as wayland or
// pick. SetUp only makes the folder cloud, the two candidate folders and a settings page whose
// folder dialog is scripted.
class SettingsPageTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    InterfaceText::instance().setLanguage(InterfaceLanguage::english);
    InterfaceText::instance().forgetMissingKeys();
    std::filesystem::create_directories(data);
    // The cloud keeps its chosen folder in sync-folder.json in the data folder; tests read that
    // file to see which folder a click chose.
    folders = std::make_shared<SyncFolderCloud>(SyncFolderSettings(data / "sync-folder.json"));
    for (const auto& folder : {first, second}) std::filesystem::create_directories(folder);
    // The settings page is built with a chooseFolder hook that counts each dialog and answers at
    // once with pick. While pick is empty the dialog is counted but no folder is passed on, as if
    // it were cancelled.
    RootView::setPageBuilder(AppPage::settings, [this](AppPage, AppStore& s) -> QWidget* {
      SettingsEnvironment environment;
      environment.chooseFolder = [this](QWidget*, std::function<void(std::filesystem::path)> ok) {
        ++folderDialogs;
        if (pick) ok(*pick);
      };
      return new SettingsView(s, std::move(environment));
    });
  }
  // The root view is released before the store it was built on. The language is reset because a
  // test may switch the interface to Chinese.
  void TearDown() override {
    view.reset();
    store.reset();
    InterfaceText::instance().setLanguage(InterfaceLanguage::english);
  }

  // Makes the store on the data folder with the silent recorder and the folder cloud, then opens
  // it on the settings page in a shown root view. It returns once the window is exposed and the
  // sync folder is no longer busy. Its ASSERTs only end start itself, so callers that must stop
  // use ASSERT_NO_FATAL_FAILURE.
  void start() {
    testing::writeFile(data / "setup-version.json", "1");
    AppStoreEnvironment environment;
    environment.dataFolder = data;
    environment.cloud = folders;
    environment.saveInterfaceLanguage = [](InterfaceLanguage) {};
    environment.microphoneAuthorized = [] { return true; };
    environment.recorder.makeCapture = [] { return std::make_unique<SilentCapture>(); };
    environment.recorder.makeTimer = [] { return std::make_unique<IdleMeter>(); };
    environment.recorder.temporaryFolder = temp.path();
    // The backend is chosen when the store is made: with wayland set, a Wayland backend on a
    // connection named "no-bus"; otherwise the test backend that records into desktopState and
    // desktopLog.
    environment.desktopBackend = [this]() -> std::unique_ptr<desktop::DesktopBackend> {
      if (wayland) return std::make_unique<desktop::WaylandBackend>(QDBusConnection("no-bus"));
      return std::make_unique<desktop::TestBackend>(&desktopState, &desktopLog);
    };
    store = std::make_unique<AppStore>(std::move(environment));
    store->setPage(AppPage::settings);
    view = std::make_unique<RootView>(*store);
    view->resize(1120, 1500);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_TRUE(waitFor([&] { return !store->syncFolderBusy(); }));
    processEvents();
  }

  // Started on a Whisper model that is installed, so that dictation can start.
  void startReadyToDictate() {
    // The model files are laid out before the store exists, so its first installed set holds them.
    // The preference then selects that model, and the wait holds until the store can dictate.
    testing::installSpeech(data / "Models", SpeechModel::balanced);
    start();
    AppPreferences preferences = store->preferences();
    preferences.speechModel = SpeechModel::balanced;
    store->setPreferences(preferences);
    ASSERT_TRUE(waitFor([&] { return store->isReadyToDictate(); }));
  }

  // The widget the root view shows now; a page switch replaces it, so callers look it up again
  // after one.
  QWidget& page() { return *view->pageView(); }
  template <class T = QPushButton>
  T* find(const char* name) {
    T* found = page().findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  // Looks for a label with the name first, then any button. A missing name gives "<missing name>",
  // so a comparison fails and shows the name instead of crashing.
  QString text(const char* name) {
    if (auto* label = page().findChild<QLabel*>(name)) return label->text();
    if (auto* button = page().findChild<QAbstractButton*>(name)) return button->text();
    return QStringLiteral("<missing %1>").arg(name);
  }
  // Reads the preferences back from preferences.json, so checks see what reached the disk, not
  // only the store's memory.
  AppPreferences saved() const {
    return AppPreferences::fromJsonText(testing::readFile(data / "preferences.json"));
  }
  // The account identifier a sync folder holds under the default container; choosing a folder
  // writes it.
  static std::string accountIn(const std::filesystem::path& folder) {
    return json::parse(
               testing::readFile(folder / cloud::defaultContainerIdentifier() / "account.json"))
        .get<std::string>();
  }
  // The account this data folder is bound to, from sync-account.json.
  std::string boundAccount() const {
    return json::parse(testing::readFile(data / "sync-account.json")).get<std::string>();
  }
  // After the click it waits until both the folder operation and any sync are over, then processes
  // events again so the page shows the final state.
  void clickAndSettle(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    click(*button);
    processEvents();
    ASSERT_TRUE(waitFor([&] { return !store->syncFolderBusy() && !store->isSyncing(); }));
    processEvents();
  }

  std::shared_ptr<SyncFolderCloud> folders;
  // Both folders lie in the test's temporary folder; SetUp creates them and pick says which one
  // the dialog returns.
  std::filesystem::path first = temp.path() / "Sync";
  std::filesystem::path second = temp.path() / "Other sync";
  std::optional<std::filesystem::path> pick;
  int folderDialogs = 0;
  // A Wayland session without a session bus, so without the shortcut portal.
  bool wayland = false;
  std::unique_ptr<AppStore> store;
  std::unique_ptr<RootView> view;
};

TEST_F(SettingsPageTest, TogglesWriteTheirPreference) {
  start();
  struct Case {
    const char* name;
    // A pointer to a bool member, so one loop reads the same field from the store's preferences
    // and from the saved file.
    bool AppPreferences::*field;
  };
  const Case cases[] = {
      {"polishEnabled", &AppPreferences::polishEnabled},
      {"stopOnSilence", &AppPreferences::stopOnSilence},
      {"keepHistory", &AppPreferences::keepHistory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* toggle = find<ToggleSwitch>(c.name);
    // Each toggle is clicked twice: the first click must save and show the opposite of the
    // starting value, the second must save the starting value again, leaving the preferences as
    // found.
    const bool before = store->preferences().*c.field;
    EXPECT_EQ(toggle->isChecked(), before);
    click(*toggle);
    processEvents();
    EXPECT_EQ(saved().*c.field, !before);
    EXPECT_EQ(toggle->isChecked(), !before);
    click(*toggle);
    processEvents();
    EXPECT_EQ(saved().*c.field, before);
  }
  // With sync off, every change restates that sync is off.
  EXPECT_EQ(text("syncStatus").toStdString(),
            localized(InterfaceLanguage::english, store_texts::kSyncOffKept, {}));
}

TEST_F(SettingsPageTest, InterfaceLanguageIsSavedAndRelabelsThePage) {
  start();
  EXPECT_EQ(text("settingsSpokenLanguages"), "Spoken languages · Auto-detect");
  EXPECT_EQ(text("pageHeadingTitle"), "On your terms.");
  screenshot(*view, "settings_page_en");

  auto* picker = find<QComboBox>("interfaceLanguagePicker");
  // Four interface languages, with simplified Chinese at index 3. Emitting activated stands for
  // the user's choice, which setCurrentIndex alone would not signal.
  ASSERT_EQ(picker->count(), 4);
  EXPECT_EQ(picker->itemText(3), "简体中文");
  emit picker->activated(3);
  processEvents();
  EXPECT_EQ(saved().interfaceLanguage, InterfaceLanguage::simplifiedChinese);
  // The application object follows the preference; here the test does.
  InterfaceText::instance().setLanguage(store->preferences().interfaceLanguage);
  processEvents();
  EXPECT_EQ(picker->currentIndex(), 3);
  EXPECT_EQ(text("pageHeadingTitle"), "按你的方式。");
  EXPECT_EQ(text("syncNow"), "立即同步");
  EXPECT_EQ(text("settingsSpokenLanguages"), "说话语言 · 自动检测");
  // SetUp cleared the record of missing keys, so any key without text on the relabelled page fails
  // here.
  EXPECT_TRUE(InterfaceText::instance().missingKeys().empty())
      << *InterfaceText::instance().missingKeys().begin();
  screenshot(*view, "settings_page_zh_hans");
}

TEST_F(SettingsPageTest, ButtonsAskTheStoreForTheirSheets) {
  start();
  // Each button only raises a flag in the store; the test lowers it again so the next check starts
  // from false.
  click(*find("openQuickSetup"));
  EXPECT_TRUE(store->showSetup());
  store->setShowSetup(false);
  click(*find("openCorrectionCenter"));
  EXPECT_TRUE(store->showCorrectionCenter());
  store->setShowCorrectionCenter(false);
  processEvents();

  click(*find("settingsSpokenLanguages"));
  processEvents();
  // Over the window and owned by it, not by the page: its buttons may show another page.
  auto* sheet = view->findChild<QDialog*>("spokenLanguageSheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->parentWidget(), view.get());
  EXPECT_TRUE(sheet->isVisible());
  sheet->reject();
}

TEST_F(SettingsPageTest, TheShortcutCardSaysTheStateAndOffersTheCommandWhereNeeded) {
  start();
  EXPECT_EQ(text("shortcutState"),
            "Global shortcut on: Ctrl+Shift+Space starts and stops dictation in any app.");
  EXPECT_FALSE(find<QWidget>("shortcutCommand")->isVisible());

  // The store and view are rebuilt with wayland set, because start chooses the backend only when
  // the store is made.
  view.reset();
  store.reset();
  wayland = true;
  start();
  // The shortcut state is waited for rather than read at once, since it can change after start
  // returns.
  ASSERT_TRUE(waitFor([&] {
    return text("shortcutState") ==
           "Your desktop's keyboard settings can start and stop dictation: bind this command to "
           "a key there.";
  })) << text("shortcutState").toStdString();
  processEvents();
  EXPECT_TRUE(find<QWidget>("shortcutCommand")->isVisible());
  EXPECT_EQ(text("shortcutCommandText"), "orvallo-desktop --toggle");
  EXPECT_TRUE(text("shortcutCommandWhere").startsWith("GNOME: Settings → Keyboard"));
  // Copying puts the command on the clipboard, and the store's error then holds the missing-portal
  // text.
  click(*find("copyShortcutCommand"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "orvallo-desktop --toggle");
  EXPECT_EQ(store->error(),
            localized(InterfaceLanguage::english, desktop::texts::kPortalMissing, {}));
  screenshot(*view, "settings_shortcut_command");
}

TEST_F(SettingsPageTest, RemovingDownloadsAsksFirst) {
  const AppPreferences defaults;
  testing::installSpeech(data / "Models", defaults.speechModel);
  start();
  ASSERT_TRUE(waitFor([&] { return !store->installedSpeech().empty(); }));

  // The first removal is cancelled and the speech model must stay; the second is confirmed, and
  // the wait holds until the installed set is empty and no download label is shown.
  click(*find("removeOfflineDownloads"));
  processEvents();
  auto* settings = dynamic_cast<SettingsView*>(&page());
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(settings->removeConfirmation(), nullptr);
  click(*settings->removeConfirmation()->findChild<QPushButton*>("cancelRemoveDownloads"));
  processEvents();
  EXPECT_FALSE(store->installedSpeech().empty()) << "nothing is removed without the confirmation";

  click(*find("removeOfflineDownloads"));
  processEvents();
  ASSERT_NE(settings->removeConfirmation(), nullptr);
  click(*settings->removeConfirmation()->findChild<QPushButton*>("removeDownloads"));
  ASSERT_TRUE(waitFor([&] { return store->installedSpeech().empty() && !store->downloadLabel(); }));
}

TEST_F(SettingsPageTest, ARunningDictationLocksWhatMustNotChangeMidRun) {
  // A Whisper model, so that the sheet offers the detect-first toggle.
  ASSERT_NO_FATAL_FAILURE(startReadyToDictate());

  QPointer<QDialog> sheet;
  // The object name of the sheet's English row: "language:" followed by the stored text of the
  // language.
  const std::string english = "language:" + std::string(storedText(SpeechLanguage::english));
  struct Control {
    std::string name;
    bool inSheet;
    bool enabledWhileRecording;
  };
  // Each row gives the object name, whether the control lives in the sheet or on the page, and
  // whether it stays enabled during a recording; only the auto-detect and English rows do.
  const Control controls[] = {
      {"settingsSpokenLanguages", false, false},
      {"removeOfflineDownloads", false, false},
      {"detectLanguagesFirst", true, false},
      {"usePunctuationOnly", true, false},
      {"autoDetect", true, true},
      {english, true, true},
  };
  // Looked up each time: the sheet rebuilds its rows on every change.
  auto widgetOf = [&](const Control& c) {
    QWidget& root = c.inSheet ? static_cast<QWidget&>(*sheet) : page();
    return root.findChild<QWidget*>(QString::fromStdString(c.name));
  };
  // Starting shows the dictation page; the user comes back to the settings while recording,
  // and the spoken languages are open (from the dictation page's chip).
  store->toggleDictation();
  ASSERT_TRUE(waitFor([&] { return store->phase() == RecordingPhase::recording; }));
  store->setPage(AppPage::settings);
  processEvents();
  sheet = presentSpokenLanguageSheet(*store, view.get());
  processEvents();
  for (const Control& c : controls) {
    QWidget* widget = widgetOf(c);
    ASSERT_NE(widget, nullptr) << c.name;
    EXPECT_EQ(widget->isEnabled(), c.enabledWhileRecording) << c.name;
  }
  screenshot(*sheet, "language_sheet_while_recording");

  // After cancelling, every control must be enabled again. The sheet is deleted through the
  // QPointer because the view, not the test, owns it.
  store->cancelDictation();
  ASSERT_TRUE(waitFor([&] { return store->phase() == RecordingPhase::idle; }));
  processEvents();
  for (const Control& c : controls) EXPECT_TRUE(widgetOf(c)->isEnabled()) << c.name;
  delete sheet.data();
}

// Another page scrolled far down does not carry its offset over: Settings opens with its
// heading in view.
TEST_F(SettingsPageTest, EachPageOpensAtItsTop) {
  // History is replaced by a widget 3000 pixels tall so it can be scrolled far down.
  RootView::setPageBuilder(AppPage::history, [](AppPage, AppStore&) -> QWidget* {
    auto* tall = new QWidget;
    tall->setObjectName("tallPage");
    tall->setMinimumHeight(3000);
    return tall;
  });
  start();
  // At 800 pixels the settings page is taller than the viewport, so the scroll bar gets a maximum
  // above zero.
  view->resize(1120, 800);
  processEvents();
  auto* scroll = view->findChild<QScrollArea*>("pageScroll");
  ASSERT_NE(scroll, nullptr);
  QScrollBar* bar = scroll->verticalScrollBar();
  ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0; })) << "the settings page fills more";
  struct Step {
    AppPage page;
    int scrollTo;
  };
  // Every switch must land at offset zero even though the page before was scrolled: history to
  // 2000, then settings to 570, then history back to the top. The last switch to settings checks
  // that its own 570 is not kept.
  const Step steps[] = {{AppPage::history, 2000}, {AppPage::settings, 570}, {AppPage::history, 0}};
  for (const Step& step : steps) {
    store->setPage(step.page);
    processEvents();
    EXPECT_EQ(bar->value(), 0) << storedText(step.page);
    bar->setValue(step.scrollTo);
    processEvents();
  }
  store->setPage(AppPage::settings);
  processEvents();
  EXPECT_EQ(bar->value(), 0);
  QLabel* heading = testing::labelWithText(page(), "On your terms.");
  ASSERT_NE(heading, nullptr);
  // The heading's rectangle, mapped into the viewport, must lie wholly inside it.
  const QRect shown(heading->mapTo(scroll->viewport(), QPoint(0, 0)), heading->size());
  EXPECT_TRUE(scroll->viewport()->rect().contains(shown));
  screenshot(*view, "settings_opens_at_top");
  installHistoryPage();
}

// Headlines are the headline style; "Remove offline downloads" is red while it can be used and
// drawn in the disabled colour while a dictation runs.
TEST_F(SettingsPageTest, HeadlinesAndTheRemoveButtonLook) {
  ASSERT_NO_FATAL_FAILURE(startReadyToDictate());
  for (const char* title : {"Interface language", "Your dictation", "Privacy & storage"}) {
    QLabel* label = testing::labelWithText(page(), title);
    ASSERT_NE(label, nullptr) << title;
    EXPECT_EQ(label->font().pixelSize(), textStylePixelSize(TextStyle::headline)) << title;
  }
  auto* remove = find("removeOfflineDownloads");
  // Whether the button draws the red of a destructive action.
  auto drawsRed = [&] { return testing::drawsColour(*remove, systemRed(), 120); };
  ASSERT_TRUE(remove->isEnabled());
  EXPECT_TRUE(drawsRed());

  store->toggleDictation();
  ASSERT_TRUE(waitFor([&] { return store->phase() == RecordingPhase::recording; }));
  store->setPage(AppPage::settings);
  processEvents();
  // Looked up again because switching pages rebuilt the settings page.
  remove = find("removeOfflineDownloads");
  ASSERT_FALSE(remove->isEnabled());
  EXPECT_FALSE(drawsRed());
  // While disabled, the button's disabled text colour is the application's own rather than red.
  EXPECT_EQ(remove->palette().color(QPalette::Disabled, QPalette::ButtonText),
            QApplication::palette().color(QPalette::Disabled, QPalette::ButtonText));
  screenshot(*view, "settings_while_recording");
  store->cancelDictation();
  ASSERT_TRUE(waitFor([&] { return store->phase() == RecordingPhase::idle; }));
}

TEST_F(SettingsPageTest, ChoosingASyncFolderSetsItUpAndSyncs) {
  start();
  // With no folder chosen, the path says so, Sync now is disabled and the last-synced line is
  // hidden.
  EXPECT_EQ(text("syncFolderPath"), "No sync folder is chosen.");
  EXPECT_FALSE(find("syncNow")->isEnabled());
  EXPECT_FALSE(page().findChild<QLabel*>("lastSynced")->isVisible());

  pick = first;
  clickAndSettle(find("chooseSyncFolder"));
  EXPECT_EQ(folderDialogs, 1);
  // sync-folder.json holds the chosen path as a JSON string, and choosing also writes an account
  // into the folder.
  EXPECT_EQ(json::parse(testing::readFile(data / "sync-folder.json")).get<std::string>(),
            first.string());
  EXPECT_FALSE(accountIn(first).empty());
  EXPECT_TRUE(text("syncFolderPath").endsWith(QString::fromStdString(first.string())));
  EXPECT_EQ(text("syncFolderStatus"), "This folder is ready for history sync.");
  EXPECT_TRUE(find("stopSyncFolder")->isVisible());

  // Turning sync on saves it and syncs at once.
  clickAndSettle(find<ToggleSwitch>("syncEnabled"));
  EXPECT_TRUE(saved().iCloudSyncEnabled);
  // Turning sync on binds this data folder to the folder's account and syncs; the wait holds until
  // a last-sync time exists.
  ASSERT_TRUE(waitFor([&] { return store->lastSync().has_value(); }));
  processEvents();
  EXPECT_EQ(boundAccount(), accountIn(first));
  EXPECT_TRUE(page().findChild<QLabel*>("lastSynced")->isVisible());
  EXPECT_TRUE(text("lastSynced").startsWith("Last synced "));
  EXPECT_TRUE(find("syncNow")->isEnabled());
  screenshot(*view, "settings_page_sync_folder");

  clickAndSettle(find<ToggleSwitch>("syncEnabled"));
  EXPECT_FALSE(saved().iCloudSyncEnabled);
  EXPECT_FALSE(find("syncNow")->isEnabled());
}

TEST_F(SettingsPageTest, TheRebindingQuestionIsAnsweredOnThePage) {
  start();
  pick = first;
  clickAndSettle(find("chooseSyncFolder"));
  clickAndSettle(find<ToggleSwitch>("syncEnabled"));
  ASSERT_TRUE(waitFor([&] { return store->syncAccountID().has_value(); }));
  const std::string bound = boundAccount();
  testing::TempDir elsewhere;
  // A second cloud with its own settings file chooses the second folder, which writes a different
  // account there; theirs is that account.
  SyncFolderCloud other(SyncFolderSettings(elsewhere.path() / "sync-folder.json"));
  const std::string theirs = other.chooseFolder(second, cloud::defaultContainerIdentifier());
  auto* settings = dynamic_cast<SettingsView*>(&page());

  struct Case {
    const char* button;
    std::filesystem::path folder;
    std::string account;
  };
  // Answering No keeps the first folder and the account already bound; Yes moves to the second
  // folder and binds its account. No comes first, so choosing the second folder again still raises
  // the question.
  const Case cases[] = {{"rebindNo", first, bound}, {"rebindYes", second, theirs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    pick = second;
    clickAndSettle(find("chooseSyncFolder"));
    auto* question = static_cast<QWidget*>(settings->rebindQuestion());
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->isVisible());
    QWidget* choose = find("chooseSyncFolder");
    ASSERT_NE(choose, nullptr);
    // While the question is open, the choose button is disabled.
    EXPECT_FALSE(choose->isEnabled()) << "one question at a time";
    if (std::string(c.button) == "rebindYes")
      screenshot(*settings->rebindQuestion(), "settings_rebind_question");
    clickAndSettle(settings->rebindQuestion()->findChild<QPushButton*>(c.button));
    EXPECT_EQ(settings->rebindQuestion(), nullptr);
    EXPECT_EQ(json::parse(testing::readFile(data / "sync-folder.json")).get<std::string>(),
              c.folder.string());
    EXPECT_EQ(boundAccount(), c.account);
  }
  // A sync now must report up to date under the binding that was kept.
  clickAndSettle(find("syncNow"));
  EXPECT_EQ(store->syncStatus(), store_texts::kSyncUpToDate);
}

}  // namespace
}  // namespace orvallo
