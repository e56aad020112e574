#include "packages/background_model_downloads.h"

#include <gtest/gtest.h>

#include <future>

#include "fake_transfer_session.h"
#include "packages/file_digest.h"
#include "packages/model_download_error.h"
#include "platform/digest.h"
#include "platform/errors.h"
#include "support/test_paths.h"

namespace orvallo {
namespace {

using testing::FakeTask;
using testing::FakeTransferSession;
using testing::ManualClock;
using testing::TempDir;
using Job = BackgroundModelDownloads::Job;
using Kind = ModelDownloadError::Kind;

BackgroundModelAsset assetOf(const std::string& path, const std::string& content) {
  return {sha256Hex(content), "http://hub.test/" + path, path,
          static_cast<int64_t>(content.size())};
}

Job jobOf(const BackgroundModelAsset& asset) {
  Job job;
  job.asset = asset;
  return job;
}

TransferResponse ok() {
  return {true, 200, std::nullopt};
}

std::optional<Kind> kindOf(std::future<void>& f) {
  try {
    f.get();
  } catch (const ModelDownloadError& e) {
    return e.kind();
  }
  return std::nullopt;
}

class Background : public ::testing::Test {
 protected:
  TempDir dir;
  ManualClock clock;
  std::filesystem::path root = dir / "root";
  std::shared_ptr<FakeTransferSession> session = std::make_shared<FakeTransferSession>(dir.path());
  std::unique_ptr<BackgroundModelDownloads> downloads;
  std::vector<DownloadProgress> reports;
  std::mutex reportsMutex;
  std::stop_source stop;
  const std::string first = "first file bytes";
  const std::string second = std::string(300, 's');

  void SetUp() override { open(); }
  void open() { downloads = std::make_unique<BackgroundModelDownloads>(root, session, clock); }

