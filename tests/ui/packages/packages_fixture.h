// A store for the package views: the real engine with scripted models and a download the
// test steers, a manual clock, the machine's memory set per test, and the download details'
// one-second timers fired by the test.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QLabel>

#include "inference/engine/scripted_models.h"
#include "platform/errors.h"
#include "platform/memory.h"
#include "ui/pages/packages/download_status_view.h"
#include "ui/shell/action_style.h"
#include "ui/shell/interface_text.h"
#include "ui/support/shell_fixture.h"
#include "ui/support/ui_harness.h"

namespace orvallo::testing {

constexpr uint64_t kGiB = 1ull << 30;

// A download that reports nothing by itself and waits for release or a stop; on release it
// lays out the models it was asked for.
struct SteeredDownload {
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
  std::atomic<int> stopped{0};

  ModelBackends backends(const Scripts& scripts) {
    ModelBackends b = scripts.backends();
    b.download = [this](const std::filesystem::path& root, std::optional<SpeechModel> speech,
                        std::optional<TextModel> text, const DownloadProgressCallback&,
                        std::stop_token stop) -> std::optional<std::filesystem::path> {
      ++calls;
      while (!release.load()) {
        if (stop.stop_requested()) {
          ++stopped;
          throw Cancelled();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (speech) installSpeech(root, *speech);
      if (text) installText(root, *text);
      return std::nullopt;
    };
    return b;
  }
};

// The one-second timers of the download details now alive; the test fires them.
struct RefreshTimers {
  std::map<int, std::function<void()>> running;
  int next = 0;
  void fire() {
    auto ticks = running;
    for (auto& [id, tick] : ticks) tick();
  }
};

class HubTimer final : public ActivityTimer {
 public:
  explicit HubTimer(RefreshTimers& hub) : hub_(hub), id_(hub.next++) {}
  ~HubTimer() override { hub_.running.erase(id_); }
  void start(std::chrono::milliseconds interval, std::function<void()> tick) override {
    EXPECT_EQ(interval, std::chrono::milliseconds(1000));
    hub_.running[id_] = std::move(tick);
  }
  void stop() override { hub_.running.erase(id_); }

 private:
  RefreshTimers& hub_;
  int id_;
};

class PackagesTest : public ShellTest {
 protected:
  void SetUp() override {
    InterfaceText::instance().setLanguage(InterfaceLanguage::english);
    InterfaceText::instance().forgetMissingKeys();
    DownloadStatusView::setTimerFactory([this] { return std::make_unique<HubTimer>(timers); });
  }
  void TearDown() override {
    store.reset();
    DownloadStatusView::setTimerFactory({});
    memory::setPhysicalMemoryOverride(std::nullopt);
    for (const std::string& key : InterfaceText::instance().missingKeys()) {
      ADD_FAILURE() << "no interface text for \"" << key << "\"";
    }
  }

  // Lays out the package's models as installed (before the store is made).
  void install(OfflinePackage package) {
    installSpeech(data / "Models", speechModel(package));
    installText(data / "Models", textModel(package));
  }

  // A store on a machine with this much memory; `inUse` selects a package's models.
  AppStore& open(uint64_t memoryBytes, std::optional<OfflinePackage> inUse = std::nullopt,
                 const std::function<void(AppPreferences&)>& configure = {}) {
    memory::setPhysicalMemoryOverride(memoryBytes);
    writeFile(data / "setup-version.json", "1");
    AppStoreEnvironment environment;
    environment.dataFolder = data;
    environment.engine =
        std::make_unique<InferenceEngine>(data / "Models", download.backends(scripts));
    environment.cloud = cloud;
    environment.clock = &clock;
    environment.saveInterfaceLanguage = [](InterfaceLanguage) {};
    environment.microphoneAuthorized = [] { return true; };
    environment.desktopBackend = [this] {
      return std::make_unique<desktop::TestBackend>(&desktopState, &desktopLog);
    };
    store = std::make_unique<AppStore>(std::move(environment));
    // The installed sets arrive from the engine's thread.
    QTest::qWait(50);
    EXPECT_TRUE(waitFor([&] { return !store->downloadLabel(); }));
    AppPreferences p = store->preferences();
    p.frequentLanguages = {};
    p.language = SpeechLanguage::autoDetect;
    if (inUse) p = apply(*inUse, p);
    if (configure) configure(p);
    store->setPreferences(p);
    processEvents();
    return *store;
  }

  // Waits until the installed sets hold what the data folder holds.
  bool installedSeen(std::size_t speech, std::size_t text) {
    return waitFor([&] {
      return store->installedSpeech().size() == speech && store->installedText().size() == text;
    });
  }

  template <class T = QWidget>
  static T* find(QWidget& root, const char* name) {
    T* found = child<T>(root, name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  static QString textOf(QWidget& root, const char* name) {
    auto* label = child<QLabel>(root, name);
    return label != nullptr ? label->text() : QString("<missing %1>").arg(name);
  }

  Scripts scripts;
  SteeredDownload download;
  ManualClock clock;
  RefreshTimers timers;
  std::unique_ptr<AppStore> store;
};

}  // namespace orvallo::testing
