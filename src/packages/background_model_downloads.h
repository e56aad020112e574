// A second downloader whose transfers outlive it: jobs are kept in a journal below the root
// folder (".background-downloads/jobs.json"), transfers run on a TransferSession, and a
// downloader created again on the same session adopts the session's tasks and resumes the
// journal's jobs. Nothing in the application creates one; the package download road uses
// ResumableModelDownload.
//
// An asset's id is the file's entity tag (40 hex digits: Git blob id, 64: SHA-256); a file is
// done only once its bytes match it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "packages/download_progress.h"
#include "packages/transfer_session.h"
#include "platform/clock.h"
#include "platform/date.h"
#include "platform/json.h"
#include "platform/serial_executor.h"
#include "platform/uuid.h"

namespace orvallo {

struct BackgroundModelAsset {
  std::string id;            // hex digits; names the job and its side files
  std::string url;           // where the file is fetched from
  std::string relativePath;  // destination below the root folder
  int64_t size = 0;
  friend bool operator==(const BackgroundModelAsset&, const BackgroundModelAsset&) = default;
};

// How a finished download's body goes into the destination.
struct BackgroundDownloadReceipt {
  int64_t offset = 0;   // where the body begins in the destination
  bool append = false;  // keep the first `offset` bytes; false: the body is the whole file
  friend bool operator==(const BackgroundDownloadReceipt&,
                         const BackgroundDownloadReceipt&) = default;
};

class BackgroundModelDownloads final : public TransferSessionDelegate {
 public:
  struct Job {
    BackgroundModelAsset asset;
    bool paused = false;
    bool done = false;
    bool failed = false;
    int64_t attempts = 0;
    int64_t offset = 0;  // destination length when the latest request-based task was made
    bool nativeResume = false;
    bool resumeFallbackUsed = false;
    std::optional<uint64_t> taskID;
    std::optional<Date> retryAt;
    std::optional<BackgroundDownloadReceipt> receipt;
    friend bool operator==(const Job&, const Job&) = default;
  };
  using JobTable = std::map<std::string, Job>;

  // Loads the journal (an undecodable one, or one naming an unsafe path, is set aside as
  // "jobs-<UUID>.invalid.json"), attaches to the session and adopts its tasks. Throws
  // FileError.
  BackgroundModelDownloads(std::filesystem::path root, std::shared_ptr<TransferSession> session,
                           Clock& clock = Clock::system());
  ~BackgroundModelDownloads() override;

  // Returns when every asset's job is done. Throws Cancelled (the token), ModelDownloadError
  // (invalidMetadata for a refused request, backgroundTransferFailed when a job gives up) or
  // FileError. Progress is reported on the downloader's queue.
  void transfer(const std::vector<BackgroundModelAsset>& assets, DownloadProgressCallback progress,
                std::stop_token token = {});
  // Forgets every job while no transfer is attached (invalidMetadata otherwise).
  void reset();
  // Called once, after the session delivered all its queued events.
  void attachBackgroundCompletion(std::function<void()> handler);

  // A copy of the job table, and a wait until everything queued so far has run (tests).
  JobTable jobs();
  void drain();

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& journal() const { return journal_; }
  std::filesystem::path resumeFile(const std::string& id) const;
  std::filesystem::path incomingFile(const std::string& id) const;

  // The journal and the commit.
  static JobTable loadJournal(const std::filesystem::path& journal);
  static void saveJournal(const std::filesystem::path& journal, const JobTable& jobs);
  static Json jobToJson(const Job& job);
  static Job jobFromJson(const Json& value);
  // 0 when missing or unreadable.
  static int64_t fileSize(const std::filesystem::path& file);
  static BackgroundDownloadReceipt makeReceipt(int status,
                                               const std::optional<std::string>& contentRange,
                                               int64_t offset, int64_t size, bool nativeResume);
  static void commitIncoming(const std::filesystem::path& source,
                             const std::filesystem::path& destination, int64_t expectedSize,
                             int64_t offset, bool append);
  // The checks an asset must pass, whether requested or read back from the journal.
  static bool isValidAsset(const BackgroundModelAsset& asset);

  // TransferSessionDelegate, on the queue.
  void taskWroteData(TransferTask& task, int64_t totalWritten) override;
  void taskFinishedDownloading(TransferTask& task, const std::filesystem::path& file) override;
  void taskCompleted(TransferTask& task, std::exception_ptr error,
                     std::optional<std::string> resumeData) override;
  void eventsFinished() override;

 private:
  using Promise = std::shared_ptr<std::promise<void>>;

  std::filesystem::path destination(const Job& job) const;
  void save();
  void attach(const Promise& promise, const Uuid& attachmentId,
              const std::vector<BackgroundModelAsset>& assets, DownloadProgressCallback progress);
  void listAndAdopt();
  void adoptTasks(const std::vector<std::shared_ptr<TransferTask>>& tasks);
  void startTask(const std::string& id);
  Job* jobForTask(TransferTask& task);
  void handleFailure(const std::string& id, std::exception_ptr error,
                     std::optional<std::string> resumeData);
  void checkCompletion();
  void pauseActive(std::exception_ptr error);
  void pausedTaskStopped(std::optional<std::string> resumeData, const std::string& id);
  void requestCancel(const Uuid& attachmentId);
  void finish(std::exception_ptr error);
  void reportProgress();
  bool destinationVerified(const Job& job) const;
  void discardFilesOf(const BackgroundModelAsset& asset);

  std::filesystem::path root_;
  std::filesystem::path journal_;
  std::shared_ptr<TransferSession> session_;
  Clock& clock_;

  // Touched only on queue_ once constructed.
  JobTable jobs_;
  std::map<std::string, std::shared_ptr<TransferTask>> liveTasks_;
  std::map<std::string, int64_t> bytes_;
  std::set<std::string> activeIDs_;
  Promise continuation_;
  DownloadProgressCallback progress_;
  int64_t lastBytes_ = 0;
  Clock::TimePoint lastTime_;
  std::function<void()> backgroundCompletion_;
  bool finishedBackgroundEvents_ = false;
  std::exception_ptr pauseError_;
  bool cancelling_ = false;
  int pauseCallbacks_ = 0;
  std::set<Uuid> cancellationRequests_;
  std::optional<Uuid> attachment_;

  // Last member: destroyed first, running what is still queued while the rest exists.
  SerialExecutor queue_;
};

}  // namespace orvallo
