// Quick setup in the root view on a real store, its poll fired by the test.
#pragma once

#include <functional>
#include <memory>

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "ui/pages/setup/setup_view.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/root_view.h"
#include "ui/support/shell_fixture.h"
#include "ui/support/ui_harness.h"

namespace orvallo::testing {

class QuickSetupFixture : public ShellTest {
 protected:
  // The store made from now on reads the microphone through `status`; null: the system's own
  // check. The sheets' poll is fired by the test.
  void useQuickSetupSheet(std::function<bool()> status) {
    microphoneAuthorized = std::move(status);
    InterfaceText::instance().setLanguage(InterfaceLanguage::english);
    RootView::setSheetBuilder(SheetKind::quickSetup, quickSetupSheetBuilder([this] {
                                SetupEnvironment environment;
                                environment.pollTimer = std::make_unique<TestPollTimer>(poll);
                                return environment;
                              }));
  }
  void TearDown() override {
    view.reset();
    store.reset();
  }

  // A first start: no "setup-version.json", so the store asks for quick setup; the sheet's
  // first microphone reading happens at once.
  void openQuickSetup(bool modelsInstalled = false) {
    store = makeStore(/*setupDone=*/false);
    ASSERT_TRUE(waitFor([&] { return store->isSelectedPackageInstalled() == modelsInstalled; }));
    view = std::make_unique<RootView>(*store);
    view->resize(1120, 820);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_TRUE(waitFor([&] { return view->openSheet() == SheetKind::quickSetup; }));
    sheet = view->sheetDialog();
    sheet->show();
    ASSERT_NO_FATAL_FAILURE(awaitMicrophoneCheck());
  }

  // One poll, and its answer.
  void tick() {
    ASSERT_TRUE(poll->running);
    poll->tick();
    ASSERT_NO_FATAL_FAILURE(awaitMicrophoneCheck());
  }
  void awaitMicrophoneCheck() {
    ASSERT_TRUE(waitFor([&] { return !store->isCheckingMicrophone(); }));
    processEvents();
  }

  QString text(const char* name) {
    if (auto* label = sheet->findChild<QLabel*>(name)) return label->text();
    if (auto* b = sheet->findChild<QPushButton*>(name)) return b->text();
    return QStringLiteral("<missing %1>").arg(name);
  }
  QPushButton* button(const char* name) { return sheet->findChild<QPushButton*>(name); }

  std::shared_ptr<PollState> poll = std::make_shared<PollState>();
  std::unique_ptr<AppStore> store;
  std::unique_ptr<RootView> view;
  QPointer<QDialog> sheet;
};

}  // namespace orvallo::testing
