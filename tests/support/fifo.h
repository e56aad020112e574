// A FIFO standing where a test expects a file, for readers that must never wait on one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace orvallo::testing {

// Creates a FIFO at `path` (its folder must exist); removes it when destroyed. After
// `release`, a reader still blocked opening or reading it is let go again and again (the
// writing end is opened and closed: the reader sees an empty file), so that a test of code
// that blocks ends and fails rather than hanging for good.
class Fifo {
 public:
  explicit Fifo(std::filesystem::path path,
                std::chrono::milliseconds release = std::chrono::milliseconds(1500));
  ~Fifo();
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // How many times a blocked reader had to be let go.
  int releases() const;

 private:
  void watch(std::chrono::milliseconds release);

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  int releases_ = 0;
  std::thread watchdog_;
};

}  // namespace orvallo::testing
