// Time sources. Waits go through a Clock so that tests can inject one that never sleeps.
#pragma once

#include <chrono>
#include <stop_token>

#include "platform/date.h"

namespace orvallo {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual Date now() = 0;
  virtual TimePoint monotonicNow() = 0;
  // Waits for the duration; returns false at once when the token asks to stop.
  virtual bool sleepFor(Duration d, std::stop_token token) = 0;

  // The real clock, shared by the process.
  static Clock& system();
};

class SystemClock final : public Clock {
 public:
  Date now() override { return Date::now(); }
  TimePoint monotonicNow() override { return std::chrono::steady_clock::now(); }
  bool sleepFor(Duration d, std::stop_token token) override;
};

}  // namespace orvallo
