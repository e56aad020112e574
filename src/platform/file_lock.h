// An advisory lock (flock) on a lock file, which the processes that share a file take around
// each read, change and write of it, so that no write drops a change another process made
// after this one's read. The kernel drops the lock when its process ends, however it ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace orvallo::files {

class FileLock {
 public:
  // Waits as long as another holder keeps the lock.
  static FileLock wait(const std::filesystem::path& file);
  // Tries for at most `patience`; none when another holder kept the lock all that time.
  static std::optional<FileLock> tryFor(const std::filesystem::path& file,
                                        std::chrono::milliseconds patience);

  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // False when the lock file could not be opened or created (a read-only or missing folder):
  // there is nothing to hold then, and the write that follows meets the same fault and
  // reports it. The lock file is created 0600 in an existing folder; it is never removed,
  // since a holder's lock is on the file it opened.
  bool held() const { return fd_ >= 0; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orvallo::files
