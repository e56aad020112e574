// A microphone plugged in while Parlanto runs: the sound server is there from the start with
// no input, then gains one (a monitor remapped into a source, as a headset would appear).
// "Check microphone" and quick setup's poll find it without a restart, and it records; so does
// the server's own restart. A server lost while recording ends the recording and says so, and
// one that hangs does not hold up the window.
#include <QAudioDevice>
#include <QLabel>
#include <QMediaDevices>
#include <QTimer>

#include "app/recorder/audio_recorder.h"
#include "inference/engine/scripted_models.h"
#include "ui/support/sound_setup_fixture.h"

namespace orvallo {
namespace {

using testing::screenshot;

class NewMicrophoneTest : public testing::SoundSetupTest {};

TEST_F(NewMicrophoneTest, AnInputAddedToTheRunningServerIsFoundByCheckAndPoll) {
  ASSERT_TRUE(server.start());
  openQuickSetup();
  EXPECT_FALSE(store->microphoneAuthorized());
  EXPECT_EQ(text("microphoneBadge"), "1");
  EXPECT_EQ(text("allowMicrophone"), "Check microphone");
  ASSERT_TRUE(pollUntil(false));
  screenshot(*sheet, "microphone_none_in_running_server");

  ASSERT_TRUE(server.addInput("orvallo_headset"));
  ASSERT_NO_FATAL_FAILURE(checkFindsMicrophone());
  screenshot(*sheet, "microphone_added_to_running_server");
  // Qt Multimedia follows a server it is connected to: recordings go through it.
  EXPECT_TRUE(waitFor([] { return !QMediaDevices::audioInputs().isEmpty(); }));

  // Unplugged, then plugged in again: the poll follows both ways.
  ASSERT_TRUE(server.removeInput("orvallo_headset"));
  EXPECT_TRUE(pollUntil(false));
  EXPECT_TRUE(button("allowMicrophone")->isEnabled());
  ASSERT_TRUE(server.addInput("orvallo_headset"));
  EXPECT_TRUE(pollUntil(true));
  AudioRecorder recorder(recorderEnvironment());
  ASSERT_NO_FATAL_FAILURE(recordTone(recorder));

  // The server goes away while Qt Multimedia records from it, and comes back after Qt's one
  // retry (3 s) failed: Qt still lists the old input but can open nothing (and the log says
  // why); the check and the recording ask the server.
  ASSERT_NO_FATAL_FAILURE(loseServerWhileRecording(recorder));
  EXPECT_TRUE(pollUntil(false)) << "no server, no microphone";
  QTest::qWait(3500);
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.addInput("orvallo_headset"));
  EXPECT_TRUE(pollUntil(true));
  ::testing::internal::CaptureStderr();
  ASSERT_NO_FATAL_FAILURE(recordTone(recorder));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("orvallo: Qt Multimedia could not open the microphone (\""), std::string::npos)
      << log;
}

// The dictation page shows why a recording ended when its server went away.
TEST_F(NewMicrophoneTest, AServerLostWhileRecordingIsShownAsAStoppedRecording) {
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.addInput("orvallo_headset"));
  const AppPreferences defaults;
  testing::installSpeech(data / "Models", defaults.speechModel);
  testing::installText(data / "Models", defaults.textModel);
  store = makeStore();
  ASSERT_TRUE(waitFor([&] { return store->isSelectedPackageInstalled(); }));
  view = std::make_unique<RootView>(*store);
  view->resize(1120, 820);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));

  store->toggleDictation();
  ASSERT_TRUE(waitFor([&] { return store->phase() == RecordingPhase::recording; }));
  QTest::qWait(300);
  server.stop();
  ASSERT_TRUE(waitFor([&] { return store->phase() == RecordingPhase::idle; }));
  EXPECT_EQ(store->error(), recorder_texts::kMicrophoneWentAway);
  testing::processEvents();
  auto* banner = view->findChild<QLabel*>("bannerMessage");
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->text(),
            "The recording stopped because the microphone or sound server went away.");
  screenshot(*view, "recording_stopped_server_gone");
}

// A server that hangs (stopped, its socket still accepting) makes each check wait until it
// gives up; the window's event loop runs on meanwhile, and the answer still arrives.
TEST_F(NewMicrophoneTest, AHungServerDoesNotHoldUpTheWindow) {
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.addInput("orvallo_headset"));
  openQuickSetup();
  ASSERT_TRUE(pollUntil(true));

  int beats = 0;
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] { ++beats; });
  beat.start(10);
  ASSERT_TRUE(server.suspend());
  // A check that quick setup's own poll started just before the server stopped may have had its
  // answer already: it ends first, so that the checks below are the hung server's.
  ASSERT_TRUE(waitFor([&] { return !store->isCheckingMicrophone(); }));
  testing::processEvents();
  const int before = beats;
  poll->tick();
  EXPECT_TRUE(store->isCheckingMicrophone()) << "the poll returned before the answer";
  // The poll fires again while the check waits, and the microphone is asked for: both share it.
  poll->tick();
  store->requestMicrophone();
  ASSERT_TRUE(waitFor([&] { return !store->isCheckingMicrophone(); }));
  EXPECT_GT(beats - before, 5) << "the event loop ran while the server hung";
  testing::processEvents();
  // The check gave up: no microphone, and the message of a refused request.
  EXPECT_FALSE(store->microphoneAuthorized());
  EXPECT_EQ(text("microphoneBadge"), "1");
  EXPECT_EQ(store->error(), recorder_texts::kMicrophoneRefused);
  screenshot(*sheet, "microphone_hung_server");

  // The server answers again: the next poll finds the input.
  ASSERT_TRUE(server.resume());
  EXPECT_TRUE(pollUntil(true));
}

}  // namespace
}  // namespace orvallo
