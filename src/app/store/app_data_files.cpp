#include "app/store/app_data_files.h"

#include <ctime>

#include "platform/errors.h"

namespace orvallo::app_files {

namespace fs = std::filesystem;

void AppDataFiles::ensureFolder() const {
  try {
    files::createDirectories(folder_);
  } catch (const FileError&) {
  }
}

files::ReadResult AppDataFiles::read(std::string_view name, std::size_t maxBytes) const {
  ensureFolder();
  return files::readFile(location(name), maxBytes);
}

namespace {

std::string writeEncoded(const AppDataFiles& files, const Json& value, std::string_view name) {
  std::string bytes = json::dump(value);  // encode first: nothing written on failure
  files.ensureFolder();
  files::writeFileAtomically(files.location(name), bytes);
  return bytes;
}

}  // namespace

void AppDataFiles::writeAppDataJSON(const Json& value, std::string_view name) const {
  writeEncoded(*this, value, name);
}

std::string AppDataFiles::writePreferences(const AppPreferences& value,
                                           std::string_view name) const {
  return writeEncoded(*this, value.toJson(), name);
}

void AppDataFiles::writeDictionary(const std::vector<DictionaryEntry>& value,
                                   std::string_view name) const {
  writeAppDataJSON(DictionaryEntry::listToJson(value), name);
}

void AppDataFiles::writeHistoryLedger(const HistoryLedger& value, std::string_view name) const {
  writeAppDataJSON(value.toJson(), name);
}

void AppDataFiles::writeInt(long long value, std::string_view name) const {
  writeAppDataJSON(Json(value), name);
}

void AppDataFiles::writeString(const std::string& value, std::string_view name) const {
  writeAppDataJSON(Json(value), name);
}

std::string AppDataFiles::setAside(std::string_view name, Date now) const {
  const std::time_t seconds = static_cast<std::time_t>(now.unixSeconds());
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const std::string base = std::string(name) + ".unreadable-" + stamp;
  const fs::path from = location(name);
  for (int attempt = 1;; ++attempt) {
    const std::string target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    const fs::path to = location(target);
    const std::error_code error = files::moveWithoutReplacing(from, to);
    if (!error) return target;
    if (error != std::errc::file_exists || attempt >= 100)
      throw FileError(error, from, "Could not move aside");
  }
}

bool AppDataFiles::remove(std::string_view name) const {
  std::error_code error;
  const bool removed = fs::remove(location(name), error);
  if (error) throw FileError(error, location(name), "Could not remove");
  return removed;
}

}  // namespace orvallo::app_files
