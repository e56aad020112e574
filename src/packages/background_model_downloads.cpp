#include "packages/background_model_downloads.h"

#include <algorithm>
#include <cmath>

#include "packages/download_retry.h"
#include "packages/file_digest.h"
#include "packages/model_download_error.h"
#include "packages/url_error.h"
#include "platform/digest.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace orvallo {

namespace {

void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Removes a regular file only; a folder where a file belongs is never removed.
void removeRegularFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
    std::filesystem::remove(path, ec);
}

bool isKind(const std::exception_ptr& error,
            std::initializer_list<ModelDownloadError::Kind> kinds) {
  try {
    std::rethrow_exception(error);
  } catch (const ModelDownloadError& e) {
    return std::find(kinds.begin(), kinds.end(), e.kind()) != kinds.end();
  } catch (...) {
    return false;
  }
}

bool isCancelledRequest(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const UrlError& e) {
    return e.code() == UrlError::cancelled;
  } catch (const Cancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Moves a file, copying when it lies on another file system.
void moveFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (!ec) return;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) throw FileError(ec, to, "Could not move the downloaded file to");
  removeQuietly(from);
}

}  // namespace

BackgroundModelDownloads::BackgroundModelDownloads(std::filesystem::path root,
                                                   std::shared_ptr<TransferSession> session,
                                                   Clock& clock)
    : root_(std::move(root)),
      journal_(root_ / ".background-downloads" / "jobs.json"),
      session_(std::move(session)),
      clock_(clock),
      lastTime_(clock.monotonicNow()),
      pauseError_(std::make_exception_ptr(Cancelled())) {
  jobs_ = loadJournal(journal_);
  session_->setDelegate(this, &queue_);
  queue_.submit([this] { listAndAdopt(); });
}

BackgroundModelDownloads::~BackgroundModelDownloads() {
  session_->setDelegate(nullptr, nullptr);
  drain();
}

std::filesystem::path BackgroundModelDownloads::resumeFile(const std::string& id) const {
  return journal_.parent_path() / (id + ".resume");
}

std::filesystem::path BackgroundModelDownloads::incomingFile(const std::string& id) const {
  return journal_.parent_path() / (id + ".incoming");
}

std::filesystem::path BackgroundModelDownloads::destination(const Job& job) const {
  return root_ / job.asset.relativePath;
}

void BackgroundModelDownloads::save() {
  saveJournal(journal_, jobs_);
}

BackgroundModelDownloads::JobTable BackgroundModelDownloads::jobs() {
  return queue_.submit([this] { return jobs_; }).get();
}

void BackgroundModelDownloads::drain() {
  if (queue_.isCurrent()) return;
  queue_.submit([] {}).get();
}

void BackgroundModelDownloads::transfer(const std::vector<BackgroundModelAsset>& assets,
                                        DownloadProgressCallback progress, std::stop_token token) {
  const Uuid attachmentId = Uuid::random();
  auto promise = std::make_shared<std::promise<void>>();
  auto result = promise->get_future();
  std::stop_callback onStop(token, [this, attachmentId] {
    queue_.submit([this, attachmentId] { requestCancel(attachmentId); });
  });
  queue_.submit([this, promise, attachmentId, assets, progress = std::move(progress)] {
    attach(promise, attachmentId, assets, progress);
  });
  result.get();
}

