// The transfer session on libcurl: each resumed task downloads on a thread of its own into
// a file in the session's scratch folder. Resume data name that file and how far it got,
// so a stopped task continues with a Range request and appends to it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "packages/transfer_session.h"
#include "packages/transfer_timeouts.h"
#include "platform/clock.h"

namespace orvallo {

class CurlTransferTask;

class CurlTransferSession final : public TransferSession,
                                  public std::enable_shared_from_this<CurlTransferSession> {
 public:
  // The background configuration: a 60 s idle time-out and a seven-day limit per transfer.
  static TransferTimeouts backgroundTimeouts();

  static std::shared_ptr<CurlTransferSession> make(std::filesystem::path scratch,
                                                   TransferTimeouts timeouts = backgroundTimeouts(),
                                                   Clock& clock = Clock::system());
  ~CurlTransferSession() override;

  void setDelegate(TransferSessionDelegate* delegate, SerialExecutor* queue) override;
  std::shared_ptr<TransferTask> downloadTask(const TransferRequest& request) override;
  std::shared_ptr<TransferTask> downloadTask(const std::string& resumeData) override;
  void allTasks(std::function<void(std::vector<std::shared_ptr<TransferTask>>)> done) override;

 private:
  friend class CurlTransferTask;
  CurlTransferSession(std::filesystem::path scratch, TransferTimeouts timeouts, Clock& clock);
  std::shared_ptr<CurlTransferTask> add(std::shared_ptr<CurlTransferTask> task);
  void post(std::function<void(TransferSessionDelegate&)> event);

  std::filesystem::path scratch_;
  TransferTimeouts timeouts_;
  Clock& clock_;
  std::mutex mutex_;
  TransferSessionDelegate* delegate_ = nullptr;
  SerialExecutor* queue_ = nullptr;
  std::vector<std::shared_ptr<CurlTransferTask>> tasks_;
  uint64_t nextId_ = 0;
};

}  // namespace orvallo
