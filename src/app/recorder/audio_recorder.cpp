#include "app/recorder/audio_recorder.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

#include <QMetaObject>
#include <QTimer>

#include "app/instance/single_instance_lock.h"
#include "app/recorder/microphone_access.h"
#include "app/recorder/recorder_texts.h"
#include "platform/errors.h"
#include "platform/uuid.h"

namespace orvallo {

namespace {

class QtMeterTimer final : public MeterTimer {
 public:
  QtMeterTimer() { timer_.setTimerType(Qt::PreciseTimer); }
  void start(std::chrono::milliseconds interval, std::function<void()> fire) override {
    QObject::disconnect(connection_);
    connection_ = QObject::connect(&timer_, &QTimer::timeout, std::move(fire));
    timer_.start(interval);
  }
  void stop() override { timer_.stop(); }

 private:
  QTimer timer_;
  QMetaObject::Connection connection_;
};

std::filesystem::path systemTemporaryFolder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : folder;
}

constexpr uint64_t kCapSamples = uint64_t(AudioRecorder::kCapSeconds) * 16000;

}  // namespace

AudioRecorder::AudioRecorder(AudioRecorderEnvironment environment, QObject* parent)
    : QObject(parent),
      clock_(environment.clock ? *environment.clock : Clock::system()),
      makeCapture_(std::move(environment.makeCapture)),
      makeTimer_(std::move(environment.makeTimer)),
      microphoneAuthorized_(std::move(environment.microphoneAuthorized)),
      temporaryFolder_(environment.temporaryFolder.empty() ? systemTemporaryFolder()
                                                           : environment.temporaryFolder) {
  if (!makeCapture_) makeCapture_ = [] { return MicrophoneAccess::makeCapture(); };
  if (!makeTimer_) makeTimer_ = [] { return std::make_unique<QtMeterTimer>(); };
  if (!microphoneAuthorized_)
    microphoneAuthorized_ = [] { return MicrophoneAccess::isAuthorized(); };
  // One timer for the recorder's whole life: it may be stopped from inside its own tick.
  timer_ = makeTimer_();
  if (environment.instanceLock && environment.instanceLock->isHeld()) {
    removeStaleRecordings(temporaryFolder_);
  }
}

AudioRecorder::~AudioRecorder() {
  if (timer_) timer_->stop();
  if (capture_) capture_->stop();
}

float AudioRecorder::level(float averagePower) {
  return std::clamp((averagePower + 55.0f) / 55.0f, 0.0f, 1.0f);
}

bool AudioRecorder::isRecordingFileName(std::string_view name) {
  constexpr std::string_view prefix = "orvallo-";
  constexpr std::string_view suffix = ".wav";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view id =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const std::optional<Uuid> uuid = Uuid::parse(id);
  return uuid && uuid->toString() == id;
}

void AudioRecorder::removeStaleRecordings(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (!isRecordingFileName(path.filename().string())) continue;
    // Only a regular file of this user: never a link, never another user's file.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    ::unlink(path.c_str());
  }
}

void AudioRecorder::start() {
  if (file_) cancel();
  if (!microphoneAuthorized_()) throw OrvalloError(recorder_texts::kMicrophoneAccessOff);
  const std::filesystem::path path =
      temporaryFolder_ / ("orvallo-" + Uuid::random().toString() + ".wav");
  try {
    writer_ = std::make_unique<WavFileWriter>(path);
  } catch (const FileError&) {
    throw OrvalloError(recorder_texts::kCouldNotCreateRecording);
  }
  file_ = path;
  ++generation_;
  meter_ = PowerMeter();
  failure_.reset();
  heardVoice_ = false;
  stopRequested_ = false;
  try {
    capture_ = makeCapture_();
    const uint64_t generation = generation_;
    capture_->start({
        [this, generation](std::span<const int16_t> samples) {
          if (generation == generation_) receive(samples);
        },
        [this, generation] {
          if (generation == generation_) fail(recorder_texts::kMicrophoneWentAway);
        },
    });
  } catch (...) {
    cancel();
    throw;
  }
  started_ = clock_.monotonicNow();
  lastVoice_ = started_;
  timer_->start(kMeterInterval, [this] { tick(); });
}

