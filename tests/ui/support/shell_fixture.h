// A real store on a temporary data folder with the in-memory cloud, for the window tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QTest>

#include <gtest/gtest.h>

#include "app/desktop/test/test_backend.h"
#include "app/store/app_store.h"
#include "history/cloud/memory_cloud.h"
#include "support/test_paths.h"
#include "ui/shell/orvallo_app.h"

namespace orvallo::testing {

// The activity loop's timer, fired by the test.
class ManualTimer final : public ActivityTimer {
 public:
  void start(std::chrono::milliseconds interval, std::function<void()> tick) override {
    interval_ = interval;
    tick_ = std::move(tick);
    running_ = true;
    ++starts_;
  }
  void stop() override { running_ = false; }
  // One period passes; nothing happens while stopped.
  void fire() {
    if (running_ && tick_) tick_();
  }
  bool running() const { return running_; }
  int starts() const { return starts_; }
  std::chrono::milliseconds interval() const { return interval_; }

 private:
  std::function<void()> tick_;
  std::chrono::milliseconds interval_{0};
  bool running_ = false;
  int starts_ = 0;
};

// A sheet's poll timer, fired by the test; it reports to state the test keeps after the sheet
// (which owns the timer) is gone.
struct PollState {
  std::function<void()> tick;
  std::chrono::milliseconds interval{0};
  bool running = false;
};

class TestPollTimer final : public ActivityTimer {
 public:
  explicit TestPollTimer(std::shared_ptr<PollState> state) : state_(std::move(state)) {}
  void start(std::chrono::milliseconds interval, std::function<void()> tick) override {
    state_->interval = interval;
    state_->tick = std::move(tick);
    state_->running = true;
  }
  void stop() override { state_->running = false; }

 private:
  std::shared_ptr<PollState> state_;
};

class ShellTest : public ::testing::Test {
 protected:
  // Quick setup is marked as done unless the test asks for a first start.
  std::unique_ptr<AppStore> makeStore(bool setupDone = true) {
    if (setupDone) writeFile(data / "setup-version.json", "1");
    AppStoreEnvironment environment;
    environment.dataFolder = data;
    environment.cloud = cloud;
    environment.saveInterfaceLanguage = [](InterfaceLanguage) {};
    environment.microphoneAuthorized = microphoneAuthorized;
    // A desktop of plain values: no key grab on the shared test display.
    environment.desktopBackend = [this]() -> std::unique_ptr<desktop::DesktopBackend> {
      if (desktopBackend) return desktopBackend();
      return std::make_unique<desktop::TestBackend>(&desktopState, &desktopLog);
    };
    return std::make_unique<AppStore>(std::move(environment));
  }

  static bool waitFor(const std::function<bool()>& condition, int milliseconds = 5000) {
    return QTest::qWaitFor(condition, milliseconds);
  }

  TempDir temp;
  std::filesystem::path data = temp.path() / "Orvallo";
  std::shared_ptr<cloud::MemoryCloud> cloud = std::make_shared<cloud::MemoryCloud>();
  desktop::TestBackend::Desktop desktopState;
  desktop::TestBackend::Log desktopLog;
  // The store's microphone check; null: the system's own.
  std::function<bool()> microphoneAuthorized = [] { return false; };
  // Set: the desktop instead of the plain-value one.
  std::function<std::unique_ptr<desktop::DesktopBackend>()> desktopBackend;
};

}  // namespace orvallo::testing
