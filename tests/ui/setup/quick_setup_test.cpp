// Quick setup in the root view on a real store: the steps follow the microphone poll and the
// installed models, "Finish setup" records setup and "Later" records nothing.
#include <QDBusConnection>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "app/desktop/wayland/wayland_backend.h"
#include "inference/engine/scripted_models.h"
#include "platform/memory.h"
#include "support/loopback_hub.h"
#include "ui/pages/setup/setup_view.h"
#include "ui/shell/action_style.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/palette.h"
#include "ui/shell/root_view.h"
#include "ui/shell/text_styles.h"
#include "ui/support/quick_setup_fixture.h"
#include "ui/support/ui_harness.h"

namespace orvallo {
namespace {

using testing::click;
using testing::processEvents;
using testing::screenshot;

// Fixture for the quick setup sheet. SetUp hands the sheet a microphone reading that reads the
// microphone field. Each test therefore changes what the sheet sees by assigning the field and
// letting a poll run. Calling start first decides whether the default models are on disk, and then
// opens quick setup.
class QuickSetupTest : public testing::QuickSetupFixture {
 protected:
  void SetUp() override {
    // The lambda captures this, not the flag's value, so every later reading sees whatever the
    // test last assigned to microphone.
    useQuickSetupSheet([this] { return microphone; });
  }

  // Called once per store, before any sheet lookups. With true, the default speech and text models
  // go into data/Models before the sheet opens, so the package step can find them.
  void start(bool modelsInstalled) {
    if (modelsInstalled) {
      // A default-constructed AppPreferences supplies the default model choices, so the installed
      // pair is exactly the defaults' speech and text models.
      const AppPreferences defaults;
      testing::installSpeech(data / "Models", defaults.speechModel);
      testing::installText(data / "Models", defaults.textModel);
    }
    openQuickSetup(modelsInstalled);
  }

