#include "app/store/main_thread.h"

#include <QMetaObject>
#include <QObject>

#include <deque>

namespace orvallo::app {

// A posted call never travels inside Qt's event itself: it waits here, under our own mutex,
// and the queued event sent to the inbox only says "run the next one". The hand-off is then
// ordered by a lock the thread sanitizer sees (it cannot see the one inside Qt's event queue,
// as Qt is not built with it). Each post sends one event that runs one call, so the calls keep
// their order and their place among the other events of the target's thread.
struct CallMailbox {
  std::mutex mutex;
  QObject* inbox = nullptr;  // null once closed or gone with the target
  std::deque<std::function<void()>> calls;
};

namespace {

// Lives on the target's thread as its child, so it goes with the target.
class CallInbox : public QObject {
  Q_OBJECT

 public:
  CallInbox(std::shared_ptr<CallMailbox> mailbox, QObject* target)
      : QObject(target), mailbox_(std::move(mailbox)) {}

  ~CallInbox() override {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mailbox_->mutex);
    if (mailbox_->inbox == this) {
      mailbox_->inbox = nullptr;
      dropped.swap(mailbox_->calls);
    }
  }

  Q_INVOKABLE void runNext() {
    std::function<void()> call;
    {
      std::lock_guard lock(mailbox_->mutex);
      if (mailbox_->inbox != this || mailbox_->calls.empty()) return;
      call = std::move(mailbox_->calls.front());
      mailbox_->calls.pop_front();
    }
    call();
  }

 private:
  std::shared_ptr<CallMailbox> mailbox_;
};

}  // namespace

QueuedCalls::QueuedCalls(QObject* target) : mailbox_(std::make_shared<CallMailbox>()) {
  mailbox_->inbox = new CallInbox(mailbox_, target);
}

void QueuedCalls::post(std::function<void()> call) {
  std::lock_guard lock(mailbox_->mutex);
  // The inbox cannot go away meanwhile: its destructor takes the same lock.
  if (mailbox_->inbox == nullptr) return;
  mailbox_->calls.push_back(std::move(call));
  QMetaObject::invokeMethod(mailbox_->inbox, "runNext", Qt::QueuedConnection);
}

void QueuedCalls::close() {
  std::deque<std::function<void()>> dropped;  // destroyed after the lock is released
  std::lock_guard lock(mailbox_->mutex);
  mailbox_->inbox = nullptr;
  dropped.swap(mailbox_->calls);
}

void FutureWaiters::start(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  // Reap the threads whose wait is over.
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([job = std::move(job), done] {
    job();
    done->store(true);
  });
  waiters_.push_back({std::move(thread), std::move(done)});
}

void FutureWaiters::joinAll() {
  std::list<Waiter> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters.swap(waiters_);
  }
  for (auto& waiter : waiters) waiter.thread.join();
}

void MainTask::finish() {
  if (finished_) return;
  finished_ = true;
  auto continuations = std::move(continuations_);
  continuations_.clear();
  for (auto& next : continuations) next();
}

void MainTask::whenFinished(std::function<void()> next) {
  if (finished_) {
    next();
  } else {
    continuations_.push_back(std::move(next));
  }
}

TaskHandle startMainActorTask(const std::shared_ptr<QueuedCalls>& calls,
                              std::function<void(const TaskHandle&)> body) {
  auto task = std::make_shared<MainTask>();
  calls->post([task, body = std::move(body)] { body(task); });
  return task;
}

}  // namespace orvallo::app

#include "main_thread.moc"
