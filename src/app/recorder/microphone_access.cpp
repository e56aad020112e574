#include "app/recorder/microphone_access.h"

#include <iostream>

#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "app/recorder/pulse_audio.h"
#include "app/recorder/qt_audio_capture.h"
#include "model/orvallo_error.h"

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

namespace {

// Qt Multimedia first; a server it never reached, or lost and cannot reach again, is recorded
// from directly.
class DefaultInputCapture final : public AudioCapture {
 public:
  void start(Handlers handlers) override {
    if (!QMediaDevices::audioInputs().isEmpty()) {
      auto qt = std::make_unique<QtAudioCapture>();
      try {
        qt->start(handlers);
        running_ = std::move(qt);
        return;
      } catch (const OrvalloError&) {
        // The user sees only the direct capture's outcome; why Qt failed goes to the log.
        std::cerr << "orvallo: Qt Multimedia could not open the microphone (" << qt->failureReason()
                  << "); recording from the sound server directly" << std::endl;
      }
    }
    auto direct = std::make_unique<PulseAudioCapture>();
    direct->start(std::move(handlers));
    running_ = std::move(direct);
  }
  void pump() override {
    if (running_) running_->pump();
  }
  void stop() override {
    if (running_) running_->stop();
  }

 private:
  std::unique_ptr<AudioCapture> running_;
};

}  // namespace

bool MicrophoneAccess::isAuthorized() {
  return pulse_audio::listsInput();
}

std::unique_ptr<AudioCapture> MicrophoneAccess::makeCapture() {
  return std::make_unique<DefaultInputCapture>();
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
