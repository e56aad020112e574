// AudioRecorder: records one dictation from the microphone into a temporary
// "orvallo-<UUID>.wav" file (16 kHz mono 16-bit), reports the input level every 0.08 s and
// asks to be stopped when the recording should end by itself: always at 120 s, and with
// stop-on-silence after a pause that follows speech. Everything runs on the main thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <QObject>

#include "app/recorder/audio_capture.h"
#include "app/recorder/pcm.h"
#include "app/recorder/wav_file.h"
#include "model/orvallo_error.h"
#include "platform/clock.h"

namespace orvallo {

class SingleInstanceLock;

// What the recorder is built on. Every member left empty takes the application's own.
struct AudioRecorderEnvironment {
  // Null: the system clock. Only its monotonic time is used.
  Clock* clock = nullptr;
  // Null: the default audio input (MicrophoneAccess::makeCapture).
  std::function<std::unique_ptr<AudioCapture>()> makeCapture;
  // Null: a QTimer.
  std::function<std::unique_ptr<MeterTimer>()> makeTimer;
  // Whether the system lists an audio input. Null: MicrophoneAccess::isAuthorized.
  std::function<bool()> microphoneAuthorized;
  // Where recordings are made; it must exist. Empty: the system temporary folder ($TMPDIR,
  // else /tmp). The application store gives the recorder a folder of its own.
  std::filesystem::path temporaryFolder;
  // Leftover recordings are removed at creation only while this lock is held: the holder is
  // the one running instance, so no other instance's live recording is ever touched.
  const SingleInstanceLock* instanceLock = nullptr;
};

class AudioRecorder final : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kMeterInterval{80};
  static constexpr float kVoiceThreshold = -38.0f;  // dB full scale; voice is strictly above
  static constexpr double kCapSeconds = 120.0;
  static constexpr double kEarliestSilenceStop = 2.0;
  static constexpr double kSilenceNeeded = 2.2;

  explicit AudioRecorder(AudioRecorderEnvironment environment = {}, QObject* parent = nullptr);
  ~AudioRecorder() override;

  // Starts a recording: checks that an input device is listed, creates the file and starts
  // the capture and the meter. Throws OrvalloError (or passes on an unexpected error of the
  // capture) and leaves no file behind on failure. Called only while no recording runs.
  void start();
  // Ends the recording and hands the file over to the caller, who deletes it. Throws
  // OrvalloError "There is no recording to transcribe." without a recording, and the device
  // or storage message (after deleting the file) when the recording failed on the way.
  std::filesystem::path stop();
  // Ends the recording and deletes its file; never fails.
  void cancel() noexcept;

  // Level in 0…1 and elapsed seconds, every 0.08 s while recording.
  std::function<void(float level, double elapsed)> onMeter;
  // The recording should end: silence after speech, the 120 s cap, or a failed device.
  std::function<void()> onAutoStop;
  // Stop-on-silence for the next start.
  bool autoStop = false;

  bool isRecording() const { return file_.has_value(); }
  const std::filesystem::path& temporaryFolder() const { return temporaryFolder_; }

  // (dB + 55) / 55 within 0…1.
  static float level(float averagePower);
  // Exactly "orvallo-" + an upper-case UUID text + ".wav": the name of a recording.
  static bool isRecordingFileName(std::string_view name);
  // Deletes the recordings of the folder (regular files of this user with a recording's
  // name; a link is left alone); reports nothing.
  static void removeStaleRecordings(const std::filesystem::path& folder);

 private:
  void tick();
  void receive(std::span<const int16_t> samples);
  void fail(const char* message);
  void requestStop();
  void releaseCapture();
  double secondsSince(Clock::TimePoint t) const;

  Clock& clock_;
  std::function<std::unique_ptr<AudioCapture>()> makeCapture_;
  std::function<std::unique_ptr<MeterTimer>()> makeTimer_;
  std::function<bool()> microphoneAuthorized_;
  std::filesystem::path temporaryFolder_;

  std::unique_ptr<AudioCapture> capture_;
  std::unique_ptr<WavFileWriter> writer_;
  std::unique_ptr<MeterTimer> timer_;
  std::optional<std::filesystem::path> file_;
  PowerMeter meter_;
  Clock::TimePoint started_{};
  Clock::TimePoint lastVoice_{};
  bool heardVoice_ = false;
  bool stopRequested_ = false;  // silence auto-stop asked for; only the cap is watched now
  bool capReached_ = false;
  bool stopping_ = false;
  std::optional<OrvalloError> failure_;
  uint64_t generation_ = 0;  // changes with every start, stop and cancel
};

}  // namespace orvallo
