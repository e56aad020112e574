#include "package_choice.h"

#include "packages/installed_models.h"
#include "packages/language_model_match.h"

namespace orvallo::tool {
namespace {

std::string downloadCommand(OfflinePackage package) {
  return "orvallo download " + std::string(storedText(package));
}

}  // namespace

std::optional<OfflinePackage> chosenPackage(const AppPreferences& preferences,
                                            uint64_t physicalMemory) {
  const auto languages = preferences.speechProfile().languages();
  for (OfflinePackage package : allOfflinePackages()) {
    if (LanguageModelMatch(package, languages, physicalMemory, true).isApplied(preferences))
      return package;
  }
  for (OfflinePackage package : allOfflinePackages()) {
    if (isSelected(package, preferences)) return package;
  }
  return std::nullopt;
}

bool isChosenPackageInstalled(const AppPreferences& preferences,
                              const std::filesystem::path& root) {
  return installed_models::isSpeechInstalled(root, preferences.speechModel) &&
         installed_models::isTextInstalled(root, preferences.textModel);
}

std::string missingPackageAdvice(const AppPreferences& preferences, uint64_t physicalMemory) {
  const auto chosen = chosenPackage(preferences, physicalMemory);
  if (!chosen) {
    return "The chosen speech model, " + std::string(title(preferences.speechModel)) +
           ", is not installed. Run \"" + downloadCommand(OfflinePackage::light) + "\" or \"" +
           downloadCommand(OfflinePackage::precision) +
           "\": the package it installs is then the one in use.";
  }
  std::string advice = "The chosen package, " + std::string(title(*chosen)) +
                       ", is not installed. Run \"" + downloadCommand(*chosen) + "\"";
  if (*chosen == OfflinePackage::precision && isSupported(OfflinePackage::light, physicalMemory))
    advice += ", or \"" + downloadCommand(OfflinePackage::light) + "\" for the smaller " +
              std::string(title(OfflinePackage::light)) + " package, which is then used instead";
  return advice + ".";
}

}  // namespace orvallo::tool
