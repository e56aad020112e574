#include "packages/curl_transfer_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <thread>

#include "packages/curl_support.h"
#include "packages/http_fields.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/json.h"

namespace orvallo {

class CurlTransferTask final : public TransferTask {
 public:
  CurlTransferTask(CurlTransferSession& session, uint64_t id, std::string url, int64_t start,
                   std::filesystem::path file)
      : session_(session), id_(id), url_(std::move(url)), start_(start), file_(std::move(file)) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_, ec);
    received_ = ec ? 0 : static_cast<int64_t>(size);
  }
  ~CurlTransferTask() override { stopWorker(); }

  uint64_t identifier() const override { return id_; }
  std::string description() const override {
    std::lock_guard lock(mutex_);
    return description_;
  }
  void setDescription(std::string text) override {
    std::lock_guard lock(mutex_);
    description_ = std::move(text);
  }
  bool isSuspended() const override { return !started_; }
  int64_t bytesReceived() const override { return received_; }
  void setEarliestBeginDate(std::optional<Date> date) override {
    std::lock_guard lock(mutex_);
    earliestBegin_ = date;
  }
  void setExpectedBytes(int64_t) override {}
  std::optional<TransferResponse> response() const override {
    std::lock_guard lock(mutex_);
    return response_;
  }

  void resume() override {
    if (started_.exchange(true) || completed_) return;
    worker_ = std::thread([this] { run(); });
  }

  void cancel() override {
    stopWorker();
    // Nothing can continue a plainly cancelled task: its partial body would only take up
    // space. A finished body stays for the finish event that may still be on its way.
    if (!completed_) {
      std::error_code ignored;
      std::filesystem::remove(file_, ignored);
    }
    completeCancelled();
  }

  void cancelProducingResumeData(std::function<void(std::optional<std::string>)> done) override {
    stopWorker();
    done(resumeData());
    completeCancelled();
  }

  bool completed() const { return completed_; }

  // Resume data: where the bytes are and where the original request began.
  std::optional<std::string> resumeData() const {
    if (received_ <= 0) return std::nullopt;
    Json data = Json::object();
    data["url"] = url_;
    data["file"] = file_.filename().string();
    data["start"] = start_;
    return json::dump(data);
  }

  void stopWorker() {
    stop_.request_stop();
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  }

 private:
  void completeCancelled() {
    complete(std::make_exception_ptr(UrlError(UrlError::cancelled, "cancelled")), std::nullopt);
  }

  void complete(std::exception_ptr error, std::optional<std::string> resume) {
    if (completed_.exchange(true)) return;
    session_.post([this, error, resume](TransferSessionDelegate& d) {
      d.taskCompleted(*this, error, resume);
    });
  }

  void run() {
    const std::stop_token stop = stop_.get_token();
    // Wait for the earliest begin date, a second at a time so that a stop is seen.
    for (;;) {
      std::optional<Date> begin;
      {
        std::lock_guard lock(mutex_);
        begin = earliestBegin_;
      }
      const double wait =
          begin ? begin->secondsSinceReferenceDate - session_.clock_.now().secondsSinceReferenceDate
                : 0;
      if (wait <= 0) break;
      const auto step = std::chrono::duration<double>(std::min(wait, 1.0));
      if (!session_.clock_.sleepFor(std::chrono::duration_cast<Clock::Duration>(step), stop))
        return;
    }
    const std::string host = hostOf(url_);
    if (!session_.acquireConnection(host, stop)) return;
    std::exception_ptr error;
    try {
      transfer(stop);
    } catch (...) {
      error = std::current_exception();
    }
    session_.releaseConnection(host);
    if (stop.stop_requested()) return;  // the canceller completes the task
    if (error) {
      complete(error, resumeData());
      return;
    }
    const auto file = file_;
    if (completed_.exchange(true)) return;
    session_.post([this, file](TransferSessionDelegate& d) {
      d.taskFinishedDownloading(*this, file);
      std::error_code ignored;
      std::filesystem::remove(file, ignored);  // nothing is kept that was not moved away
      d.taskCompleted(*this, nullptr, std::nullopt);
    });
  }

  static std::string hostOf(const std::string& url) {
    std::string host;
    if (CURLU* u = curl_url()) {
      char* part = nullptr;
      if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
          curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        host = part;
        curl_free(part);
      }
      curl_url_cleanup(u);
    }
    return host;
  }

  struct State {
    CurlTransferTask* task = nullptr;
    int fd = -1;
    int status = 0;
    std::map<std::string, std::string> headers;
    bool headersDone = false;
    std::chrono::steady_clock::time_point lastReport{};
  };

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    const http::HeaderLine line = http::readHeaderLine(std::string_view(data, size * count));
    if (line.kind == http::HeaderLine::Kind::status) {
      s->headers.clear();
      s->status = line.status;
    } else if (line.kind == http::HeaderLine::Kind::field) {
      s->headers[line.name] = line.value;
    } else if (line.kind == http::HeaderLine::Kind::end) {
      const bool interim = s->status >= 100 && s->status < 200;
      const bool redirect = s->status >= 300 && s->status < 400 && s->headers.count("location");
      if (!interim && !redirect) s->task->answerArrived(*s);
    }
    return size * count;
  }

  void answerArrived(State& s) {
    s.headersDone = true;
    TransferResponse r;
    r.status = s.status;
    if (auto it = s.headers.find("content-range"); it != s.headers.end())
      r.contentRange = it->second;
    {
      std::lock_guard lock(mutex_);
      response_ = r;
    }
    if (s.status == 200 && (start_ > 0 || received_ > 0)) {
      // The whole file instead of the rest: it replaces what the file held.
      if (::ftruncate(s.fd, 0) == 0) ::lseek(s.fd, 0, SEEK_SET);
      received_ = 0;
      start_ = 0;
    }
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    CurlTransferTask& t = *s->task;
    const size_t length = size * count;
    if (s->status < 200 || s->status > 299) return length;  // an error page is not the file
    for (size_t done = 0; done < length;) {
      const ssize_t n = ::write(s->fd, data + done, length - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return 0;
      }
      done += static_cast<size_t>(n);
    }
    t.received_ += static_cast<int64_t>(length);
    const auto now = std::chrono::steady_clock::now();
    if (now - s->lastReport >= std::chrono::milliseconds(100)) {
      s->lastReport = now;
      const int64_t total = t.received_;
      t.session_.post([&t, total](TransferSessionDelegate& d) { d.taskWroteData(t, total); });
    }
    return length;
  }

  void transfer(const std::stop_token& stop) {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw FileError({errno, std::generic_category()}, file_, "Could not open");
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    const off_t end = ::lseek(fd, 0, SEEK_END);
    received_ = end < 0 ? 0 : end;

    curl::Easy easy = curl::makeEasy();
    CURL* h = easy.get();
    const curl::Slist headers = curl::fileRequestHeaders(start_ + received_);
    State state;
    state.task = this;
    state.fd = fd;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl::setUpGet(h, url_, session_.timeouts_, headers, {&onHeader, &onBody, &state, errorBuffer});
    const curl::PerformResult outcome = curl::perform(h, stop);
    if (outcome.cancelled) return;
    if (outcome.result != CURLE_OK) throw curl::urlError(h, outcome.result, errorBuffer);
    if (!state.headersDone) throw UrlError(UrlError::badServerResponse, "no answer");
    const int64_t total = received_;
    session_.post([this, total](TransferSessionDelegate& d) { d.taskWroteData(*this, total); });
    if (::fsync(fd) != 0)
      throw FileError({errno, std::generic_category()}, file_, "Could not flush");
  }

  CurlTransferSession& session_;
  const uint64_t id_;
  const std::string url_;
  int64_t start_;
  const std::filesystem::path file_;
  std::atomic<int64_t> received_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> completed_{false};
  mutable std::mutex mutex_;
  std::string description_;
  std::optional<Date> earliestBegin_;
  std::optional<TransferResponse> response_;
  std::stop_source stop_;
  std::thread worker_;
};

