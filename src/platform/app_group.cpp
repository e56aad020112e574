#include "platform/app_group.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"

namespace orvallo::app_group {

namespace {

// The file's object; an empty object when absent; nullopt when it exists but cannot be used.
std::optional<Json> readObject(const std::filesystem::path& file) {
  const files::ReadResult read = files::readFile(file);
  if (read.status == files::ReadStatus::absent) return Json::object();
  if (read.status != files::ReadStatus::ok) return std::nullopt;
  try {
    Json value = json::parse(read.data);
    if (!value.is_object()) return std::nullopt;
    return value;
  } catch (const JsonDecodeError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> configuredGroupName() {
  std::string name = paths::appGroupName();
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<Defaults> Defaults::open() {
  if (!configuredGroupName()) return std::nullopt;
  return Defaults(paths::appGroupFolder());
}

std::optional<std::string> Defaults::string(std::string_view key) const {
  const std::optional<Json> object = readObject(file());
  if (!object) return std::nullopt;
  auto it = object->find(std::string(key));
  if (it == object->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool Defaults::setString(std::string_view key, std::string_view value) const {
  std::optional<Json> object = readObject(file());
  if (!object) return false;
  (*object)[std::string(key)] = std::string(value);
  try {
    files::createDirectories(folder_);
    files::writeFileAtomically(file(), json::dump(*object));
    return true;
  } catch (const FileError&) {
    return false;
  }
}

}  // namespace orvallo::app_group
