// Error kinds shared by every subsystem. Decisions switch on the type, never on text.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <system_error>

namespace orvallo {

// A cooperative cancellation: the operation stopped and returns no partial result.
class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("Cancelled") {}
};

inline void throwIfCancelled(const std::stop_token& token) {
  if (token.stop_requested()) throw Cancelled();
}

// A failed file-system operation, with the errno-style code and the path.
class FileError : public std::runtime_error {
 public:
  FileError(std::error_code code, const std::filesystem::path& path, const std::string& what)
      : std::runtime_error(what + " \"" + path.string() + "\": " + code.message()),
        code_(code),
        path_(path) {}
  const std::error_code& code() const { return code_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::error_code code_;
  std::filesystem::path path_;
};

}  // namespace orvallo