std::filesystem::path AudioRecorder::stop() {
  stopping_ = true;
  timer_->stop();
  if (capture_) {
    // Keep what the device still holds; a failure here only marks the recording failed.
    capture_->pump();
    releaseCapture();
  }
  ++generation_;  // from here on, late samples and failures of this recording are dropped
  std::optional<std::filesystem::path> file = std::move(file_);
  file_.reset();
  if (writer_) {
    try {
      writer_->finish();
    } catch (const FileError&) {
      if (!failure_) failure_ = OrvalloError(recorder_texts::kCouldNotCreateRecording);
    }
    writer_.reset();
  }
  stopping_ = false;
  if (!file) throw OrvalloError(recorder_texts::kNoRecording);
  if (failure_) {
    // A recording cut short by a failed device or a full disk is not handed on as if whole.
    const OrvalloError error = *failure_;
    failure_.reset();
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
    throw error;
  }
  return *file;
}

void AudioRecorder::cancel() noexcept {
  try {
    const std::filesystem::path file = stop();
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  } catch (...) {
  }
}

void AudioRecorder::tick() {
  if (!capture_) return;  // a tick that arrives after stop, cancel or the cap does nothing
  const uint64_t generation = generation_;
  capture_->pump();
  if (generation != generation_ || !capture_) return;

  const float power = meter_.take();
  const Clock::TimePoint now = clock_.monotonicNow();
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  if (!stopRequested_) {
    if (power > kVoiceThreshold) {
      lastVoice_ = now;
      heardVoice_ = true;
    }
    if (onMeter) {
      const auto sink = onMeter;
      sink(level(power), elapsed);
      if (generation != generation_) return;
    }
  }
  if (elapsed >= kCapSeconds) {
    // The cap ends the capture itself, so a recording never outgrows it even when an
    // earlier request to stop was ignored; the file waits for stop().
    timer_->stop();
    releaseCapture();
    requestStop();
    return;
  }
  // After an ignored silence request the meter stays quiet and only the cap is watched.
  if (stopRequested_) return;
  if (autoStop && heardVoice_ && elapsed > kEarliestSilenceStop &&
      secondsSince(lastVoice_) > kSilenceNeeded) {
    stopRequested_ = true;
    requestStop();
  }
}

void AudioRecorder::receive(std::span<const int16_t> samples) {
  if (!writer_ || failure_) return;
  const uint64_t room = kCapSamples - std::min(kCapSamples, writer_->sampleCount());
  samples = samples.first(static_cast<size_t>(std::min<uint64_t>(room, samples.size())));
  if (samples.empty()) return;
  meter_.add(samples);
  try {
    writer_->append(samples);
  } catch (const FileError&) {
    fail(recorder_texts::kCouldNotCreateRecording);
  }
}

void AudioRecorder::fail(const char* message) {
  if (failure_ || !file_) return;
  failure_ = OrvalloError(message);
  timer_->stop();
  releaseCapture();
  if (!stopping_) requestStop();
}

void AudioRecorder::requestStop() {
  if (onAutoStop) {
    const auto request = onAutoStop;
    request();
  }
}

void AudioRecorder::releaseCapture() {
  if (!capture_) return;
  capture_->stop();
  // The capture may be the caller several frames up (its own signal led here): delete it
  // once control is back in the event loop.
  std::shared_ptr<AudioCapture> retired(std::move(capture_));
  QMetaObject::invokeMethod(
      this, [retired] {}, Qt::QueuedConnection);
}

double AudioRecorder::secondsSince(Clock::TimePoint t) const {
  return std::chrono::duration<double>(clock_.monotonicNow() - t).count();
}

}  // namespace orvallo