  std::future<void> start(std::vector<BackgroundModelAsset> assets) {
    return std::async(std::launch::async, [this, assets] {
      downloads->transfer(
          assets,
          [this](const DownloadProgress& p) {
            std::lock_guard lock(reportsMutex);
            reports.push_back(p);
          },
          stop.get_token());
    });
  }
  std::filesystem::path dest(const std::string& path) const { return root / path; }
};

TEST_F(Background, DownloadsEveryAssetAndRecordsTheJobsDone) {
  const auto a = assetOf("m/a.bin", first);
  const auto b = assetOf("m/sub/b.bin", second);
  auto done = start({a, b});
  auto ta = session->waitForTaskOf(a.id);
  auto tb = session->waitForTaskOf(b.id);
  ASSERT_TRUE(ta && tb);
  downloads->drain();
  EXPECT_FALSE(ta->suspended);
  EXPECT_EQ(ta->request.url, a.url);
  EXPECT_EQ(ta->request.rangeStart, 0);
  EXPECT_EQ(ta->expectedBytes.load(), a.size);
  session->write(ta, 5);
  session->finish(ta, ok(), first);
  session->finish(tb, ok(), second);
  done.get();
  EXPECT_EQ(testing::readFile(dest("m/a.bin")), first);
  EXPECT_EQ(testing::readFile(dest("m/sub/b.bin")), second);
  const auto jobs = downloads->jobs();
  EXPECT_TRUE(jobs.at(a.id).done);
  EXPECT_TRUE(jobs.at(b.id).done);
  EXPECT_EQ(BackgroundModelDownloads::loadJournal(downloads->journal()), jobs);
  ASSERT_FALSE(reports.empty());
  for (const auto& p : reports) EXPECT_TRUE(p.backgroundTransfer);
  EXPECT_FALSE(std::filesystem::exists(downloads->incomingFile(a.id)));
}

TEST_F(Background, RefusesUnusableRequestsWithoutDisturbingTheRunningOne) {
  const auto a = assetOf("a.bin", first);
  auto running = start({a});
  auto task = session->waitForTask(1);
  struct Case {
    const char* what;
    std::vector<BackgroundModelAsset> assets;
  } cases[] = {
      {"busy", {assetOf("b.bin", second)}},
  };
  for (auto& c : cases) {
    auto refused = start(c.assets);
    EXPECT_EQ(kindOf(refused), Kind::invalidMetadata) << c.what;
  }
  session->finish(task, ok(), first);
  running.get();

  auto bad = [](BackgroundModelAsset x, auto change) {
    change(x);
    return x;
  };
  const auto good = assetOf("m/x.bin", second);
  struct Invalid {
    const char* what;
    std::vector<BackgroundModelAsset> assets;
  } invalid[] = {
      {"same id twice", {good, bad(good, [](auto& x) { x.relativePath = "m/y.bin"; })}},
      // Two files written into one destination would each replace the other.
      {"same destination twice", {good, bad(good, [](auto& x) { x.id = std::string(64, 'a'); })}},
      {"dot-dot", {bad(good, [](auto& x) { x.relativePath = "m/../x.bin"; })}},
      {"absolute", {bad(good, [](auto& x) { x.relativePath = "/x.bin"; })}},
      {"negative size", {bad(good, [](auto& x) { x.size = -1; })}},
      {"not hex", {bad(good, [](auto& x) { x.id = "xyz"; })}},
      {"empty id", {bad(good, [](auto& x) { x.id = ""; })}},
  };
  for (auto& c : invalid) {
    auto refused = start(c.assets);
    EXPECT_EQ(kindOf(refused), Kind::invalidMetadata) << c.what;
  }
  EXPECT_EQ(session->tasks().size(), 1u);
  // Three characters that begin with two dots make an ordinary name.
  auto accepted = start({bad(good, [](auto& x) { x.relativePath = "m/.../x.bin"; })});
  session->finish(session->waitForTask(2), ok(), second);
  accepted.get();
  EXPECT_EQ(testing::readFile(dest("m/.../x.bin")), second);
}

TEST_F(Background, ARefusedRequestChangesNothing) {
  const auto a = assetOf("a.bin", first);
  auto done = start({a});
  session->finish(session->waitForTask(1), ok(), first);
  done.get();
  // A newer version of a.bin beside an asset that is refused: the old file stays.
  auto invalid = assetOf("b.bin", second);
  invalid.size = -1;
  auto refused = start({assetOf("a.bin", "newer"), invalid});
  EXPECT_EQ(kindOf(refused), Kind::invalidMetadata);
  EXPECT_EQ(testing::readFile(dest("a.bin")), first);
  EXPECT_EQ(downloads->jobs().size(), 1u);
  EXPECT_TRUE(downloads->jobs().at(a.id).done);
}

TEST_F(Background, AnEmptyRequestPausesEveryJobAndSucceeds) {
  auto running = start({assetOf("a.bin", first)});
  auto task = session->waitForTask(1);
  stop.request_stop();
  running.wait();
  stop = std::stop_source();
  start({}).get();
  for (const auto& [id, job] : downloads->jobs()) EXPECT_TRUE(job.paused);
  EXPECT_TRUE(task->cancelled);
}

TEST_F(Background, CompleteDestinationsNeedNoTask) {
  const auto a = assetOf("a.bin", first);
  const auto empty = assetOf("empty.bin", "");
  testing::writeFile(dest("a.bin"), first);
  start({a, empty}).get();
  EXPECT_TRUE(session->tasks().empty());
  EXPECT_FALSE(std::filesystem::exists(dest("empty.bin")));
  EXPECT_TRUE(downloads->jobs().at(empty.id).done);
}

TEST_F(Background, ADestinationOfTheRightLengthButWrongBytesIsFetchedAgain) {
  const auto a = assetOf("a.bin", first);
  testing::writeFile(dest("a.bin"), std::string(first.size(), '?'));
  auto done = start({a});
  auto task = session->waitForTask(1);
  EXPECT_EQ(task->request.rangeStart, 0);
  session->finish(task, ok(), first);
  done.get();
  EXPECT_EQ(testing::readFile(dest("a.bin")), first);
}

TEST_F(Background, ResumesAPartialDestinationWithARangeRequest) {
  const auto b = assetOf("b.bin", second);
  testing::writeFile(dest("b.bin"), second.substr(0, 100));
  auto done = start({b});
  auto task = session->waitForTask(1);
  EXPECT_EQ(task->request.rangeStart, 100);
  EXPECT_EQ(task->expectedBytes.load(), 200);
  session->finish(task, {true, 206, "bytes 100-299/300"}, second.substr(100));
  done.get();
  EXPECT_EQ(testing::readFile(dest("b.bin")), second);
}

TEST_F(Background, AnswersThatDoNotFitAreRetriedAsThePolicySays) {
  const auto b = assetOf("b.bin", second);
  testing::writeFile(dest("b.bin"), second.substr(0, 100));
  auto done = start({b});
  // 200 to a Range request: the whole file replaces the destination.
  session->finish(session->waitForTask(1), ok(), second);
  done.get();
  EXPECT_EQ(testing::readFile(dest("b.bin")), second);

  const auto a = assetOf("a.bin", first);
  testing::writeFile(dest("a.bin"), first.substr(0, 4));
  auto failing = start({a});
  for (size_t n = 2; n <= 4; ++n) {
    auto task = session->waitForTask(n);
    ASSERT_TRUE(task) << n;
    EXPECT_EQ(task->request.rangeStart, 4);  // the destination keeps its bytes
    session->finish(task, {true, 206, "bytes 0-15/16"}, first.substr(4));
  }
  EXPECT_EQ(kindOf(failing), Kind::backgroundTransferFailed);
  const Job job = downloads->jobs().at(a.id);
  EXPECT_TRUE(job.failed);
  EXPECT_TRUE(job.paused);
  EXPECT_EQ(job.attempts, 2);
}

TEST_F(Background, ARetryableFailureIsTriedSevenTimesThenTheTransferFails) {
  const auto a = assetOf("a.bin", first);
  auto done = start({a});
  const double t0 = clock.now().secondsSinceReferenceDate;
  const int delays[] = {3, 6, 12, 24, 45, 60};
  for (size_t n = 1; n <= 7; ++n) {
    auto task = session->waitForTask(n);
    ASSERT_TRUE(task) << n;
    if (n > 1) {
      ASSERT_TRUE(task->earliestBegin());
      EXPECT_DOUBLE_EQ(task->earliestBegin()->secondsSinceReferenceDate - t0, delays[n - 2]);
    }
    session->fail(task, std::make_exception_ptr(UrlError(UrlError::timedOut, "")));
  }
  EXPECT_EQ(kindOf(done), Kind::backgroundTransferFailed);
  EXPECT_EQ(session->tasks().size(), 7u);
  EXPECT_EQ(downloads->jobs().at(a.id).attempts, 6);
  std::vector<int> retries;
  for (const auto& p : reports)
    if (p.retryInSeconds && (retries.empty() || retries.back() != *p.retryInSeconds))
      retries.push_back(*p.retryInSeconds);
  EXPECT_EQ(retries, (std::vector<int>{3, 6, 12, 24, 45, 60}));

  // Asked for again, the failed job starts over with a fresh count.
  auto again = start({a});
  auto task = session->waitForTask(8);
  ASSERT_TRUE(task);
  downloads->drain();
  EXPECT_FALSE(downloads->jobs().at(a.id).failed);
  EXPECT_EQ(downloads->jobs().at(a.id).attempts, 0);
  session->finish(task, ok(), first);
  again.get();
}

TEST_F(Background, ADoneJobWhoseFileShrankIsFetchedAgain) {
  const auto a = assetOf("a.bin", first);
  auto done = start({a});
  session->finish(session->waitForTask(1), ok(), first);
  done.get();
  testing::writeFile(dest("a.bin"), first.substr(0, 3));
  auto again = start({a});
  auto task = session->waitForTask(2);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->request.rangeStart, 3);
  session->finish(task, {true, 206, "bytes 3-15/16"}, first.substr(3));
  again.get();
  EXPECT_EQ(testing::readFile(dest("a.bin")), first);
}

TEST_F(Background, CancellingPausesBothJobsAndKeepsTheirResumeData) {
  const auto a = assetOf("a.bin", first);
  const auto b = assetOf("b.bin", second);
  auto done = start({a, b});
  auto ta = session->waitForTaskOf(a.id);
  auto tb = session->waitForTaskOf(b.id);
  ASSERT_TRUE(ta && tb);
  ta->setResumeDataOnCancel("resume-a");
  tb->setResumeDataOnCancel("resume-b");
  stop.request_stop();
  EXPECT_THROW(done.get(), Cancelled);
  EXPECT_EQ(testing::readFile(downloads->resumeFile(a.id)), "resume-a");
  EXPECT_EQ(testing::readFile(downloads->resumeFile(b.id)), "resume-b");
  for (const auto& [id, job] : downloads->jobs()) {
    EXPECT_TRUE(job.paused);
    EXPECT_FALSE(job.taskID);
  }
  // The next transfer continues from the resume data.
  stop = std::stop_source();
  auto again = start({a, b});
  auto ra = session->waitForTaskOf(a.id, 2);
  auto rb = session->waitForTaskOf(b.id, 2);
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->resumedFrom, "resume-a");
  EXPECT_EQ(rb->resumedFrom, "resume-b");
  session->finish(ra, {true, 206, "bytes 0-15/16"}, first);
  session->finish(rb, ok(), second);
  again.get();
  EXPECT_EQ(testing::readFile(dest("a.bin")), first);
  EXPECT_FALSE(std::filesystem::exists(downloads->resumeFile(a.id)));
}

