#include "inference/runtime/thread_pool.h"

#include <cblas.h>

#include <chrono>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVALLO_PAUSE() _mm_pause()
#else
#define ORVALLO_PAUSE() std::this_thread::yield()
#endif

namespace orvallo::runtime {

namespace {

// Index of the pool thread running on this OS thread, or -1 outside any job.
thread_local int tlsThread = -1;

// How long an idle worker keeps spinning for the next job before it sleeps. A decoded token
// runs a hundred or so short jobs back to back; this bridges the gaps between them without
// taking much from other programs when the machine is busy.
constexpr auto kSpinTime = std::chrono::microseconds(300);

}  // namespace

ThreadPool& ThreadPool::global() {
  static ThreadPool pool([] {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
  }());
  return pool;
}

ThreadPool::ThreadPool(int threads) {
  openblas_set_num_threads(1);
  startWorkers(std::max(1, threads) - 1);
}

ThreadPool::~ThreadPool() {
  stopWorkers();
}

void ThreadPool::setThreads(int threads) {
  std::lock_guard lock(runMutex_);
  stopWorkers();
  startWorkers(std::max(1, threads) - 1);
}

void ThreadPool::startWorkers(int count) {
  stopping_ = false;
  scratch_.resize(static_cast<std::size_t>(count) + 1);
  const uint64_t start = generation_.load();
  for (int i = 0; i < count; ++i)
    workers_.emplace_back([this, i, start] { workerLoop(i + 1, start); });
}

void ThreadPool::stopWorkers() {
  stopping_ = true;
  generation_.fetch_add(1);
  generation_.notify_all();
  for (auto& w : workers_) w.join();
  workers_.clear();
}

void ThreadPool::workerLoop(int index, uint64_t seen) {
  tlsThread = index;
  while (true) {
    uint64_t current = generation_.load(std::memory_order_acquire);
    if (current == seen) {
      const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
      for (int spin = 0; current == seen; ++spin) {
        ORVALLO_PAUSE();
        current = generation_.load(std::memory_order_acquire);
        if ((spin & 255) == 255 && std::chrono::steady_clock::now() > deadline) break;
      }
      while (current == seen) {
        sleepers_.fetch_add(1);
        generation_.wait(seen);
        sleepers_.fetch_sub(1);
        current = generation_.load();
      }
    }
    seen = current;
    if (stopping_.load()) return;
    runTasks(index);
  }
}

void ThreadPool::runTasks(int thread) {
  while (true) {
    const uint64_t claim = claim_.fetch_add(1, std::memory_order_acq_rel);
    const auto task = static_cast<int64_t>(claim & kIndexMask);
    if (task >= static_cast<int64_t>(claim >> kCountShift)) return;
    try {
      fn_(context_, task, thread);
    } catch (...) {
      std::lock_guard lock(errorMutex_);
      if (!error_) error_ = std::current_exception();
    }
    done_.fetch_add(1, std::memory_order_release);
  }
}

void ThreadPool::runJob(int64_t tasks, TaskFn fn, void* context) {
  if (tasks <= 0) return;
  if (tlsThread >= 0) {
    // Nested inside a task: inline, on that task's thread index.
    for (int64_t t = 0; t < tasks; ++t) fn(context, t, tlsThread);
    return;
  }
  // Every job of a caller, also one run inline, holds the pool: the callers all take part as
  // thread 0, so two callers at once would otherwise share thread 0's scratch memory.
  std::lock_guard lock(runMutex_);
  if (workers_.empty() || tasks == 1) {
    // Inline: a pool of one, or nothing to share.
    tlsThread = 0;
    try {
      for (int64_t t = 0; t < tasks; ++t) fn(context, t, 0);
    } catch (...) {
      tlsThread = -1;
      throw;
    }
    tlsThread = -1;
    return;
  }
  // The claim word counts tasks in 31 bits (room above for late claims past the end); a job
  // beyond that runs as several.
  constexpr int64_t kMaxTasks = int64_t{1} << 30;
  if (tasks <= kMaxTasks) return runClaimed(tasks, fn, context);
  struct Slice {
    TaskFn fn;
    void* context;
    int64_t first;
  };
  for (int64_t first = 0; first < tasks; first += kMaxTasks) {
    Slice slice{fn, context, first};
    runClaimed(
        std::min(kMaxTasks, tasks - first),
        [](void* c, int64_t task, int thread) {
          const auto* sl = static_cast<const Slice*>(c);
          sl->fn(sl->context, sl->first + task, thread);
        },
        &slice);
  }
}

void ThreadPool::runClaimed(int64_t tasks, TaskFn fn, void* context) {
  fn_ = fn;
  context_ = context;
  error_ = nullptr;
  done_.store(0, std::memory_order_relaxed);
  claim_.store(static_cast<uint64_t>(tasks) << kCountShift, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_release);
  if (sleepers_.load() > 0) generation_.notify_all();

  tlsThread = 0;
  runTasks(0);
  tlsThread = -1;
  for (int spin = 0; done_.load(std::memory_order_acquire) < tasks; ++spin) {
    if (spin < 100000)
      ORVALLO_PAUSE();
    else
      std::this_thread::yield();
  }
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

float* ThreadPool::scratch(int thread, std::size_t floats) {
  if (floats > scratchLimitPerThread())
    throw std::length_error("scratch request beyond the per-thread limit");
  auto& buffer = scratch_.at(static_cast<std::size_t>(thread));
  if (buffer.size() < floats) buffer.resize(floats);
  return buffer.data();
}

void ThreadPool::setScratchLimit(std::size_t bytes) {
  scratchLimitBytes_ = bytes;
}

std::size_t ThreadPool::scratchLimitPerThread() const {
  return scratchLimitBytes_ / sizeof(float) / static_cast<std::size_t>(threads());
}

void ThreadPool::releaseScratch() {
  for (auto& buffer : scratch_) std::vector<float>().swap(buffer);
}

}  // namespace orvallo::runtime
