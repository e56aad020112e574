// One recording through the real QAudioSource: a tone at a known level and spoken words are
// played into the test sound server's null sink, whose monitor is the default input.
// The services come from scripts/test-services.sh (CI runs it); without them the test skips
// on a developer machine and fails under CI=true.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <cmath>
#include <cstdlib>

#include "app/recorder/audio_recorder.h"
#include "app/recorder/microphone_access.h"
#include "replay.h"

namespace orvallo {
namespace {

bool underCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Why the test sound server cannot be used; empty when it can.
std::string soundServerProblem() {
  if (std::getenv("PULSE_SERVER") == nullptr) {
    return "PULSE_SERVER is not set (run the tests through `make test`)";
  }
  const auto sinks = testing::runCommand({"/usr/bin/pactl", "list", "short", "sinks"});
  if (sinks.exitCode != 0 || sinks.out.find("orvallo_null") == std::string::npos) {
    return "the sound server at PULSE_SERVER has no orvallo_null sink";
  }
  if (!MicrophoneAccess::isAuthorized()) return "the sound server lists no audio input";
  return "";
}

void run(const std::vector<std::string>& argv) {
  const auto r = testing::runCommand(argv);
  ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
}

TEST(RealDevice, RecordsMetersAndStopsOnSilenceThroughQtMultimedia) {
  const std::string problem = soundServerProblem();
  if (!problem.empty()) {
    if (underCI()) FAIL() << "CI needs the test sound server: " << problem;
    GTEST_SKIP() << problem;
  }

  // The stimulus: 1 s of 440 Hz at a peak of 0.1 (RMS -23.01 dB full scale), a short gap,
  // a spoken sentence, then 4 s of digital silence.
  testing::TempDir dir;
  const auto wav = [&](const char* name) { return (dir / name).string(); };
  const std::vector<std::string> format = {"-r", "16000", "-c", "1",
                                           "-b", "16",    "-e", "signed-integer"};
  auto sox = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/sox", "-D"});
    run(args);
  };
  auto withFormat = [&](std::vector<std::string> before, std::vector<std::string> after) {
    before.insert(before.end(), format.begin(), format.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  sox(withFormat({"-n"}, {wav("tone.wav"), "synth", "1.0", "sine", "440", "vol", "0.1"}));
  sox(withFormat({"-n"}, {wav("gap.wav"), "trim", "0", "0.3"}));
  sox(withFormat({"-n"}, {wav("tail.wav"), "trim", "0", "4.0"}));
  run({"/usr/bin/espeak-ng", "-w", wav("voice.wav"),
       "Parlanto records this sentence, and then it waits in silence."});
  sox(withFormat({wav("voice.wav")}, {wav("speech.wav")}));
  sox({wav("tone.wav"), wav("gap.wav"), wav("speech.wav"), wav("tail.wav"), wav("stimulus.wav")});

  AudioRecorder recorder;
  struct Meter {
    float level;
    double elapsed;
  };
  std::vector<Meter> meters;
  std::optional<std::filesystem::path> file;
  std::string failure;
  QEventLoop loop;
  recorder.onMeter = [&](float level, double elapsed) { meters.push_back({level, elapsed}); };
  recorder.onAutoStop = [&] {
    try {
      file = recorder.stop();
    } catch (const OrvalloError& e) {
      failure = e.message();
    }
    loop.quit();
  };
  recorder.autoStop = true;
  recorder.start();

  QProcess player;
  player.start("/usr/bin/paplay",
               {"--device=orvallo_null", QString::fromStdString(wav("stimulus.wav"))});
  ASSERT_TRUE(player.waitForStarted(5000));
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  loop.exec();
  player.kill();
  player.waitForFinished(5000);

  ASSERT_TRUE(failure.empty()) << failure;
  ASSERT_TRUE(file.has_value()) << "the recording did not stop on its own";

  // The file: 16 kHz mono 16-bit PCM with the sizes filled in.
  const testing::WavInfo w = testing::readWav(*file);
  EXPECT_EQ(w.riff, "RIFF");
  EXPECT_EQ(w.format, 1u);
  EXPECT_EQ(w.sampleRate, 16000u);
  EXPECT_EQ(w.channels, 1u);
  EXPECT_EQ(w.bits, 16u);
  EXPECT_EQ(w.dataSize, w.samples.size() * 2);
  EXPECT_EQ(w.riffSize, 36 + w.dataSize);
  EXPECT_GT(w.samples.size(), 16000u * 3) << "tone and speech are in the file";
  std::filesystem::remove(*file);

  // The tone's level, away from its edges.
  const float voice = AudioRecorder::level(AudioRecorder::kVoiceThreshold);
  const auto onset =
      std::find_if(meters.begin(), meters.end(), [&](const Meter& m) { return m.level > voice; });
  ASSERT_NE(onset, meters.end()) << "nothing was heard";
  const double start = onset->elapsed;
  const float expected = (55.0f + 20.0f * std::log10(0.1f / std::sqrt(2.0f))) / 55.0f;
  int toneTicks = 0;
  for (const Meter& m : meters) {
    if (m.elapsed < start + 0.25 || m.elapsed > start + 0.75) continue;
    EXPECT_NEAR(m.level, expected, 0.01) << "at " << m.elapsed << " s";
    ++toneTicks;
  }
  EXPECT_GE(toneTicks, 4);

  // Speech was heard after the tone, and the stop came at the first tick more than 2.2 s
  // after the last loud one (ticks are 0.08 s apart; allow for a machine busy with other tests).
  double lastVoice = 0;
  for (const Meter& m : meters) {
    if (m.level > voice) lastVoice = m.elapsed;
  }
  EXPECT_GT(lastVoice - start, 1.8) << "the speech after the tone";
  const double stoppedAt = meters.back().elapsed;
  EXPECT_GT(stoppedAt - lastVoice, AudioRecorder::kSilenceNeeded);
  EXPECT_LE(stoppedAt - lastVoice, AudioRecorder::kSilenceNeeded + 0.08 + 0.25);
  for (size_t i = 1; i < meters.size(); ++i) {
    EXPECT_LT(meters[i].elapsed - meters[i - 1].elapsed, 0.3) << "a meter tick went missing";
  }
}

}  // namespace
}  // namespace orvallo
