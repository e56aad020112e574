// The time limits of every model-hub request and file transfer.
#pragma once

#include <chrono>

namespace orvallo {

struct TransferTimeouts {
  // No byte for this long (while connecting or transferring) ends the request with a
  // time-out; a slow but steady transfer never hits it.
  std::chrono::seconds idle{30};
  // The limit on the whole request.
  std::chrono::seconds resource{86400};
};

}  // namespace orvallo
