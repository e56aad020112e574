// The one retry policy for model-hub requests and file downloads.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

#include "platform/clock.h"

namespace orvallo {

struct DownloadRetry {
  // Seconds to wait before the next try, or nullopt when the failure is final. `attempt`
  // counts the retries the failing step already had: 0 at its first failure.
  static std::optional<int> delay(const std::exception& error, int attempt);
  static std::optional<int> delay(const std::exception_ptr& error, int attempt);
};

// Counts a retry wait down one second at a time on the clock: for k = seconds … 1, checks
// for cancellation, reports k, sleeps a second. Throws Cancelled when stopped.
void countDownRetry(int seconds, Clock& clock, const std::stop_token& token,
                    const std::function<void(int)>& report);

}  // namespace orvallo