TEST_F(Background, AResumedTaskFallsBackOnceToARangeRequest) {
  const auto a = assetOf("a.bin", first);
  testing::writeFile(downloads->resumeFile(a.id), "stale resume data");
  auto done = start({a});
  auto t1 = session->waitForTask(1);
  ASSERT_TRUE(t1->resumedFrom);
  session->fail(t1, std::make_exception_ptr(ModelDownloadError::http(404)));
  auto t2 = session->waitForTask(2);
  ASSERT_TRUE(t2);
  EXPECT_FALSE(t2->resumedFrom);
  EXPECT_FALSE(std::filesystem::exists(downloads->resumeFile(a.id)));
  EXPECT_TRUE(downloads->jobs().at(a.id).resumeFallbackUsed);
  session->fail(t2, std::make_exception_ptr(ModelDownloadError::http(404)));
  EXPECT_EQ(kindOf(done), Kind::backgroundTransferFailed);
}

TEST_F(Background, UnusableResumeDataFallBackToTheDestination) {
  const auto a = assetOf("a.bin", first);
  testing::writeFile(downloads->resumeFile(a.id), "unusable");
  session->rejectResumeData = true;
  auto done = start({a});
  auto task = session->waitForTask(1);
  ASSERT_TRUE(task);
  EXPECT_FALSE(task->resumedFrom);
  EXPECT_FALSE(std::filesystem::exists(downloads->resumeFile(a.id)));
  session->finish(task, ok(), first);
  done.get();
}