void BackgroundModelDownloads::attach(const Promise& promise, const Uuid& attachmentId,
                                      const std::vector<BackgroundModelAsset>& assets,
                                      DownloadProgressCallback progress) {
  const auto refuse = [&promise] {
    promise->set_exception(std::make_exception_ptr(ModelDownloadError::invalidMetadata()));
  };
  if (cancellationRequests_.erase(attachmentId) != 0) {
    promise->set_exception(std::make_exception_ptr(Cancelled()));
    return;
  }
  if (continuation_ || cancelling_) return refuse();
  // The whole request is checked before anything changes: a refused request must not cancel
  // tasks or discard files. Two files written into one destination would each replace the
  // other.
  std::set<std::string> requested;
  std::set<std::string> destinations;
  for (const auto& a : assets) {
    if (!isValidAsset(a) || !requested.insert(a.id).second ||
        !destinations.insert(a.relativePath).second)
      return refuse();
  }
  for (auto& [id, job] : jobs_) {
    if (requested.count(id) != 0) continue;
    job.paused = true;
    if (auto live = liveTasks_.find(id); live != liveTasks_.end()) {
      live->second->cancel();
      liveTasks_.erase(live);
    }
  }
  for (const auto& asset : assets) {
    auto it = jobs_.find(asset.id);
    if (it != jobs_.end() && it->second.asset.size == asset.size &&
        it->second.asset.relativePath == asset.relativePath) {
      // The same bytes from another address: what is on disk (finished or partial) stays.
      it->second.asset.url = asset.url;
    } else if (it == jobs_.end() || !(it->second.asset == asset)) {
      // A changed file: nothing of the older version may be resumed into the new one.
      if (it != jobs_.end()) discardFilesOf(it->second.asset);
      for (const auto& [otherId, other] : jobs_) {
        if (otherId != asset.id && other.asset.relativePath == asset.relativePath)
          discardFilesOf(other.asset);
      }
      Job fresh;
      fresh.asset = asset;
      it = jobs_.insert_or_assign(asset.id, fresh).first;
    }
    Job& job = it->second;
    job.paused = false;
    if (job.failed) {
      job.failed = false;
      job.attempts = 0;
    }
  }
  activeIDs_ = requested;
  continuation_ = promise;
  attachment_ = attachmentId;
  progress_ = std::move(progress);
  lastTime_ = clock_.monotonicNow();
  lastBytes_ = 0;
  for (const auto& a : assets) lastBytes_ += std::min(fileSize(root_ / a.relativePath), a.size);
  try {
    save();
  } catch (...) {
    finish(std::current_exception());
    return;
  }
  listAndAdopt();
  reportProgress();
}

void BackgroundModelDownloads::discardFilesOf(const BackgroundModelAsset& asset) {
  removeQuietly(resumeFile(asset.id));
  removeQuietly(incomingFile(asset.id));
  removeRegularFile(root_ / asset.relativePath);
}

void BackgroundModelDownloads::listAndAdopt() {
  // Our sessions answer at once; the answer is handled as a job of its own all the same.
  session_->allTasks([this](std::vector<std::shared_ptr<TransferTask>> tasks) {
    queue_.submit([this, tasks = std::move(tasks)] { adoptTasks(tasks); });
  });
}

bool BackgroundModelDownloads::destinationVerified(const Job& job) const {
  const auto file = destination(job);
  // An empty file needs no bytes on disk to be complete.
  if (job.asset.size == 0 && !std::filesystem::exists(file))
    return job.asset.id == FileDigest::gitBlobId("") || job.asset.id == sha256Hex("");
  return fileMatchesEntityTag(file, job.asset.id, job.asset.size);
}

void BackgroundModelDownloads::adoptTasks(const std::vector<std::shared_ptr<TransferTask>>& tasks) {
  for (const auto& task : tasks) {
    auto it = jobs_.find(task->description());
    const bool runnable =
        it != jobs_.end() && !it->second.paused && !it->second.done && !it->second.failed;
    auto live = runnable ? liveTasks_.find(it->first) : liveTasks_.end();
    if (!runnable ||
        (live != liveTasks_.end() && live->second->identifier() != task->identifier())) {
      task->cancel();
      continue;
    }
    Job& job = it->second;
    liveTasks_[job.asset.id] = task;
    job.taskID = task->identifier();
    bytes_[job.asset.id] = std::min(job.offset + task->bytesReceived(), job.asset.size);
    if (task->isSuspended()) task->resume();
  }
  try {
    for (auto& [id, job] : jobs_) {
      if (job.paused || job.failed) continue;
      if (job.receipt && std::filesystem::exists(incomingFile(id))) {
        try {
          commitIncoming(incomingFile(id), destination(job), job.asset.size, job.receipt->offset,
                         job.receipt->append);
        } catch (const ModelDownloadError&) {
          // A body that no longer fits its destination would fail every later start: it is
          // dropped and fetched again, as on the finish event.
          handleFailure(id, std::current_exception(), std::nullopt);
          continue;
        }
        job.receipt.reset();
        if (destinationVerified(job)) {
          job.done = true;
        } else {
          removeRegularFile(destination(job));
        }
        save();
        removeQuietly(incomingFile(id));
      }
      if (job.done) {
        if (activeIDs_.count(id) == 0 || fileSize(destination(job)) == job.asset.size) continue;
        job.done = false;
      }
      if (liveTasks_.count(id) != 0) continue;
      startTask(id);
    }
    save();
  } catch (...) {
    finish(std::current_exception());
    return;
  }
  reportProgress();
  checkCompletion();
}

