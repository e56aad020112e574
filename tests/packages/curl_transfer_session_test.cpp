/*
 * Tests a curl-backed transfer session on its own and through BackgroundModelDownloads, against a
 * loopback hub on this machine. The fixture serves a small config file and a 200000-byte
 * pseudo-random weights file stored as LFS, and builds the asset list with each file's digest,
 * URL, relative path and size. Tests add stall faults at the hub to hold a transfer mid-body. They
 * then poll the scratch folder or task byte counts in bounded sleep loops before stopping or
 * cancelling. One session over dir / "scratch" is shared by every downloader a test creates, so
 * resume data written by one downloader is visible to the next.
 */
#include "packages/curl_transfer_session.h"

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include "packages/background_model_downloads.h"
#include "packages/file_digest.h"
#include "platform/digest.h"
#include "platform/errors.h"
#include "support/loopback_hub.h"
#include "support/test_paths.h"

namespace orvallo {
namespace {

using testing::HubFault;
using testing::LoopbackHub;
using testing::TempDir;

class CurlSession : public ::testing::Test {
 protected:
  LoopbackHub hub;
  TempDir dir;
  std::string config = "{\"model_type\":\"qwen3\"}";
  std::string weights;
  // Members are initialised in declaration order, so dir must stay declared above session for dir
  // / "scratch" to name a real folder.
  std::shared_ptr<CurlTransferSession> session = CurlTransferSession::make(dir / "scratch");

  void SetUp() override {
    // A fixed seed makes the weights the same bytes on every run, so their digest and the
    // byte-for-byte comparisons are reproducible.
    std::mt19937 rng(5);
    weights.resize(200000);
    for (char& c : weights) c = static_cast<char>(rng());
    hub.putFile("org/m", "config.json", config);
    // Storing the weights as LFS is what the resume test's "/lfs/" fault is aimed at; the config
    // is served as a plain file.
    hub.putFile("org/m", "model.safetensors", weights, LoopbackHub::Storage::lfs);
  }