TEST_F(Background, ACorruptBodyIsNeverMarkedDone) {
  const auto a = assetOf("a.bin", first);
  auto done = start({a});
  session->finish(session->waitForTask(1), ok(), std::string(first.size(), 'x'));
  auto retry = session->waitForTask(2);
  ASSERT_TRUE(retry);
  EXPECT_FALSE(downloads->jobs().at(a.id).done);
  EXPECT_FALSE(std::filesystem::exists(dest("a.bin")));
  session->finish(retry, ok(), first);
  done.get();
  EXPECT_EQ(testing::readFile(dest("a.bin")), first);
}

TEST_F(Background, ACorruptAppendedBodyLeavesNoReceiptBehind) {
  // The body meant to follow the destination's first 100 bytes fails its digest; the
  // destination is dropped, so that body must never be committed again.
  const auto b = assetOf("b.bin", second);
  testing::writeFile(dest("b.bin"), second.substr(0, 100));
  auto done = start({b});
  session->finish(session->waitForTask(1), {true, 206, "bytes 100-299/300"}, std::string(200, 'x'));
  ASSERT_TRUE(session->waitForTask(2));
  const Job job = downloads->jobs().at(b.id);
  EXPECT_FALSE(job.receipt);
  EXPECT_FALSE(std::filesystem::exists(downloads->incomingFile(b.id)));
  stop.request_stop();
  EXPECT_THROW(done.get(), Cancelled);

  // The next transfer fetches the file again instead of failing on the dropped body.
  stop = std::stop_source();
  auto again = start({b});
  auto retry = session->waitForTask(3);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->request.rangeStart, 0);
  session->finish(retry, ok(), second);
  again.get();
  EXPECT_EQ(testing::readFile(dest("b.bin")), second);
}

