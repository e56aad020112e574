// Where the recorder's samples come from, and what drives its meter. The application records
// the microphone through Qt Multimedia, else straight from the sound server through libpulse
// (MicrophoneAccess::makeCapture), and meters on a QTimer; tests replay prepared samples and
// fire the meter by hand on a manual clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace orvallo {

// A running capture of 16 kHz mono 16-bit samples.
class AudioCapture {
 public:
  struct Handlers {
    // New samples, in order, on the main thread.
    std::function<void(std::span<const int16_t>)> samples;
    // The device stopped delivering because of an error (unplugged, server gone, I/O error);
    // called at most once, on the main thread, never from inside start().
    std::function<void()> failed;
  };

  virtual ~AudioCapture() = default;
  // Opens the device and starts capturing. Throws OrvalloError with the microphone's message
  // when the device cannot be opened or does not start.
  virtual void start(Handlers handlers) = 0;
  // Hands over what the device has buffered so far (before every meter reading and at stop).
  virtual void pump() = 0;
  // Stops capturing; no handler is called afterwards. Safe to call more than once.
  virtual void stop() = 0;
};

// The repeating meter timer of a recording.
class MeterTimer {
 public:
  virtual ~MeterTimer() = default;
  // Calls `fire` every interval on the main thread until stop(); the first call comes one
  // interval after start.
  virtual void start(std::chrono::milliseconds interval, std::function<void()> fire) = 0;
  virtual void stop() = 0;
};

}  // namespace orvallo