TransferTimeouts CurlTransferSession::backgroundTimeouts() {
  TransferTimeouts t;
  t.idle = std::chrono::seconds(60);
  t.resource = std::chrono::seconds(604800);
  return t;
}

std::shared_ptr<CurlTransferSession> CurlTransferSession::make(std::filesystem::path scratch,
                                                               TransferTimeouts timeouts,
                                                               Clock& clock) {
  return std::shared_ptr<CurlTransferSession>(
      new CurlTransferSession(std::move(scratch), timeouts, clock));
}

CurlTransferSession::CurlTransferSession(std::filesystem::path scratch, TransferTimeouts timeouts,
                                         Clock& clock)
    : scratch_(std::move(scratch)), timeouts_(timeouts), clock_(clock) {
  files::createDirectories(scratch_);
}

CurlTransferSession::~CurlTransferSession() {
  std::vector<std::shared_ptr<CurlTransferTask>> tasks;
  {
    std::lock_guard lock(mutex_);
    delegate_ = nullptr;
    queue_ = nullptr;
    tasks.swap(tasks_);
  }
  for (const auto& t : tasks) t->stopWorker();
}

void CurlTransferSession::setDelegate(TransferSessionDelegate* delegate, SerialExecutor* queue) {
  std::lock_guard lock(mutex_);
  delegate_ = delegate;
  queue_ = queue;
}