TEST_F(Background, AReceiptThatCannotBeCommittedAtStartIsDroppedAndFetchedAgain) {
  downloads.reset();
  // A receipt to append after byte 100 of a destination that no longer exists.
  const auto b = assetOf("b.bin", second);
  Job jb = jobOf(b);
  jb.offset = 100;
  jb.receipt = BackgroundDownloadReceipt{100, true};
  BackgroundModelDownloads::saveJournal(root / ".background-downloads" / "jobs.json", {{b.id, jb}});
  testing::writeFile(root / ".background-downloads" / (b.id + ".incoming"), second.substr(100));
  open();
  auto done = start({b});
  auto task = session->waitForTask(1);
  ASSERT_TRUE(task);
  EXPECT_FALSE(std::filesystem::exists(downloads->incomingFile(b.id)));
  session->finish(task, ok(), second);
  done.get();
  EXPECT_EQ(testing::readFile(dest("b.bin")), second);
}

TEST_F(Background, AFolderAtTheDestinationIsNeverDeleted) {
  const auto a = assetOf("a.bin", first);
  testing::writeFile(dest("a.bin") / "keep.txt", "mine");
  auto done = start({a});
  for (size_t n = 1; n <= 3; ++n) session->finish(session->waitForTask(n), ok(), first);
  EXPECT_EQ(kindOf(done), Kind::backgroundTransferFailed);
  EXPECT_EQ(testing::readFile(dest("a.bin") / "keep.txt"), "mine");
}

TEST_F(Background, AChangedAssetDiscardsTheOlderVersionsFiles) {
  const auto old = assetOf("a.bin", "old version, longer");
  auto done = start({old});
  auto task = session->waitForTask(1);
  task->setResumeDataOnCancel("old resume");
  stop.request_stop();
  EXPECT_THROW(done.get(), Cancelled);
  testing::writeFile(dest("a.bin"), "old ver");  // a partial download of the old version
  ASSERT_TRUE(std::filesystem::exists(downloads->resumeFile(old.id)));

  stop = std::stop_source();
  const auto fresh = assetOf("a.bin", first);  // new content: a new id, the same path
  auto next = start({fresh});
  auto t2 = session->waitForTask(2);
  EXPECT_FALSE(t2->resumedFrom);
  EXPECT_EQ(t2->request.rangeStart, 0);
  EXPECT_FALSE(std::filesystem::exists(downloads->resumeFile(old.id)));
  session->finish(t2, ok(), first);
  next.get();
  EXPECT_EQ(testing::readFile(dest("a.bin")), first);
}

