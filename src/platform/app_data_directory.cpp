#include "platform/app_data_directory.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace orvallo {

std::filesystem::path appDataDirectory() {
  std::filesystem::path folder = paths::dataHome() / "Orvallo";
  try {
    files::createDirectories(folder);
  } catch (const FileError&) {
  }
  return folder;
}

}  // namespace orvallo
