// Helpers every benchmark uses: timing and the folder that keeps generated models between runs.
#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace orvallo::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}
inline double seconds(Clock::time_point since) {
  return seconds(since, Clock::now());
}

// CPU time of the whole process (all threads), in seconds.
inline double processCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Where generated random models are kept between runs (never committed):
// $ORVALLO_BENCH_CACHE, else "orvallo-bench" in the user's cache folder.
inline std::filesystem::path cacheRoot() {
  if (const char* c = std::getenv("ORVALLO_BENCH_CACHE")) return c;
  if (const char* x = std::getenv("XDG_CACHE_HOME"))
    return std::filesystem::path(x) / "orvallo-bench";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / ".cache" / "orvallo-bench";
}

}  // namespace orvallo::bench
