// How the store's work crosses threads. The store lives on the GUI thread; the engine and the
// history sync run on their own worker threads and answer with std::future. The GUI thread
// never waits on a future: a waiting thread takes the future, waits, and posts the outcome
// back to the GUI thread as a queued call.
//
//  - QueuedCalls: a thread-safe way to post a call to a GUI-thread object that may be gone by
//    the time the call arrives. Callbacks that arrive on other threads (engine, downloads,
//    account changes) post through it; after close() every post is dropped.
//  - FutureWaiters: owns the waiting threads; each waits for one future and posts its Outcome.
//  - MainTask / TaskHandle: one unit of long work of the store (a dictation run, a sync run, a
//    download), run as a chain of GUI-thread steps between waits. It carries the stop source
//    that cancels it and tells waiters when its last step has run.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

class QObject;

namespace orvallo::app {

// A value or the exception that took its place.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
};
template <>
struct Outcome<void> {
  std::exception_ptr error;
};

struct CallMailbox;

class QueuedCalls {
 public:
  // On the target's thread.
  explicit QueuedCalls(QObject* target);
  // From any thread: runs `call` later on the target's thread, unless closed before (or the
  // target is gone).
  void post(std::function<void()> call);
  // On the target's thread, before the target goes away: later and pending posts are dropped.
  void close();

 private:
  std::shared_ptr<CallMailbox> mailbox_;
};

class FutureWaiters {
 public:
  FutureWaiters() = default;
  // Joins every waiting thread: the owner must first make sure every awaited future finishes
  // (stop its work, destroy the workers that hold the promises).
  ~FutureWaiters() { joinAll(); }
  FutureWaiters(const FutureWaiters&) = delete;
  FutureWaiters& operator=(const FutureWaiters&) = delete;

  // Waits for `future` on a thread of its own (which owns the future until it is ready), then
  // posts `onReady(outcome)` through `calls`.
  template <class T, class F>
  void await(std::future<T> future, std::shared_ptr<QueuedCalls> calls, F onReady) {
    auto shared = std::make_shared<std::future<T>>(std::move(future));
    auto handler = std::make_shared<F>(std::move(onReady));
    start([shared, calls = std::move(calls), handler]() mutable {
      auto outcome = std::make_shared<Outcome<T>>();
      try {
        if constexpr (std::is_void_v<T>) {
          shared->get();
        } else {
          outcome->value.emplace(shared->get());
        }
      } catch (...) {
        outcome->error = std::current_exception();
      }
      shared.reset();  // drop the future here, off the GUI thread
      calls->post([handler, outcome] { (*handler)(std::move(*outcome)); });
    });
  }

  void joinAll();

 private:
  struct Waiter {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void start(std::function<void()> job);

  std::mutex mutex_;
  std::list<Waiter> waiters_;
};

class MainTask {
 public:
  std::stop_token stopToken() const { return stop_.get_token(); }
  bool isCancelled() const { return stop_.stop_requested(); }
  void cancel() { stop_.request_stop(); }

  bool isFinished() const { return finished_; }
  // Marks the task finished (once) and runs what waited for it, in order.
  void finish();
  // Runs `next` when the task has finished (at once when it has).
  void whenFinished(std::function<void()> next);

 private:
  std::stop_source stop_;
  bool finished_ = false;
  std::vector<std::function<void()>> continuations_;
};

using TaskHandle = std::shared_ptr<MainTask>;

// Starts a task whose first step `body` runs on the target's thread as a queued call (never
// inside the caller). The body, or the last step it chains, calls finish() on the handle.
TaskHandle startMainActorTask(const std::shared_ptr<QueuedCalls>& calls,
                              std::function<void(const TaskHandle&)> body);

}  // namespace orvallo::app