void BackgroundModelDownloads::startTask(const std::string& id) {
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  Job& job = it->second;
  if (job.paused || job.done || job.failed) return;
  const auto file = destination(job);
  files::createDirectories(file.parent_path());
  std::shared_ptr<TransferTask> task;
  const files::ReadResult resume = files::readFile(resumeFile(id));
  if (resume.status == files::ReadStatus::ok) {
    try {
      task = session_->downloadTask(resume.data);
      job.nativeResume = true;
    } catch (const std::exception&) {
      // Resume data the session cannot use: continue from the destination instead.
      removeQuietly(resumeFile(id));
    }
  }
  if (!task) {
    job.nativeResume = false;
    if (fileSize(file) > job.asset.size) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec)))
        throw FileError(std::make_error_code(std::errc::is_a_directory), file,
                        "A folder stands where the file belongs");
      std::filesystem::remove(file, ec);
      if (ec) throw FileError(ec, file, "Could not remove");
    }
    job.offset = fileSize(file);
    if (job.offset == job.asset.size) {
      if (destinationVerified(job)) {
        job.done = true;
        return;
      }
      // The right length is not enough: bytes that do not match start over.
      removeRegularFile(file);
      job.offset = 0;
    }
    task = session_->downloadTask(TransferRequest{job.asset.url, job.offset});
  }
  finishedBackgroundEvents_ = false;
  bytes_[id] = job.offset;
  task->setDescription(id);
  task->setEarliestBeginDate(job.retryAt);
  task->setExpectedBytes(std::max<int64_t>(0, job.asset.size - job.offset));
  job.taskID = task->identifier();
  save();
  liveTasks_[id] = task;
  task->resume();
}

BackgroundModelDownloads::Job* BackgroundModelDownloads::jobForTask(TransferTask& task) {
  auto it = jobs_.find(task.description());
  if (it == jobs_.end()) return nullptr;
  if (!it->second.taskID || *it->second.taskID != task.identifier()) return nullptr;
  return &it->second;
}

void BackgroundModelDownloads::taskWroteData(TransferTask& task, int64_t totalWritten) {
  Job* job = jobForTask(task);
  if (job == nullptr || job->paused) return;
  bytes_[job->asset.id] = std::min(job->offset + totalWritten, job->asset.size);
  reportProgress();
}

void BackgroundModelDownloads::taskFinishedDownloading(TransferTask& task,
                                                       const std::filesystem::path& file) {
  Job* job = jobForTask(task);
  if (job == nullptr || job->paused) return;
  const std::string id = job->asset.id;
  try {
    const auto response = task.response();
    if (!response || !response->isHttp) throw ModelDownloadError::invalidMetadata();
    job->receipt = makeReceipt(response->status, response->contentRange, job->offset,
                               job->asset.size, job->nativeResume);
    save();
    removeQuietly(incomingFile(id));
    moveFile(file, incomingFile(id));
    commitIncoming(incomingFile(id), destination(*job), job->asset.size, job->receipt->offset,
                   job->receipt->append);
    if (!destinationVerified(*job)) {
      removeRegularFile(destination(*job));
      throw ModelDownloadError::integrity();
    }
    job->done = true;
    job->receipt.reset();
    job->retryAt.reset();
    save();
    removeQuietly(incomingFile(id));
    removeQuietly(resumeFile(id));
    bytes_[id] = job->asset.size;
  } catch (...) {
    handleFailure(id, std::current_exception(), std::nullopt);
  }
}

