#include "history/cloud/cloud_database.h"

#include <algorithm>

namespace orvallo::cloud {

CloudError::CloudError(int code, const std::string& description)
    : std::runtime_error(description), code_(code) {}

CloudError::CloudError(ErrorCode code, const std::string& description)
    : CloudError(static_cast<int>(code), description) {}

const FieldValue* Record::value(const std::string& key) const {
  auto it = fields_.find(key);
  return it == fields_.end() ? nullptr : &it->second;
}

int AccountChangeSignal::connect(Handler handler) {
  std::lock_guard lock(mutex_);
  const int id = nextId_++;
  handlers_.emplace(id, std::move(handler));
  return id;
}

void AccountChangeSignal::disconnect(int id) {
  std::lock_guard lock(mutex_);
  handlers_.erase(id);
}

void AccountChangeSignal::emit() {
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, handler] : handlers_) handlers.push_back(handler);
  }
  // Called without the lock, so that a handler may connect or disconnect.
  for (const auto& handler : handlers) handler();
}

std::size_t pageLimit(int resultsLimit) {
  return static_cast<std::size_t>(resultsLimit <= 0 ? kMaxChangesPerPage
                                                    : std::min(resultsLimit, kMaxChangesPerPage));
}

std::vector<RecordResult> saveEach(const std::vector<Record>& records,
                                   const std::function<Record(const Record&)>& saveOne) {
  std::vector<RecordResult> results;
  results.reserve(records.size());
  for (const Record& record : records) {
    RecordResult result{record.recordId(), std::nullopt, std::nullopt};
    try {
      result.record = saveOne(record);
    } catch (const CloudError& e) {
      result.error = e;
    }
    results.push_back(std::move(result));
  }
  return results;
}

std::string defaultContainerIdentifier() {
  const std::string configured = ORVALLO_CLOUD_CONTAINER;
  return configured.empty() ? "iCloud.com.orvallo.local" : configured;
}

}  // namespace orvallo::cloud
