// A store for dictation runs: the real engine on scripted models, a capture that replays
// prepared samples, a meter timer fired by hand, a manual clock and a desktop of plain values.
#pragma once

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/test/test_backend.h"
#include "app/store/app_store.h"
#include "history/cloud/memory_cloud.h"
#include "inference/engine/scripted_models.h"
#include "support/test_paths.h"

namespace orvallo::testing {

struct CaptureState {
  std::deque<int16_t> queued;
  AudioCapture::Handlers handlers;
  int starts = 0;
  bool running = false;
};

class ReplayCapture final : public AudioCapture {
 public:
  explicit ReplayCapture(std::shared_ptr<CaptureState> state) : state_(std::move(state)) {}
  void start(Handlers handlers) override {
    state_->handlers = std::move(handlers);
    state_->running = true;
    ++state_->starts;
  }
  void pump() override {
    if (!state_->running || state_->queued.empty()) return;
    std::vector<int16_t> samples(state_->queued.begin(), state_->queued.end());
    state_->queued.clear();
    state_->handlers.samples(samples);
  }
  void stop() override { state_->running = false; }

 private:
  std::shared_ptr<CaptureState> state_;
};

struct TimerState {
  std::function<void()> fire;
  bool active = false;
};

class HandTimer final : public MeterTimer {
 public:
  explicit HandTimer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  void start(std::chrono::milliseconds, std::function<void()> fire) override {
    state_->fire = std::move(fire);
    state_->active = true;
  }
  void stop() override { state_->active = false; }

 private:
  std::shared_ptr<TimerState> state_;
};

// Lets a scripted model wait on the engine's thread until the test opens it.
class Gate {
 public:
  // Called on the engine's thread.
  void pass() {
    entered_ = true;
    opened_.wait();
  }
  bool entered() const { return entered_; }
  void open() {
    if (!isOpen_.exchange(true)) promise_.set_value();
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> opened_ = promise_.get_future().share();
  std::atomic<bool> entered_{false};
  std::atomic<bool> isOpen_{false};
};

// A mono WAV file of `count` samples of `sampleBytes` bytes each, in the format `formatTag`
// (1: integer PCM, 3: IEEE float).
inline void writeMonoWav(const std::filesystem::path& path, uint16_t formatTag,
                         uint16_t sampleBytes, const void* samples, size_t count, uint32_t rate) {
  const size_t dataBytes = count * sampleBytes;
  std::string bytes(44 + dataBytes, '\0');
  auto u32 = [&](size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
  auto u16 = [&](size_t at, uint16_t v) { std::memcpy(bytes.data() + at, &v, 2); };
  std::memcpy(bytes.data(), "RIFF", 4);
  u32(4, static_cast<uint32_t>(bytes.size() - 8));
  std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
  u32(16, 16);
  u16(20, formatTag);
  u16(22, 1);
  u32(24, rate);
  u32(28, rate * sampleBytes);
  u16(32, sampleBytes);
  u16(34, static_cast<uint16_t>(sampleBytes * 8));
  std::memcpy(bytes.data() + 36, "data", 4);
  u32(40, static_cast<uint32_t>(dataBytes));
  std::memcpy(bytes.data() + 44, samples, dataBytes);
  writeFile(path, bytes);
}

// A 16-bit PCM WAV file.
inline void writeWav(const std::filesystem::path& path, const std::vector<int16_t>& samples,
                     uint32_t rate = 16000) {
  writeMonoWav(path, 1, 2, samples.data(), samples.size(), rate);
}

// A 32-bit float WAV file.
inline void writeFloatWav(const std::filesystem::path& path, const std::vector<float>& samples) {
  writeMonoWav(path, 3, 4, samples.data(), samples.size(), 16000);
}

// A square wave of the amplitude: its root mean square is amplitude / 32768.
inline std::vector<int16_t> square(size_t count, int16_t amplitude) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = (i / 20) % 2 == 0 ? amplitude : static_cast<int16_t>(-amplitude);
  return samples;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp);
    installSpeech(data / "Models", SpeechModel::qwenSpeech);
    installSpeech(data / "Models", SpeechModel::balanced);
    installText(data / "Models", TextModel::compact);
  }
  void TearDown() override { store.reset(); }

