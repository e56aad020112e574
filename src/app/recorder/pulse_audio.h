// The sound server straight through libpulse, for when Qt Multimedia cannot reach it. Qt
// Multimedia 6.4 connects to PulseAudio once, when its devices are first asked for; when that
// first connection fails (no server yet, a stale socket) it never tries again, so a server
// started after Parlanto stays invisible to it until a restart. This file looks for the server
// again every time it is asked, so such a server is found and recorded from.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <QObject>

#include "app/recorder/audio_capture.h"

struct pa_stream;

namespace orvallo {

namespace pulse_audio {

// How long a connection to the server may take before the server counts as absent.
inline constexpr std::chrono::milliseconds kConnectTimeout{500};

// Whether a PulseAudio server (PipeWire's included) answers now and lists an input. Monitors
// of outputs do not count, as in Qt Multimedia's list. Never starts a server. The connection
// is kept for the next call while the server stays; with it, and with no server at all, a
// call takes well under a millisecond (bench/microphone_check.cpp).
bool listsInput();

class Connection;

}  // namespace pulse_audio

// A running capture of the server's default input as 16 kHz mono 16-bit samples (the server
// converts). Samples are read on libpulse's own thread and handed over on the main thread.
class PulseAudioCapture final : public QObject, public AudioCapture {
  Q_OBJECT
 public:
  PulseAudioCapture();
  ~PulseAudioCapture() override;

  void start(Handlers handlers) override;
  void pump() override;
  void stop() override;

 private:
  static void streamState(pa_stream* stream, void* self);
  static void streamRead(pa_stream* stream, size_t bytes, void* self);
  void release();

  Handlers handlers_;
  std::unique_ptr<pulse_audio::Connection> connection_;
  pa_stream* stream_ = nullptr;
  std::mutex mutex_;
  std::vector<int16_t> pending_;  // guarded by mutex_
  std::vector<int16_t> delivered_;
  std::atomic<bool> running_ = false;
  std::atomic<bool> pumpQueued_ = false;
  std::atomic<bool> failed_ = false;
  bool stopped_ = false;
};

}  // namespace orvallo
