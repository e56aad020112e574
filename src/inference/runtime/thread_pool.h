// The process's one pool of compute threads, and the per-thread scratch memory of the kernels.
//
//   auto& pool = ThreadPool::global();
//   pool.run(tasks, [&](int64_t task, int thread) { ... });          // every task once
//   pool.forRange(n, grain, [&](int64_t begin, int64_t end, int thread) { ... });
//
// The caller takes part as thread 0 and the call returns when every task is done; the first
// exception thrown by a task is rethrown to the caller. Calls made from inside a task run
// inline on that thread. Workers spin briefly after a job before sleeping, so the many short
// jobs of one decoded token cost no wake-up system calls. OpenBLAS is kept single-threaded:
// the parallel GEMMs split their work over this pool instead.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace orvallo::runtime {

class ThreadPool {
 public:
  // Sized to the machine (hardware concurrency) on first use.
  static ThreadPool& global();

  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()) + 1; }
  // Changes the number of threads (at least 1); not while a job runs. For benchmarks and tests.
  void setThreads(int threads);

  template <class F>
  void run(int64_t tasks, F&& fn) {
    runJob(tasks, &invoke<std::remove_reference_t<F>>, &fn);
  }

  // Splits [0, n) into at most threads()*4 contiguous ranges of at least `grain` items.
  template <class F>
  void forRange(int64_t n, int64_t grain, F&& fn) {
    if (n <= 0) return;
    if (grain < 1) grain = 1;
    int64_t parts = std::min<int64_t>((n + grain - 1) / grain, threads() * 4);
    if (parts < 1) parts = 1;
    const int64_t step = (n + parts - 1) / parts;
    run(parts, [&](int64_t part, int thread) {
      const int64_t begin = part * step;
      const int64_t end = std::min(n, begin + step);
      if (begin < end) fn(begin, end, thread);
    });
  }

  // Row-wise work: fn(begin, end) over ranges of [0, rows); one row runs on the caller.
  template <class F>
  void forRows(int64_t rows, F&& fn) {
    forRange(rows, 1, [&](int64_t begin, int64_t end, int) { fn(begin, end); });
  }

  // Row-wise work in pieces that shrink towards the end, each a multiple of `align` rows (but
  // the last): half the rows as one piece per thread, a quarter as another, the rest as two
  // more. A thread that starts late or runs slowly leaves only small pieces for the others at
  // the end, so all finish close together, with no more pieces than a few per thread. The
  // pieces depend only on rows, align and the number of threads.
  template <class F>
  void forRowsTapered(int64_t rows, int64_t align, F&& fn) {
    if (rows <= 0) return;
    const int64_t t = threads();
    const auto up = [align](int64_t n) { return (n + align - 1) / align * align; };
    const int64_t half = std::min(rows, up(rows / 2)),
                  quarter = std::min(rows, half + up(rows / 4));
    run(4 * t, [&](int64_t task, int) {
      // Phase: [lo, hi) split into n pieces, this task's piece i.
      int64_t lo = 0, hi = half, n = t, i = task;
      if (task >= 2 * t) {
        lo = quarter, hi = rows, n = 2 * t, i = task - 2 * t;
      } else if (task >= t) {
        lo = half, hi = quarter, i = task - t;
      }
      const int64_t begin = std::min(hi, lo + up((hi - lo) * i / n));
      const int64_t end = i + 1 == n ? hi : std::min(hi, lo + up((hi - lo) * (i + 1) / n));
      if (begin < end) fn(begin, end);
    });
  }

  // Scratch floats owned by one thread index, reused across calls. Contents are not kept
  // between calls, and a kernel that uses them (GEMM tiles, attention scores) must not call
  // another such kernel while it holds them. Throws std::length_error beyond
  // scratchLimitPerThread().
  float* scratch(int thread, std::size_t floats);
  // The cap on all threads' scratch together, in bytes (default 64 MiB).
  void setScratchLimit(std::size_t bytes);
  std::size_t scratchLimitPerThread() const;  // in floats
  // Frees every thread's scratch (for example when a model is dropped).
  void releaseScratch();

 private:
  using TaskFn = void (*)(void* context, int64_t task, int thread);
  template <class F>
  static void invoke(void* context, int64_t task, int thread) {
    (*static_cast<F*>(context))(task, thread);
  }
  void runJob(int64_t tasks, TaskFn fn, void* context);
  void runClaimed(int64_t tasks, TaskFn fn, void* context);
  void workerLoop(int index, uint64_t seen);
  void startWorkers(int count);
  void stopWorkers();

  void runTasks(int thread);

  // The one job in progress. A task is claimed by one fetch_add on `claim_`, which holds the
  // job's task count in its high half and the next task's index in its low half. The caller
  // publishes a job only after every task of the one before is done, so a worker that claims
  // an index below the count has a task of the job in progress, and that job's function and
  // context stay put until its task is done; a worker that wakes late and claims past the
  // count simply finds nothing left, whichever job it was woken for.
  static constexpr int kCountShift = 32;
  static constexpr uint64_t kIndexMask = (uint64_t{1} << kCountShift) - 1;
  TaskFn fn_ = nullptr;
  void* context_ = nullptr;
  std::mutex errorMutex_;
  std::exception_ptr error_;
  alignas(64) std::atomic<uint64_t> claim_{0};
  alignas(64) std::atomic<int64_t> done_{0};
  alignas(64) std::atomic<uint64_t> generation_{0};
  alignas(64) std::atomic<int> sleepers_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> workers_;
  std::mutex runMutex_;

  std::vector<std::vector<float>> scratch_;
  std::size_t scratchLimitBytes_ = 64u << 20;
};

}  // namespace orvallo::runtime
