// One try of one model file: fetches it over HTTP(S) into a partial file, continuing from
// whatever the partial file already holds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "packages/transfer_timeouts.h"
#include "platform/clock.h"

namespace orvallo {

// Whether an answer continues the partial file (true) or replaces it from byte 0 (false).
// Throws ModelDownloadError: http for a status other than 200/206 or a 206 without
// "Content-Range", invalidRange for a 206 that is not exactly bytes received…(size-1 or
// less) of size.
bool validateResumeResponse(int status, const std::optional<std::string>& contentRange,
                            int64_t received, int64_t size);

class ResumableModelDownload {
 public:
  // (bytes in the partial file, resumed bytes included; bytes per second)
  using Progress = std::function<void(int64_t, double)>;

  explicit ResumableModelDownload(Clock& clock = Clock::system(), TransferTimeouts timeouts = {});
  ~ResumableModelDownload();
  ResumableModelDownload(const ResumableModelDownload&) = delete;
  ResumableModelDownload& operator=(const ResumableModelDownload&) = delete;

  // Returns once the partial file holds exactly `size` bytes. Throws ModelDownloadError,
  // UrlError, FileError, or Cancelled when the token (or cancel()) stops it. The partial
  // file keeps every byte written, whatever the outcome. One download per object.
  void download(const std::string& url, const std::filesystem::path& partial, int64_t size,
                Progress progress, std::stop_token token = {});

  // Whether the server answered (an HTTP status line arrived), whatever the outcome.
  bool hasAnswered() const { return answered_; }

  // Ends a running transfer at once; before the start, makes the start end with Cancelled
  // without touching disk or network; after the end, does nothing. Any thread.
  void cancel();

 private:
  struct Transfer;
  void run(const std::string& url, const std::filesystem::path& partial, int64_t size);
  void transfer(const std::string& url);
  void finish(std::exception_ptr error);

  Clock& clock_;
  TransferTimeouts timeouts_;

  // cancel() may run on any thread; the transfer watches this source.
  std::stop_source stop_;
  std::atomic<bool> started_{false};
  bool answered_ = false;

  // Owned by the downloading thread.
  std::filesystem::path partial_;
  int fd_ = -1;
  int64_t received_ = 0;
  int64_t expected_ = 0;
  int64_t lastBytes_ = 0;
  Clock::TimePoint lastTime_{};
  Progress onProgress_;
};

}  // namespace orvallo
