// The microphone check asks its probe on a worker and answers on the caller's thread later;
// one probe runs at a time, and a check that goes away waits for its probe and answers no one.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include "app/recorder/microphone_check.h"

namespace orvallo {
namespace {

// A probe that blocks until let go, counting its runs.
class GatedProbe {
 public:
  MicrophoneCheck::Probe probe() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++runs_;
      entered_.notify_all();
      open_.wait(lock, [this] { return released_ > 0; });
      --released_;
      return answer_;
    };
  }
  // Lets one waiting run finish with `answer`.
  void release(bool answer) {
    {
      std::lock_guard lock(mutex_);
      answer_ = answer;
      ++released_;
    }
    open_.notify_all();
  }
  // Waits until `n` runs have begun.
  bool waitForRuns(int n) {
    std::unique_lock lock(mutex_);
    return entered_.wait_for(lock, std::chrono::seconds(5), [&] { return runs_ >= n; });
  }
  int runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable entered_;
  std::condition_variable open_;
  int runs_ = 0;
  int released_ = 0;
  bool answer_ = false;
};

struct Answers {
  std::vector<bool> values;
  bool offThread = false;
  std::function<void(bool)> take() {
    return [this](bool listed) {
      values.push_back(listed);
      if (QThread::currentThread() != QCoreApplication::instance()->thread()) offThread = true;
    };
  }
};

TEST(MicrophoneCheck, AnswersLaterOnTheAskingThreadOneProbeAtATime) {
  GatedProbe gate;
  MicrophoneCheck check(gate.probe());
  Answers answers;

  // Three asks while the probe hangs: each returns at once, and they share the one probe.
  check.ask(answers.take());
  ASSERT_TRUE(gate.waitForRuns(1));
  check.ask(answers.take());
  QCoreApplication::processEvents();
  check.ask(answers.take());
  EXPECT_TRUE(check.isChecking());
  EXPECT_TRUE(answers.values.empty());

  gate.release(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !check.isChecking(); }, 5000));
  EXPECT_EQ(answers.values, (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(answers.offThread);
  EXPECT_EQ(gate.runs(), 1);

  // Asked again afterwards: a fresh probe, and its answer.
  check.ask(answers.take());
  ASSERT_TRUE(gate.waitForRuns(2));
  gate.release(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !check.isChecking(); }, 5000));
  EXPECT_EQ(answers.values, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(gate.runs(), 2);
}

TEST(MicrophoneCheck, AnAnswerMayAskAgain) {
  GatedProbe gate;
  MicrophoneCheck check(gate.probe());
  std::vector<bool> answers;
  check.ask([&](bool listed) {
    answers.push_back(listed);
    check.ask([&](bool again) { answers.push_back(again); });
  });
  gate.release(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return gate.runs() == 2; }, 5000))
      << "the answer's ask started a probe of its own";
  gate.release(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 5000));
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

TEST(MicrophoneCheck, GoingAwayWaitsForTheProbeAndAnswersNoOne) {
  GatedProbe gate;
  std::atomic<bool> probeEnded = false;
  Answers answers;
  std::thread releaser;
  {
    MicrophoneCheck check([&] {
      const bool listed = gate.probe()();
      probeEnded = true;
      return listed;
    });
    check.ask(answers.take());
    ASSERT_TRUE(gate.waitForRuns(1));
    // The server answers only while the check is being taken down.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gate.release(true);
    });
  }
  EXPECT_TRUE(probeEnded) << "no worker outlives the check";
  releaser.join();
  QCoreApplication::processEvents();
  EXPECT_TRUE(answers.values.empty());
}

}  // namespace
}  // namespace orvallo
