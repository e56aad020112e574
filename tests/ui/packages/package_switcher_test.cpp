// The package switcher: chip states, enabling, and what a press does.
#include "ui/pages/packages/package_switcher.h"
#include "packages_fixture.h"
#include "ui/pages/packages/packages_page.h"
#include "ui/shell/palette.h"
#include "ui/support/ui_harness.h"

namespace orvallo::testing {
namespace {

using State = PackageSwitchChip::State;

class PackageSwitcherTest : public PackagesTest {
 protected:
  std::unique_ptr<PackageSwitcherView> showSwitcher() {
    auto view = std::make_unique<PackageSwitcherView>(*store);
    view->resize(700, 80);
    view->show();
    processEvents();
    return view;
  }
};

TEST_F(PackageSwitcherTest, NothingInstalledOpensThePackagesPageAndStartsNothing) {
  open(8 * kGiB);
  auto view = showSwitcher();
  for (OfflinePackage p : allOfflinePackages()) {
    PackageSwitchChip* chip = view->chip(p);
    EXPECT_EQ(chip->state(), State::notDownloaded);
    EXPECT_EQ(chip->property("symbol").toString(), "arrow.down.circle");
    EXPECT_EQ(chip->accessibilityValue(), "Not downloaded");
    EXPECT_TRUE(chip->isEnabled());
  }
  EXPECT_EQ(view->chip(OfflinePackage::light)->objectName(), "switch-package-light");
  EXPECT_EQ(view->chip(OfflinePackage::precision)->text(), "Precision");
  // The two chips share the row.
  EXPECT_LE(std::abs(view->chip(OfflinePackage::light)->width() -
                     view->chip(OfflinePackage::precision)->width()),
            1);
  screenshot(*view, "switcher_nothing_installed");
  click(*view->chip(OfflinePackage::precision));
  processEvents();
  EXPECT_EQ(store->page(), AppPage::models);
  EXPECT_FALSE(store->downloadLabel());
  EXPECT_EQ(download.calls.load(), 0);
}

TEST_F(PackageSwitcherTest, InstalledPackageIsSwitchedTo) {
  install(OfflinePackage::light);
  install(OfflinePackage::precision);
  open(8 * kGiB, OfflinePackage::light);
  ASSERT_TRUE(installedSeen(2, 2));
  auto view = showSwitcher();
  PackageSwitchChip* light = view->chip(OfflinePackage::light);
  PackageSwitchChip* precision = view->chip(OfflinePackage::precision);
  EXPECT_EQ(light->state(), State::inUse);
  EXPECT_EQ(light->property("symbol").toString(), "checkmark.circle.fill");
  EXPECT_EQ(light->accessibilityValue(), "In use");
  EXPECT_FALSE(light->isEnabled());
  EXPECT_EQ(precision->state(), State::downloaded);
  EXPECT_EQ(precision->property("symbol").toString(), "circle");
  EXPECT_EQ(precision->accessibilityValue(), "Downloaded");
  EXPECT_TRUE(precision->isEnabled());
  // The package in use cannot be pressed, but it is drawn at full strength, not faded out
  // like a chip that is unavailable.
  EXPECT_TRUE(drawsColour(*light, Palette::ink(), 6));
  screenshot(*view, "switcher_everyday_in_use");

  click(*precision);
  ASSERT_TRUE(waitFor([&] { return store->preferences().textModel == TextModel::balanced; }));
  ASSERT_TRUE(waitFor([&] { return !store->downloadLabel(); }));
  processEvents();
  EXPECT_EQ(precision->state(), State::inUse);
  EXPECT_EQ(light->state(), State::downloaded);
  EXPECT_EQ(store->page(), AppPage::dictate);
  EXPECT_EQ(download.calls.load(), 0);
}

TEST_F(PackageSwitcherTest, SmallMachineDisablesPrecision) {
  open(4 * kGiB);
  auto view = showSwitcher();
  EXPECT_TRUE(view->chip(OfflinePackage::light)->isEnabled());
  EXPECT_FALSE(view->chip(OfflinePackage::precision)->isEnabled());
  EXPECT_EQ(view->chip(OfflinePackage::precision)->state(), State::notDownloaded);
  EXPECT_FALSE(drawsColour(*view->chip(OfflinePackage::precision), Palette::ink(), 6));
}

// On the offline packages page the switcher and the cards mark the same package in use, and
// the blocks come in their order.
TEST_F(PackageSwitcherTest, PackagesPageShowsSwitcherCardsAndNotes) {
  install(OfflinePackage::precision);
  open(8 * kGiB, OfflinePackage::precision);
  ASSERT_TRUE(installedSeen(1, 1));
  std::unique_ptr<QWidget> page(makePackagesPage(*store));
  page->resize(900, 1600);
  page->show();
  processEvents();
  auto* switcher = page->findChild<PackageSwitcherView*>();
  ASSERT_NE(switcher, nullptr);
  EXPECT_EQ(switcher->chip(OfflinePackage::precision)->state(), State::inUse);
  auto* inUse = find<QPushButton>(*page, "package-precision");
  EXPECT_EQ(inUse->text(), "In use");
  // The choice made: on the accent at full strength, though it cannot be pressed again.
  EXPECT_FALSE(inUse->isEnabled());
  EXPECT_TRUE(ActionStyle::isSelected(inUse));
  EXPECT_TRUE(drawsColour(*inUse, Palette::accent(), 6));
  EXPECT_TRUE(drawsColour(*inUse, Palette::ink(), 6));
  EXPECT_EQ(textOf(*page, "pageHeadingTitle"), "One download. Your choice.");
  EXPECT_EQ(textOf(*page, "notesTitle"), "Made for your device");
  const int notes = find(*page, "packageNotes")->y();
  EXPECT_LT(switcher->y(), find(*page, "packageChoices")->y());
  EXPECT_LT(find(*page, "packageChoices")->y(), notes);
  // Pressing the package that is not downloaded keeps this page and starts nothing.
  store->setPage(AppPage::models);
  click(*switcher->chip(OfflinePackage::light));
  processEvents();
  EXPECT_EQ(store->page(), AppPage::models);
  EXPECT_EQ(download.calls.load(), 0);
  screenshot(*page, "packages_page_precision_in_use");
}

}  // namespace
}  // namespace orvallo::testing
