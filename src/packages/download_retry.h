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
  //
  // `hubAnswered`: the hub already answered a request of the same download. A name that does
  // not resolve before that is a wrong address and final; after it, it is the resolver being
  // away for a moment (resume from sleep, a change of network) and is waited for like a lost
  // connection.
  //
  // A hub listing that could not be completed (HubClientError::Kind::download) counts as a
  // lost connection, whatever broke it (a reset during the TLS handshake included), except
  // for the failures that mean a wrong address: a name that does not resolve, an address
  // that is not valid or not HTTP(S), and nothing listening on this computer.
  static std::optional<int> delay(const std::exception& error, int attempt,
                                  bool hubAnswered = false);
  static std::optional<int> delay(const std::exception_ptr& error, int attempt,
                                  bool hubAnswered = false);
};

// Counts a retry wait down one second at a time on the clock: for k = seconds … 1, checks
// for cancellation, reports k, sleeps a second. Throws Cancelled when stopped.
void countDownRetry(int seconds, Clock& clock, const std::stop_token& token,
                    const std::function<void(int)>& report);

}  // namespace orvallo
