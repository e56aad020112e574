// Quick setup on a real store whose microphone check asks the system, with a sound server of
// the test's own at PULSE_SERVER (not running until the test starts it). Qt Multimedia looks
// for the server once per process, when its devices are first asked for; a program holds
// tests of one kind only: ones that start the server first, or ones that start it later.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "support/sound_server.h"
#include "ui/pages/setup/setup_view.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/root_view.h"
#include "ui/support/shell_fixture.h"
#include "ui/support/ui_harness.h"

namespace orvallo::testing {

class SoundSetupTest : public ShellTest {
 protected:
  void SetUp() override {
    if (const std::string missing = SoundServer::unavailable(); !missing.empty()) {
      if (onCi()) FAIL() << missing;
      GTEST_SKIP() << missing;
    }
    if (const char* before = std::getenv("PULSE_SERVER")) savedServer_ = before;
    ::setenv("PULSE_SERVER", server.address().c_str(), 1);
    microphoneAuthorized = nullptr;
    InterfaceText::instance().setLanguage(InterfaceLanguage::english);
    // The poll reads the system's microphone list; the test decides when it fires.
    RootView::setSheetBuilder(SheetKind::quickSetup, quickSetupSheetBuilder([this] {
                                SetupEnvironment environment;
                                environment.pollTimer = std::make_unique<TestPollTimer>(poll);
                                return environment;
                              }));
  }
  void TearDown() override {
    view.reset();
    store.reset();
    server.stop();
    if (savedServer_) ::setenv("PULSE_SERVER", savedServer_->c_str(), 1);
  }

  // A first start, so the store opens quick setup; its first reading happens at once.
  void openQuickSetup() {
    store = makeStore(/*setupDone=*/false);
    view = std::make_unique<RootView>(*store);
    view->resize(1120, 820);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_TRUE(waitFor([&] { return view->openSheet() == SheetKind::quickSetup; }));
    sheet = view->sheetDialog();
    sheet->show();
    processEvents();
  }

  // Whether the sheet shows the microphone step as done.
  bool showsMicrophone() { return text("microphoneBadge") == QStringLiteral("✓"); }

  // Fires the poll until the sheet shows `found`, for up to 5 s: the server tells Qt
  // Multimedia of a change in its own time.
  bool pollUntil(bool found) {
    return waitFor([&] {
      if (!poll->running) return false;
      poll->tick();
      processEvents();
      return showsMicrophone() == found && store->microphoneAuthorized() == found;
    });
  }

  // "Check microphone", and the store's answer.
  void checkMicrophone() {
    QPushButton* check = button("allowMicrophone");
    ASSERT_NE(check, nullptr);
    ASSERT_TRUE(check->isEnabled());
    click(*check);
    processEvents();
  }

  QString text(const char* name) {
    if (auto* label = sheet->findChild<QLabel*>(name)) return label->text();
    if (auto* b = sheet->findChild<QPushButton*>(name)) return b->text();
    return QStringLiteral("<missing %1>").arg(name);
  }
  QPushButton* button(const char* name) { return sheet->findChild<QPushButton*>(name); }

  TempDir serverFolder;
  SoundServer server{serverFolder.path()};
  std::shared_ptr<PollState> poll = std::make_shared<PollState>();
  std::unique_ptr<AppStore> store;
  std::unique_ptr<RootView> view;
  QPointer<QDialog> sheet;

 private:
  std::optional<std::string> savedServer_;
};

}  // namespace orvallo::testing
