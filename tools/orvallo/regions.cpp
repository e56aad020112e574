// orvallo regions: the region presets with their suggested languages.
#include <iostream>

#include "command.h"
#include "model/language_region.h"

namespace {

int run(const orvallo::tool::Args&) {
  for (const orvallo::LanguageRegion& region : orvallo::LanguageRegion::all()) {
    std::cout << region.title << '\t';
    for (std::size_t i = 0; i < region.suggestions.size(); ++i) {
      std::cout << (i ? ", " : "") << orvallo::storedText(region.suggestions[i]);
    }
    for (const std::string& name : region.unavailable)
      std::cout << "\t(unavailable: " << name << ')';
    std::cout << '\n';
  }
  return 0;
}

const orvallo::tool::Command command{"regions", "",
                                     "list the region presets: title and suggested languages", run};

}  // namespace
