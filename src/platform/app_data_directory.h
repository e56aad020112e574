// The application data folder: every file the application persists lives below it.
#pragma once

#include <filesystem>

namespace orvallo {

// $XDG_DATA_HOME/Orvallo (default ~/.local/share/Orvallo). The folder and its parents are
// created (private, 0700) on every call; a failure is ignored, so callers still get the path and
// report their own read or write failure.
std::filesystem::path appDataDirectory();

}  // namespace orvallo