void BackgroundModelDownloads::taskCompleted(TransferTask& task, std::exception_ptr error,
                                             std::optional<std::string> resumeData) {
  Job* job = jobForTask(task);
  if (job == nullptr) return;
  const std::string id = job->asset.id;
  if (auto live = liveTasks_.find(id); live != liveTasks_.end() && live->second.get() == &task)
    liveTasks_.erase(live);
  if (job->paused) return;
  if (error) {
    handleFailure(id, error, std::move(resumeData));
  } else if (!job->done) {
    handleFailure(id, std::make_exception_ptr(ModelDownloadError::invalidSize()), std::nullopt);
  }
  reportProgress();
  checkCompletion();
}

void BackgroundModelDownloads::handleFailure(const std::string& id, std::exception_ptr error,
                                             std::optional<std::string> resumeData) {
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second.paused) return;
  Job& job = it->second;
  liveTasks_.erase(id);
  // A body that does not fit, or whose file failed its digest, is never committed again.
  if (isKind(error, {ModelDownloadError::Kind::invalidRange, ModelDownloadError::Kind::invalidSize,
                     ModelDownloadError::Kind::integrity})) {
    job.receipt.reset();
    removeQuietly(incomingFile(id));
    removeQuietly(resumeFile(id));
  }
  if (resumeData) {
    try {
      files::writeFileAtomically(resumeFile(id), *resumeData);
    } catch (...) {
      job.failed = true;
      try {
        save();
      } catch (...) {
      }
      finish(std::current_exception());
      return;
    }
  } else {
    removeQuietly(resumeFile(id));
  }
  // Bytes of this file arrived already: a name that no longer resolves is the resolver
  // being away for a moment, not a wrong address.
  const auto received = bytes_.find(id);
  const bool hubAnswered = received != bytes_.end() && received->second > 0;
  std::optional<int> delay =
      DownloadRetry::delay(error, static_cast<int>(job.attempts), hubAnswered);
  if (!delay && job.nativeResume && !job.resumeFallbackUsed && job.attempts <= 5 &&
      !isCancelledRequest(error)) {
    job.resumeFallbackUsed = true;
    removeQuietly(resumeFile(id));
    delay = 3;
  }
  if (!delay) {
    job.failed = true;
    job.taskID.reset();
    try {
      save();
    } catch (...) {
      const std::exception_ptr saveError = std::current_exception();
      try {
        save();
      } catch (...) {
      }
      finish(saveError);
      return;
    }
    checkCompletion();
    return;
  }
  job.attempts += 1;
  job.retryAt = Date{clock_.now().secondsSinceReferenceDate + *delay};
  job.taskID.reset();
  try {
    save();
    startTask(id);
  } catch (...) {
    job.failed = true;
    try {
      save();
    } catch (...) {
    }
    finish(std::current_exception());
  }
}

void BackgroundModelDownloads::checkCompletion() {
  if (!continuation_ || cancelling_) return;
  bool allDone = true;
  for (const auto& id : activeIDs_) {
    auto it = jobs_.find(id);
    if (it != jobs_.end() && it->second.failed) {
      pauseActive(std::make_exception_ptr(ModelDownloadError::backgroundTransferFailed()));
      return;
    }
    if (it == jobs_.end() || !it->second.done) allDone = false;
  }
  if (allDone) finish(nullptr);
}

void BackgroundModelDownloads::pauseActive(std::exception_ptr error) {
  if (cancelling_) return;
  pauseError_ = error;
  cancelling_ = true;
  for (const auto& id : activeIDs_) {
    if (auto it = jobs_.find(id); it != jobs_.end()) it->second.paused = true;
  }
  try {
    save();
  } catch (...) {
    cancelling_ = false;
    finish(std::current_exception());
    return;
  }
  std::vector<std::pair<std::string, std::shared_ptr<TransferTask>>> live;
  for (const auto& id : activeIDs_) {
    if (auto it = liveTasks_.find(id); it != liveTasks_.end()) live.emplace_back(id, it->second);
  }
  if (live.empty()) {
    cancelling_ = false;
    finish(pauseError_);
    return;
  }
  pauseCallbacks_ = static_cast<int>(live.size());
  for (const auto& [id, task] : live) {
    task->cancelProducingResumeData([this, id = id](std::optional<std::string> data) {
      queue_.submit([this, id, data = std::move(data)] { pausedTaskStopped(data, id); });
    });
  }
}

