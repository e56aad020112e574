// orvallo preferences: the preferences read from the data folder's "preferences.json", or
// the defaults (and why) when the file is absent or unreadable.
#include <iostream>

#include "command.h"
#include "model/app_preferences.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

int run(const orvallo::tool::Args&) {
  const auto file = orvallo::paths::dataHome() / "Orvallo" / "preferences.json";
  const orvallo::files::ReadResult read = orvallo::files::readFile(file);
  orvallo::AppPreferences preferences;  // the defaults of this moment
  switch (read.status) {
    case orvallo::files::ReadStatus::absent:
      std::cout << "defaults (no file " << file.string() << ")\n";
      break;
    case orvallo::files::ReadStatus::unreadable:
      std::cout << "defaults (" << file.string() << " is unreadable: " << read.error.message()
                << ")\n";
      break;
    case orvallo::files::ReadStatus::ok:
      try {
        preferences = orvallo::AppPreferences::fromJsonText(read.data);
        std::cout << "read from " << file.string() << "\n";
      } catch (const orvallo::JsonDecodeError& e) {
        std::cout << "defaults (" << file.string() << " does not decode: " << e.what() << ")\n";
      }
      break;
  }
  std::cout << preferences.toJson().dump(2) << '\n';
  return 0;
}

const orvallo::tool::Command command{
    "preferences", "", "show the preferences read from the data folder, or the defaults", run};

}  // namespace
