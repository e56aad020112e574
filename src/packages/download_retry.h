// The one retry policy for model-hub requests and file downloads.
#pragma once

#include <exception>
#include <optional>

namespace orvallo {

struct DownloadRetry {
  // Seconds to wait before the next try, or nullopt when the failure is final. `attempt`
  // counts the retries the failing step already had: 0 at its first failure.
  static std::optional<int> delay(const std::exception& error, int attempt);
  static std::optional<int> delay(const std::exception_ptr& error, int attempt);
};

}  // namespace orvallo