std::shared_ptr<CurlTransferTask> CurlTransferSession::add(std::shared_ptr<CurlTransferTask> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(task);
  return task;
}

std::shared_ptr<TransferTask> CurlTransferSession::downloadTask(const TransferRequest& request) {
  uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = ++nextId_;
  }
  const auto file = scratch_ / ("task-" + Uuid::random().toString() + ".download");
  return add(std::make_shared<CurlTransferTask>(*this, id, request.url, request.rangeStart, file));
}

std::shared_ptr<TransferTask> CurlTransferSession::downloadTask(const std::string& resumeData) {
  const Json data = json::parse(resumeData);
  const std::string url = json::requireString(data, "url");
  const std::string name = json::requireString(data, "file");
  const Json& start = json::require(data, "start");
  // Resume data come back from disk: they may only name a file of this session's folder.
  if (name.find('/') != std::string::npos || name.rfind("task-", 0) != 0 ||
      !start.is_number_integer() || start.get<int64_t>() < 0)
    throw JsonDecodeError("resume data name no transfer of this session");
  uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = ++nextId_;
  }
  return add(
      std::make_shared<CurlTransferTask>(*this, id, url, start.get<int64_t>(), scratch_ / name));
}

void CurlTransferSession::allTasks(
    std::function<void(std::vector<std::shared_ptr<TransferTask>>)> done) {
  std::vector<std::shared_ptr<TransferTask>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& t : tasks_)
      if (!t->completed()) live.push_back(t);
  }
  done(live);
}

bool CurlTransferSession::acquireConnection(const std::string& host, std::stop_token stop) {
  std::unique_lock lock(connectionsMutex_);
  if (!connectionFreed_.wait(lock, stop, [&] { return connections_[host] < kConnectionsPerHost; }))
    return false;
  ++connections_[host];
  return true;
}

void CurlTransferSession::releaseConnection(const std::string& host) {
  {
    std::lock_guard lock(connectionsMutex_);
    --connections_[host];
  }
  connectionFreed_.notify_all();
}

void CurlTransferSession::post(std::function<void(TransferSessionDelegate&)> event) {
  std::lock_guard lock(mutex_);
  if (delegate_ == nullptr || queue_ == nullptr) return;
  TransferSessionDelegate* d = delegate_;
  queue_->submit([d, event] { event(*d); });
}

}  // namespace orvallo