  std::vector<BackgroundModelAsset> assets() const {
    const std::string base = hub.baseUrl() + "org/m/resolve/main/";
    // Each asset is {expected digest, URL, path under the download root, expected size}. The
    // config is identified by its git blob id and the weights by their SHA-256 hex.
    return {{FileDigest::gitBlobId(config), base + "config.json", "org/m/config.json",
             static_cast<int64_t>(config.size())},
            {sha256Hex(weights), base + "model.safetensors", "org/m/model.safetensors",
             static_cast<int64_t>(weights.size())}};
  }
};

TEST_F(CurlSession, DownloadsThroughTheBackgroundDownloader) {
  BackgroundModelDownloads downloads(dir / "root", session);
  bool sawBackground = false;
  downloads.transfer(assets(), [&](const DownloadProgress& p) {
    // The flag latches: once any progress report marks a background transfer, later reports cannot
    // clear it.
    sawBackground = sawBackground || p.backgroundTransfer;
  });
  EXPECT_TRUE(sawBackground);
  EXPECT_EQ(testing::readFile(dir / "root/org/m/config.json"), config);
  EXPECT_EQ(testing::readFile(dir / "root/org/m/model.safetensors"), weights);
  // Every GET must ask for identity encoding, so bytes received are the stored bytes that sizes
  // and Range offsets count.
  for (const auto& r : hub.requests("GET")) EXPECT_EQ(r.header("Accept-Encoding"), "identity");
}

TEST_F(CurlSession, AStoppedTransferResumesFromItsResumeData) {
  // Requests matching "/lfs/" stall after 80000 bytes, leaving the weights transfer partly done.
  hub.addFault(HubFault::stall(80000).at("/lfs/"));
  auto downloads = std::make_unique<BackgroundModelDownloads>(dir / "root", session);
  std::stop_source stop;
  // The transfer runs on another thread so this one can watch the scratch folder and request the
  // stop.
  auto running = std::async(std::launch::async,
                            [&] { downloads->transfer(assets(), nullptr, stop.get_token()); });
  // Wait until the stalled transfer holds its first bytes in the session's folder. A loaded
  // machine can take long here; stopping earlier would test a different resume offset.
  bool ready = false;
  // At most 12000 polls of 5 ms, about a minute, before giving up.
  for (int i = 0; i < 12000 && !ready; ++i) {
    // The error code absorbs the failure while the scratch folder does not exist yet.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir / "scratch", ec))
      if (e.file_size() == 80000) ready = true;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Stop is requested before the assertion, because an early return would otherwise leave the
  // future's destructor waiting on a stalled transfer.
  stop.request_stop();
  ASSERT_TRUE(ready) << "the stalled transfer never held its first 80000 bytes";
  // A stop request surfaces from the transfer as Cancelled.
  EXPECT_THROW(running.get(), Cancelled);
  const std::string id = sha256Hex(weights);
  // The stopped downloader keeps resume data named by the weights' digest.
  EXPECT_TRUE(std::filesystem::exists(downloads->resumeFile(id)));
  // The first downloader is destroyed before a second one opens the same folders.
  downloads.reset();

  // A new downloader on the same folders continues where the session stopped.
  hub.clearRequests();
  BackgroundModelDownloads again(dir / "root", session);
  again.transfer(assets(), nullptr);
  EXPECT_EQ(testing::readFile(dir / "root/org/m/model.safetensors"), weights);
  bool resumed = false;
  // The resumed run must ask for the rest from byte 80000, the offset held when the stop came.
  for (const auto& r : hub.requests("GET"))
    if (r.header("Range") == "bytes=80000-") resumed = true;
  EXPECT_TRUE(resumed);
}

TEST_F(CurlSession, UsesAtMostThreeConnectionsPerHost) {
  // With times(-1) the fault applies to all four requests, so each task that connects stalls after
  // 10 bytes.
  hub.addFault(HubFault::stall(10).at("config.json").times(-1));
  std::vector<std::shared_ptr<TransferTask>> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(session->downloadTask(
        TransferRequest{hub.baseUrl() + "org/m/resolve/main/config.json", 0}));
    tasks.back()->resume();
  }
  // The tasks holding a connection have their first 10 bytes.
  auto running = [&] {
    std::vector<std::shared_ptr<TransferTask>> out;
    for (const auto& t : tasks)
      if (t->bytesReceived() == 10) out.push_back(t);
    return out;
  };
  // Waits up to 2 s for three tasks to hold 10 bytes. The extra 200 ms then gives a fourth
  // connection, if one were opened, time to show in the hub log.
  for (int i = 0; i < 400 && running().size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(hub.requests("GET").size(), 3u);
  ASSERT_EQ(running().size(), 3u);
  // Cancelling one of the three running tasks must let the queued fourth task start its request.
  running()[0]->cancel();  // frees a connection for the fourth
  for (int i = 0; i < 400 && hub.requests("GET").size() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(hub.requests("GET").size(), 4u);
  // Every task is cancelled so no stalled transfer outlives the test.
  for (auto& t : tasks) t->cancel();
}

TEST_F(CurlSession, APlainlyCancelledTaskLeavesNoPartialFile) {
  hub.addFault(HubFault::stall(10).at("config.json"));
  auto task =
      session->downloadTask(TransferRequest{hub.baseUrl() + "org/m/resolve/main/config.json", 0});
  task->resume();
  for (int i = 0; i < 2000 && task->bytesReceived() < 10; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(task->bytesReceived(), 10);
  task->cancel();
  // A cancel with no resume data must delete the partial file, leaving the scratch folder empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "scratch"));
}

TEST_F(CurlSession, ResumeDataNamingAnotherFolderAreRefused) {
  // A "file" that climbs out of the scratch folder is refused with the same JsonDecodeError as
  // unparseable text. A plain file name with a start offset is accepted.
  EXPECT_THROW(session->downloadTask(std::string(R"({"url":"http://x/","file":"../x","start":0})")),
               JsonDecodeError);
  EXPECT_THROW(session->downloadTask(std::string("not json")), JsonDecodeError);
  EXPECT_NO_THROW(session->downloadTask(
      std::string(R"({"url":"http://x/","file":"task-1.download","start":5})")));
}

}  // namespace
}  // namespace orvallo
