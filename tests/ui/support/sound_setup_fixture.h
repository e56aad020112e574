// Quick setup on a real store whose microphone check asks the system, with a sound server of
// the test's own at PULSE_SERVER (not running until the test starts it). Qt Multimedia looks
// for the server once per process, when its devices are first asked for; a program holds
// tests of one kind only: ones that start the server first, or ones that start it later.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/sound_server.h"
#include "ui/support/quick_setup_fixture.h"

namespace orvallo::testing {

class SoundSetupTest : public QuickSetupFixture {
 protected:
  void SetUp() override {
    if (const std::string missing = SoundServer::unavailable(); !missing.empty()) {
      if (onCi()) FAIL() << missing;
      GTEST_SKIP() << missing;
    }
    if (const char* before = std::getenv("PULSE_SERVER")) savedServer_ = before;
    ::setenv("PULSE_SERVER", server.address().c_str(), 1);
    microphoneAuthorized = nullptr;
    useQuickSetupSheet(nullptr);
  }
  void TearDown() override {
    QuickSetupFixture::TearDown();
    server.stop();
    if (savedServer_) ::setenv("PULSE_SERVER", savedServer_->c_str(), 1);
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

  // "Check microphone" finds an input: the step is done and its button says so.
  void checkFindsMicrophone() {
    QPushButton* check = button("allowMicrophone");
    ASSERT_NE(check, nullptr);
    ASSERT_TRUE(check->isEnabled());
    click(*check);
    ASSERT_TRUE(waitFor([&] { return store->microphoneAuthorized(); }));
    processEvents();
    EXPECT_TRUE(showsMicrophone());
    EXPECT_EQ(text("allowMicrophone"), "Microphone found");
    EXPECT_FALSE(check->isEnabled());
    EXPECT_FALSE(store->error().has_value());
  }

  TempDir serverFolder;
  SoundServer server{serverFolder.path()};

 private:
  std::optional<std::string> savedServer_;
};

}  // namespace orvallo::testing
