// Whether the system lists an audio input, asked without holding up the GUI thread. A sound
// server that hangs (stopped, or a socket that accepts and never answers) keeps the question
// waiting for up to pulse_audio::kConnectTimeout; it waits on a worker thread of this object's
// own and the answer comes back to the GUI thread as a queued call.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <QObject>

namespace orvallo {

class MicrophoneCheck final : public QObject {
  Q_OBJECT
 public:
  // Whether an input is listed; runs on the worker and must not throw.
  using Probe = std::function<bool()>;

  // On the thread that receives the answers. A null probe: MicrophoneAccess::isAuthorized.
  explicit MicrophoneCheck(Probe probe = {}, QObject* parent = nullptr);
  // Waits for a probe that is running (at most the connect timeout of a hung server); answers
  // not delivered yet are dropped.
  ~MicrophoneCheck() override;

  // Runs `answer` with the probe's answer later, as a queued call on this object's thread,
  // never inside ask(). One probe runs at a time: asked while one runs, the answer is that
  // probe's.
  void ask(std::function<void(bool)> answer);
  // A probe is running, or its answer is on the way.
  bool isChecking() const { return !waiting_.empty(); }

 private:
  void work(const std::stop_token& stop);
  void answered(bool listed);

  Probe probe_;
  std::vector<std::function<void(bool)>> waiting_;  // this object's thread only
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool wanted_ = false;  // guarded by mutex_
  // Last: started once everything above exists, stopped and joined before any of it goes.
  std::jthread worker_;
};

}  // namespace orvallo
