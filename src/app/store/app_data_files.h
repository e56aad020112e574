// The store's JSON files in the application data folder: whole-file reads and the one writer
// (writeAppDataJSON) with its instances. Every write encodes the whole value compactly and
// replaces the file atomically; a failure throws and leaves the previous file complete.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_ledger.h"
#include "model/app_preferences.h"
#include "model/dictionary_entry.h"
#include "platform/date.h"
#include "platform/files.h"
#include "platform/json.h"

namespace orvallo::app_files {

inline constexpr const char* kPreferences = "preferences.json";
inline constexpr const char* kDictionary = "dictionary.json";
inline constexpr const char* kSetupVersion = "setup-version.json";
inline constexpr const char* kSyncAccount = "sync-account.json";
inline constexpr const char* kHistory = "history-v2.json";
inline constexpr const char* kLegacyHistory = "history.json";
// The recorder's folder: recordings in progress and those a run has not yet deleted.
inline constexpr const char* kRecordingsFolder = "Recordings";

class AppDataFiles {
 public:
  explicit AppDataFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path location(std::string_view name) const { return folder_ / name; }

  // Creates the folder when missing (a failure is left to the read or write that follows).
  void ensureFolder() const;

  // Reads a file whole, by default whatever its size: these files are private and only
  // written here. A file larger than `maxBytes` is unreadable (std::errc::file_too_large).
  files::ReadResult read(std::string_view name,
                         std::size_t maxBytes = files::kPrivateFileLimit) const;

  // writeAppDataJSON: encodes `value` and replaces the named file. Throws: FileError for the
  // write, std::exception kinds of the encoder (a non-finite number, text that is not UTF-8).
  void writeAppDataJSON(const Json& value, std::string_view name) const;
  // Returns the bytes written.
  std::string writePreferences(const AppPreferences& value, std::string_view name) const;
  void writeDictionary(const std::vector<DictionaryEntry>& value, std::string_view name) const;
  void writeHistoryLedger(const HistoryLedger& value, std::string_view name) const;
  void writeInt(long long value, std::string_view name) const;
  void writeString(const std::string& value, std::string_view name) const;

  // Renames the named file to "<name>.unreadable-<UTC date and time>" (with a counter when
  // that name is taken; an existing file is never replaced). Returns the new name. Throws
  // FileError when it cannot be renamed.
  std::string setAside(std::string_view name, Date now) const;

  // Removes the named file. False without error when there was none; throws FileError when it
  // exists and cannot be removed.
  bool remove(std::string_view name) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace orvallo::app_files
