#include "packages/resumable_model_download.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "packages/curl_support.h"
#include "packages/model_download_error.h"
#include "platform/errors.h"

namespace orvallo {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// An optional "+" and one or more digits that fit a signed 64-bit integer.
std::optional<int64_t> parseDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string lowercaseAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trimHttpWhitespace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.remove_suffix(1);
  return text;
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
  std::string rest = *contentRange;
  for (size_t at = rest.find("bytes "); at != std::string::npos; at = rest.find("bytes ", at))
    rest.erase(at, 6);
  const auto halves = splitDroppingEmpty(rest, '/');
  if (halves.size() == 2) {
    const auto total = parseDecimal(halves[1]);
    const auto bounds = splitDroppingEmpty(halves[0], '-');
    if (total && *total == size && bounds.size() == 2) {
      const auto first = parseDecimal(bounds[0]);
      const auto end = parseDecimal(bounds[1]);
      if (first && end && *first == received && received <= *end && *end < size) return true;
    }
  }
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
    const std::string_view line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new answer (after an interim one or a redirect) starts over.
      t->headers.clear();
      t->status = 0;
      const auto space = line.find(' ');
      if (space != std::string_view::npos) {
        const auto code = parseDecimal(line.substr(space + 1, 3));
        if (code) t->status = static_cast<int>(*code);
      }
      return length;
    }
    if (trimHttpWhitespace(line).empty()) {
      if (t->status >= 100 && t->status < 200) return length;  // interim answer
      if (t->status >= 300 && t->status < 400 && t->headers.count("location") != 0)
        return length;  // libcurl follows the redirect
      try {
        t->checkResponse();
      } catch (...) {
        t->error = std::current_exception();
        return 0;  // aborts the transfer
      }
      return length;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      t->headers[lowercaseAscii(trimHttpWhitespace(line.substr(0, colon)))] =
          std::string(trimHttpWhitespace(line.substr(colon + 1)));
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

void ResumableModelDownload::cancel() { stop_.request_stop(); }

void ResumableModelDownload::download(const std::string& url,
                                      const std::filesystem::path& partial, int64_t size,
                                      Progress progress, std::stop_token token) {
  std::stop_callback onStop(token, [this] { cancel(); });
  if (started_.exchange(true)) throw std::logic_error("a ResumableModelDownload serves one download");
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
  curl::Slist headers;
  curl::appendHeader(headers, "Accept-Encoding: identity");
  if (received_ > 0) curl::appendHeader(headers, "Range: bytes=" + std::to_string(received_) + "-");
  Transfer state;
  state.self = this;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl::applyTimeouts(h, timeouts_);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

  const curl::PerformResult outcome = curl::perform(h, stop_.get_token());
  long osErrno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
  if (outcome.cancelled) throw Cancelled();
  if (state.error) std::rethrow_exception(state.error);
  if (outcome.result != CURLE_OK) throw curl::urlError(outcome.result, osErrno, errorBuffer);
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
