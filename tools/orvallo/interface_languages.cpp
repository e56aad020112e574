// orvallo interface-languages: the interface languages, and what "system" resolves to here.
#include <iostream>

#include "command.h"
#include "model/interface_language.h"

namespace {

int run(const orvallo::tool::Args&) {
  for (orvallo::InterfaceLanguage language : orvallo::allInterfaceLanguages()) {
    std::cout << orvallo::storedText(language) << '\t' << orvallo::displayName(language) << '\t'
              << orvallo::resolvedCode(language) << '\n';
  }
  return 0;
}

const orvallo::tool::Command command{
    "interface-languages", "",
    "list the interface languages: stored text, name and the code it resolves to", run};

}  // namespace
