// Whole-file reads and atomic whole-file writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace orvallo::files {

enum class ReadStatus {
  ok,
  absent,      // only "the path does not exist"
  unreadable,  // every other failure: a folder, a FIFO or device, a path through a file, no
               // permission, I/O
};

// Whether the last part of a path may be a symbolic link. Files in a folder that others can
// write (a sync folder) are read with `refuse`: a link there could point anywhere.
enum class Links { follow, refuse };

struct ReadResult {
  ReadStatus status = ReadStatus::absent;
  std::string data;       // the bytes when ok
  std::error_code error;  // the cause when unreadable
};

// Upper bounds on files read whole, far beyond any real file of the kind: a damaged or
// hostile file larger than its bound is refused (unreadable, std::errc::file_too_large)
// before it is read, so that it cannot take the machine's memory and time.
inline constexpr std::size_t kSmallFileLimit = std::size_t{64} << 20;   // settings, records
inline constexpr std::size_t kModelConfigLimit = std::size_t{4} << 20;  // a model's *.json
inline constexpr std::size_t kTokenizerFileLimit = std::size_t{256} << 20;
inline constexpr std::size_t kAudioFileLimit = std::size_t{2} << 30;  // a WAV read whole
// The application's own files in its private data folder, which only this user's copies of
// the application write: whatever size they wrote is read back (the history grows with use).
inline constexpr std::size_t kPrivateFileLimit = std::numeric_limits<std::size_t>::max();

// Reads a regular file whole. The open never waits (a FIFO or a device is refused as
// unreadable, std::errc::invalid_argument, without blocking); with Links::refuse a symbolic
// link is unreadable too.
ReadResult readFile(const std::filesystem::path& path, std::size_t maxBytes = kSmallFileLimit,
                    Links links = Links::follow);

// Opens a regular file for reading as readFile does: the open never waits, and a folder
// (std::errc::is_a_directory), a FIFO or a device (std::errc::invalid_argument) is refused.
// Returns the descriptor, which the caller closes, or -1 with the cause in `error`.
int openRegularFile(const std::filesystem::path& path, std::error_code& error,
                    Links links = Links::follow);

// Writes the bytes to a temporary file ".<name>.tmp-XXXXXX" in the same folder, flushes it
// to disk and renames it over the destination, so a reader sees the old or the new file,
// never a part. The file is private to the user (0600, whatever the umask). The folder must
// exist. Throws FileError.
void writeFileAtomically(const std::filesystem::path& path, std::string_view data);

// writeFileAtomically in two steps, for a writer that decides only once the bytes are on disk
// whether they still replace the destination. The constructor writes and flushes the temporary
// file; replace() (once) renames it over the destination and flushes the folder. A file not
// put in place is removed when the object goes. Both steps throw FileError.
class StagedFile {
 public:
  StagedFile(std::filesystem::path path, std::string_view data);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  void replace();

 private:
  std::filesystem::path path_;
  std::filesystem::path temporary_;  // empty once replaced
};

// Removes the temporary files an interrupted writeFileAtomically left directly in `folder`
// (regular files of this user named exactly ".<name>.tmp-XXXXXX"). Only for a folder whose
// writers are known to have stopped. Returns how many were removed; failures are skipped.
int removeLeftoverTemporaryFiles(const std::filesystem::path& folder);
// The same in the folder open as `folderFd` (not closed), for the temporaries of those files
// only whose name `forFile` accepts (the "<name>" of ".<name>.tmp-XXXXXX").
int removeLeftoverTemporaryFiles(int folderFd,
                                 const std::function<bool(std::string_view name)>& forFile);

// Moves `from` to `to` unless `to` exists (an existing file is never replaced). Uses
// renameat2(RENAME_NOREPLACE), and link + unlink where the file system does not support that
// flag (NFS, CIFS, many FUSE file systems). Returns the errno-style cause of a failure
// (EEXIST when `to` exists), or no error. `renameNoReplace` stands in for the system call in
// tests: it returns 0, or -1 with errno set.
using RenameNoReplace = int (*)(const char* from, const char* to);
int systemRenameNoReplace(const char* from, const char* to);
std::error_code moveWithoutReplacing(const std::filesystem::path& from,
                                     const std::filesystem::path& to,
                                     RenameNoReplace renameNoReplace = systemRenameNoReplace);

// Creates the folder and its parents; the folders it creates are private (0700, whatever the
// umask); existing ones are left as they are. Throws FileError.
void createDirectories(const std::filesystem::path& path);

// Narrows an existing folder to 0700 when it is this user's own folder and not a symbolic
// link (a folder made 0755 under an older umask); anything else is left alone. Returns
// whether the folder is private now.
bool makeFolderPrivate(const std::filesystem::path& path);

}  // namespace orvallo::files
