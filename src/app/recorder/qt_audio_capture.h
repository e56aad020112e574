// The microphone through Qt Multimedia: a QAudioSource on an input device, asked for 16 kHz
// mono 16-bit; a device that cannot deliver that records its preferred format, which is
// converted as it arrives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QAudioDevice>
#include <QObject>

#include "app/recorder/audio_capture.h"
#include "app/recorder/pcm.h"

class QAudioSource;
class QIODevice;

namespace orvallo {

class QtAudioCapture final : public QObject, public AudioCapture {
  Q_OBJECT
 public:
  // A null device means the system's default input at start.
  explicit QtAudioCapture(QAudioDevice device = {});
  ~QtAudioCapture() override;

  void start(Handlers handlers) override;
  void pump() override;
  void stop() override;

  // The format the device was opened with (valid after start).
  PcmFormat deviceFormat() const { return deviceFormat_; }
  // After a failed start: why Qt Multimedia could not open the input, for the log (the user
  // sees the microphone message only).
  const std::string& failureReason() const { return failureReason_; }

 private:
  [[noreturn]] void failStart(std::string reason);
  void reportFailure();

  QAudioDevice device_;
  Handlers handlers_;
  std::unique_ptr<QAudioSource> source_;
  QIODevice* io_ = nullptr;
  PcmFormat deviceFormat_;
  std::string failureReason_;
  std::unique_ptr<PcmConverter> converter_;
  std::vector<int16_t> converted_;
  bool running_ = false;
  bool failed_ = false;
  bool stopped_ = false;
};

}  // namespace orvallo