  // Starts false, so a test that never assigns it sees no microphone at the first reading.
  bool microphone = false;
};

TEST_F(QuickSetupTest, StepsFollowThePollAndTheInstalledPackage) {
  start(/*modelsInstalled=*/false);
  // While the sheet is open, the microphone poll runs once a second.
  EXPECT_EQ(poll->interval, std::chrono::milliseconds(1000));
  // The three cards are numbered in order.
  EXPECT_EQ(text("microphoneBadge"), "1");
  EXPECT_EQ(text("languagesBadge"), "2");
  EXPECT_EQ(text("packageBadge"), "3");
  EXPECT_EQ(text("allowMicrophone"), "Check microphone");
  EXPECT_TRUE(button("allowMicrophone")->isEnabled());
  // Finish stays disabled while both the microphone and the package are missing.
  EXPECT_FALSE(button("finishSetup")->isEnabled());
  // With no models installed, the package choices are offered.
  EXPECT_NE(sheet->findChild<QWidget*>("packageChoices"), nullptr);
  screenshot(*sheet, "quick_setup_first_start");

  // A microphone appears, then goes away again: each poll follows it.
  microphone = true;
  // Each tick runs one poll. The store's authorization, the badge and the button text follow the
  // flag, which is now true.
  tick();
  EXPECT_TRUE(store->microphoneAuthorized());
  EXPECT_EQ(text("microphoneBadge"), "✓");
  EXPECT_EQ(text("allowMicrophone"), "Microphone found");
  // A found microphone leaves nothing to check, so the button is disabled but still drawn as
  // selected.
  EXPECT_FALSE(button("allowMicrophone")->isEnabled());
  // Found is the step done, not a button out of reach: drawn at full strength on the accent,
  // unlike "Finish setup", which cannot be pressed yet.
  EXPECT_TRUE(ActionStyle::isSelected(button("allowMicrophone")));
  // The colour checks allow a distance of 6. The selected button draws both accent and ink, while
  // the disabled finish button draws no ink.
  EXPECT_TRUE(testing::drawsColour(*button("allowMicrophone"), Palette::accent(), 6));
  EXPECT_TRUE(testing::drawsColour(*button("allowMicrophone"), Palette::ink(), 6));
  EXPECT_FALSE(testing::drawsColour(*button("finishSetup"), Palette::ink(), 6));
  screenshot(*sheet, "quick_setup_microphone_found");
  // A microphone alone does not allow finishing, because the package step still blocks it.
  EXPECT_FALSE(button("finishSetup")->isEnabled()) << "the package is not installed";
  // Taking the microphone away returns the step to its numbered, pressable state at the next poll.
  microphone = false;
  tick();
  EXPECT_EQ(text("microphoneBadge"), "1");
  EXPECT_TRUE(button("allowMicrophone")->isEnabled());

  // Later closes the sheet without recording anything. showSetup turns off and the poll stops, but
  // no setup-version.json is written.
  click(*button("setupLater"));
  ASSERT_TRUE(waitFor([&] { return !view->openSheet(); }));
  EXPECT_FALSE(store->showSetup());
  EXPECT_FALSE(poll->running) << "the poll ends with the sheet";
  EXPECT_FALSE(std::filesystem::exists(data / "setup-version.json"));
}

// The step titles and badges are headlines; "Open Sound Settings" is one of the window's own
// buttons like "Check microphone" beside it.
TEST_F(QuickSetupTest, TitlesAreHeadlinesAndButtonsShareTheActionStyle) {
  start(/*modelsInstalled=*/false);
  // Both the step titles and the badge digits must use the headline pixel size and the DemiBold
  // weight.
  for (const char* title :
       {"Allow the microphone", "Spoken languages", "Choose your offline package", "1", "2", "3"}) {
    QLabel* label = testing::labelWithText(*sheet, title);
    ASSERT_NE(label, nullptr) << title;
    EXPECT_EQ(label->font().pixelSize(), textStylePixelSize(TextStyle::headline)) << title;
    EXPECT_EQ(label->font().weight(), QFont::DemiBold) << title;
  }
  QPushButton* settings = button("openMicrophoneSettings");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->text(), "Open Sound Settings");
  // The settings button shares the same style object as the check button and is not primary, so it
  // is drawn as a plain action.
  EXPECT_EQ(settings->style(), button("allowMicrophone")->style());
  EXPECT_FALSE(ActionStyle::isPrimary(settings));
  screenshot(*sheet, "quick_setup_headlines");
}

TEST_F(QuickSetupTest, FinishWritesTheSetupVersionOnceEverythingIsReady) {
  // Set before start, so the first reading, taken as the sheet opens, already finds a microphone.
  microphone = true;
  start(/*modelsInstalled=*/true);
  EXPECT_EQ(text("microphoneBadge"), "✓") << "the first reading happens at once";
  EXPECT_EQ(text("packageBadge"), "✓");
  ASSERT_TRUE(button("finishSetup")->isEnabled());
  screenshot(*sheet, "quick_setup_ready");

  click(*button("finishSetup"));
  ASSERT_TRUE(waitFor([&] { return !view->openSheet(); }));
  EXPECT_FALSE(store->showSetup());
  // Finishing writes the setup version as the text 1, closes the sheet and ends the poll.
  EXPECT_EQ(testing::readFile(data / "setup-version.json"), "1");
  EXPECT_FALSE(poll->running);

  // Reopened from the settings page after setup was done: the same sheet, finishing again
  // writes the same value.
  store->setShowSetup(true);
  ASSERT_TRUE(waitFor([&] { return view->openSheet() == SheetKind::quickSetup; }));
  sheet = view->sheetDialog();
  processEvents();
  click(*button("finishSetup"));
  ASSERT_TRUE(waitFor([&] { return !view->openSheet(); }));
  // A second finish writes 1 again rather than a new value.
  EXPECT_EQ(testing::readFile(data / "setup-version.json"), "1");
}

TEST_F(QuickSetupTest, RefusedMicrophoneShowsTheStoreMessage) {
  start(/*modelsInstalled=*/false);
  EXPECT_FALSE(sheet->findChild<QWidget*>("setupError")->isVisible());
  // The store finds no input device when asked again.
  click(*button("allowMicrophone"));
  ASSERT_TRUE(waitFor([&] { return store->error().has_value(); }));
  processEvents();
  EXPECT_TRUE(sheet->findChild<QWidget*>("setupError")->isVisible());
  // The sheet shows the store's error after it goes through the interface-text message lookup, not
  // the raw store string.
  EXPECT_EQ(text("setupErrorText"),
            InterfaceText::instance().message(QString::fromStdString(*store->error())));
  EXPECT_EQ(text("microphoneBadge"), "1");
  EXPECT_TRUE(button("allowMicrophone")->isEnabled());
  screenshot(*sheet, "quick_setup_microphone_refused");

  // Clearing the recorded missing keys first means the check below counts only keys looked up
  // after the switch to Simplified Chinese.
  InterfaceText::instance().forgetMissingKeys();
  InterfaceText::instance().setLanguage(InterfaceLanguage::simplifiedChinese);
  processEvents();
  EXPECT_EQ(text("finishSetup"), "完成设置");
  // The streamed begin() is evaluated only when the expectation fails, so it is never reached on
  // an empty set.
  EXPECT_TRUE(InterfaceText::instance().missingKeys().empty())
      << *InterfaceText::instance().missingKeys().begin();
  screenshot(*sheet, "quick_setup_zh_hans");
  // Restoring English keeps the shared instance's language from carrying into later tests.
  InterfaceText::instance().setLanguage(InterfaceLanguage::english);
}

// A download that fails is told in the package step's card, in front of the user, with the
// address, where it came from and the cause; the banner behind the sheet has it too, and the
// sheet's top row does not repeat it.
TEST_F(QuickSetupTest, AFailedDownloadIsToldInThePackageCard) {
  // Pins the reported physical memory to 16 << 30 bytes (16 GiB) for the whole loop. It is cleared
  // again after the last case.
  memory::setPhysicalMemoryOverride(16ull << 30);
  // One hub refuses connections and the other answers but has no files. Each gives its own cause
  // in the message.
  testing::LoopbackHub closed;
  closed.setRefusing(true);
  testing::LoopbackHub empty;
  const struct {
    const char* name;
    std::string endpoint;
    std::string cause;
  } cases[] = {
      {"closed", closed.baseUrl(),
       "Failed to connect to 127.0.0.1 port " + std::to_string(closed.port())},
      {"no_files", empty.baseUrl(),
       "The model hub does not have the files of openai/whisper-small."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("HF_ENDPOINT", c.endpoint.c_str(), 1);
    start(/*modelsInstalled=*/false);
    EXPECT_FALSE(sheet->findChild<QWidget*>("setupPackageError")->isVisible());
    QPushButton* download = button("package-light");
    ASSERT_NE(download, nullptr);
    ASSERT_TRUE(download->isEnabled());
    click(*download);
    // Waits up to 30 seconds for the download to end, with an error set and no download label
    // left.
    ASSERT_TRUE(
        waitFor([&] { return store->error().has_value() && !store->downloadLabel(); }, 30000));
    ::unsetenv("HF_ENDPOINT");
    processEvents();
    const QString shown = text("setupPackageErrorText");
    EXPECT_TRUE(sheet->findChild<QWidget*>("setupPackageError")->isVisible());
    EXPECT_EQ(shown, QString::fromStdString(*store->error()));
    EXPECT_TRUE(shown.startsWith(
        QString::fromStdString("Download from " + c.endpoint + " (HF_ENDPOINT) could not finish.")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromStdString("Cause: " + c.cause))) << shown.toStdString();
    // The sheet's top error row stays hidden, so the message appears only in the package card.
    EXPECT_FALSE(sheet->findChild<QWidget*>("setupError")->isVisible());
    auto* banner = view->findChild<QLabel*>("bannerMessage");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->text(), shown);
    // Scrolls the package card into view so the screenshot shows the message.
    sheet->findChild<QScrollArea*>("setupScroll")
        ->ensureWidgetVisible(sheet->findChild<QWidget*>("setupPackageError"));
    processEvents();
    screenshot(*sheet, std::string("quick_setup_download_failed_") + c.name);

    // Dismissed in the window, the message leaves the card too.
    store->dismissMessage();
    processEvents();
    EXPECT_FALSE(sheet->findChild<QWidget*>("setupPackageError")->isVisible());
    // Dropping the view and the store lets the next case's start build a fresh store and sheet.
    view.reset();
    store.reset();
  }
  memory::setPhysicalMemoryOverride(std::nullopt);
}

TEST_F(QuickSetupTest, OnWaylandWithoutThePortalTheToggleCommandIsOffered) {
  start(/*modelsInstalled=*/false);
  // With the default backend the shortcut is available, so no command is offered.
  EXPECT_FALSE(sheet->findChild<QWidget*>("shortcutCommand")->isVisible()) << "the shortcut is on";
  view.reset();
  store.reset();

  // No session bus, so no portal.
  desktopBackend = [] {
    // A connection named no-bus was never opened, so the Wayland backend has no bus to find a
    // portal on.
    return std::make_unique<desktop::WaylandBackend>(QDBusConnection(QStringLiteral("no-bus")));
  };
  start(/*modelsInstalled=*/false);
  // The command block appears once the backend finds no portal, so the test waits for it.
  ASSERT_TRUE(waitFor([&] { return sheet->findChild<QWidget*>("shortcutCommand")->isVisible(); }));
  EXPECT_EQ(text("shortcutCommandLead"),
            "Your desktop's keyboard settings can start and stop dictation: bind this command to "
            "a key there.");
  EXPECT_EQ(text("shortcutCommandText"), "orvallo-desktop --toggle");
  EXPECT_EQ(text("copyShortcutCommand"), "Copy command");
  EXPECT_TRUE(text("shortcutCommandWhere").contains("Custom Shortcuts"));
  screenshot(*sheet, "quick_setup_shortcut_command");
}

TEST_F(QuickSetupTest, SpokenLanguagesOpenOverTheSheetAndRetitleItsButton) {
  start(/*modelsInstalled=*/false);
  // With no language chosen, the button reads Auto-detect and the step keeps its number 2.
  EXPECT_EQ(text("setupSpokenLanguages"), "Auto-detect");
  EXPECT_EQ(text("languagesBadge"), "2");
  click(*button("setupSpokenLanguages"));
  processEvents();
  auto* languages = sheet->findChild<QDialog*>("spokenLanguageSheet");
  ASSERT_NE(languages, nullptr);
  EXPECT_TRUE(languages->isVisible());
  // Each language button is named language: followed by that language's stored text.
  auto* cantonese = languages->findChild<QPushButton*>(
      QStringLiteral("language:") +
      QString::fromStdString(std::string(storedText(SpeechLanguage::cantonese))));
  ASSERT_NE(cantonese, nullptr);
  click(*cantonese);
  processEvents();
  // Choosing Cantonese retitles the button with the store's summary and marks the step done.
  EXPECT_EQ(text("setupSpokenLanguages"), QString::fromStdString(store->spokenLanguagesSummary()));
  EXPECT_NE(text("setupSpokenLanguages"), "Auto-detect");
  EXPECT_EQ(text("languagesBadge"), "✓");
  screenshot(*languages, "quick_setup_languages_over_sheet");
  // Done closes only the language dialog that sits over the sheet.
  click(*languages->findChild<QPushButton*>("doneButton"));
  processEvents();
  EXPECT_TRUE(view->openSheet() == SheetKind::quickSetup) << "closing it leaves quick setup open";
}

}  // namespace
}  // namespace orvallo
