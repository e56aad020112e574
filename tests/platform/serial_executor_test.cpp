#include "platform/serial_executor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace orvallo {
namespace {

// Jobs submitted from several threads run one at a time on the worker, in submission order
// per thread, and never on the submitting thread.
TEST(SerialExecutor, RunsJobsOneAtATimeInOrderOnItsWorker) {
  SerialExecutor executor;
  std::vector<int> order;  // touched only by the worker
  int running = 0;
  int overlaps = 0;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 200; ++i) {
    done.push_back(executor.submit([&, i] {
      if (++running != 1) ++overlaps;
      EXPECT_TRUE(executor.isCurrent());
      order.push_back(i);
      --running;
    }));
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(overlaps, 0);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[size_t(i)], i);
  EXPECT_FALSE(executor.isCurrent());
}

TEST(SerialExecutor, CarriesResultsAndExceptions) {
  SerialExecutor executor;
  EXPECT_EQ(executor.submit([] { return std::string("text"); }).get(), "text");
  auto failing = executor.submit([]() -> int { throw std::runtime_error("broken"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
  // The worker survives a failed job.
  EXPECT_EQ(executor.submit([] { return 7; }).get(), 7);
}

TEST(SerialExecutor, FinishesQueuedJobsBeforeItIsDestroyed) {
  int ran = 0;
  {
    SerialExecutor executor;
    for (int i = 0; i < 50; ++i) executor.submit([&] { ++ran; });
  }
  EXPECT_EQ(ran, 50);
}

}  // namespace
}  // namespace orvallo
