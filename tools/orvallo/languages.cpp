// orvallo languages: every spoken language, its stored text and recognition code.
#include <iostream>

#include "command.h"
#include "model/speech_language.h"

namespace {

int run(const orvallo::tool::Args&) {
  for (orvallo::SpeechLanguage language : orvallo::allSpeechLanguages()) {
    const auto code = orvallo::whisperCode(language);
    std::cout << orvallo::storedText(language) << '\t' << (code ? *code : "-") << '\n';
  }
  return 0;
}

const orvallo::tool::Command command{
    "languages", "", "list the spoken languages: stored text and recognition code", run};

}  // namespace