  // Makes the store; `configure` adjusts the preferences it starts with.
  AppStore& open(const std::function<void(AppPreferences&)>& configure = {}) {
    AppStoreEnvironment environment;
    environment.dataFolder = data;
    environment.engine = std::make_unique<InferenceEngine>(data / "Models", scripts.backends());
    environment.cloud = cloud;
    // The store's own times come from the system clock: each save is a later version.
    environment.saveInterfaceLanguage = [](InterfaceLanguage) {};
    environment.microphoneAuthorized = [this] { return microphoneListed; };
    environment.openSoundSettings = [this] { return soundSettingsStart; };
    environment.recorder.clock = &clock;
    environment.recorder.makeCapture = [this] { return std::make_unique<ReplayCapture>(capture); };
    environment.recorder.makeTimer = [this] { return std::make_unique<HandTimer>(timer); };
    environment.recorder.temporaryFolder = tmp;
    if (!realDesktop) {
      environment.desktopBackend = [this] {
        return std::make_unique<desktop::TestBackend>(&desk, &deskLog);
      };
    }
    store = std::make_unique<AppStore>(std::move(environment));
    QObject::connect(store.get(), &AppStore::phaseChanged,
                     [this] { phases.push_back(store->phase()); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return store->installedSpeech().size() == 2; }, 10000));
    configureWith([&](AppPreferences& p) {
      p.speechModel = SpeechModel::qwenSpeech;
      p.textModel = TextModel::compact;
      p.mode = WritingMode::clean;
      p.polishEnabled = false;
      p.frequentLanguages = {SpeechLanguage::english};
      if (configure) configure(p);
    });
    phases.clear();
    return *store;
  }
  void configureWith(const std::function<void(AppPreferences&)>& change) {
    AppPreferences p = store->preferences();
    change(p);
    store->setPreferences(p);
  }

  // Waits until the task in `work` has run its last step and the phase is idle.
  bool settle(int milliseconds = 20000) {
    return QTest::qWaitFor(
        [&] {
          return store->work() && store->work()->isFinished() &&
                 store->phase() == RecordingPhase::idle;
        },
        milliseconds);
  }
  // One meter tick 0.08 s later.
  void tick() {
    clock.advance(std::chrono::milliseconds(80));
    if (timer->active && timer->fire) timer->fire();
  }
  // Starts a recording and waits until it records.
  bool startRecording() {
    store->toggleDictation();
    return QTest::qWaitFor([&] { return store->phase() == RecordingPhase::recording; }, 5000);
  }
  // Records `samples` (speech-like by default) and stops: the run starts.
  void record(const std::vector<int16_t>& samples = square(16000, 8000)) {
    ASSERT_TRUE(startRecording());
    capture->queued.insert(capture->queued.end(), samples.begin(), samples.end());
    tick();
    store->toggleDictation();
  }
  // The recordings left in the temporary folder.
  size_t leftoverRecordings() const {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
      (void)entry;
      ++n;
    }
    return n;
  }
  const Transcript* saved(const Uuid& id) const {
    for (const Transcript& t : store->history())
      if (t.id == id) return &t;
    return nullptr;
  }

  TempDir temp;
  std::filesystem::path data = temp.path() / "Orvallo";
  std::filesystem::path tmp = temp.path() / "tmp";
  Scripts scripts;
  ManualClock clock;
  std::shared_ptr<cloud::MemoryCloud> cloud = std::make_shared<cloud::MemoryCloud>();
  std::shared_ptr<CaptureState> capture = std::make_shared<CaptureState>();
  std::shared_ptr<TimerState> timer = std::make_shared<TimerState>();
  desktop::TestBackend::Desktop desk;
  desktop::TestBackend::Log deskLog;
  bool microphoneListed = true;
  bool soundSettingsStart = true;
  // The session's own desktop (X11 on the test display) instead of the plain-value one.
  bool realDesktop = false;
  std::unique_ptr<AppStore> store;
  std::vector<RecordingPhase> phases;
};

}  // namespace orvallo::testing
