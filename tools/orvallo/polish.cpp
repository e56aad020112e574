// orvallo polish --mode MODE TEXT: writing assistance alone, with the installed text model,
// the dictionary and the languages of the data folder.
#include <iostream>

#include "command.h"
#include "dictation_settings.h"
#include "inference/engine/inference_engine.h"
#include "model/orvallo_error.h"
#include "package_choice.h"
#include "platform/memory.h"

namespace orvallo::tool {
namespace {

int run(const Args& args) {
  const auto modeText = args.option("mode");
  if (!modeText || args.positional.size() != 1) {
    std::cerr << "usage: orvallo polish --mode MODE TEXT\n";
    return 2;
  }
  const auto mode = writingModeArgument(*modeText, "orvallo polish");
  if (!mode) return 2;
  const DictationSettings settings = readDictationSettings();
  const AppPreferences& p = settings.preferences;
  InferenceEngine engine;
  int status = 1;
  try {
    std::cout << engine
                     .polish(args.positional[0], *mode, settings.dictionary, p.textModel,
                             p.speechProfile())
                     .get()
              << "\n";
    status = 0;
  } catch (const OrvalloError& e) {
    std::cerr << e.message() << "\n";
    if (!engine.isTextInstalled(p.textModel))
      std::cerr << missingPackageAdvice(p, memory::physicalMemoryBytes()) << "\n";
  } catch (const std::exception& e) {
    std::cerr << "orvallo polish: " << e.what() << "\n";
  }
  engine.unloadAll().get();
  return status;
}

const Command command{"polish",
                      "--mode MODE TEXT",
                      "edit a text with the installed text model in a writing mode",
                      run,
                      {"mode"}};

}  // namespace
}  // namespace orvallo::tool
