// Quick setup on a real store whose microphone check asks the system, with a sound server of
// the test's own at PULSE_SERVER (not running until the test starts it). Qt Multimedia looks
// for the server once per process, when its devices are first asked for; a program holds
// tests of one kind only: ones that start the server first, or ones that start it later.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include "app/recorder/audio_recorder.h"
#include "app/recorder/recorder_texts.h"
#include "support/sound_server.h"
#include "support/wav_writer.h"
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

  AudioRecorderEnvironment recorderEnvironment() {
    AudioRecorderEnvironment environment;
    environment.temporaryFolder = temp.path();
    return environment;
  }

  // One recording on the default input while a 1.5 s tone at a peak of 0.1 of full scale is
  // played into the server: the file holds the tone at its RMS, 0.1/√2 of full scale, away
  // from its edges (where the server's resampler rings), and the meter heard it.
  void recordTone(AudioRecorder& recorder) {
    std::vector<int16_t> tone(24000);
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = int16_t(std::lround(3276.7 * std::sin(2 * M_PI * 440.0 * double(i) / 16000.0)));
    const std::filesystem::path toneFile = temp.path() / "tone.wav";
    writeWav(toneFile, tone);

    std::vector<float> levels;
    recorder.onMeter = [&](float level, double) { levels.push_back(level); };
    recorder.start();
    QProcess player;  // reaches the server through PULSE_SERVER
    QEventLoop loop;
    QObject::connect(&player, &QProcess::finished, &loop, &QEventLoop::quit);
    player.start(QStringLiteral("/usr/bin/paplay"),
                 {QStringLiteral("--device=") + SoundServer::kSink,
                  QString::fromStdString(toneFile.string())});
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(player.state(), QProcess::NotRunning);
    ASSERT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    const std::filesystem::path file = recorder.stop();
    recorder.onMeter = nullptr;

    const std::string bytes = readFile(file);
    std::filesystem::remove(file);
    ASSERT_GT(bytes.size(), 44u + 16000u * 2u) << "at least a second was recorded";
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    const auto onset =
        std::find_if(samples.begin(), samples.end(), [](int16_t s) { return std::abs(s) > 300; });
    ASSERT_GT(samples.end() - onset, 16000) << "the tone is in the file";
    double sum = 0;
    for (auto s = onset + 4000; s != onset + 12000; ++s) sum += double(*s) * *s;
    EXPECT_NEAR(std::sqrt(sum / 8000), 3276.7 / std::sqrt(2.0), 100);
    const float voice = AudioRecorder::level(AudioRecorder::kVoiceThreshold);
    EXPECT_TRUE(std::any_of(levels.begin(), levels.end(), [&](float l) { return l > voice; }))
        << "the meter heard the tone";
  }

  // A recording whose server goes away mid-way ends by itself, saying that it stopped (not
  // that it could not start), and hands over no file.
  void loseServerWhileRecording(AudioRecorder& recorder) {
    bool autoStopped = false;
    QEventLoop failing;
    recorder.onAutoStop = [&] {
      autoStopped = true;
      failing.quit();
    };
    recorder.start();
    QTest::qWait(300);  // recording for a moment first
    server.stop();
    QTimer::singleShot(5000, &failing, &QEventLoop::quit);
    if (!autoStopped) failing.exec();
    recorder.onAutoStop = nullptr;
    EXPECT_TRUE(autoStopped);
    try {
      recorder.stop();
      ADD_FAILURE() << "the recording did not fail";
    } catch (const OrvalloError& e) {
      EXPECT_EQ(e.message(), recorder_texts::kMicrophoneWentAway);
    }
  }

  TempDir serverFolder;
  SoundServer server{serverFolder.path()};

 private:
  std::optional<std::string> savedServer_;
};

}  // namespace orvallo::testing
