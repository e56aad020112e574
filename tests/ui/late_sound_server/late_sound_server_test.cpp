// A sound server that starts after Parlanto (a session whose sound comes up late, a server
// restarted after a crash). Qt Multimedia 6.4 gives up on a server it did not find at its
// first look; the microphone check and the recorder then ask the server directly. Each test
// makes Qt Multimedia look while no server is there.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include "app/recorder/audio_recorder.h"
#include "app/recorder/microphone_access.h"
#include "app/recorder/recorder_texts.h"
#include "support/wav_writer.h"
#include "ui/support/sound_setup_fixture.h"

namespace orvallo {
namespace {

using testing::screenshot;

class LateSoundServerTest : public testing::SoundSetupTest {};

TEST_F(LateSoundServerTest, ASoundServerStartedAfterTheWindowIsFoundByCheckAndPoll) {
  openQuickSetup();
  EXPECT_FALSE(store->microphoneAuthorized());
  ASSERT_TRUE(pollUntil(false));
  EXPECT_EQ(text("allowMicrophone"), "Check microphone");
  screenshot(*sheet, "microphone_before_sound_server");

  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.addInput("orvallo_mic"));
  ASSERT_NO_FATAL_FAILURE(checkFindsMicrophone());
  screenshot(*sheet, "microphone_after_sound_server");

  // The server goes away and comes back: the poll follows both ways.
  server.stop();
  EXPECT_TRUE(pollUntil(false));
  ASSERT_TRUE(server.start());
  EXPECT_TRUE(pollUntil(false)) << "a server without an input is no microphone";
  ASSERT_TRUE(server.addInput("orvallo_mic"));
  EXPECT_TRUE(pollUntil(true));
}

// The microphone found that way records: a tone played into the server arrives at its level,
// and the server going away mid-recording ends the recording with the microphone's message.
TEST_F(LateSoundServerTest, ARecordingUsesASoundServerStartedLater) {
  EXPECT_FALSE(MicrophoneAccess::isAuthorized()) << "no server yet";
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.addInput("orvallo_mic"));
  ASSERT_TRUE(MicrophoneAccess::isAuthorized());

  // 1.5 s of 440 Hz at a peak of 0.1 of full scale.
  std::vector<int16_t> tone(24000);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = int16_t(std::lround(3276.7 * std::sin(2 * M_PI * 440.0 * double(i) / 16000.0)));
  const std::filesystem::path toneFile = temp.path() / "tone.wav";
  testing::writeWav(toneFile, tone);

  AudioRecorderEnvironment environment;
  environment.temporaryFolder = temp.path();
  AudioRecorder recorder(std::move(environment));
  std::vector<float> levels;
  recorder.onMeter = [&](float level, double) { levels.push_back(level); };
  recorder.start();
  QProcess player;  // reaches the server through PULSE_SERVER
  QEventLoop loop;
  QObject::connect(&player, &QProcess::finished, &loop, &QEventLoop::quit);
  player.start(QStringLiteral("/usr/bin/paplay"),
               {QStringLiteral("--device=") + testing::SoundServer::kSink,
                QString::fromStdString(toneFile.string())});
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_EQ(player.state(), QProcess::NotRunning);
  ASSERT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
  QTimer::singleShot(200, &loop, &QEventLoop::quit);
  loop.exec();
  const std::filesystem::path file = recorder.stop();

  // The file holds the tone at its level, RMS 0.1/√2 of full scale, away from its edges
  // (where the server's resampler rings).
  const std::string bytes = testing::readFile(file);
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

  // A recording whose server goes away ends with the microphone's message.
  bool autoStopped = false;
  QEventLoop failing;
  recorder.onAutoStop = [&] {
    autoStopped = true;
    failing.quit();
  };
  recorder.start();
  server.stop();
  QTimer::singleShot(5000, &failing, &QEventLoop::quit);
  failing.exec();
  EXPECT_TRUE(autoStopped);
  try {
    recorder.stop();
    ADD_FAILURE() << "the recording did not fail";
  } catch (const OrvalloError& e) {
    EXPECT_EQ(e.message(), recorder_texts::kMicrophoneCouldNotStart);
  }
}

}  // namespace
}  // namespace orvallo
