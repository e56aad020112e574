#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "inference/runtime/thread_pool.h"

namespace orvallo::runtime {
namespace {

TEST(ThreadPoolTest, RunsEveryTaskOnceOnValidThreads) {
  ThreadPool pool(4);
  for (int64_t tasks : {0, 1, 3, 1000}) {
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(tasks));
    std::atomic<bool> badThread{false};
    pool.run(tasks, [&](int64_t t, int thread) {
      seen[static_cast<std::size_t>(t)]++;
      if (thread < 0 || thread >= pool.threads()) badThread = true;
    });
    for (auto& s : seen) ASSERT_EQ(s.load(), 1);
    EXPECT_FALSE(badThread);
  }
}

// Many short jobs back to back, as a decoded token runs them: workers that wake late for one job
// must neither run a task of a job that has returned nor take a task twice from the next one.
TEST(ThreadPoolTest, BackToBackJobsEachRunEveryTaskOnce) {
  ThreadPool pool(4);
  std::atomic<int> lateTasks{0};
  for (int round = 0; round < 3000; ++round) {
    const int64_t tasks = 1 + round % 9;
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(tasks));
    std::atomic<bool> returned{false};
    pool.run(tasks, [&](int64_t t, int) {
      if (returned.load()) lateTasks++;
      seen[static_cast<std::size_t>(t)]++;
    });
    returned = true;
    for (auto& s : seen) ASSERT_EQ(s.load(), 1) << "round " << round;
  }
  EXPECT_EQ(lateTasks.load(), 0);
}

TEST(ThreadPoolTest, RangesCoverEachItemOnce) {
  ThreadPool pool(3);
  std::vector<std::atomic<int>> seen(1001);
  pool.forRange(1001, 10, [&](int64_t b, int64_t e, int) {
    for (int64_t i = b; i < e; ++i) seen[static_cast<std::size_t>(i)]++;
  });
  for (auto& s : seen) ASSERT_EQ(s.load(), 1);
}

// Tapered pieces cover every row once, start on a multiple of the alignment and never run
// empty, whatever the thread count (the products' sums depend on each row alone).
TEST(ThreadPoolTest, TaperedPiecesCoverEachRowOnceAligned) {
  struct Case {
    int threads;
    int64_t rows, align;
  };
  for (const Case& c :
       {Case{1, 1000, 16}, Case{3, 0, 16}, Case{3, 1, 16}, Case{3, 17, 16}, Case{4, 1024, 16},
        Case{8, 3072, 16}, Case{8, 151936, 16}, Case{5, 999, 1}, Case{8, 40, 16}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.rows << " rows");
    ThreadPool pool(c.threads);
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.rows));
    std::atomic<int> misaligned{0}, empty{0};
    pool.forRowsTapered(c.rows, c.align, [&](int64_t b, int64_t e) {
      if (b % c.align != 0) misaligned++;
      if (b >= e) empty++;
      for (int64_t i = b; i < e; ++i) seen[static_cast<std::size_t>(i)]++;
    });
    for (auto& s : seen) ASSERT_EQ(s.load(), 1);
    EXPECT_EQ(misaligned.load(), 0);
    EXPECT_EQ(empty.load(), 0);
  }
}

TEST(ThreadPoolTest, FirstErrorReachesTheCallerAndThePoolStaysUsable) {
  ThreadPool pool(4);
  EXPECT_THROW(pool.run(50,
                        [](int64_t t, int) {
                          if (t == 17) throw std::runtime_error("task failed");
                        }),
               std::runtime_error);
  std::atomic<int> count{0};
  pool.run(50, [&](int64_t, int) { count++; });
  EXPECT_EQ(count.load(), 50);
}

TEST(ThreadPoolTest, NestedRunsInlineAndResizing) {
  ThreadPool pool(4);
  std::atomic<int> inner{0};
  pool.run(8, [&](int64_t, int) { pool.run(5, [&](int64_t, int) { inner++; }); });
  EXPECT_EQ(inner.load(), 40);
  pool.setThreads(1);
  EXPECT_EQ(pool.threads(), 1);
  pool.setThreads(3);
  std::atomic<int> count{0};
  pool.run(100, [&](int64_t, int) { count++; });
  EXPECT_EQ(count.load(), 100);
}

// Two callers at once, with jobs of one task (run inline) and of many: a thread index's scratch
// memory belongs to one task at a time, for a pool of several threads and for a pool of one.
TEST(ThreadPoolTest, CallersAtOnceNeverShareScratch) {
  for (int threads : {4, 1}) {
    SCOPED_TRACE(threads);
    ThreadPool pool(threads);
    std::atomic<bool> shared{false};
    auto caller = [&](float mark) {
      for (int round = 0; round < 400; ++round) {
        pool.run(round % 2 == 0 ? 1 : 6, [&](int64_t, int thread) {
          float* s = pool.scratch(thread, 256);
          std::fill_n(s, 256, mark);
          for (int spin = 0; spin < 200; ++spin)
            if (s[spin % 256] != mark) shared = true;
        });
      }
    };
    std::thread other(caller, 2.0f);
    caller(1.0f);
    other.join();
    EXPECT_FALSE(shared);
  }
}

TEST(ThreadPoolTest, ScratchIsCapped) {
  ThreadPool pool(2);
  pool.setScratchLimit(1024 * sizeof(float));
  EXPECT_EQ(pool.scratchLimitPerThread(), 512u);
  EXPECT_NE(pool.scratch(1, 512), nullptr);
  EXPECT_THROW(pool.scratch(0, 513), std::length_error);
  pool.releaseScratch();
}

}  // namespace
}  // namespace orvallo::runtime
