#include "app/recorder/microphone_check.h"

#include "app/recorder/microphone_access.h"

namespace orvallo {

MicrophoneCheck::MicrophoneCheck(Probe probe, QObject* parent)
    : QObject(parent), probe_(std::move(probe)) {
  if (!probe_) probe_ = [] { return MicrophoneAccess::isAuthorized(); };
  worker_ = std::jthread([this](const std::stop_token& stop) { work(stop); });
}

MicrophoneCheck::~MicrophoneCheck() {
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
}

void MicrophoneCheck::ask(std::function<void(bool)> answer) {
  waiting_.push_back(std::move(answer));
  if (waiting_.size() > 1) return;  // joins the probe that runs
  {
    std::lock_guard lock(mutex_);
    wanted_ = true;
  }
  wake_.notify_one();
}

void MicrophoneCheck::work(const std::stop_token& stop) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return wanted_; })) return;
      wanted_ = false;
    }
    const bool listed = probe_();
    // Posted to this object: dropped by Qt when it is gone before the call runs.
    QMetaObject::invokeMethod(
        this, [this, listed] { answered(listed); }, Qt::QueuedConnection);
  }
}

void MicrophoneCheck::answered(bool listed) {
  // Taken first: an answer may ask again, which starts the next probe.
  const std::vector<std::function<void(bool)>> answers = std::move(waiting_);
  waiting_.clear();
  for (const auto& answer : answers) {
    if (answer) answer(listed);
  }
}

}  // namespace orvallo