TEST_F(Background, ANewAddressForTheSameFileKeepsWhatIsOnDisk) {
  const auto a = assetOf("a.bin", first);
  auto done = start({a});
  session->finish(session->waitForTask(1), ok(), first);
  done.get();

  auto moved = a;
  moved.url = "http://mirror.test/a.bin";  // same digest, path and size
  auto again = start({moved});
  if (again.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the verified file was fetched again";
    session->finish(session->waitForTask(2), ok(), first);
  }
  again.get();
  EXPECT_EQ(session->tasks().size(), 1u);
  EXPECT_EQ(testing::readFile(dest("a.bin")), first);
  EXPECT_TRUE(downloads->jobs().at(a.id).done);
  EXPECT_EQ(downloads->jobs().at(a.id).asset.url, moved.url);
}

TEST_F(Background, ARestartedDownloaderAdoptsTasksAndResumesJobsFromTheJournal) {
  downloads.reset();  // the earlier run is gone; its journal is what is left
  const auto a = assetOf("a.bin", first);
  const auto b = assetOf("b.bin", second);
  Job ja = jobOf(a);
  ja.taskID = 7;
  Job jb = jobOf(b);
  BackgroundModelDownloads::saveJournal(root / ".background-downloads" / "jobs.json",
                                        {{a.id, ja}, {b.id, jb}});
  testing::writeFile(dest("b.bin"), second.substr(0, 50));
  auto running = session->addOrphan(a.id, true);
  auto stray = session->addOrphan("ffff", false);
  open();
  downloads->drain();
  downloads->drain();
  EXPECT_FALSE(running->suspended);  // adopted and resumed
  EXPECT_TRUE(stray->cancelled);
  EXPECT_EQ(downloads->jobs().at(a.id).taskID, running->identifier());
  auto tb = session->waitForTask(3);
  ASSERT_TRUE(tb);
  EXPECT_EQ(tb->request.rangeStart, 50);

  auto done = start({a, b});
  session->finish(running, ok(), first);
  session->finish(tb, {true, 206, "bytes 50-299/300"}, second.substr(50));
  done.get();
  EXPECT_EQ(testing::readFile(dest("b.bin")), second);
  EXPECT_EQ(session->tasks().size(), 3u);
}

TEST_F(Background, AStopAnswersOnceWhateverArrivesWhileItRuns) {
  const auto a = assetOf("a.bin", first);
  const auto b = assetOf("b.bin", second);
  auto done = start({a, b});
  auto ta = session->waitForTaskOf(a.id);
  auto tb = session->waitForTaskOf(b.id);
  ASSERT_TRUE(ta && tb);
  session->holdStops();
  // A job gives up, which starts a stop; the caller's cancellation and a late body of the
  // other task arrive while the stop waits for that task's answer.
  session->fail(ta, std::make_exception_ptr(ModelDownloadError::http(403)));
  downloads->drain();
  stop.request_stop();
  session->finish(tb, ok(), second);
  downloads->drain();
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  session->releaseStops();
  EXPECT_EQ(kindOf(done), Kind::backgroundTransferFailed);
  EXPECT_FALSE(std::filesystem::exists(dest("b.bin")));

  // Idle again: the next transfer attaches and completes.
  stop = std::stop_source();
  auto again = start({b});
  session->finish(session->waitForTask(3), ok(), second);
  again.get();
  EXPECT_EQ(testing::readFile(dest("b.bin")), second);
}

