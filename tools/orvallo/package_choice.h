// The offline package the saved preferences have chosen, as the driver's commands tell it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "model/app_preferences.h"
#include "packages/offline_package.h"

namespace orvallo::tool {

// The package whose models for the saved languages are the chosen pair (else the package
// whose own pair it is); none when the pair was put together by hand.
std::optional<OfflinePackage> chosenPackage(const AppPreferences& preferences,
                                            uint64_t physicalMemory);

// The chosen speech and text model are both installed below `root`.
bool isChosenPackageInstalled(const AppPreferences& preferences, const std::filesystem::path& root);

// What to run when the chosen speech model is not installed: the chosen package and the
// command that installs it (and the smaller package, which `download` then puts in use).
std::string missingPackageAdvice(const AppPreferences& preferences, uint64_t physicalMemory);

}  // namespace orvallo::tool
