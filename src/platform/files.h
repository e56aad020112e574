// Whole-file reads and atomic whole-file writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvallo::files {

enum class ReadStatus {
  ok,
  absent,      // only "the path does not exist"
  unreadable,  // every other failure: a folder, a path through a file, no permission, I/O
};

struct ReadResult {
  ReadStatus status = ReadStatus::absent;
  std::string data;       // the bytes when ok
  std::error_code error;  // the cause when unreadable
};

ReadResult readFile(const std::filesystem::path& path);

// Writes the bytes to a temporary file in the same folder, flushes it to disk and
// renames it over the destination, so a reader sees the old or the new file, never a
// part. The folder must exist. Throws FileError.
void writeFileAtomically(const std::filesystem::path& path, std::string_view data);

// Creates the folder and its parents; throws FileError.
void createDirectories(const std::filesystem::path& path);

}  // namespace orvallo::files
