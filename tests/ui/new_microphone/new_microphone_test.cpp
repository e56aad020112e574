// A microphone plugged in while Parlanto runs: the sound server is there from the start with
// no input, then gains one (a monitor remapped into a source, as a headset would appear).
// "Check microphone" and quick setup's poll find it without a restart, and it records; so does
// the server's own restart.
#include <QAudioDevice>
#include <QMediaDevices>

#include "app/recorder/audio_recorder.h"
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

  // The server goes away and comes back after Qt Multimedia's one retry (3 s) failed: Qt still
  // lists the old input but can open nothing; the check and the recording ask the server.
  server.stop();
  EXPECT_TRUE(pollUntil(false)) << "no server, no microphone";
  QTest::qWait(3500);
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.addInput("orvallo_headset"));
  EXPECT_TRUE(pollUntil(true));
  ASSERT_NO_FATAL_FAILURE(recordTone(recorder));
}

}  // namespace
}  // namespace orvallo
