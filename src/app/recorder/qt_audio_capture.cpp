#include "app/recorder/qt_audio_capture.h"

#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include "app/recorder/recorder_texts.h"
#include "model/orvallo_error.h"

namespace orvallo {

namespace {

std::optional<PcmFormat> pcmFormat(const QAudioFormat& format) {
  PcmFormat pcm;
  pcm.sampleRate = format.sampleRate();
  pcm.channels = format.channelCount();
  switch (format.sampleFormat()) {
    case QAudioFormat::UInt8:
      pcm.sample = PcmFormat::Sample::uint8;
      break;
    case QAudioFormat::Int16:
      pcm.sample = PcmFormat::Sample::int16;
      break;
    case QAudioFormat::Int32:
      pcm.sample = PcmFormat::Sample::int32;
      break;
    case QAudioFormat::Float:
      pcm.sample = PcmFormat::Sample::float32;
      break;
    default:
      return std::nullopt;
  }
  if (pcm.sampleRate <= 0 || pcm.channels <= 0) return std::nullopt;
  return pcm;
}

// The source's error, named as Qt names it.
const char* describe(QAudio::Error error) {
  switch (error) {
    case QAudio::NoError:
      return "stopped at once without an error";
    case QAudio::OpenError:
      return "OpenError: the device could not be opened";
    case QAudio::IOError:
      return "IOError: reading from the device failed";
    case QAudio::UnderrunError:
      return "UnderrunError: the device delivered no data";
    case QAudio::FatalError:
      return "FatalError: the audio system failed";
  }
  return "an unknown error";
}

}  // namespace

QtAudioCapture::QtAudioCapture(QAudioDevice device) : device_(std::move(device)) {}

QtAudioCapture::~QtAudioCapture() {
  stop();
}

void QtAudioCapture::start(Handlers handlers) {
  handlers_ = std::move(handlers);
  if (device_.isNull()) device_ = QMediaDevices::defaultAudioInput();
  if (device_.isNull()) failStart("no default input device");

  QAudioFormat wanted;
  wanted.setSampleRate(PcmConverter::kOutputRate);
  wanted.setChannelCount(1);
  wanted.setSampleFormat(QAudioFormat::Int16);
  QAudioFormat format = device_.isFormatSupported(wanted) ? wanted : device_.preferredFormat();
  const std::optional<PcmFormat> pcm = pcmFormat(format);
  if (!pcm) failStart("no sample format it offers can be read");
  deviceFormat_ = *pcm;
  converter_ = std::make_unique<PcmConverter>(*pcm);

  source_ = std::make_unique<QAudioSource>(device_, format);
  // A lost sound server or device stops the source with an error. (PulseAudio moves the
  // stream of an input that goes away to another input on its own; that is not a failure.)
  connect(source_.get(), &QAudioSource::stateChanged, this, [this](QAudio::State) {
    if (running_ && source_ && source_->error() != QAudio::NoError) reportFailure();
  });
  io_ = source_->start();
  if (io_ == nullptr || source_->error() != QAudio::NoError ||
      source_->state() == QAudio::StoppedState) {
    const QAudio::Error error = source_->error();
    io_ = nullptr;
    source_.reset();
    failStart(describe(error));
  }
  running_ = true;
  connect(io_, &QIODevice::readyRead, this, [this] { pump(); });
}

void QtAudioCapture::pump() {
  if (!running_ || io_ == nullptr) return;
  const QByteArray bytes = io_->readAll();
  if (bytes.isEmpty()) return;
  converted_.clear();
  converter_->convert(std::as_bytes(std::span(bytes.constData(), size_t(bytes.size()))),
                      converted_);
  // The handler may stop this capture; nothing here touches the device afterwards.
  if (!converted_.empty() && handlers_.samples) handlers_.samples(converted_);
}

void QtAudioCapture::stop() {
  running_ = false;
  stopped_ = true;
  if (source_) {
    source_->disconnect(this);
    source_->stop();
  }
  io_ = nullptr;
}

void QtAudioCapture::failStart(std::string reason) {
  failureReason_ = device_.isNull()
                       ? std::move(reason)
                       : "\"" + device_.description().toStdString() + "\": " + std::move(reason);
  throw OrvalloError(recorder_texts::kMicrophoneCouldNotStart);
}

void QtAudioCapture::reportFailure() {
  if (failed_) return;
  failed_ = true;
  running_ = false;
  // Told from the event loop, never from inside a Qt Multimedia callback.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!stopped_ && handlers_.failed) handlers_.failed();
      },
      Qt::QueuedConnection);
}

}  // namespace orvallo
