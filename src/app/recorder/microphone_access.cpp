#include "app/recorder/microphone_access.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "app/recorder/pulse_audio.h"
#include "app/recorder/qt_audio_capture.h"

namespace orvallo {

const std::vector<MicrophoneAccess::Program>& MicrophoneAccess::soundSettingsPrograms() {
  static const std::vector<Program> programs = {
      {"pavucontrol", {}},
      {"gnome-control-center", {"sound"}},
      {"kcmshell6", {"kcm_pulseaudio"}},
      {"kcmshell5", {"kcm_pulseaudio"}},
  };
  return programs;
}

bool MicrophoneAccess::isAuthorized() {
  return !QMediaDevices::audioInputs().isEmpty() || pulse_audio::listsInput();
}

std::unique_ptr<AudioCapture> MicrophoneAccess::makeCapture() {
  if (QMediaDevices::audioInputs().isEmpty()) return std::make_unique<PulseAudioCapture>();
  return std::make_unique<QtAudioCapture>();
}

bool MicrophoneAccess::openSettings() {
  return openSettings(soundSettingsPrograms());
}

bool MicrophoneAccess::openSettings(const std::vector<Program>& candidates) {
  for (const Program& program : candidates) {
    const QString path = QStandardPaths::findExecutable(QString::fromStdString(program.name));
    if (path.isEmpty()) continue;
    QStringList arguments;
    for (const std::string& a : program.arguments) arguments << QString::fromStdString(a);
    // An absolute path and an argument list: nothing is interpreted by a shell.
    if (QProcess::startDetached(path, arguments)) return true;
  }
  return false;
}

}  // namespace orvallo
