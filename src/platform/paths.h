// Where the system keeps its files on a Linux desktop.
#pragma once

#include <filesystem>

namespace orvallo::paths {

// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
std::filesystem::path dataHome();

// The app-group folder shared with companion programs: dataHome()/<group name>.
std::filesystem::path appGroupFolder();

// The app-group name of this build.
const char* appGroupName();

}  // namespace orvallo::paths
