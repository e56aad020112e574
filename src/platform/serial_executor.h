// A serial executor: one worker thread draining a queue of jobs in the order they were
// submitted. Long-lived owners of slow work (the inference engine, the history sync) run
// every operation on one, so their state is touched by one thread at a time.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace orvallo {

class SerialExecutor {
 public:
  SerialExecutor();
  // Runs the jobs still queued, then stops the worker.
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Queues `job`; the future carries its result or its exception.
  template <class F>
  auto submit(F job) -> std::future<std::invoke_result_t<F&>> {
    using Result = std::invoke_result_t<F&>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
    auto future = task->get_future();
    post([task] { (*task)(); });
    return future;
  }

  // True on the worker thread (a job asking whether it runs on this executor).
  bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

 private:
  void post(std::function<void()> job);
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace orvallo
