#include "app/recorder/pulse_audio.h"

#include <cstring>
#include <functional>

#include <pulse/pulseaudio.h>

#include "app/recorder/pcm.h"
#include "app/recorder/recorder_texts.h"
#include "model/orvallo_error.h"

namespace orvallo {

namespace pulse_audio {

using Deadline = std::chrono::steady_clock::time_point;

// A context on a threaded main loop of its own. Everything between open() and close() that
// touches the context runs with the loop locked (Lock).
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  // Connects to the server the environment names (PULSE_SERVER, the client configuration,
  // the user's runtime folder) without starting one. False when none is ready by the deadline.
  bool open(Deadline deadline) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Parlanto");
    if (context_ == nullptr) return false;
    pa_context_set_state_callback(
        context_,
        [](pa_context*, void* loop) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    // A missing socket fails right here, before the loop runs.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    started_ = true;
    Lock lock(*this);
    return waitUntil(deadline,
                     [this] {
                       const pa_context_state_t state = pa_context_get_state(context_);
                       return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                     }) &&
           pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  // Ends the loop's thread: no callback runs afterwards. Never called with the loop locked.
  void stopThread() {
    if (started_) pa_threaded_mainloop_stop(loop_);
    started_ = false;
  }

  void close() {
    stopThread();
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

  // Waits, locked, for `done` (checked whenever the loop is signalled) or the deadline; the
  // answer is `done`'s.
  bool waitUntil(Deadline deadline, const std::function<bool()>& done) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return done();
    struct Alarm {
      pa_threaded_mainloop* loop;
      bool rang = false;
    } alarm{loop_};
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(left.count()));
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    pa_time_event* event = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
          auto* a = static_cast<Alarm*>(data);
          a->rang = true;
          pa_threaded_mainloop_signal(a->loop, 0);
        },
        &alarm);
    while (!done() && !alarm.rang) pa_threaded_mainloop_wait(loop_);
    api->time_free(event);
    return done();
  }

  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  bool ready() {
    Lock lock(*this);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
  }
  pa_context* context() const { return context_; }

  class Lock {
   public:
    explicit Lock(Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

 private:
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

bool listsInput() {
  // One connection is kept while the server stays: setting one up and taking it down again
  // costs several times more than asking over it.
  static std::mutex mutex;
  static std::unique_ptr<Connection> kept;
  std::lock_guard guard(mutex);
  const Deadline deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  if (kept && !kept->ready()) kept.reset();
  if (!kept) {
    kept = std::make_unique<Connection>();
    if (!kept->open(deadline)) {
      kept.reset();
      return false;
    }
  }
  struct Listing {
    Connection* connection;
    int inputs = 0;
    bool done = false;
  } listing{kept.get()};
  {
    Connection::Lock lock(*kept);
    pa_operation* operation = pa_context_get_source_info_list(
        kept->context(),
        [](pa_context*, const pa_source_info* info, int last, void* data) {
          auto* l = static_cast<Listing*>(data);
          if (last != 0) {
            l->done = true;
            l->connection->signal();
          } else if (info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX) {
            ++l->inputs;
          }
        },
        &listing);
    if (operation != nullptr) {
      kept->waitUntil(deadline, [&] { return listing.done; });
      if (!listing.done) pa_operation_cancel(operation);
      pa_operation_unref(operation);
    }
  }
  // A server that does not answer in time is connected afresh next time.
  if (!listing.done) kept.reset();
  return listing.done && listing.inputs > 0;
}

}  // namespace pulse_audio

namespace {

// Reads are handed over about every 20 ms, like the Qt source's buffer periods.
constexpr uint32_t kFragmentBytes = PcmConverter::kOutputRate / 50 * sizeof(int16_t);

}  // namespace

PulseAudioCapture::PulseAudioCapture() = default;

PulseAudioCapture::~PulseAudioCapture() {
  stop();
}

void PulseAudioCapture::start(Handlers handlers) {
  handlers_ = std::move(handlers);
  const auto deadline = std::chrono::steady_clock::now() + pulse_audio::kConnectTimeout;
  connection_ = std::make_unique<pulse_audio::Connection>();
  bool ready = connection_->open(deadline);
  if (ready) {
    pulse_audio::Connection::Lock lock(*connection_);
    const pa_sample_spec format{PA_SAMPLE_S16NE, uint32_t(PcmConverter::kOutputRate), 1};
    stream_ = pa_stream_new(connection_->context(), "Dictation", &format, nullptr);
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, &PulseAudioCapture::streamState, this);
      pa_stream_set_read_callback(stream_, &PulseAudioCapture::streamRead, this);
      pa_buffer_attr attributes;
      std::memset(&attributes, 0xff, sizeof attributes);  // the server's choice, but:
      attributes.fragsize = kFragmentBytes;
      // The default input: the server moves the stream when that input goes away.
      ready =
          pa_stream_connect_record(stream_, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) == 0 &&
          connection_->waitUntil(deadline,
                                 [this] {
                                   const pa_stream_state_t s = pa_stream_get_state(stream_);
                                   return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
                                 }) &&
          pa_stream_get_state(stream_) == PA_STREAM_READY;
      if (ready) running_ = true;
    } else {
      ready = false;
    }
  }
  if (!ready) {
    release();
    throw OrvalloError(recorder_texts::kMicrophoneCouldNotStart);
  }
}

// On libpulse's thread, with its loop locked.
void PulseAudioCapture::streamState(pa_stream* stream, void* self) {
  auto* capture = static_cast<PulseAudioCapture*>(self);
  capture->connection_->signal();
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || !capture->running_) return;
  // The server went away or killed the stream (no input left to move it to).
  capture->running_ = false;
  if (capture->failed_.exchange(true)) return;
  QMetaObject::invokeMethod(
      capture,
      [capture] {
        if (!capture->stopped_ && capture->handlers_.failed) capture->handlers_.failed();
      },
      Qt::QueuedConnection);
}

// On libpulse's thread, with its loop locked.
void PulseAudioCapture::streamRead(pa_stream* stream, size_t, void* self) {
  auto* capture = static_cast<PulseAudioCapture*>(self);
  const void* data = nullptr;
  size_t bytes = 0;
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 &&
         bytes > 0) {
    // A hole (no data) is skipped; whole samples always arrive in 16-bit mono.
    if (data != nullptr) {
      const auto* samples = static_cast<const int16_t*>(data);
      std::lock_guard lock(capture->mutex_);
      capture->pending_.insert(capture->pending_.end(), samples, samples + bytes / sizeof(int16_t));
    }
    pa_stream_drop(stream);
  }
  if (!capture->pumpQueued_.exchange(true)) {
    QMetaObject::invokeMethod(
        capture,
        [capture] {
          capture->pumpQueued_ = false;
          capture->pump();
        },
        Qt::QueuedConnection);
  }
}

void PulseAudioCapture::pump() {
  if (!running_) return;
  delivered_.clear();
  {
    std::lock_guard lock(mutex_);
    delivered_.swap(pending_);
  }
  // The handler may stop this capture; nothing here touches the stream afterwards.
  if (!delivered_.empty() && handlers_.samples) handlers_.samples(delivered_);
}

void PulseAudioCapture::stop() {
  running_ = false;
  stopped_ = true;
  release();
}

void PulseAudioCapture::release() {
  if (!connection_) return;
  // The loop's thread ends first: no callback runs while the stream is taken down.
  connection_->stopThread();
  if (stream_ != nullptr) {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  connection_.reset();
}

}  // namespace orvallo
