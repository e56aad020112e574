#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace orvallo::files {
namespace {

// -1 when the file cannot be opened; O_NOFOLLOW: the lock is on our own file, not on
// whatever a link points to.
int openLockFile(const std::filesystem::path& file) {
  int fd;
  do {
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// 0 when taken, else the errno of the refusal (EWOULDBLOCK: another holder has it).
int lock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

FileLock FileLock::wait(const std::filesystem::path& file) {
  const int fd = openLockFile(file);
  if (fd < 0) return FileLock(-1);
  if (lock(fd, LOCK_EX) != 0) {
    ::close(fd);
    return FileLock(-1);
  }
  return FileLock(fd);
}

std::optional<FileLock> FileLock::tryFor(const std::filesystem::path& file,
                                         std::chrono::milliseconds patience) {
  const int fd = openLockFile(file);
  if (fd < 0) return FileLock(-1);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const int refusal = lock(fd, LOCK_EX | LOCK_NB);
    if (refusal == 0) return FileLock(fd);
    if (refusal != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      if (refusal != EWOULDBLOCK) return FileLock(-1);  // a file system without locks
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
}

FileLock::~FileLock() {
  if (fd_ < 0) return;
  // Closing the only descriptor of this open file releases the lock.
  ::close(fd_);
}

}  // namespace orvallo::files
