#include "platform/clock.h"

#include <condition_variable>
#include <mutex>

namespace orvallo {

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

bool SystemClock::sleepFor(Duration d, std::stop_token token) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, token, d, [] { return false; });
  return !token.stop_requested();
}

}  // namespace orvallo
