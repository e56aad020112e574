#include "packages/resumable_model_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

#include "packages/curl_support.h"
#include "packages/http_fields.h"
#include "packages/model_download_error.h"
#include "platform/errors.h"

namespace orvallo {

namespace {

std::error_code lastError() {
  return {errno, std::generic_category()};
}

bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool validateResumeResponse(int status, const std::optional<std::string>& contentRange,
                            int64_t received, int64_t size) {
  if (status == 200) return false;
  if (status != 206) throw ModelDownloadError::http(status);
  if (!contentRange) throw ModelDownloadError::http(206);
  const auto range = http::parseContentRange(*contentRange);
  if (range && range->total == size && range->first == received && received <= range->last &&
      range->last < size)
    return true;
  throw ModelDownloadError::invalidRange();
}

// The state libcurl's callbacks share with the download during one transfer.
struct ResumableModelDownload::Transfer {
  ResumableModelDownload* self = nullptr;
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names, last value wins
  bool responseChecked = false;
  std::exception_ptr error;  // our own reason for aborting the transfer

  void checkResponse() {
    responseChecked = true;
    std::optional<std::string> contentRange;
    if (auto it = headers.find("content-range"); it != headers.end()) contentRange = it->second;
    if (status == 0) throw ModelDownloadError::invalidMetadata();  // not an HTTP answer
    if (validateResumeResponse(status, contentRange, self->received_, self->expected_)) return;
    // The server sends the whole file: it replaces what the partial file held.
    if (::ftruncate(self->fd_, 0) != 0 || ::lseek(self->fd_, 0, SEEK_SET) != 0)
      throw FileError(lastError(), self->partial_, "Could not empty the partial file");
    self->received_ = 0;
    self->lastBytes_ = 0;
    self->lastTime_ = self->clock_.monotonicNow();
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    const http::HeaderLine line = http::readHeaderLine(std::string_view(data, length));
    switch (line.kind) {
      case http::HeaderLine::Kind::status:
        // A new answer (after an interim one or a redirect) starts over.
        t->headers.clear();
        t->status = line.status;
        t->self->answered_ = true;
        break;
      case http::HeaderLine::Kind::field:
        t->headers[line.name] = line.value;
        break;
      case http::HeaderLine::Kind::end:
        if (t->status >= 100 && t->status < 200) break;  // interim answer
        if (t->status >= 300 && t->status < 400 && t->headers.count("location") != 0)
          break;  // libcurl follows the redirect
        try {
          t->checkResponse();
        } catch (...) {
          t->error = std::current_exception();
          return 0;  // aborts the transfer
        }
        break;
      case http::HeaderLine::Kind::other:
        break;
    }
    return length;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    ResumableModelDownload& d = *t->self;
    const size_t length = size * count;
    if (t->error) return 0;
    try {
      if (!t->responseChecked) t->checkResponse();
      if (static_cast<int64_t>(length) > d.expected_ - d.received_)
        throw ModelDownloadError::invalidSize();  // nothing past the expected size is written
      if (!writeAll(d.fd_, data, length))
        throw FileError(lastError(), d.partial_, "Could not write the partial file");
    } catch (...) {
      t->error = std::current_exception();
      return 0;
    }
    d.received_ += static_cast<int64_t>(length);
    const auto now = d.clock_.monotonicNow();
    const double elapsed = std::chrono::duration<double>(now - d.lastTime_).count();
    if (elapsed >= 0.25 || d.received_ == d.expected_) {
      const double speed =
          static_cast<double>(d.received_ - d.lastBytes_) / std::max(elapsed, 0.001);
      if (d.onProgress_) d.onProgress_(d.received_, speed);
      d.lastTime_ = now;
      d.lastBytes_ = d.received_;
    }
    return length;
  }
};

ResumableModelDownload::ResumableModelDownload(Clock& clock, TransferTimeouts timeouts)
    : clock_(clock), timeouts_(timeouts), lastTime_(clock.monotonicNow()) {}

ResumableModelDownload::~ResumableModelDownload() {
  if (fd_ >= 0) ::close(fd_);
}

void ResumableModelDownload::cancel() {
  stop_.request_stop();
}

void ResumableModelDownload::download(const std::string& url, const std::filesystem::path& partial,
                                      int64_t size, Progress progress, std::stop_token token) {
  std::stop_callback onStop(token, [this] { cancel(); });
  if (started_.exchange(true))
    throw std::logic_error("a ResumableModelDownload serves one download");
  if (stop_.stop_requested()) throw Cancelled();
  onProgress_ = std::move(progress);
  std::exception_ptr error;
  try {
    run(url, partial, size);
  } catch (...) {
    error = std::current_exception();
  }
  finish(error);
}

void ResumableModelDownload::run(const std::string& url, const std::filesystem::path& partial,
                                 int64_t size) {
  partial_ = partial;
  std::error_code ec;
  if (partial.has_parent_path()) {
    std::filesystem::create_directories(partial.parent_path(), ec);
    if (ec) throw FileError(ec, partial.parent_path(), "Could not create the folder");
  }
  fd_ = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw FileError(lastError(), partial, "Could not open the partial file");
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) throw FileError(lastError(), partial, "Could not seek in the partial file");
  received_ = end;
  expected_ = size;
  if (size < received_) {
    // Longer than the real file: it cannot be a prefix of it.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
      throw FileError(lastError(), partial, "Could not empty the partial file");
    received_ = 0;
  }
  lastBytes_ = received_;
  lastTime_ = clock_.monotonicNow();
  if (onProgress_) onProgress_(received_, 0);
  if (received_ == size) return;
  transfer(url);
}

void ResumableModelDownload::transfer(const std::string& url) {
  curl::Easy easy = curl::makeEasy();
  CURL* h = easy.get();
  const curl::Slist headers = curl::fileRequestHeaders(received_);
  Transfer state;
  state.self = this;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl::setUpGet(h, url, timeouts_, headers,
                 {&Transfer::onHeader, &Transfer::onBody, &state, errorBuffer});

  const curl::PerformResult outcome = curl::perform(h, stop_.get_token());
  if (outcome.cancelled) throw Cancelled();
  if (state.error) std::rethrow_exception(state.error);
  if (outcome.result != CURLE_OK) throw curl::urlError(h, outcome.result, errorBuffer);
  if (!state.responseChecked) throw ModelDownloadError::invalidMetadata();
  if (received_ != expected_) throw ModelDownloadError::invalidSize();
}

void ResumableModelDownload::finish(std::exception_ptr error) {
  if (fd_ >= 0) {
    // The bytes must be on disk before the caller verifies or moves the file; a failure
    // here matters only when nothing else went wrong first.
    const bool synced = ::fsync(fd_) == 0;
    const std::error_code syncError = synced ? std::error_code{} : lastError();
    const bool closed = ::close(fd_) == 0;
    const std::error_code closeError = closed ? std::error_code{} : lastError();
    fd_ = -1;
    if (!error && !synced)
      error = std::make_exception_ptr(FileError(syncError, partial_, "Could not save"));
    if (!error && !closed)
      error = std::make_exception_ptr(FileError(closeError, partial_, "Could not close"));
  }
  onProgress_ = nullptr;
  if (error) std::rethrow_exception(error);
}

}  // namespace orvallo