TEST_F(Background, AReceivedBodyIsCommittedAtTheNextStart) {
  // The run ended between saving the receipt and committing the body.
  downloads.reset();
  const auto b = assetOf("b.bin", second);
  testing::writeFile(dest("b.bin"), second.substr(0, 100) + "bytes past the offset");
  Job jb = jobOf(b);
  jb.offset = 100;
  jb.taskID = 5;
  jb.receipt = BackgroundDownloadReceipt{100, true};
  BackgroundModelDownloads::saveJournal(root / ".background-downloads" / "jobs.json", {{b.id, jb}});
  testing::writeFile(root / ".background-downloads" / (b.id + ".incoming"), second.substr(100));
  open();
  downloads->drain();
  downloads->drain();
  EXPECT_TRUE(session->tasks().empty());
  EXPECT_EQ(testing::readFile(dest("b.bin")), second);
  const Job job = downloads->jobs().at(b.id);
  EXPECT_TRUE(job.done);
  EXPECT_FALSE(job.receipt);
  EXPECT_FALSE(std::filesystem::exists(downloads->incomingFile(b.id)));
}

TEST_F(Background, ACancellationBeforeTheAttachCreatesNoTask) {
  stop.request_stop();
  auto done = start({assetOf("a.bin", first)});
  EXPECT_THROW(done.get(), Cancelled);
  EXPECT_TRUE(session->tasks().empty());
}

TEST_F(Background, ResetForgetsJobsOnlyWhileIdle) {
  auto done = start({assetOf("a.bin", first)});
  auto task = session->waitForTask(1);
  try {
    downloads->reset();
    FAIL() << "reset while attached";
  } catch (const ModelDownloadError& e) {
    EXPECT_EQ(e.kind(), Kind::invalidMetadata);
  }
  session->finish(task, ok(), first);
  done.get();
  downloads->reset();
  EXPECT_TRUE(downloads->jobs().empty());
  EXPECT_TRUE(BackgroundModelDownloads::loadJournal(downloads->journal()).empty());
  EXPECT_TRUE(std::filesystem::exists(dest("a.bin")));
}

TEST_F(Background, TheBackgroundHandlerIsCalledOnceAfterTheEvents) {
  int calls = 0;
  downloads->attachBackgroundCompletion([&] { ++calls; });
  downloads->drain();
  EXPECT_EQ(calls, 0);
  session->finishEvents();
  downloads->drain();
  EXPECT_EQ(calls, 1);
  // Events that finish with no handler waiting: the next handler runs at once.
  session->finishEvents();
  downloads->drain();
  downloads->attachBackgroundCompletion([&] { ++calls; });
  downloads->drain();
  EXPECT_EQ(calls, 2);
}

TEST(BackgroundJournal, KeepsOptionalMembersOutAndSetsUnreadableJournalsAside) {
  TempDir dir;
  const auto journal = dir / ".background-downloads" / "jobs.json";
  const auto a = assetOf("m/a.bin", "x");
  Job plain = jobOf(a);
  Job full = jobOf(assetOf("b.bin", "y"));
  full.taskID = 12;
  full.retryAt = Date{123.5};
  full.receipt = BackgroundDownloadReceipt{40, true};
  BackgroundModelDownloads::saveJournal(journal, {{a.id, plain}, {full.asset.id, full}});
  const Json written = json::parse(testing::readFile(journal));
  EXPECT_FALSE(written[a.id].contains("taskID"));
  EXPECT_FALSE(written[a.id].contains("retryAt"));
  EXPECT_FALSE(written[a.id].contains("receipt"));
  EXPECT_EQ(written[full.asset.id]["retryAt"], 123.5);
  const auto back = BackgroundModelDownloads::loadJournal(journal);
  EXPECT_EQ(back.at(a.id), plain);
  EXPECT_EQ(back.at(full.asset.id), full);

  auto setAside = [&](const std::string& text) {
    testing::writeFile(journal, text);
    const auto jobs = BackgroundModelDownloads::loadJournal(journal);
    EXPECT_TRUE(jobs.empty()) << text;
    EXPECT_FALSE(std::filesystem::exists(journal)) << text;
    int invalid = 0;
    for (const auto& e : std::filesystem::directory_iterator(journal.parent_path())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("jobs-") && name.ends_with(".invalid.json")) {
        EXPECT_EQ(testing::readFile(e.path()), text);
        std::filesystem::remove(e.path());
        ++invalid;
      }
    }
    EXPECT_EQ(invalid, 1) << text;
  };
  Json missing = written;
  missing[a.id].erase("resumeFallbackUsed");
  setAside(json::dump(missing));
  setAside("{not json");
  for (const char* path : {"../outside.bin", "/etc/x", "a//b", "a\\b"}) {
    Json hostile = written;
    hostile[a.id]["asset"]["relativePath"] = path;
    setAside(json::dump(hostile));
  }
  Json misfiled = written;
  misfiled[a.id]["asset"]["id"] = "abcd";
  setAside(json::dump(misfiled));
}