void BackgroundModelDownloads::pausedTaskStopped(std::optional<std::string> resumeData,
                                                 const std::string& id) {
  if (resumeData) {
    try {
      files::writeFileAtomically(resumeFile(id), *resumeData);
    } catch (...) {
    }
  }
  liveTasks_.erase(id);
  if (auto it = jobs_.find(id); it != jobs_.end()) it->second.taskID.reset();
  if (--pauseCallbacks_ > 0) return;
  try {
    save();
  } catch (...) {
  }
  cancelling_ = false;
  finish(pauseError_);
}

void BackgroundModelDownloads::requestCancel(const Uuid& attachmentId) {
  if (attachment_ && *attachment_ == attachmentId) {
    pauseActive(std::make_exception_ptr(Cancelled()));
  } else {
    cancellationRequests_.insert(attachmentId);
  }
}

void BackgroundModelDownloads::finish(std::exception_ptr error) {
  Promise taken = std::move(continuation_);
  continuation_.reset();
  attachment_.reset();
  progress_ = nullptr;
  activeIDs_.clear();
  if (!taken) return;
  if (error) {
    taken->set_exception(error);
  } else {
    taken->set_value();
  }
}

void BackgroundModelDownloads::reportProgress() {
  int64_t total = 0;
  int64_t completed = 0;
  std::optional<int> retry;
  const double now = clock_.now().secondsSinceReferenceDate;
  for (const auto& id : activeIDs_) {
    auto it = jobs_.find(id);
    if (it == jobs_.end()) continue;
    const Job& job = it->second;
    total += job.asset.size;
    if (job.done) {
      completed += job.asset.size;
    } else if (auto b = bytes_.find(id); b != bytes_.end()) {
      completed += b->second;
    } else {
      completed += std::min(fileSize(destination(job)), job.asset.size);
    }
    if (job.retryAt) {
      const int seconds = static_cast<int>(std::ceil(job.retryAt->secondsSinceReferenceDate - now));
      if (seconds > 0 && (!retry || seconds < *retry)) retry = seconds;
    }
  }
  double speed = 0;
  const auto uptime = clock_.monotonicNow();
  const double elapsed = std::chrono::duration<double>(uptime - lastTime_).count();
  if (elapsed >= 0.25) {
    speed = static_cast<double>(std::max<int64_t>(0, completed - lastBytes_)) / elapsed;
    lastBytes_ = completed;
    lastTime_ = uptime;
  }
  if (progress_) progress_(DownloadProgress(completed, total, speed, retry, false, true));
}

void BackgroundModelDownloads::reset() {
  auto done = std::make_shared<std::promise<void>>();
  auto result = done->get_future();
  session_->allTasks([this, done](std::vector<std::shared_ptr<TransferTask>> tasks) {
    queue_.submit([this, done, tasks = std::move(tasks)] {
      if (continuation_ || cancelling_) {
        done->set_exception(std::make_exception_ptr(ModelDownloadError::invalidMetadata()));
        return;
      }
      for (const auto& t : tasks) t->cancel();
      jobs_.clear();
      liveTasks_.clear();
      bytes_.clear();
      try {
        save();
        done->set_value();
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    });
  });
  result.get();
}

void BackgroundModelDownloads::attachBackgroundCompletion(std::function<void()> handler) {
  queue_.submit([this, handler = std::move(handler)]() mutable {
    if (finishedBackgroundEvents_) {
      finishedBackgroundEvents_ = false;
      handler();
    } else {
      backgroundCompletion_ = std::move(handler);
    }
  });
}

void BackgroundModelDownloads::eventsFinished() {
  std::function<void()> handler = std::move(backgroundCompletion_);
  backgroundCompletion_ = nullptr;
  finishedBackgroundEvents_ = !handler;
  if (handler) handler();
}

}  // namespace orvallo
