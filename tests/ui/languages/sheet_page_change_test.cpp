// The spoken-language sheet's buttons that show the offline packages page, pressed in the
// sheet opened from each place that opens it, in the window on a real store: the page changes,
// the sheet closes and the program goes on.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "platform/memory.h"
#include "ui/support/quick_setup_fixture.h"
#include "ui/support/ui_harness.h"

namespace orvallo {
namespace {

using testing::child;
using testing::click;
using testing::processEvents;
using testing::screenshot;

// Where the sheet is opened from: the page shown (or quick setup over it) and the button.
struct Opening {
  const char* name;
  AppPage page;
  bool quickSetup;
  const char* button;
};

class SheetPageChangeTest : public testing::QuickSetupFixture {
 protected:
  void SetUp() override {
    useQuickSetupSheet([] { return false; });
    // Enough memory for the package with mixed-language speech, which Cantonese and English
    // are matched to: the sheet offers the speech update.
    memory::setPhysicalMemoryOverride(16ull << 30);
  }
  void TearDown() override {
    QuickSetupFixture::TearDown();
    memory::setPhysicalMemoryOverride(std::nullopt);
  }

  void start(const Opening& opening) {
    if (opening.quickSetup) {
      std::filesystem::remove(data / "setup-version.json");  // a first start
      ASSERT_NO_FATAL_FAILURE(openQuickSetup());
    } else {
      store = makeStore();
      view = std::make_unique<RootView>(*store);
      view->resize(1120, 820);
      view->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    store->setPage(opening.page);
    AppPreferences preferences = store->preferences();
    preferences.speechModel = SpeechModel::balanced;
    preferences.frequentLanguages = {SpeechLanguage::cantonese, SpeechLanguage::english};
    store->setPreferences(preferences);
    processEvents();
  }
};

TEST_F(SheetPageChangeTest, EachPageChangingButtonShowsThePackagesPageFromEveryOpening) {
  const Opening openings[] = {
      {"settings", AppPage::settings, false, "settingsSpokenLanguages"},
      {"dictation chip", AppPage::dictate, false, "spokenLanguagesChip"},
      {"quick setup", AppPage::dictate, true, "setupSpokenLanguages"},
      {"quick setup over settings", AppPage::settings, true, "setupSpokenLanguages"},
  };
  const char* const buttons[] = {"compareOfflinePackages", "updateSpeechForMixedLanguages"};
  for (const Opening& opening : openings) {
    for (const char* name : buttons) {
      SCOPED_TRACE(std::string(opening.name) + ", " + name);
      ASSERT_NO_FATAL_FAILURE(start(opening));
      QPointer<QWidget> before = view->pageView();
      auto* opener = child<QPushButton>(*view, opening.button);
      ASSERT_NE(opener, nullptr);
      click(*opener);
      processEvents();
      auto* languages = child<QDialog>(*view, "spokenLanguageSheet");
      ASSERT_NE(languages, nullptr);
      ASSERT_TRUE(languages->isVisible());
      QPointer<QDialog> shown = languages;
      auto* button = languages->findChild<QPushButton*>(name);
      ASSERT_NE(button, nullptr);
      ASSERT_TRUE(button->isVisible());

      click(*button);
      processEvents();
      EXPECT_EQ(store->page(), AppPage::models);
      EXPECT_TRUE(waitFor([&] { return shown.isNull(); })) << "the sheet closes";
      EXPECT_TRUE(waitFor([&] { return before.isNull(); })) << "the page left goes";
      ASSERT_NE(view->pageView(), nullptr);
      EXPECT_EQ(view->pageView()->objectName(), "packagesPage");
      EXPECT_TRUE(view->pageView()->isVisible());
      EXPECT_EQ(child<QLabel>(*view, "headerTitle")->text(), "Offline packages");
      // Quick setup was not the sheet pressed: it stays over the new page.
      const std::optional<SheetKind> stays =
          opening.quickSetup ? std::optional(SheetKind::quickSetup) : std::nullopt;
      EXPECT_TRUE(view->openSheet() == stays);
      if (name == buttons[0]) {
        std::string shot = std::string("language_sheet_left_for_packages_from_") + opening.name;
        std::replace(shot.begin(), shot.end(), ' ', '_');
        screenshot(*view, shot);
      }
      view.reset();
      store.reset();
    }
  }
}

}  // namespace
}  // namespace orvallo
