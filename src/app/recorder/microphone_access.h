// Microphone "permission" on a Linux desktop: there is no per-application grant, so access
// counts as given while the system lists an audio input; whether it really opens is learnt
// when a recording starts. The settings pane is the first sound-settings program installed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/recorder/audio_capture.h"

namespace orvallo {

class MicrophoneAccess {
 public:
  struct Program {
    std::string name;  // looked up on PATH
    std::vector<std::string> arguments;
  };

  // pavucontrol, then GNOME's sound panel, then KDE's audio settings module.
  static const std::vector<Program>& soundSettingsPrograms();

  // True when the sound server lists an audio input device, asked directly: Qt Multimedia's
  // list is the same server's, but it stays empty when the server came after Parlanto and
  // keeps the inputs of a server that went away. Cheap enough to poll every second, but a hung
  // server holds the caller up to pulse_audio::kConnectTimeout: the window asks through
  // MicrophoneCheck.
  static bool isAuthorized();
  // A capture of the default input: through Qt Multimedia while it lists an input and can
  // open it, else straight from the sound server.
  static std::unique_ptr<AudioCapture> makeCapture();
  // There is no prompt on Linux: asking again is checking again.
  static bool request() { return isAuthorized(); }

  // Starts the first sound-settings program found on PATH, detached and without a shell.
  // False when none could be started; the caller then shows
  // recorder_texts::kChooseInputDevice.
  static bool openSettings();
  static bool openSettings(const std::vector<Program>& candidates);
};

}  // namespace orvallo