TEST(BackgroundJournal, ReceiptsFollowTheResumeRules) {
  using R = BackgroundDownloadReceipt;
  struct Case {
    const char* what;
    int status;
    std::optional<std::string> range;
    int64_t offset;
    bool native;
    std::variant<R, Kind> result;
  } cases[] = {
      {"native from 0", 206, "bytes 500-999/1000", 0, true, R{0, false}},
      {"native starting before", 206, "bytes 500-999/1000", 600, true, Kind::invalidRange},
      {"native from 400", 206, "bytes 500-999/1000", 400, true, R{400, true}},
      {"native not to the end", 206, "bytes 500-998/1000", 400, true, Kind::invalidRange},
      {"native whole", 200, std::nullopt, 300, true, R{300, false}},
      {"native no range", 206, std::nullopt, 300, true, Kind::http},
      {"request range", 206, "bytes 300-999/1000", 300, false, R{300, true}},
      {"request range elsewhere", 206, "bytes 500-999/1000", 300, false, Kind::invalidRange},
      {"request whole", 200, std::nullopt, 300, false, R{300, false}},
      {"request 404", 404, std::nullopt, 0, false, Kind::http},
  };
  for (const auto& c : cases) {
    try {
      const R r =
          BackgroundModelDownloads::makeReceipt(c.status, c.range, c.offset, 1000, c.native);
      ASSERT_TRUE(std::holds_alternative<R>(c.result)) << c.what;
      EXPECT_EQ(r, std::get<R>(c.result)) << c.what;
    } catch (const ModelDownloadError& e) {
      ASSERT_TRUE(std::holds_alternative<Kind>(c.result)) << c.what;
      EXPECT_EQ(e.kind(), std::get<Kind>(c.result)) << c.what;
    }
  }
}

TEST(BackgroundJournal, CommitsAppendOrReplace) {
  TempDir dir;
  const std::string body(300, 'b');
  testing::writeFile(dir / "in", body);
  testing::writeFile(dir / "dest", std::string(900, 'd'));
  BackgroundModelDownloads::commitIncoming(dir / "in", dir / "dest", 1000, 700, true);
  EXPECT_EQ(testing::readFile(dir / "dest"), std::string(700, 'd') + body);

  testing::writeFile(dir / "short", std::string(600, 'd'));
  EXPECT_THROW(BackgroundModelDownloads::commitIncoming(dir / "in", dir / "short", 1000, 700, true),
               ModelDownloadError);
  EXPECT_THROW(BackgroundModelDownloads::commitIncoming(dir / "in", dir / "dest", 999, 700, true),
               ModelDownloadError);
  EXPECT_THROW(BackgroundModelDownloads::commitIncoming(dir / "in", dir / "none", 1000, 700, true),
               ModelDownloadError);

  testing::writeFile(dir / "long", std::string(5000, 'd'));
  BackgroundModelDownloads::commitIncoming(dir / "in", dir / "long", 300, 4000, false);
  EXPECT_EQ(testing::readFile(dir / "long"), body);
  BackgroundModelDownloads::commitIncoming(dir / "in", dir / "new", 300, 0, false);
  EXPECT_EQ(testing::readFile(dir / "new"), body);
  EXPECT_EQ(BackgroundModelDownloads::fileSize(dir / "missing"), 0);
}

}  // namespace
}  // namespace orvallo
