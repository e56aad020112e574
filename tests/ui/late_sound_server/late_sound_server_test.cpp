// A sound server that starts after Parlanto (a session whose sound comes up late, a server
// restarted after a crash). Qt Multimedia 6.4 gives up on a server it did not find at its
// first look; the microphone check and the recorder then ask the server directly. Each test
// makes Qt Multimedia look while no server is there.
#include "app/recorder/audio_recorder.h"
#include "app/recorder/microphone_access.h"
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
// and the server going away mid-recording ends the recording and says so.
TEST_F(LateSoundServerTest, ARecordingUsesASoundServerStartedLater) {
  EXPECT_FALSE(MicrophoneAccess::isAuthorized()) << "no server yet";
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.addInput("orvallo_mic"));
  ASSERT_TRUE(MicrophoneAccess::isAuthorized());

  AudioRecorder recorder(recorderEnvironment());
  ASSERT_NO_FATAL_FAILURE(recordTone(recorder));

  ASSERT_NO_FATAL_FAILURE(loseServerWhileRecording(recorder));
}

}  // namespace
}  // namespace orvallo
