// The helpers that bring work from other threads back to the GUI thread.
#include "app/store/main_thread.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "store_fixture.h"

namespace orvallo::testing {
namespace {

using app::FutureWaiters;
using app::Outcome;
using app::QueuedCalls;

TEST(MainThreadTest, OutcomesArriveOnTheGuiThreadWithValueOrError) {
  QObject target;
  auto calls = std::make_shared<QueuedCalls>(&target);
  FutureWaiters waiters;
  std::promise<int> value;
  std::promise<void> failure;
  std::optional<int> got;
  bool failed = false;
  bool onGuiThread = true;
  waiters.await(value.get_future(), calls, [&](Outcome<int> o) {
    onGuiThread = onGuiThread && QThread::currentThread() == target.thread();
    got = o.value;
  });
  waiters.await(failure.get_future(), calls, [&](Outcome<void> o) {
    onGuiThread = onGuiThread && QThread::currentThread() == target.thread();
    failed = o.error != nullptr;
  });
  std::thread worker([&] {
    value.set_value(7);
    failure.set_exception(std::make_exception_ptr(std::runtime_error("no")));
  });
  worker.join();
  ASSERT_TRUE(waitFor([&] { return got.has_value() && failed; }));
  EXPECT_EQ(got, 7);
  EXPECT_TRUE(onGuiThread);
}

TEST(MainThreadTest, NothingArrivesAfterClose) {
  QObject target;
  auto calls = std::make_shared<QueuedCalls>(&target);
  FutureWaiters waiters;
  std::promise<int> value;
  bool arrived = false;
  waiters.await(value.get_future(), calls, [&](Outcome<int>) { arrived = true; });
  calls->close();
  value.set_value(1);
  waiters.joinAll();
  QTest::qWait(20);
  EXPECT_FALSE(arrived);
}

TEST(MainThreadTest, PostsFromAnotherThreadArriveInOrderAndEndWithTheTarget) {
  auto target = std::make_unique<QObject>();
  auto calls = std::make_shared<QueuedCalls>(target.get());
  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) calls->post([&order, i] { order.push_back(i); });
  });
  worker.join();
  ASSERT_TRUE(waitFor([&] { return order.size() == 200; }));
  std::vector<int> expected(200);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);

  // A target that goes without close(): what was pending and what comes later are dropped,
  // never delivered to the object that is gone.
  calls->post([&] { order.push_back(-1); });
  target.reset();
  std::thread late([&] { calls->post([&] { order.push_back(-2); }); });
  late.join();
  QTest::qWait(20);
  EXPECT_EQ(order.size(), 200u);
}

TEST(MainThreadTest, ATaskRunsItsFirstStepLaterAndTellsWhoWaits) {
  QObject target;
  auto calls = std::make_shared<QueuedCalls>(&target);
  bool started = false;
  const app::TaskHandle task = app::startMainActorTask(calls, [&](const app::TaskHandle& self) {
    started = true;
    EXPECT_TRUE(self->isCancelled());
    self->finish();
  });
  EXPECT_FALSE(started) << "never inside the caller";
  task->cancel();
  int waited = 0;
  task->whenFinished([&] { ++waited; });
  ASSERT_TRUE(waitFor([&] { return task->isFinished(); }));
  EXPECT_EQ(waited, 1);
  task->whenFinished([&] { ++waited; });
  EXPECT_EQ(waited, 2) << "a finished task runs a late waiter at once";
}

}  // namespace
}  // namespace orvallo::testing
