// The recorder on replayed samples and a manual clock: metering, the auto-stop rules, the
// recording file, failures and the clean-up of leftover recordings.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <cstring>
#include <regex>

#include "app/instance/single_instance_lock.h"
#include "app/recorder/recorder_texts.h"
#include "platform/uuid.h"
#include "replay.h"

namespace orvallo {
namespace {

using testing::readWav;
using testing::ReplayFixture;
using testing::WavInfo;

class Recorder : public ReplayFixture {
 protected:
  void SetUp() override { recorder = makeRecorder(); }

  // The message of a failed start; empty when it started.
  std::string startError() {
    try {
      recorder->start();
    } catch (const OrvalloError& e) {
      return e.message();
    }
    return "";
  }
};

TEST_F(Recorder, MeterLevelsFollowTheAveragePowerOfEachTick) {
  // A square wave of amplitude a has an RMS of exactly a.
  struct Case {
    int16_t amplitude;
    float power;  // dB full scale
    float level;
  } cases[] = {
      {0, -160.0f, 0.0f},              // digital silence: the floor of the scale
      {32767, -0.000265f, 0.999995f},  // full scale
      {3277, -19.9995f, 0.636373f},
      {413, -37.9900f, 0.309273f},  // just above the voice threshold
      {58, -55.0404f, 0.0f},        // below -55 dB shows nothing
  };
  for (const Case& c : cases) {
    PowerMeter meter;
    const std::vector<int16_t> wave(1280, c.amplitude);
    meter.add(wave);
    EXPECT_NEAR(meter.take(), c.power, 0.001) << c.amplitude;
    EXPECT_EQ(meter.take(), PowerMeter::kFloor) << "a stretch without samples reads as silence";
  }

  recorder->start();
  int ms = 0;
  for (const Case& c : cases) {
    feed(80, c.amplitude);
    tickAt(ms += 80);
    ASSERT_FALSE(meters.empty());
    EXPECT_NEAR(meters.back().level, c.level, 1e-4) << c.amplitude;
    EXPECT_DOUBLE_EQ(meters.back().elapsed, ms / 1000.0);
  }
  // A tick that received no samples at all reads as silence too.
  tickAt(ms += 80);
  EXPECT_EQ(meters.back().level, 0.0f);
  EXPECT_EQ(meters.size(), std::size(cases) + 1);
}

TEST_F(Recorder, StopOnSilenceComesOnlyAfterTheWholeQuietWindow) {
  struct Case {
    const char* name;
    bool autoStop;
    int voiceUntil;  // last tick with voice, ms; 0 = none
    int16_t voice;
    int lastQuietTick;  // no stop yet
    int stopTick;       // the stop
  } cases[] = {
      {"voice up to 1.0 s", true, 1000, 8000, 3200, 3201},
      {"voice only at the first tick", true, 80, 8000, 2280, 2281},
      {"-37.99 dB is voice", true, 80, 413, 2280, 2281},
      {"-38.01 dB is silence: runs to the cap", true, 80, 412, 119999, 120000},
      {"no voice at all: runs to the cap", true, 0, 0, 119999, 120000},
      {"stop-on-silence off: the cap still ends it", false, 1000, 8000, 119999, 120000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    meters.clear();
    autoStops = 0;
    nowMs = 0;
    recorder->autoStop = c.autoStop;
    recorder->start();
    if (c.voiceUntil == 80) {
      feed(80, c.voice);
      tickAt(80);
    } else if (c.voiceUntil > 0) {
      feed(c.voiceUntil - 500, c.voice);
      tickAt(500);
      feed(500, c.voice);
      tickAt(c.voiceUntil);
    }
    tickAt(c.lastQuietTick - 500);
    tickAt(c.lastQuietTick);
    EXPECT_EQ(autoStops, 0);
    const size_t levelsBefore = meters.size();
    tickAt(c.stopTick);
    EXPECT_EQ(autoStops, 1);
    // The tick that stops still reports its level first.
    ASSERT_EQ(meters.size(), levelsBefore + 1);
    EXPECT_DOUBLE_EQ(meters.back().elapsed, c.stopTick / 1000.0);
    recorder->cancel();
    clock.advance(std::chrono::seconds(1));
  }
}

TEST_F(Recorder, IgnoredSilenceStopIsQuietAndTheCapStillEndsTheCapture) {
  recorder->autoStop = true;
  recorder->start();
  runUntil(1000, 8000);
  runUntil(3280, 0);
  ASSERT_EQ(autoStops, 1) << "the silence stop";
  const size_t levels = meters.size();
  // Nobody stops the recorder: no further level arrives, but the microphone keeps recording
  // into the file until the cap.
  runUntil(119920, 0);
  EXPECT_EQ(meters.size(), levels);
  EXPECT_EQ(autoStops, 1);
  EXPECT_FALSE(capture->stopped);
  // One more second than the cap allows arrives before the cap's tick.
  feed(1080, 0);
  tickAt(120000);
  EXPECT_EQ(autoStops, 2) << "the cap asks again";
  EXPECT_TRUE(capture->stopped);
  EXPECT_FALSE(timer->active);
  feed(80, 0);
  tickAt(120080);
  const std::filesystem::path file = recorder->stop();
  EXPECT_EQ(readWav(file).samples.size(), 120u * 16000u);
  EXPECT_EQ(meters.size(), levels);
}

TEST_F(Recorder, FileIsAPrivateWavWithItsSizesFilledInAtStop) {
  recorder->start();
  const auto files = recordings();
  ASSERT_EQ(files.size(), 1u);
  const std::filesystem::path file = files[0];
  EXPECT_TRUE(std::regex_match(
      file.filename().string(),
      std::regex("orvallo-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.wav")))
      << file;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The header is on disk from the start, with empty sizes.
  WavInfo early = readWav(file);
  EXPECT_EQ(early.riff, "RIFF");
  EXPECT_EQ(early.dataSize, 0u);

  std::vector<int16_t> expected;
  for (int i = 0; i < 2 * 1280; ++i) {
    const auto s = static_cast<int16_t>((i * 37) % 20000 - 10000);
    capture->queued.push_back(s);
    expected.push_back(s);
    if (i == 1279) tickAt(80);
  }
  // What the device still holds at stop goes into the file.
  EXPECT_EQ(recorder->stop(), file);

  const WavInfo w = readWav(file);
  EXPECT_EQ(w.riff, "RIFF");
  EXPECT_EQ(w.wave, "WAVE");
  EXPECT_EQ(w.fmt, "fmt ");
  EXPECT_EQ(w.fmtSize, 16u);
  EXPECT_EQ(w.format, 1u);
  EXPECT_EQ(w.channels, 1u);
  EXPECT_EQ(w.sampleRate, 16000u);
  EXPECT_EQ(w.byteRate, 32000u);
  EXPECT_EQ(w.blockAlign, 2u);
  EXPECT_EQ(w.bits, 16u);
  EXPECT_EQ(w.data, "data");
  EXPECT_EQ(w.dataSize, expected.size() * 2);
  EXPECT_EQ(w.riffSize, 36 + w.dataSize);
  EXPECT_EQ(w.samples, expected);

  // Stop twice: nothing to hand over. Cancel after stop leaves the caller's file alone.
  try {
    recorder->stop();
    ADD_FAILURE() << "second stop did not fail";
  } catch (const OrvalloError& e) {
    EXPECT_EQ(e.message(), recorder_texts::kNoRecording);
  }
  recorder->cancel();
  EXPECT_TRUE(std::filesystem::exists(file));
  // A tick that was already on its way does nothing.
  const size_t levels = meters.size();
  timer->fire();
  EXPECT_EQ(meters.size(), levels);
}

TEST_F(Recorder, CancelDeletesTheRecordingAndSilencesLateTicks) {
  recorder->start();
  runUntil(400, 8000);
  recorder->cancel();
  EXPECT_TRUE(recordings().empty());
  EXPECT_TRUE(capture->stopped);
  EXPECT_FALSE(timer->active);
  const size_t levels = meters.size();
  feed(80, 8000);
  timer->fire();
  EXPECT_EQ(meters.size(), levels);
  EXPECT_FALSE(recorder->isRecording());
}

TEST_F(Recorder, FailedStartsLeaveNoFile) {
  struct Case {
    const char* name;
    bool listed;
    bool captureFails;
    bool folderMissing;
    const char* message;
  } cases[] = {
      {"no input device listed", false, false, false, recorder_texts::kMicrophoneAccessOff},
      {"the device does not start", true, true, false, recorder_texts::kMicrophoneCouldNotStart},
      {"the temporary folder is gone", true, false, true, recorder_texts::kCouldNotCreateRecording},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    microphoneListed = c.listed;
    capture->failOnStart = c.captureFails;
    capture->started = false;
    if (c.folderMissing) std::filesystem::remove_all(tmp);
    EXPECT_EQ(startError(), c.message);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(timer->active);
    if (c.folderMissing) {
      EXPECT_FALSE(std::filesystem::exists(tmp));
      std::filesystem::create_directories(tmp);
    } else {
      EXPECT_TRUE(recordings().empty());
    }
    if (!c.listed) {
      EXPECT_FALSE(capture->started) << "a refused start opens nothing";
    }
  }
  // The recorder still works afterwards.
  microphoneListed = true;
  capture->failOnStart = false;
  recorder->start();
  EXPECT_EQ(recordings().size(), 1u);
  recorder->cancel();
}

TEST_F(Recorder, DeviceErrorEndsTheRecordingWithTheMicrophoneMessage) {
  std::string shown;
  recorder->onAutoStop = [&] {
    ++autoStops;
    try {
      recorder->stop();
    } catch (const OrvalloError& e) {
      shown = e.message();
    }
  };
  recorder->start();
  runUntil(800, 8000);
  const size_t levels = meters.size();
  feed(40, 8000);
  capture->handlers.failed();
  EXPECT_EQ(autoStops, 1);
  EXPECT_EQ(shown, recorder_texts::kMicrophoneWentAway);
  EXPECT_TRUE(capture->stopped);
  EXPECT_TRUE(recordings().empty()) << "a cut recording is not handed on";
  tickAt(880);
  EXPECT_EQ(meters.size(), levels);

  // Left alone, the failed recording still refuses to be handed over as whole.
  recorder->onAutoStop = [&] { ++autoStops; };
  recorder->start();
  runUntil(400, 8000);
  capture->handlers.failed();
  EXPECT_EQ(autoStops, 2);
  try {
    recorder->stop();
    ADD_FAILURE() << "stop handed over a failed recording";
  } catch (const OrvalloError& e) {
    EXPECT_EQ(e.message(), recorder_texts::kMicrophoneWentAway);
  }
  EXPECT_TRUE(recordings().empty());
}

TEST_F(Recorder, FullDiskEndsTheRecordingWithTheStorageMessage) {
  std::string shown;
  recorder->onAutoStop = [&] {
    ++autoStops;
    try {
      recorder->stop();
    } catch (const OrvalloError& e) {
      shown = e.message();
    }
  };
  recorder->start();
  // The process may write no file beyond 20,000 bytes: the next append fails with EFBIG.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 20000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  runUntil(960, 8000);  // 30,720 bytes of samples
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(autoStops, 1);
  EXPECT_EQ(shown, recorder_texts::kCouldNotCreateRecording);
  EXPECT_TRUE(capture->stopped);
  EXPECT_TRUE(recordings().empty());
}

TEST_F(ReplayFixture, LeftoverRecordingsAreRemovedOnlyByTheLockHolder) {
  const std::string id = "0C1D2E3F-4A5B-4C6D-8E7F-8091A2B3C4D5";
  const std::vector<std::string> stale = {"orvallo-" + id + ".wav",
                                          "orvallo-" + Uuid::random().toString() + ".wav"};
  // Only the exact name of a recording: a user's clip keeps its name's promise.
  const std::vector<std::string> others = {"orvallo-1.wav",
                                           "orvallo-notes.wav",
                                           "orvallo-" + id + ".WAV",
                                           "orvallo-1.wav.tmp",
                                           "x-orvallo-1.wav",
                                           "orvallo-0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5.wav",
                                           "orvallo-" + id + ".wav.part",
                                           "notes.txt",
                                           "orvallo-" + id + "0.wav"};
  auto plant = [&] {
    for (const auto& n : stale) testing::writeFile(tmp / n, "RIFF");
    for (const auto& n : others) testing::writeFile(tmp / n, "keep");
  };
  // A link with a recording's name is left alone, and so is what it points at.
  testing::writeFile(dir / "elsewhere.wav", "keep");
  const std::string link = "orvallo-" + Uuid::random().toString() + ".wav";
  std::filesystem::create_symlink(dir / "elsewhere.wav", tmp / link);
  auto exists = [&](const std::string& n) { return std::filesystem::exists(tmp / n); };

  SingleInstanceLock mine(dir / "data" / "instance.lock");
  SingleInstanceLock theirs(dir / "data" / "instance.lock");
  ASSERT_EQ(theirs.tryLock(), SingleInstanceLock::Result::acquired);
  ASSERT_EQ(mine.tryLock(), SingleInstanceLock::Result::heldByAnother);

  plant();
  makeRecorder();       // no lock given
  makeRecorder(&mine);  // another instance runs: its recording may be live
  for (const auto& n : stale) EXPECT_TRUE(exists(n)) << n;

  theirs.unlock();
  ASSERT_EQ(mine.tryLock(), SingleInstanceLock::Result::acquired);
  makeRecorder(&mine);
  for (const auto& n : stale) EXPECT_FALSE(exists(n)) << n;
  for (const auto& n : others) EXPECT_TRUE(exists(n)) << n;
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / link));
  EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere.wav"));
}

}  // namespace
}  // namespace orvallo
