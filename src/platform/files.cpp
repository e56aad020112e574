#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/errors.h"

namespace orvallo::files {

namespace {

std::error_code lastError() {
  return {errno, std::generic_category()};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

constexpr std::string_view kTemporarySuffix = ".tmp-";
constexpr std::size_t kTemporaryRandomChars = 6;  // mkstemp's XXXXXX

bool isAsciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// ".<name>.tmp-XXXXXX" with a non-empty name and six letters or digits.
bool isTemporaryFileName(std::string_view name) {
  const std::size_t tail = kTemporarySuffix.size() + kTemporaryRandomChars;
  if (name.size() < 2 + tail || name[0] != '.') return false;
  const std::string_view random = name.substr(name.size() - kTemporaryRandomChars);
  for (char c : random)
    if (!isAsciiAlnum(c)) return false;
  return name.substr(name.size() - tail, kTemporarySuffix.size()) == kTemporarySuffix;
}

}  // namespace

int openRegularFile(const std::filesystem::path& path, std::error_code& error, Links links) {
  // Non-blocking: opening a FIFO for reading would otherwise wait for a writer, for good.
  const int noFollow = links == Links::refuse ? O_NOFOLLOW : 0;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | noFollow));
  if (fd.get() < 0) {
    error = lastError();
    return -1;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error = lastError();
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory
                                                     : std::errc::invalid_argument);
    return -1;
  }
  // A regular file: reads wait for the disk as usual.
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0)
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  error.clear();
  return fd.release();
}

ReadResult readFile(const std::filesystem::path& path, std::size_t maxBytes, Links links) {
  ReadResult result;
  Fd fd(openRegularFile(path, result.error, links));
  if (fd.get() < 0) {
    result.status = result.error == std::errc::no_such_file_or_directory ? ReadStatus::absent
                                                                         : ReadStatus::unreadable;
    return result;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    result.status = ReadStatus::unreadable;
    result.error = lastError();
    return result;
  }
  const auto tooLarge = [&] {
    result.status = ReadStatus::unreadable;
    result.error = std::make_error_code(std::errc::file_too_large);
    return result;
  };
  if (static_cast<uintmax_t>(st.st_size) > maxBytes) return tooLarge();
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.status = ReadStatus::unreadable;
      result.error = lastError();
      return result;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > maxBytes) return tooLarge();  // a file that grows while it is read
  }
  result.status = ReadStatus::ok;
  result.data = std::move(data);
  return result;
}

StagedFile::StagedFile(std::filesystem::path path, std::string_view data) : path_(std::move(path)) {
  const std::filesystem::path folder = path_.has_parent_path() ? path_.parent_path() : ".";
  std::string tmpl =
      (folder / ("." + path_.filename().string() + std::string(kTemporarySuffix) + "XXXXXX"))
          .string();
  Fd fd(::mkstemp(tmpl.data()));
  if (fd.get() < 0) throw FileError(lastError(), path_, "Could not create a temporary file for");
  const std::filesystem::path tmp = tmpl;
  auto fail = [&](const char* what) {
    const auto code = lastError();
    ::unlink(tmp.c_str());
    throw FileError(code, path_, what);
  };
  ::fchmod(fd.get(), 0600);  // the umask may have narrowed mkstemp's 0600
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Could not write");
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) fail("Could not flush");
  if (::close(fd.release()) != 0) fail("Could not close");
  temporary_ = tmp;
}

StagedFile::~StagedFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void StagedFile::replace() {
  const std::filesystem::path tmp = std::exchange(temporary_, {});
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    const auto code = lastError();
    ::unlink(tmp.c_str());
    throw FileError(code, path_, "Could not replace");
  }
  const std::filesystem::path folder = path_.has_parent_path() ? path_.parent_path() : ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view data) {
  StagedFile(path, data).replace();
}

int removeLeftoverTemporaryFiles(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return 0;
  return removeLeftoverTemporaryFiles(dir.get(), [](std::string_view) { return true; });
}

int removeLeftoverTemporaryFiles(int folderFd,
                                 const std::function<bool(std::string_view name)>& forFile) {
  DIR* listing = ::fdopendir(::dup(folderFd));
  if (listing == nullptr) return 0;
  ::rewinddir(listing);  // the duplicate shares its position with the caller's descriptor
  constexpr std::size_t kTail = kTemporarySuffix.size() + kTemporaryRandomChars;
  int removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!isTemporaryFileName(name) || !forFile(name.substr(1, name.size() - 1 - kTail))) continue;
    struct stat st {};
    if (::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlinkat(folderFd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

int systemRenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

std::error_code moveWithoutReplacing(const std::filesystem::path& from,
                                     const std::filesystem::path& to,
                                     RenameNoReplace renameNoReplace) {
  if (renameNoReplace(from.c_str(), to.c_str()) == 0) return {};
  const int error = errno;
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
    return {error, std::generic_category()};
  // The file system does not know the flag: a new link fails with EEXIST rather than replace.
  if (::link(from.c_str(), to.c_str()) != 0) return lastError();
  if (::unlink(from.c_str()) != 0) {
    const auto code = lastError();
    ::unlink(to.c_str());
    return code;
  }
  return {};
}

void createDirectories(const std::filesystem::path& path) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) return;
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) createDirectories(parent);
  if (::mkdir(path.c_str(), 0700) == 0) {
    ::chmod(path.c_str(), 0700);  // the umask may have narrowed it further
    return;
  }
  const int error = errno;
  if (error == EEXIST && std::filesystem::is_directory(path, ignored)) return;
  throw FileError({error, std::generic_category()}, path, "Could not create the folder");
}

bool makeFolderPrivate(const std::filesystem::path& path) {
  // Checked and changed through one descriptor: a folder swapped for a link in between is
  // never followed.
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return false;
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  if ((st.st_mode & 07777) == 0700) return true;
  return ::fchmod(dir.get(), 0700) == 0;
}

}  // namespace orvallo::files
