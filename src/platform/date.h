// A point in time stored the way every file of the system stores it: seconds since
// 1 January 2001 00:00:00 UTC, as a double.
#pragma once

#include <chrono>
#include <compare>

namespace orvallo {

struct Date {
  double secondsSinceReferenceDate = 0;

  static constexpr double kUnixOffset = 978307200.0;  // 2001-01-01 in Unix seconds

  static Date now();
  static Date fromUnixSeconds(double s) { return Date{s - kUnixOffset}; }
  double unixSeconds() const { return secondsSinceReferenceDate + kUnixOffset; }

  friend bool operator==(const Date&, const Date&) = default;
  friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace orvallo
