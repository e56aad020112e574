#include "support/fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

namespace orvallo::testing {

Fifo::Fifo(std::filesystem::path path, std::chrono::milliseconds release) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0600) != 0)
    throw std::system_error(errno, std::generic_category(), "mkfifo " + path_.string());
  watchdog_ = std::thread([this, release] { watch(release); });
}

Fifo::~Fifo() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  watchdog_.join();
  ::unlink(path_.c_str());
}

int Fifo::releases() const {
  std::lock_guard lock(mutex_);
  return releases_;
}

void Fifo::watch(std::chrono::milliseconds release) {
  std::unique_lock lock(mutex_);
  if (stop_.wait_for(lock, release, [this] { return stopping_; })) return;
  while (!stopping_) {
    // Succeeds only while a reader has the FIFO open (or is opening it).
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      ++releases_;
    }
    stop_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; });
  }
}

}  // namespace orvallo::testing
